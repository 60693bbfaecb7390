/*
 * Carries a signature from input to saved output. A first signature needs ReadDocument and
 * ChooseCertificate before it; a co-signature needs LoadSignatureFile and ChooseCertificate. Both
 * leave their result in SignedBytes, which SaveSignedBytes writes out. The session owns the
 * document, the message handle, the certificate, the store and the signed bytes, and the release
 * methods clear their pointers so that they can be called again.
 */
#include "Session.h"

#include "HexText.h"
#include "Workflow.h"

#include "platform/der.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {
const char* kWorkflowOid = "1.3.6.1.4.1.19705.1";
const char* kSigningTimeOid = "1.2.840.113549.1.9.5";
}  // namespace

SignatureSession::~SignatureSession() {
    ReleaseSignedBytes();
    ReleaseDocument();
    CloseMessage();
    Lib::FreeCertificate(SignerCert);
    SignerCert = nullptr;
    Lib::CloseStore(CertStore);
    CertStore = nullptr;
}

ReadResult SignatureSession::ReadDocument(const QString& path, const Progress& progress) {
    // The old document goes first, so a failed read leaves DocData null and not the previous
    // file's bytes.
    ReleaseDocument();
    const ReadResult r = MapWholeFile(path, &document_, progress);
    if (r != ReadResult::Ok) return r;
    if (document_.Size() == 0) {
        // An empty file is a zero-length document: a one-byte zeroed block.
        emptyBlock_[0] = 0;
        // DocData must not be null here: DocumentUnchanged takes null to mean that no document is
        // loaded.
        DocData = emptyBlock_;
    } else {
        DocData = document_.Data();
    }
    DocLen = static_cast<int>(document_.Size());
    documentPath_ = path;
    return r;
}

void SignatureSession::ReleaseDocument() {
    document_.Release();
    // DocData pointed into the mapping just released, or at emptyBlock_, and must not outlive it.
    DocData = nullptr;
    DocLen = 0;
    documentPath_.clear();
}

bool SignatureSession::DocumentUnchanged() const {
    if (!DocData) return false;
    return document_.SameAsOnDisk(documentPath_);
}

void SignatureSession::ClearWorkflow() {
    MailBody.clear();
    MailSubject.clear();
    TermsText.clear();
    WorkflowText.clear();
    // -1 means that no signer carries the workflow text; signer 0 would be a valid index.
    WorkflowSigner = -1;
    PendingRecipients.clear();
}

void SignatureSession::CloseMessage() {
    if (MsgHandle) Lib::CloseMessage(MsgHandle);
    MsgHandle = nullptr;
}

LoadResult SignatureSession::LoadSignatureFile(const QString& path, const Progress& progress,
                                               ReadResult* readResult) {
    // What the last file left is dropped before reading, so a failure cannot leave its message or
    // signers beside the new path.
    ClearWorkflow();
    CloseMessage();
    SignerList.clear();
    BYTE* bytes = nullptr;
    int size = 0;
    const ReadResult read = ReadWholeFile(path, &bytes, &size, progress);
    if (readResult) *readResult = read;
    if (read != ReadResult::Ok) return LoadResult::ReadFailed;
    SigFileLen = size;
    DocLen = size;
    int r = Lib::SignedDataLoad(&MsgHandle, bytes, size);
    if (r < 0 || !MsgHandle) {
        // Not DER: Base64 text, with or without the PKCS7 lines.
        MsgHandle = nullptr;
        // This is a deep copy, so the read buffer can be freed before decoding.
        QByteArray text(reinterpret_cast<const char*>(bytes), size);
        std::memset(bytes, 0, static_cast<size_t>(size));
        std::free(bytes);
        bytes = nullptr;
        if (text.contains("-----BEGIN PKCS7-----")) {
            text.replace("-----BEGIN PKCS7-----", "");
            text.replace("-----END PKCS7-----", "");
        }
        QByteArray decoded;
        // If decoding fails there is no second load, and the null MsgHandle leads to NotASignature
        // below.
        if (Lib::Base64Decode(text, &decoded) && !decoded.isEmpty())
            r = Lib::SignedDataLoad(&MsgHandle, reinterpret_cast<const BYTE*>(decoded.constData()),
                                    static_cast<int>(decoded.size()));
        if (r < 0 || !MsgHandle) {
            MsgHandle = nullptr;
            return LoadResult::NotASignature;
        }
    }
    // Null if the Base64 branch has already freed it, which free accepts.
    std::free(bytes);
    // The workflow text: the first unsigned attribute of the first signer
    // that has any, when it is the workflow attribute.
    int signer = -1;
    std::string oid;
    QByteArray value;
    // Another attribute in first place leaves the text empty and WorkflowSigner at -1.
    if (Lib::FirstUnsignedAttribute(MsgHandle, &signer, &oid, &value) && oid == kWorkflowOid) {
        WorkflowSigner = signer;
        WorkflowText = WorkflowTextFromContentInfo(value);
    }
    TermsText = TagValue(WorkflowText, "TEXTS");
    if (!WorkflowText.isEmpty()) {
        MailBody = TagValue(WorkflowText, "BODY");
        MailSubject = TagValue(WorkflowText, "SUBJECT");
    }
    return LoadResult::Ok;
}

int SignatureSession::ListSigners(uint32_t crlFlags) {
    SignerList.clear();
    const int built = Lib::BuildSignerList(MsgHandle, flags::kVerifyNonIcpReport, crlFlags, &SignerList);
    if (built < 0) SignerList.clear();  // a list that failed to build is never walked
    // Known for the message as a whole, then copied into its signer records.
    const bool documentAbsent = !Lib::MessageHasContent(MsgHandle);
    for (Lib::SignerRecord& s : SignerList) s.documentAbsent = documentAbsent;
    return built;
}

bool SignatureSession::ChooseCertificate(const QString& publicKey, const QString& serialNumber) {
    Lib::FreeCertificate(SignerCert);
    SignerCert = nullptr;
    Lib::CloseStore(CertStore);
    CertStore = Lib::OpenMyStore();
    // Found again by public key and serial number: two certificates of one
    // key (a renewal) are told apart.
    for (PCCERT_CONTEXT c = Lib::EnumCertificates(CertStore, nullptr); c; c = Lib::EnumCertificates(CertStore, c)) {
        if (!c->pCertInfo) continue;
        if (HexPublicKey(c->pCertInfo->SubjectPublicKeyInfo.PublicKey) == publicKey &&
            HexSerial(c->pCertInfo->SerialNumber) == serialNumber) {
            // SignerCert gets its own reference. The loop's c is freed by hand because the break
            // skips the enumeration call that would have received it.
            SignerCert = Lib::DuplicateCertificate(c);
            Lib::FreeCertificate(c);
            break;
        }
    }
    if (!SignerCert) return false;
    // The time is fixed when the certificate is chosen; CoSignature later writes this value, not
    // the time of its own call.
    SigningTime = Lib::GetGMTTime();
    return true;
}

int SignatureSession::FirstSignature(const QString& policyId, const QString& policyVersion, uint32_t crlFlags) {
    ReleaseSignedBytes();
    Lib::SetPolicyId(policyId);
    Lib::SetPolicyVersion(policyVersion);
    BYTE* out = nullptr;
    int outLen = 0;
    const int code = Lib::Sign(SignerCert, DocData, DocLen, crlFlags, &out, &outLen);
    if (code == 1 && out && outLen > 0) {
        SignedBytes = out;
        SignedLen = outLen;
        // After success another first signature needs ReadDocument again; after a failure the
        // document stays loaded for a retry.
        ReleaseDocument();
        return code;
    }
    std::free(out);
    return code;
}

QByteArray SignatureSession::SigningTimeValue() const {
    // An empty result tells CoSignature to stop, as when no certificate was chosen and the time
    // was never set.
    if (SigningTime.size() != 12) return {};
    // A UTCTime element: YYMMDDhhmmss and the "Z" of GMT.
    der::Writer w;
    // "250131093000" becomes tag 0x17, length 13 and "250131093000Z", 15 bytes in all.
    w.Add(der::kUtcTime, (SigningTime + QLatin1Char('Z')).toLatin1().toStdString());
    return QByteArray(reinterpret_cast<const char*>(w.bytes().data()), static_cast<qsizetype>(w.bytes().size()));
}

int SignatureSession::CoSignature(const QString& policyId, const QString& policyVersion, uint32_t crlFlags) {
    ReleaseSignedBytes();
    QByteArray value = SigningTimeValue();
    if (value.isEmpty() || !MsgHandle) return -1;
    // The blob points into value, and attr into blob and oid, so these locals must live until
    // CoSignEx returns.
    CRYPT_ATTR_BLOB blob{static_cast<DWORD>(value.size()), reinterpret_cast<BYTE*>(value.data())};
    // The attribute takes a writable string, hence the copy: 20 characters and the NUL fit in 32.
    char oid[32];
    std::strcpy(oid, kSigningTimeOid);
    CRYPT_ATTRIBUTE attr{oid, 1, &blob};
    Lib::SetPolicyId(policyId);
    Lib::SetPolicyVersion(policyVersion);
    BYTE* out = nullptr;
    int outLen = 0;
    const int code = Lib::CoSignEx(MsgHandle, SignerCert, &attr, crlFlags, &out, &outLen);
    if (code == 1 && out && outLen > 0) {
        SignedBytes = out;
        SignedLen = outLen;
        return code;
    }
    std::free(out);
    return code;
}

SaveResult SignatureSession::SaveSignedBytes(const QString& path) const {
    // The bytes stay with the session, so a failed save can be tried again on another path.
    return SaveFileAtomically(path, SignedBytes, SignedLen);
}

// Both signing methods call this first, so a failed attempt cannot leave an earlier result to be
// saved.
void SignatureSession::ReleaseSignedBytes() {
    if (SignedBytes) std::free(SignedBytes);
    SignedBytes = nullptr;
    SignedLen = 0;
}
