// What the attributes' own checks read of the signer through its verifier:
// the signer's certificate and its validity, the message's content type and
// the signature value.
#include "cms/CmsSignerInfoVerifier.h"

#include "cms/CmsSignedData.h"
#include "cms/CmsSignerInfo.h"
#include "cms/CmsSignerInfoVerifierShared.h"
#include "utils/ResultCodes.h"
#include "x509/X509Certificate.h"

using namespace CmsVerifierCodes;
using namespace CmsVerifierShared;

void CmsSignerInfoVerifier::GetSignerValidity(StatusHolder* status, FILETIME* notBefore, FILETIME* notAfter) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerValidity";
    X509Certificate certificate;
    StatusHolder inner;
    // Going through GetSignerCertificate leaves the test for a missing signer to that method; its
    // failure comes back wrapped under this one's name.
    GetSignerCertificate(&inner, certificate);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // Either output may be null when the caller wants just the other. Both are written only after
    // the certificate was obtained, so a failure leaves them as they were.
    if (notBefore) *notBefore = certificate.GetNotBefore().GetFileTime();
    if (notAfter) *notAfter = certificate.GetNotAfter().GetFileTime();
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetMessageContentType(StatusHolder* status, Utils::SmallString* contentType) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetMessageContentType";
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    // Tested before the message is asked, because the pointer is dereferenced in the call below.
    if (!contentType) {
        StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    signer_->GetMessage().GetContentType(&inner, *contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetSignerCertificate(StatusHolder* status, X509Certificate& certificate) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerCertificate";
    if (!signer_) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Certificado do assinante indisponivel");
        return;
    }
    StatusHolder inner;
    // The caller's object is filled directly, so its contents count only when the status is OK.
    signer_->GetSignerCertificate(&inner, certificate);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetSignerSignatureValue(StatusHolder* status, Utils::ByteArray* value) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerSignatureValue";
    // Cleared before any test, so that a caller who ignores the status does not go on with the
    // value of an earlier signer.
    if (value) value->Clear();
    // No signer yields a null record, so the one test below covers a missing signer, a missing
    // record and a missing output.
    const CMSG_CMS_SIGNER_INFO* record = signer_ ? signer_->GetRecord() : nullptr;
    if (!record || !value) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    value->Set(record->EncryptedHash.cbData, record->EncryptedHash.pbData);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
