// The wizard's work without its widgets: the document and the signature file
// it reads, the certificate chosen to sign with, the signing and co-signing
// calls and the saving of the result. The main form owns one session and
// shows what it holds; tests drive a session directly.
#pragma once

#include "LibraryCalls.h"
#include "SignatureFile.h"
#include "Workflow.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The wizard's operations, as CurrentOp and the LAST_OP setting hold them.
namespace op {
inline constexpr int kNone = 0;
inline constexpr int kFirstSignature = 1;
inline constexpr int kCoSignature = 2;
inline constexpr int kVerification = 3;
}  // namespace op

// The wizard's pages by index.
namespace page {
inline constexpr int kMain = 0;        // choice of operation
inline constexpr int kSelect = 1;      // file choice
inline constexpr int kVerify = 2;      // signers of the loaded file
inline constexpr int kCert = 3;        // certificate choice
inline constexpr int kOldSigConf = 4;  // confirmation of a co-signature
inline constexpr int kNewSigConf = 5;  // confirmation of a first signature
inline constexpr int kEnd = 6;         // the file name to save under
}  // namespace page

// The flag words the wizard hands the library.
namespace flags {
inline constexpr uint32_t kCrlFatal = 0x1;                   // CRL_FLAG_FATAL
inline constexpr uint32_t kCrlEmbed = 0x2;                   // CRL_FLAG_EMBED
inline constexpr uint32_t kCrlSkip = 0x80;                   // CRL_FLAG_SKIP
inline constexpr uint32_t kVerifyNonIcpReport = 0x2;         // VERIFY_FLAG_NON_ICP_REPORT
inline constexpr uint32_t kVerifyNone = 0;
// The receipt of a PDF document: every field but the document itself (the
// PDF is not text); 0 is the plain report with the document.
inline constexpr uint32_t kReceiptAllButDocument = 0xFFFE;
inline constexpr uint32_t kReceiptPlain = 0;
// Signing: the fetched list goes into the message; without "Verificar CRL"
// nothing is fetched.
inline constexpr uint32_t SignCrl(bool verifyCrl) { return verifyCrl ? kCrlEmbed : kCrlSkip | kCrlEmbed; }
// Listing the signers of a loaded file.
inline constexpr uint32_t ListCrl(bool verifyCrl) { return verifyCrl ? kCrlFatal : kCrlSkip | kCrlFatal; }
}  // namespace flags

// Outcome of loading a signature file.
enum class LoadResult {
    Ok,
    ReadFailed,  // the file could not be read (ReadResult says why)
    NotASignature,
};

class SignatureSession {
public:
    using Progress = std::function<void(int)>;

    SignatureSession() = default;
    ~SignatureSession();
    SignatureSession(const SignatureSession&) = delete;
    SignatureSession& operator=(const SignatureSession&) = delete;

    // ---- state ----
    HCRYPTMSG MsgHandle = nullptr;
    std::vector<Lib::CertRecord> CertList;
    std::vector<Lib::SignerRecord> SignerList;
    int CurrentOp = op::kNone;
    // The document of a first signature, mapped (a one-byte zeroed block for
    // an empty file); DocLen also holds the size of a loaded signature file.
    const BYTE* DocData = nullptr;
    int DocLen = 0;
    int SigFileLen = 0;  // size of the loaded signature file (op 2 and 3)
    BYTE* SignedBytes = nullptr;
    int SignedLen = 0;
    PCCERT_CONTEXT SignerCert = nullptr;
    HCERTSTORE CertStore = nullptr;
    QString SigningTime;
    QString MailBody, MailSubject, TermsText;
    int WorkflowSigner = -1;
    QString WorkflowText;  // the loaded file's workflow text ("" when none)
    // The workflow's recipients who have not signed yet, in the order of the
    // signer list (the ones the saved file may be forwarded to).
    std::vector<Recipient> PendingRecipients;

    // ---- what the pages share (each page reads and writes these, never
    // another page's widgets) ----
    // The file chosen on the file page: the document of a first signature
    // or the signature file loaded; and the name its open dialog last chose
    // (the save dialog starts from it).
    QString FileName;
    QString OpenDialogFileName;
    // The certificate-list entry confirmed on the certificate page.
    Lib::CertRecord ChosenCert;
    // The name the signature file is proposed to be saved under.
    QString SaveName;

    // ---- steps ----
    // Maps the document of a first signature, touching it in 20 steps with
    // progress(percent) after each. On failure no document is held.
    ReadResult ReadDocument(const QString& path, const Progress& progress = {});
    void ReleaseDocument();
    // True when the mapped document's file is still as it was mapped (same
    // file, size and modification time): signing an edited file would sign
    // other bytes than the ones confirmed.
    bool DocumentUnchanged() const;

    // Reads a signature file (DER, or Base64 with or without the PKCS7
    // lines), loads it into MsgHandle, reads its workflow attribute and
    // takes its workflow text (MailBody, MailSubject, TermsText). Any earlier message and workflow state is dropped
    // first; on failure no message is held. *readResult (when given) says
    // why a read failed.
    LoadResult LoadSignatureFile(const QString& path, const Progress& progress = {},
                                 ReadResult* readResult = nullptr);
    // Builds SignerList for the loaded message (emptied when the list fails);
    // the library's result code.
    int ListSigners(uint32_t crlFlags);
    // Drops the workflow state of the previous file (its recipients too).
    void ClearWorkflow();

    // Finds the chosen certificate again in "MY" by public key and serial
    // number and takes the signing time; false when it is no longer there.
    bool ChooseCertificate(const QString& publicKey, const QString& serialNumber);

    // The first signature of the document (attached) under the given policy;
    // the library's result code. SignedBytes is set only on success, and the
    // document is then released.
    int FirstSignature(const QString& policyId, const QString& policyVersion, uint32_t crlFlags);
    // The signing-time attribute's value for SigningTime: a DER UTCTime;
    // empty when SigningTime is not 12 characters.
    QByteArray SigningTimeValue() const;
    // A further signer on the loaded message with the signing-time attribute
    // of SigningTime; the library's result code, SignedBytes set only on
    // success.
    int CoSignature(const QString& policyId, const QString& policyVersion, uint32_t crlFlags);
    // Writes SignedBytes under the name (a temporary file renamed into place).
    SaveResult SaveSignedBytes(const QString& path) const;
    void ReleaseSignedBytes();
    void CloseMessage();

private:
    MappedFile document_;
    QString documentPath_;
    BYTE emptyBlock_[1] = {0};
};
