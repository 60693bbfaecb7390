#include "Main.h"

#include "Certdetail.h"
#include "Config.h"
#include "Forms.h"
#include "Helpers.h"
#include "Internetoptions.h"
#include "JpegImage.h"
#include "Progress.h"
#include "Selectemail.h"
#include "SignatureFile.h"
#include "SignerVerdict.h"
#include "Sobre.h"
#include "Texts.h"
#include "Workflow.h"

#include "platform/der.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "*" is every file here ("*.*" would hide the names without a dot).
const QString kOpenFilterOp1 = QStringLiteral("Todos os arquivos|*|Arquivo Word|*.doc|Arquivo PDF|*.pdf");
// The hint below names PEM: the signature filter lists .pem and .p7s too.
const QString kOpenFilterOp2 = QStringLiteral(
    "Assinaturas digitais (*.DVQ,*.p7b,*.pem,*.p7s)|*.p7b;*.DVQ;*.pem;*.p7s|Assinatura Digital "
    "Quibrant(*.dvq)|*.dvq|Todos os arquivos|*");
const QString kSaveFilter = QStringLiteral("Assinatura Digital Quibrant(*.dvq)|*.dvq|");
const QString kSignedFileHint = QStringLiteral(
    "Documentos já assinados estão no formato PKCS#7, geralmente com extensões: p7b, DVQ, pem.");

// "Name|patterns|Name|patterns" as Qt's name filters.
QStringList QtFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) continue;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << parts[i] + " (" + patterns + ")";
    }
    return out;
}

}  // namespace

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
    for (TImage* img : {SairImage, AvancarImage, VoltarImage, ProcurarImage0, ExibirCertImage, ExibirDocImage,
                        GerarReciboImage, VisualizarImage, ProcurarImage})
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
        if (v == op::kFirstSignature) NewSigRadioButton->setChecked(true);
        else if (v == op::kCoSignature) OldSigRadioButton->setChecked(true);
        else if (v == op::kVerification) VerSigRadioButton->setChecked(true);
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

    QString name = CommandLineText;
    name.remove(QLatin1Char('"'));
    name = name.trimmed();
    if (!name.isEmpty()) {
        // A relative name is the caller's: it is resolved against the folder
        // the program was started in. A file that cannot be opened stops on
        // page 1 with the page's own message for it.
        FileNameEdit->setText(QFileInfo(name).absoluteFilePath());
        OldSigRadioButton->setChecked(true);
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

void TMainForm::NewSigRadioButtonClick() { Session.CurrentOp = op::kFirstSignature; }
void TMainForm::OldSigRadioButtonClick() { Session.CurrentOp = op::kCoSignature; }
void TMainForm::VerSigRadioButtonClick() { Session.CurrentOp = op::kVerification; }

void TMainForm::GoToNextPage() {
    const int next = PageControl->FindNextPage(PageControl->ActivePageIndex(), true);
    if (next >= 0) PageControl->SetActivePageIndex(next);
}

void TMainForm::PageShow(int index) {
    auto forward = [this](const QString& caption) {
        GoButton->setText(caption);
        AvancarLabel->setText(caption);
    };
    auto back = [this](bool visible) {
        BackButton->setText(QStringLiteral("Voltar"));
        VoltarLabel->setText(QStringLiteral("Voltar"));
        BackButton->setVisible(visible);
        VoltarImage->setVisible(visible);
        VoltarLabel->setVisible(visible);
    };
    switch (index) {
    case page::kMain:
        forward(QStringLiteral("Avançar"));
        back(false);
        OpLabel->setVisible(false);
        break;
    case page::kSelect:
    case page::kVerify:
        back(true);
        break;
    case page::kCert:
        back(true);
        FillCertList();
        break;
    case page::kOldSigConf:
    case page::kNewSigConf:
        forward(QStringLiteral("Assinar"));
        back(true);
        break;
    case page::kEnd:
        forward(QStringLiteral("Concluir"));
        back(false);
        break;
    default:
        break;
    }
    FocusPage(index);
}

void TMainForm::FocusPage(int index) {
    QWidget* w = nullptr;
    switch (index) {
    case page::kMain:
        for (QRadioButton* r : {NewSigRadioButton, OldSigRadioButton, VerSigRadioButton})
            if (r->isChecked()) w = r;
        break;
    case page::kSelect: w = FileNameEdit; break;
    case page::kVerify: w = SignersListView; break;
    case page::kCert: w = CertListView; break;
    case page::kEnd: w = SaveEdit; break;
    default: break;
    }
    // The first signature's choice stays hidden even when LAST_OP checks it;
    // then "Avançar" takes the keyboard, so that Enter still moves on.
    if (w && w->isHidden() && index == page::kMain) w = AvancarImage;
    if (!w || w->isHidden()) return;
    // The styles draw focus frames only once the keyboard has moved the
    // focus; the wizard's start is such a move, so its frame shows at once.
    if (index == page::kMain) setAttribute(Qt::WA_KeyboardFocusChange);
    w->setFocus(Qt::OtherFocusReason);
}

void TMainForm::GoButtonClick() {
    if (closed_ || stepping_) return;
    stepping_ = true;
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&stepping_};
    switch (PageControl->ActivePageIndex()) {
    case page::kMain: GoFromMainPage(); break;
    case page::kSelect: GoFromSelectPage(); break;
    case page::kVerify: GoFromVerifyPage(); break;
    case page::kCert: GoFromCertPage(); break;
    case page::kOldSigConf: CoSignature(); break;
    case page::kNewSigConf: FirstSignature(); break;
    case page::kEnd:
        if (SaveSignatureFile()) PageControl->SetActivePageIndex(page::kMain);
        break;
    default: break;
    }
}

void TMainForm::GoFromMainPage() {
    for (int i = page::kVerify; i <= page::kNewSigConf; ++i) PageControl->SetTabVisible(i, true);
    SignersListView->clear();
    CertListView->clear();
    // A new operation starts without the previous file's workflow state.
    Session.ClearWorkflow();
    if (NewSigRadioButton->isChecked()) {
        Session.CurrentOp = op::kFirstSignature;
        OpLabel->setText(QStringLiteral("Primeira Assinatura Digital"));
        SetMemoText(DicaMemo, 2, QStringLiteral("Pode ser assinado qualquer tipo de arquivo digital."));
        PageControl->SetTabVisible(page::kOldSigConf, false);
        PageControl->SetTabVisible(page::kVerify, false);
        OpenFilter = kOpenFilterOp1;
    } else if (OldSigRadioButton->isChecked()) {
        Session.CurrentOp = op::kCoSignature;
        OpLabel->setText(OldSigRadioButton->text());
        SetMemoText(DicaMemo, 2, kSignedFileHint);
        PageControl->SetTabVisible(page::kNewSigConf, false);
        OpenFilter = kOpenFilterOp2;
    } else if (VerSigRadioButton->isChecked()) {
        Session.CurrentOp = op::kVerification;
        OpLabel->setText(QStringLiteral("Verificar e visualizar documento assinado digitalmente."));
        SetMemoText(DicaMemo, 2, kSignedFileHint);
        OpenFilter = kOpenFilterOp2;
    }
    GoToNextPage();
    OpLabel->setVisible(true);
}

void TMainForm::GoFromSelectPage() {
    const QString name = FileNameEdit->text();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("Por favor, selecione um arquivo."));
        return;
    }
    if (!QFileInfo::exists(name)) {
        ShowMessage("O arquivo " + name + QStringLiteral(" não existe"));
        return;
    }
    if (Session.CurrentOp == op::kFirstSignature) {
        Session.ReleaseDocument();
        ReadWithProgress(name, [&](const SignatureSession::Progress& progress) {
            return Session.ReadDocument(name, progress);
        });
        if (Session.DocData && !closed_) GoToNextPage();
    } else if (Session.CurrentOp == op::kCoSignature || Session.CurrentOp == op::kVerification) {
        LoadSignatureFile(name);
        if (Session.MsgHandle && !closed_) {
            GoToNextPage();
            if (Session.CurrentOp == op::kVerification) {
                GoButton->setText(QStringLiteral("Concluir"));
                AvancarLabel->setText(QStringLiteral("Concluir"));
            }
        }
    }
}

void TMainForm::GoFromVerifyPage() {
    if (Session.CurrentOp == op::kCoSignature) {
        GoToNextPage();
    } else if (Session.CurrentOp == op::kVerification) {
        PageControl->SetActivePageIndex(page::kMain);
        BackButton->setText(QStringLiteral("Voltar"));
        BackButton->setVisible(false);
        VoltarImage->setVisible(false);
        VoltarLabel->setVisible(false);
        OpLabel->setVisible(false);
    }
}

void TMainForm::GoFromCertPage() {
    const int row = CertListView->SelectedIndex();
    if (row < 0) {
        ShowMessage(QStringLiteral("Por favor, selecione um certificado."));
        return;
    }
    QTreeWidgetItem* item = CertListView->topLevelItem(row);
    if (TListView::ImageIndex(item) == 1) {
        ShowMessage(QStringLiteral("Por favor, selecione um certificado que não possua restrições.\n") +
                    TListView::SubItem(item, 6));
        return;
    }
    if (row >= static_cast<int>(Session.CertList.size())) return;
    const Lib::CertRecord& c = Session.CertList[static_cast<size_t>(row)];
    if (ConfirmCertificate(c.holderName, c.publicKey, c.serialNumber) != 1) return;
    GoToNextPage();
}

void TMainForm::BackButtonClick() {
    if (closed_ || stepping_) return;
    GoButton->setText(QStringLiteral("Avançar"));
    AvancarLabel->setText(QStringLiteral("Avançar"));
    BackButton->setText(QStringLiteral("Voltar"));
    BackButton->setVisible(true);
    VoltarImage->setVisible(true);
    VoltarLabel->setVisible(true);
    OpLabel->setVisible(true);
    const int current = PageControl->ActivePageIndex();
    if (current == page::kSelect) {
        BackButton->setVisible(false);
        VoltarImage->setVisible(false);
        VoltarLabel->setVisible(false);
        OpLabel->setVisible(false);
    } else if (current == page::kVerify) {
        SignersListView->clear();
    }
    const int prev = PageControl->FindNextPage(current, false);
    if (prev >= 0) PageControl->SetActivePageIndex(prev);
}

bool TMainForm::ReadWithProgress(const QString& name,
                                 const std::function<ReadResult(const SignatureSession::Progress&)>& read) {
    ProgressForm->SetPosition(0);
    ProgressForm->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const ReadResult r = read([](int percent) {
        ProgressForm->SetPosition(percent);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    ProgressForm->hide();
    // Closed meanwhile: the read's result is dropped without a message.
    if (closed_) return false;
    switch (r) {
    case ReadResult::Ok:
        return true;
    case ReadResult::OpenFailed:
        ShowMessage("Erro ao abrir o arquivo:\n" + name + QStringLiteral("\nPor favor, verifique se este arquivo está em uso."));
        return false;
    case ReadResult::TooLarge:
    case ReadResult::NoMemory:
        ShowMessage("O arquivo " + name + QStringLiteral(" é grande demais para ser aberto."));
        return false;
    case ReadResult::ReadFailed:
        ShowMessage("Erro ao ler o arquivo:\n" + name);
        return false;
    }
    return false;
}

namespace {
void ShowSigningError(int code) {
    ShowMessage(QStringLiteral("Ocorreu um erro durante a assinatura.\n") + QString::number(code) + "\n" +
                Lib::ErrorDescription(code));
}
}  // namespace

void TMainForm::FirstSignature() {
    Session.ReleaseSignedBytes();
    if (Session.DocData && !Session.DocumentUnchanged()) {
        // The document was changed on disk after it was read: what would be
        // signed is no longer what the confirmation page shows.
        ShowMessage("Erro ao ler o arquivo:\n" + FileNameEdit->text());
    } else {
        SetBusyCursor(true);
        const int code = Session.FirstSignature(ConfigForm->PolicyIDComboBox->currentText(),
                                                ConfigForm->PolicyVersionComboBox->currentText(), SignCrlFlags());
        SetBusyCursor(false);
        if (Session.SignedBytes) PageControl->SetActivePageIndex(page::kEnd);
        else ShowSigningError(code);
    }
    SaveEdit->setText(FileNameEdit->text());
}

void TMainForm::CoSignature() {
    Session.ReleaseSignedBytes();
    if (Session.SigningTimeValue().isEmpty()) {
        ShowMessage(QStringLiteral("Ocorreu um erro durante a assinatura.\n") +
                    QStringLiteral("Horário da assinatura inválido."));
        return;
    }
    if (!Session.TermsText.isEmpty()) {
        TextsForm->DontAgreeRadioButton->setChecked(true);
        SetBusyCursor(true);
        ExecWithPointer(TextsForm);
        SetBusyCursor(false);
        repaint();
        if (TextsForm->DontAgreeRadioButton->isChecked()) return;
    }
    if (Session.MsgHandle) {
        SetBusyCursor(true);
        const int code = Session.CoSignature(ConfigForm->PolicyIDComboBox->currentText(),
                                             ConfigForm->PolicyVersionComboBox->currentText(), SignCrlFlags());
        SetBusyCursor(false);
        if (Session.SignedBytes) {
            PageControl->SetActivePageIndex(page::kEnd);
            repaint();
        } else {
            ShowSigningError(code);
        }
    }
    SaveEdit->setText(FileNameEdit->text());
}

bool TMainForm::SaveSignatureFile() {
    QString name = SaveEdit->text();
    if (name.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Por favor, informe o nome do arquivo destino."));
        return false;
    }
    const QString ext = LastFourUpper(name);
    if (ext != kDvq) {
        if (ext == ".P7B") {
            if (!AskYesNo(QStringLiteral("A extensão definida para o arquivo não é padrão. O recomendado seria "
                                         "utilizar DVQ.\nDeseja continuar?")))
                return false;
        } else {
            name += kDvq;
            SaveEdit->setText(name);
        }
    }
    if (QFileInfo::exists(name)) {
        QString ending;
        if (Session.CurrentOp == op::kCoSignature && name == FileNameEdit->text())
            ending = QStringLiteral("\nSobrescrevê-lo resultará em um único arquivo, isto é,\na assinatura "
                                    "selecionada anteriormente será atualizada com a realizada neste "
                                    "momento\nSobrescrever?");
        else if (Session.CurrentOp == op::kCoSignature)
            ending = QStringLiteral("\nCaso este arquivo não corresponda com a assinatura escolhida "
                                    "inicialmente,\npode haver perda de informações\nSobrescrever?");
        else
            ending = QStringLiteral("\nSobrescrever?");
        if (!AskYesNo(QStringLiteral("Já existe um arquivo com o nome:\n") + name + ending)) return false;
    }
    if (!Session.SignedBytes || Session.SignedLen <= 0) {
        ShowMessage(QStringLiteral("Não há assinatura a ser salva."));
        return false;
    }
    switch (Session.SaveSignedBytes(name)) {
    case SaveResult::OpenFailed:
        ShowMessage(QStringLiteral("Erro ao abrir o arquivo.\nPor favor, tente utilizar outro nome de arquivo."));
        return false;
    case SaveResult::WriteFailed:
        ShowMessage(QStringLiteral("Erro ao gravar o arquivo:\n") + name +
                    QStringLiteral("\nA assinatura não foi salva; o arquivo anterior foi mantido."));
        return false;
    case SaveResult::Ok:
        break;
    }
    ShowMessage(QStringLiteral("Assinatura salva.\n") + name);
    if (!Session.MailBody.isEmpty())
        ForwardByEmail(QFileInfo(name).absoluteFilePath());
    else
        ShowMessage(QStringLiteral("Campo 'Corpo de E-mail' (BODY) não encontrado no documento."));
    return true;
}

void TMainForm::ProcurarImage0MouseUp() {
    QFileDialog dialog(this, QStringLiteral("Abrir"));
    dialog.setObjectName("OP");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtFilters(OpenFilter));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        OpenDialogFileName = dialog.selectedFiles().first();
        FileNameEdit->setText(OpenDialogFileName);
    }
    repaint();
}

void TMainForm::Button1Click() {
    QFileDialog dialog(this, QStringLiteral("Salvar"));
    dialog.setObjectName("SaveDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the wizard asks itself
    dialog.setNameFilters(QtFilters(kSaveFilter));
    if (!OpenDialogFileName.isEmpty()) dialog.selectFile(OpenDialogFileName);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QString name = dialog.selectedFiles().first();
        if (LastFourUpper(name) != kDvq) name += kDvq;
        SaveEdit->setText(name);
    }
}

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

// ---- signature-file loading ------------------------------------------------

QTreeWidgetItem* TMainForm::AddSignerRow(const QString& caption, const QString& name, const QString& origin,
                                         const QString& signingTime, const QString& signerIndex,
                                         const QString& email, const QString& cpf, int image) {
    return SignersListView->AddItem(
        caption, {name, origin, email, SigningTimeText(signingTime), QString(), signerIndex, cpf}, image);
}

namespace {
// Caption, image and detail of a signer row by its verdict.
void ApplyVerdict(QTreeWidgetItem* row, const SignerVerdict& v) {
    row->setText(0, v.caption);
    TListView::SetImageIndex(row, v.image);
    TListView::SetSubItem(row, 4, v.detail);
}
}  // namespace

void TMainForm::LoadSignatureFile(const QString& name) {
    SignersListView->clear();
    DetailMemo->clear();
    LoadResult loaded = LoadResult::ReadFailed;
    const bool read = ReadWithProgress(name, [&](const SignatureSession::Progress& progress) {
        ReadResult r = ReadResult::Ok;
        loaded = Session.LoadSignatureFile(name, progress, &r);
        return r;
    });
    if (!read) return;
    repaint();
    QThread::msleep(100);
    if (loaded != LoadResult::Ok) {
        ShowMessage(QStringLiteral("O arquivo selecionado não pode ser carregado.\nCertifique-se de selecionar um "
                                   "arquivo assinatura."));
        FileNameEdit->clear();
        return;
    }
    if (!Session.TermsText.isEmpty()) LoadTexts(Session.TermsText);
    SetBusyCursor(true);
    if (closed_) {
        SetBusyCursor(false);
        return;
    }
    Session.ListSigners(flags::ListCrl(VerifyCrlChecked()));
    SetBusyCursor(false);
    // The library's own progress window processes events while the list is
    // built: the window may have been closed meanwhile.
    if (closed_) return;
    runningNumber_ = 10;
    const QString& text = Session.WorkflowText;
    if (text.isEmpty()) {
        for (size_t i = 0; i < Session.SignerList.size(); ++i) {
            const Lib::SignerRecord& s = Session.SignerList[i];
            QTreeWidgetItem* row = AddSignerRow(QString(), s.holderName, s.companyName, s.signingTime,
                                                QString::number(i), s.email, s.cpf, 0);
            ApplyVerdict(row, VerdictOf(s));
        }
        Verificartodas1Click();
    } else {
        LoadRecipients(TagValue(text, "RECEPIENTS"));
        MatchSignersToRecipients();
    }
}

void TMainForm::LoadRecipients(const QString& block) {
    for (const Recipient& r : PendingRecipients(block))
        AddSignerRow(QStringLiteral("Pendente"), r.name, r.origem, QString(), QString(), r.email, r.cpf, 6);
}

void TMainForm::MatchSignersToRecipients() {
    for (size_t n = 0; n < Session.SignerList.size(); ++n) {
        Lib::SignerRecord& s = Session.SignerList[n];
        const bool carrier = static_cast<int>(n) == Session.WorkflowSigner;
        const SignerVerdict verdict = VerdictOf(s, carrier);
        QTreeWidgetItem* match = nullptr;
        if (!carrier) {
            const QString cpf = NormalizeDigits(s.cpf);
            for (int i = 0; i < SignersListView->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = SignersListView->topLevelItem(i);
                if (row->text(0) == QStringLiteral("Pendente") && NormalizeDigits(TListView::SubItem(row, 6)) == cpf) {
                    match = row;
                    break;
                }
            }
        }
        if (match) {
            TListView::SetSubItem(match, 3, SigningTimeText(s.signingTime));
            TListView::SetSubItem(match, 5, QString::number(n));
            ApplyVerdict(match, verdict);
        } else {
            const QString cpf = s.cpf.isEmpty() ? QString::number(runningNumber_++) : s.cpf;
            QTreeWidgetItem* row = AddSignerRow(QString(), s.holderName, s.companyName, s.signingTime,
                                                QString::number(n), s.email, cpf, 0);
            ApplyVerdict(row, verdict);
        }
        // The session keeps the chain as shown: passed for the workflow
        // carrier accepted under a root outside ICP-Brasil.
        s.chainStatus = verdict.chainStatus;
    }
}

void TMainForm::LoadTexts(const QString& block) {
    TextsForm->TermsText = block;
    QTabBar* tabs = TextsForm->TabControl;
    const QSignalBlocker blocker(tabs);
    while (tabs->count() > 0) tabs->removeTab(0);
    const std::vector<TermsTab> list = TermsTabs(block);
    for (const TermsTab& t : list) tabs->addTab(t.caption);
    if (!list.empty()) tabs->setCurrentIndex(0);
    TextsForm->Memo->setPlainText(list.empty() ? QString() : list.front().text);
}

void TMainForm::Verificartodas1Click() {
    for (int i = 0; i < SignersListView->topLevelItemCount(); ++i) SignersListView->SelectRow(i);
}

void TMainForm::SignersListViewClick() {
    QTreeWidgetItem* row = SignersListView->currentItem();
    if (!row) return;
    SetMemoText(DetailMemo, 2, TListView::SubItem(row, 4));
}

void TMainForm::SignersListViewDblClick() {
    QTreeWidgetItem* row = SignersListView->currentItem();
    if (!row || row->text(0) == QStringLiteral("Pendente")) return;
    bool ok = false;
    const int index = TListView::SubItem(row, 5).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(Session.SignerList.size())) return;
    ShowForSigner(Session.MsgHandle, index, Session.SignerList[static_cast<size_t>(index)],
                  index == Session.WorkflowSigner);
}

void TMainForm::ExibirCertImageMouseUp() { SignersListViewDblClick(); }

// ---- certificate choice ------------------------------------------------------

void TMainForm::FillCertList() {
    CertListView->clear();
    CertDetailMemo->clear();
    Session.CertList.clear();
    SetBusyCursor(true);
    const int r = Lib::BuildCertsList(flags::kCrlSkip, &Session.CertList);
    SetBusyCursor(false);
    if (r < 0) Session.CertList.clear();
    for (const Lib::CertRecord& c : Session.CertList) {
        const CertificateStatus status = CertificateStatusOf(c.chainStatus, c.crlStatus, c.keyUsageStatus);
        CertListView->AddItem(c.holderName, {QString(), c.validTo, status.icp, c.issuer, c.serialNumber, c.publicKey,
                                             c.statusText},
                              status.restricted ? 1 : 0);
        CertListView->repaint();
    }
    // The first row starts selected, so that the keyboard (Enter) can go on
    // at once; its status text shows below the list.
    if (CertListView->topLevelItemCount() > 0) CertListView->SelectRow(0);
}

void TMainForm::CertListViewClick() {
    QTreeWidgetItem* row = CertListView->currentItem();
    if (!row) return;
    SetMemoText(CertDetailMemo, 3, TListView::SubItem(row, 6));
}

void TMainForm::CertListViewDblClick() {
    const int row = CertListView->SelectedIndex();
    if (row < 0 || row >= static_cast<int>(Session.CertList.size())) return;
    ShowForCertListEntry(Session.CertList[static_cast<size_t>(row)]);
}

int TMainForm::ConfirmCertificate(const QString& holderName, const QString& publicKey, const QString& serialNumber) {
    (void)holderName;
    if (!Session.ChooseCertificate(publicKey, serialNumber)) {
        ShowMessage(QStringLiteral("O certificado selecionado não foi encontrado no repositório de certificados "
                                   "pessoais.\nPor favor, selecione outro certificado."));
        return 0;
    }
    const QString subject = Lib::SimpleDisplayName(Session.SignerCert, false);
    const QString issuer = Lib::SimpleDisplayName(Session.SignerCert, true);
    const QString time = SigningTimeText(Session.SigningTime) + " GMT";
    const QString fileName = FileNameEdit->text();
    if (Session.CurrentOp == op::kFirstSignature) {
        CertLabel->clear();
        IssuerLabel->clear();
        LenLabel->setText(QString::number(Session.DocLen) + " bytes");
        if (!subject.isEmpty()) CertLabel->setText(subject);
        if (!issuer.isEmpty()) IssuerLabel->setText(issuer);
        SetMemoText(DocMemo, 2, fileName);
        QFileIconProvider icons;
        DocImage->setPixmap(icons.icon(QFileInfo(fileName)).pixmap(32, 32));
        TimeLabel->setText(time);
    } else {
        OldCertLabel->clear();
        OldIssuerLabel->clear();
        OldTimeLabel->setText(time);
        OldLenLabel->setText(QString::number(Session.SigFileLen) + " bytes");
        if (!subject.isEmpty()) OldCertLabel->setText(subject);
        if (!issuer.isEmpty()) OldIssuerLabel->setText(issuer);
        SetMemoText(OldSigMemo, 2, fileName);
    }
    return 1;
}

// Viewing, the receipt, help and e-mail are in Viewers.cpp.
