#include "Viewers.h"

#include "Forms.h"
#include "Helpers.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "Selectemail.h"
#include "SignatureFile.h"
#include "Workflow.h"

#include "marsibel/ResultCodes.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <memory>

namespace viewers {

QString ExtensionByName(const QString& signatureFileName) {
    if (signatureFileName.size() <= 4) return {};
    const QString document = QFileInfo(signatureFileName.left(signatureFileName.size() - 4)).fileName();
    const qsizetype dot = document.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString extension = document.mid(dot + 1).toLower();
    return IsDocumentType(extension) ? extension : QString();
}

bool IsDocumentType(const QString& extension) {
    static const QStringList kTypes{"pdf", "txt", "rtf", "doc", "docx", "xls", "xlsx", "ppt",  "pptx", "odt", "ods",
                                    "odp", "csv", "xml", "html", "jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff"};
    return kTypes.contains(extension);
}

void RunProgram(QObject* context, const QString& program, const QStringList& arguments, Done done) {
    auto* process = new QProcess(context);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // One report per run: a crash gives both an error and a finish.
    auto reported = std::make_shared<bool>(false);
    QPointer<QObject> alive(context);
    auto report = [process, reported, alive, done](bool ok) {
        if (*reported) return;
        *reported = true;
        process->deleteLater();
        // A window being destroyed takes no report.
        if (alive && done) done(ok);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) report(false);
    });
    QObject::connect(process, &QProcess::finished, process, [report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
    });
    process->start();
}

void OpenWithDesktop(QObject* context, const QString& path, Done done) {
    // An absolute path can never be read as an option.
    RunProgram(context, QStringLiteral("xdg-open"), {QFileInfo(path).absoluteFilePath()}, std::move(done));
}

bool IsAcceptableMailAddress(const QString& address) {
    static const QRegularExpression kAddress(QStringLiteral("^[^@\\s<>\"'\\-][^@\\s<>\"']*@[^@\\s<>\"']+$"));
    return kAddress.match(address).hasMatch();
}

QStringList MailArguments(const QString& address, const QString& subject, const QString& body,
                          const QString& attachmentPath) {
    QStringList args{QStringLiteral("--utf8"),   QStringLiteral("--subject"), subject, QStringLiteral("--body"), body,
                     QStringLiteral("--attach"), QFileInfo(attachmentPath).absoluteFilePath()};
    if (IsAcceptableMailAddress(address)) args << address;
    return args;
}

void SendSignatureByEmail(QObject* context, const QString& address, const QString& subject, const QString& body,
                          const QString& attachmentPath) {
    RunProgram(context, QStringLiteral("xdg-email"), MailArguments(address, subject, body, attachmentPath),
               [](bool ok) {
                   if (!ok) ShowMessage(QString::fromUtf8(kNoMailProgramText));
               });
}

}  // namespace viewers

namespace {

// Writes bytes to the first of the names that can be written in the folder;
// the path written, or empty.
QString WriteTempFile(const QString& folder, const QStringList& names, const QByteArray& data) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    for (const QString& n : names) {
        const QString path = folder + "/" + n;
        if (SaveFileAtomically(path, reinterpret_cast<const uint8_t*>(data.constData()), data.size()) ==
            SaveResult::Ok)
            return path;
    }
    return {};
}

QString TempFolder(const TMainForm* form) { return form->TempDir.isEmpty() ? QString() : form->TempDir + "/Lumidor"; }

// Writes the document under the first extension and opens it; when no
// program opens it, the next extension is tried.
void ViewCopy(TMainForm* form, const QByteArray& content, QStringList extensions) {
    const QString extension = extensions.takeFirst();
    QStringList names{"temp_view." + extension};
    for (int n = 0; n < 10; ++n) names << "temp_view." + QString::number(n) + "." + extension;
    const QString path = WriteTempFile(TempFolder(form), names, content);
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("Não foi possível gravar o arquivo temporário do documento."));
        return;
    }
    form->ViewFile = path;
    viewers::OpenWithDesktop(form, path, [form, content, extensions](bool ok) {
        if (ok) return;
        if (!extensions.isEmpty()) ViewCopy(form, content, extensions);
        else ShowMessage(QString::fromUtf8(viewers::kNoProgramText));
    });
}

// The library's result for signed content of no bytes.
constexpr int kEmptyContent = marsibel::result::NO_CONTENT;

void OpenOrSayNoProgram(TMainForm* form, const QString& path) {
    viewers::OpenWithDesktop(form, path, [](bool ok) {
        if (!ok) ShowMessage(QString::fromUtf8(viewers::kNoProgramText));
    });
}

}  // namespace

void TMainForm::ViewDocument() {
    Session.ReleaseDocument();
    QByteArray content;
    if (!Session.MsgHandle) return;
    // Nothing to show: the user is told why.
    if (!Lib::MessageHasContent(Session.MsgHandle)) {
        ShowMessage(QString::fromUtf8(viewers::kNoDocumentInFileText));
        return;
    }
    const int extracted = Lib::ExtractContent(Session.MsgHandle, &content);
    if (extracted == kEmptyContent) ShowMessage(QString::fromUtf8(viewers::kEmptyDocumentText));
    if (extracted != 1) return;
    const QString byName = viewers::ExtensionByName(FileNameEdit->text());
    const QString byContent =
        IsPdf(reinterpret_cast<const BYTE*>(content.constData()), static_cast<int>(content.size())) ? "pdf" : "txt";
    QStringList extensions;
    if (!byName.isEmpty() && byName != byContent) extensions << byName;
    extensions << byContent;
    ViewCopy(this, content, extensions);
}

void TMainForm::ShowReceipt() {
    Session.ReleaseDocument();
    QByteArray content;
    Lib::ExtractContent(Session.MsgHandle, &content);
    const bool pdf = IsPdf(reinterpret_cast<const BYTE*>(content.constData()), static_cast<int>(content.size()));
    // No verification flags (a root outside ICP-Brasil is no error here);
    // the revocation check is reported as not made.
    QByteArray receipt;
    // A detached signature (no document) still has its receipt: the text is
    // shown whatever the result.
    Lib::GeraRecibo(Session.MsgHandle, flags::kVerifyNone, flags::kCrlSkip,
                   pdf ? flags::kReceiptAllButDocument : flags::kReceiptPlain, &receipt);
    QStringList names{"temp_recibo.txt"};
    for (int n = 0; n < 10; ++n) names << "temp_recibo" + QString::number(n) + ".txt";
    const QString path = !receipt.isEmpty() ? WriteTempFile(TempFolder(this), names, receipt) : QString();
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("Erro ao executar visualização."));
        return;
    }
    ViewFile = path;
    viewers::OpenWithDesktop(this, path, [](bool ok) {
        if (!ok) ShowMessage(QStringLiteral("Erro ao executar visualização."));
    });
}

void TMainForm::ExibirDocImageMouseUp() { ViewDocument(); }
void TMainForm::GerarReciboImageMouseUp() { ShowReceipt(); }
void TMainForm::VisualizarImageMouseUp() { OpenOrSayNoProgram(this, FileNameEdit->text()); }

void TMainForm::ShowHelp(const QString& path) {
    if (QFileInfo::exists(path)) OpenOrSayNoProgram(this, path);
    else ShowMessage(QStringLiteral("O arquivo selecionado não existe.\n") + path);
}

void TMainForm::ForwardByEmail(const QString& savedPath) {
    SelectEmailForm->SignersListView->clear();
    QString signerCpf;
    const int certRow = CertListView->SelectedIndex();
    if (certRow >= 0 && certRow < static_cast<int>(Session.CertList.size()))
        signerCpf = NormalizeDigits(Session.CertList[static_cast<size_t>(certRow)].cpf);
    bool skipped = false;
    for (int i = 0; i < SignersListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = SignersListView->topLevelItem(i);
        if (row->text(0) != QStringLiteral("Pendente")) continue;
        if (!skipped && NormalizeDigits(TListView::SubItem(row, 6)) == signerCpf) {
            skipped = true;
            continue;
        }
        SelectEmailForm->SignersListView->AddItem(TListView::SubItem(row, 0), {TListView::SubItem(row, 2)}, -1);
    }
    SelectEmailForm->SignersListView->AddItem(QStringLiteral("<OUTRO>"), {QString()}, -1);
    SelectEmailForm->SignersListView->SelectRow(0);
    SelectEmailForm->exec();
    repaint();
    if (SelectEmailForm->SelectedAddress == QStringLiteral("@@@Cancelar")) return;
    viewers::SendSignatureByEmail(this, SelectEmailForm->SelectedAddress, Session.MailSubject, Session.MailBody, savedPath);
}
