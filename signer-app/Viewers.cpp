// Files handed to the desktop's programs: the opener of a file's type and
// the user's mail program, run as child processes without a shell.
#include "Viewers.h"

#include "Helpers.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

namespace viewers {

QString ExtensionByName(const QString& signatureFileName) {
    if (signatureFileName.size() <= 4) return {};
    // The folders are dropped before the dot is sought, so a dot in a folder's name is not taken
    // for the document's: "/a.b/contrato.dvq" leaves "contrato", which has no extension.
    const QString document = QFileInfo(signatureFileName.left(signatureFileName.size() - 4)).fileName();
    const qsizetype dot = document.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString extension = document.mid(dot + 1).toLower();
    // A suffix that is no document type counts as none: "nota.v2.dvq" gives "v2" and so an empty
    // result, and ViewDocument then goes by the content alone.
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
    // A program that reads its input gets end of file at once instead of waiting on a pipe nobody
    // writes to.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // One report per run: a crash gives both an error and a finish.
    auto reported = std::make_shared<bool>(false);
    // The process is a child of the context and is destroyed with it, which can still emit
    // signals; the guarded pointer is null by then, so done is not called into a dying window.
    QPointer<QObject> alive(context);
    auto report = [process, reported, alive, done](bool ok) {
        // Both connections hold their own copy of this lambda, so the flag is shared through a
        // pointer.
        if (*reported) return;
        *reported = true;
        // Deletion waits for the event loop because this runs inside one of the process's own
        // signals.
        process->deleteLater();
        // A window being destroyed takes no report.
        if (alive && done) done(ok);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError error) {
        // A program that never started emits no finished signal, so it is reported here; a crash
        // is left to the finished handler.
        if (error == QProcess::FailedToStart) report(false);
    });
    QObject::connect(process, &QProcess::finished, process, [report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
    });
    // Started only after both connections are made, so that an immediate failure is not missed.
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
    // The attachment's path is made absolute, so it does not depend on the folder the mail program
    // works in.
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

void OpenOrSayNoProgram(QObject* context, const QString& path) {
    OpenWithDesktop(context, path, [](bool ok) {
        if (!ok) ShowMessage(QString::fromUtf8(kNoProgramText));
    });
}

}  // namespace viewers
