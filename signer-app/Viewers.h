// Viewing and forwarding: the signed document, the receipt, the help file
// and the file to be signed are written or named and handed to the desktop's
// opener (xdg-open); a saved signature file is handed to the user's own mail
// program (xdg-email). Both run as child processes with an argument vector,
// never through a shell, and asynchronously: the window keeps working while
// they run, and their outcome is reported when they finish.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace viewers {

// What the user is told when no program could open a file.
inline constexpr const char* kNoProgramText = "Não há programa associado a este tipo de arquivo.";
// What the user is told when the mail program could not be started or failed.
inline constexpr const char* kNoMailProgramText = "Não foi possível abrir o programa de e-mail.";
// "Visualizar Documento" with no document to show: a detached signature
// file, or a signed document of no bytes.
inline constexpr const char* kNoDocumentInFileText =
    "O documento assinado não está dentro deste arquivo (assinatura destacada): não há o que visualizar.";
inline constexpr const char* kEmptyDocumentText = "O documento assinado está vazio (0 bytes): não há o que visualizar.";

// The document type named by a signature file's name ("contrato.pdf.dvq"
// names "pdf"): the suffix left once the signature file's own four-character
// extension is dropped, in lower case, and only when it is one of the
// document types the viewer opens by name; empty otherwise.
QString ExtensionByName(const QString& signatureFileName);
// Whether an extension (lower case) is on the list of document types.
bool IsDocumentType(const QString& extension);

// Called once with true when the program ran and exited with 0, false when
// it could not be started, crashed or exited with another code.
using Done = std::function<void(bool ok)>;

// Runs a program with its arguments without waiting for it. `done` runs on
// the thread of `context` when the program has finished; it is dropped when
// `context` is destroyed first.
void RunProgram(QObject* context, const QString& program, const QStringList& arguments, Done done);

// Opens a file (by its absolute path) with the program that the desktop
// associates with its type.
void OpenWithDesktop(QObject* context, const QString& path, Done done);

// As OpenWithDesktop; the user is told when no program could open the file.
void OpenOrSayNoProgram(QObject* context, const QString& path);

// Whether a recipient address may be handed to the mail program: one "@"
// with text on both sides, no blanks, quotes or angle brackets, and not
// starting with "-" (which the mail program would read as an option).
bool IsAcceptableMailAddress(const QString& address);

// The mail program's arguments: subject, body and attachment as values of
// their options, then the address when it is acceptable (otherwise the user
// types the recipient in the mail program).
QStringList MailArguments(const QString& address, const QString& subject, const QString& body,
                          const QString& attachmentPath);

// Hands the signature file to the user's mail program, whose compose window
// lets the user check and send it; nothing is sent without it. One message
// box reports a mail program that cannot be started or fails.
void SendSignatureByEmail(QObject* context, const QString& address, const QString& subject, const QString& body,
                          const QString& attachmentPath);

}  // namespace viewers
