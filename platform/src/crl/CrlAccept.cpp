// Decoding a downloaded revocation list and deciding whether it stands for
// the issuer's list (see crlfetch.h).
#include "platform/certstore.h"
#include "platform/crlfetch.h"
#include "platform/der.h"
#include "platform/strings.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char* kCrlNumber = "2.5.29.20";
constexpr const char* kDeltaIndicator = "2.5.29.27";
constexpr const char* kIssuingDistributionPoint = "2.5.29.28";
constexpr const char* kAuthorityKeyId = "2.5.29.35";
constexpr const char* kIssuerAltName = "2.5.29.18";
constexpr const char* kFreshestCrl = "2.5.29.46";
constexpr const char* kExpiredCertsOnCrl = "2.5.29.60";

// An issuing distribution point that names only a distribution point covers
// every certificate of that point. Any of its other fields (only user, CA
// or attribute certificates, only some reasons, an indirect list) limits
// the list to part of them; DER leaves those fields out when they are false.
bool IdpLimitsScope(const CRYPT_OBJID_BLOB& value) {
    der::Reader outer(value.pbData, value.cbData);
    der::Reader fields;
    if (!outer.Read(der::kSequence, fields) || !outer.empty()) return true;  // malformed: not trusted
    der::Reader::Element e;
    while (!fields.empty()) {
        if (!fields.Next(e)) return true;
        if (e.tag != der::ContextTag(0, true)) return true;
    }
    return false;
}

}  // namespace

PLATFORM_API PCCRL_CONTEXT CrlFetchDecodeList(const BYTE* data, DWORD size) {
    if (data == nullptr || size == 0) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    if (PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, data, size)) return crl;
    DWORD derError = GetLastError();
    const char* text = reinterpret_cast<const char*>(data);
    DWORD length = 0;
    if (!CryptStringToBinaryA(text, size, CRYPT_STRING_BASE64_ANY, nullptr, &length, nullptr, nullptr) ||
        length == 0) {
        // Neither DER nor text: the DER decoder's reason is the useful one.
        SetLastError(derError);
        return nullptr;
    }
    std::vector<BYTE> der(length);
    if (!CryptStringToBinaryA(text, size, CRYPT_STRING_BASE64_ANY, der.data(), &length, nullptr, nullptr))
        return nullptr;
    return CertCreateCRLContext(X509_ASN_ENCODING, der.data(), length);
}

PLATFORM_API BOOL CrlFetchIsCompleteList(PCCRL_CONTEXT crl) {
    if (crl == nullptr || crl->pCrlInfo == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const CRL_INFO* info = crl->pCrlInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        const char* oid = ext.pszObjId ? ext.pszObjId : "";
        if (std::strcmp(oid, kDeltaIndicator) == 0) return FALSE;
        if (std::strcmp(oid, kIssuingDistributionPoint) == 0) {
            if (IdpLimitsScope(ext.Value)) return FALSE;
            continue;
        }
        if (!ext.fCritical) continue;
        const char* known[] = {kCrlNumber, kAuthorityKeyId, kIssuerAltName, kFreshestCrl, kExpiredCertsOnCrl};
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || std::strcmp(oid, k) == 0;
        if (!isKnown) return FALSE;
    }
    return TRUE;
}

PLATFORM_API CRL_FETCH_RESULT CrlFetchCheckList(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer) {
    if (crl == nullptr || issuer == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return CRL_FETCH_PLATFORM_FAILURE;
    }
    const CRL_INFO* info = crl->pCrlInfo;
    if (!CrlFetchIsCompleteList(crl)) return CRL_FETCH_NOT_COMPLETE;
    if (!CertCompareCertificateName(X509_ASN_ENCODING, const_cast<PCERT_NAME_BLOB>(&info->Issuer),
                                    &issuer->pCertInfo->Subject))
        return CRL_FETCH_WRONG_ISSUER;
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                           const_cast<CRL_CONTEXT*>(crl), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(issuer), 0, nullptr))
        return CRL_FETCH_BAD_SIGNATURE;
    return CRL_FETCH_OK;
}
