// The main form's life: its start (settings read, pictures, key
// container), its first showing (the last operation, a file named on the
// command line), its close (the temporary copies removed), its menu, and the
// folders it works in.
#include "Main.h"

#include "Config.h"
#include "Forms.h"
#include "Helpers.h"
#include "Internetoptions.h"
#include "JpegImage.h"
#include "Progress.h"
#include "Sobre.h"
#include "Viewers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString ApplicationFolder() {
    QString path;
    if (Lib::RegReadText(Lib::Hive::LocalMachine, "PATH", &path) && !path.isEmpty()) return path;
    return QCoreApplication::applicationDirPath() + "/";
}

QString PrivateTempFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return QString::fromLocal8Bit(runtime);
    const char* tmp = std::getenv("TMPDIR");
    QString base = QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp");
    QString dir = base + "/lumidor-" + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    mkdir(native.constData(), 0700);
    struct stat st {};
    // Only a real folder of ours, closed to others, is used.
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return dir;
}

bool IsPdf(const BYTE* data, int length) {
    if (!data || length < 4 || std::memcmp(data, "%PDF", 4) != 0) return false;
    int end = length;
    while (end > 0 && data[end - 1] == 0) --end;
    return end >= 5 && std::memcmp(data + end - 5, "%%EOF", 5) == 0;
}

void TMainForm::FormCreate() {
    AppDir = ApplicationFolder();
    AdapterLoaded = Lib::LoadAdapter(AppDir);
    if (!AdapterLoaded) ShowMessage(QStringLiteral("Erro ao carregar Pelorin.dll"));
    setWindowTitle(QStringLiteral("Assistente de assinaturas digitais Quibrant"));
    setFixedWidth(TopPanel->x() * 2 + TopPanel->width() + 8);
    Pictures.up = LoadJpegFile(AppDir + "/Botao_up.jpg");
    Pictures.down = LoadJpegFile(AppDir + "/Botao_down.jpg");
    if (Pictures.up.isNull()) qWarning("Não foi possível carregar a imagem %s", qPrintable(AppDir + "/Botao_up.jpg"));
    if (Pictures.down.isNull())
        qWarning("Não foi possível carregar a imagem %s", qPrintable(AppDir + "/Botao_down.jpg"));
    for (TImage* img : {SairImage, AvancarImage, VoltarImage, SelectTabSheet->ProcurarImage0,
                        VerifyTabSheet->ExibirCertImage, VerifyTabSheet->ExibirDocImage,
                        VerifyTabSheet->GerarReciboImage, NewSigConfTabSheet->VisualizarImage,
                        EndTabSheet->ProcurarImage})
        img->SetPicture(Pictures.up);
    if (SobreForm && !Pictures.up.isNull()) {
        SobreForm->Pictures = Pictures;
        SobreForm->SairImage->SetPicture(Pictures.up);
    }
    Session.CloseMessage();
    Lib::RegisterPassphraseCallback();
    EnsureKeyContainer();
    PageShow(0);
}

void TMainForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::FormShow() {
    Session.CertList.clear();
    Session.SignerList.clear();
    int v = 0;
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "IECHECK", &v)) InternetOptionsForm->SetItemIndex(v);
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "CRLCHECK", &v)) ConfigForm->VerifyCrlCheckBox->setChecked(v != 0);
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "LAST_OP", &v)) {
        if (v == op::kFirstSignature) MainTabSheet->NewSigRadioButton->setChecked(true);
        else if (v == op::kCoSignature) MainTabSheet->OldSigRadioButton->setChecked(true);
        else if (v == op::kVerification) MainTabSheet->VerSigRadioButton->setChecked(true);
    }
    QString text;
    if (Lib::RegReadText(Lib::Hive::CurrentUser, "PROXYHOST", &text)) {
        InternetOptionsForm->ProxyHost = text;
        InternetOptionsForm->ProxyHostEdit->setText(text);
    }
    if (Lib::RegReadText(Lib::Hive::CurrentUser, "PROXYPORT", &text)) {
        InternetOptionsForm->ProxyPort = text;
        InternetOptionsForm->ProxyPortEdit->setText(text);
    }
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "VERIFYCRL", &v)) ConfigForm->VerifyCrlCheckBox->setChecked(v != 0);
    ConfigForm->PolicyIDComboBox->setCurrentText(QStringLiteral("AD-RB"));
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "POLICYID", &v)) {
        if (v >= 0 && v < ConfigForm->PolicyIDComboBox->count()) ConfigForm->PolicyIDComboBox->setCurrentIndex(v);
    } else {
        ConfigForm->PolicyIDComboBox->setCurrentIndex(1);
        Lib::RegWriteInt("POLICYID", 1);
    }
    if (Lib::RegReadInt(Lib::Hive::CurrentUser, "POLICYVERSION", &v) && v >= 0 &&
        v < ConfigForm->PolicyVersionComboBox->count())
        ConfigForm->PolicyVersionComboBox->setCurrentIndex(v);
    else
        ConfigForm->PolicyVersionComboBox->setCurrentIndex(0);
    ConfigForm->PolicyIDComboBoxChange();
    // LAST_OP may have changed the checked choice.
    FocusPage(PageControl->ActivePageIndex());
    // The file of the command line is opened once the window is on the
    // screen, so that what is said about it is said over the window.
    QTimer::singleShot(0, this, [this] {
        if (!closed_) OpenCommandLineFile();
    });
}

void TMainForm::OpenCommandLineFile() {
    QString name = CommandLineText;
    name.remove(QLatin1Char('"'));
    name = name.trimmed();
    if (!name.isEmpty()) {
        // A relative name is the caller's: it is resolved against the folder
        // the program was started in. A file that cannot be opened stops on
        // page 1 with the page's own message for it.
        SelectTabSheet->FileNameEdit->setText(QFileInfo(name).absoluteFilePath());
        MainTabSheet->OldSigRadioButton->setChecked(true);
        GoButtonClick();
        GoButtonClick();
    }
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    e->accept();
    // The window may close while a step runs (the reading's progress window
    // up, events processed meanwhile): nothing of the step stays on screen,
    // the step goes no further once it sees closed_, and the application's
    // loop ends even though another window was visible when this one closed.
    if (ProgressForm) ProgressForm->hide();
    QCoreApplication::quit();
}

void TMainForm::FormClose() {
    Lib::RegWriteInt("CRLCHECK", VerifyCrlChecked() ? 1 : 0);
    Lib::RegWriteInt("LAST_OP", Session.CurrentOp);
    if (!TempDir.isEmpty()) {
        QDir dir(TempDir + "/Lumidor");
        if (dir.exists()) {
            const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
            for (const QFileInfo& f : files) {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    if (QFile::remove(f.absoluteFilePath())) break;
                    ShowMessage("O arquivo " + f.fileName() +
                                " está sendo visualizado. \nPor favor, feche-o e clique em \"OK\"");
                }
            }
        }
    }
    Session.CertList.clear();
    Session.SignerList.clear();
}

bool TMainForm::VerifyCrlChecked() const { return ConfigForm && ConfigForm->VerifyCrlCheckBox->isChecked(); }

uint32_t TMainForm::SignCrlFlags() const { return flags::SignCrl(VerifyCrlChecked()); }

void TMainForm::SairImageMouseUp() { close(); }

void TMainForm::Opesdeavanadas1Click() {
    ConfigForm->exec();
    repaint();
}

void TMainForm::OpesdeInternet1Click() {
    InternetOptionsForm->exec();
    repaint();
}

void TMainForm::Verso1Click() {
    SobreForm->exec();
    repaint();
}

void TMainForm::A1Click() { ShowHelp(AppDir + "/Lumidor Digital Quibrant Help.html"); }

void TMainForm::ShowHelp(const QString& path) {
    if (QFileInfo::exists(path)) viewers::OpenOrSayNoProgram(this, path);
    else ShowMessage(QStringLiteral("O arquivo selecionado não existe.\n") + path);
}
