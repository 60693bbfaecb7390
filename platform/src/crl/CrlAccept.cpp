// Decoding a downloaded revocation list and deciding whether it stands for
// the issuer's list and takes in a certificate (see crlfetch.h).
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
constexpr const char* kReasonCode = "2.5.29.21";
constexpr const char* kInvalidityDate = "2.5.29.24";
constexpr const char* kCrlDistributionPoints = "2.5.29.31";

bool Is(const CERT_EXTENSION& ext, const char* oid) { return ext.pszObjId && std::strcmp(ext.pszObjId, oid) == 0; }

const CERT_EXTENSION* FindExtension(DWORD count, const CERT_EXTENSION* extensions, const char* oid) {
    for (DWORD i = 0; i < count; ++i)
        if (Is(extensions[i], oid)) return &extensions[i];
    return nullptr;
}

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

// A CRL entry extension that may be critical and the list still read here:
// the reason and the invalidity date say why and since when, and a listed
// serial number is revoked whatever they say. Any other critical entry
// extension (the certificate issuer of an indirect list among them) changes
// what the entry means in a way this layer does not follow, and RFC 5280 5.3
// forbids using such a list at all.
bool KnownEntryExtension(const CERT_EXTENSION& ext) { return Is(ext, kReasonCode) || Is(ext, kInvalidityDate); }

// Whether the list stands for all of its issuer's certificates:
// CRL_FETCH_NOT_COMPLETE for a delta list or a partitioned one,
// CRL_FETCH_UNKNOWN_CRITICAL for a critical extension of the list or of an
// entry that this layer does not know, else CRL_FETCH_OK.
CRL_FETCH_RESULT ListCompleteness(const CRL_INFO* info) {
    const char* known[] = {kCrlNumber, kAuthorityKeyId, kIssuerAltName, kFreshestCrl, kExpiredCertsOnCrl};
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        if (Is(ext, kDeltaIndicator)) return CRL_FETCH_NOT_COMPLETE;
        if (Is(ext, kIssuingDistributionPoint)) {
            if (IdpLimitsScope(ext.Value)) return CRL_FETCH_NOT_COMPLETE;
            continue;
        }
        if (!ext.fCritical) continue;
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || Is(ext, k);
        if (!isKnown) return CRL_FETCH_UNKNOWN_CRITICAL;
    }
    for (DWORD e = 0; e < info->cCRLEntry; ++e) {
        const CRL_ENTRY& entry = info->rgCRLEntry[e];
        for (DWORD i = 0; i < entry.cExtension; ++i)
            if (entry.rgExtension[i].fCritical && !KnownEntryExtension(entry.rgExtension[i]))
                return CRL_FETCH_UNKNOWN_CRITICAL;
    }
    return CRL_FETCH_OK;
}

// The names of a distribution point, each a whole GeneralName element, so
// that two names are the same exactly when their encodings are.
using Names = std::vector<std::vector<uint8_t>>;

bool ReadGeneralNames(der::Reader names, Names& out) {
    der::Reader::Element e;
    while (!names.empty()) {
        if (!names.Next(e)) return false;
        out.push_back(e.bytes());
    }
    return true;
}

// A Name as the GeneralName directoryName [4].
std::vector<uint8_t> DirectoryName(const CERT_NAME_BLOB& name) {
    der::Writer w;
    w.Begin(der::ContextTag(4, true));
    w.Raw(name.pbData, name.cbData);
    w.End();
    return w.Take();
}

// nameRelativeToCRLIssuer: the directoryName of `base` (a Name) with the
// relative name `rdn` (the contents of its SET) appended.
bool RelativeName(const CERT_NAME_BLOB& base, der::Reader rdn, Names& out) {
    der::Reader top(base.pbData, base.cbData);
    der::Reader rdns;
    if (!top.Read(der::kSequence, rdns) || !top.empty()) return false;
    der::Writer w;
    w.Begin(der::ContextTag(4, true));
    w.Begin(der::kSequence);
    w.Raw(rdns.data(), rdns.size());
    w.Add(der::kSet, rdn.data(), rdn.size());
    w.End();
    w.End();
    out.push_back(w.Take());
    return true;
}

// DistributionPointName ::= CHOICE { fullName [0] GeneralNames,
// nameRelativeToCRLIssuer [1] RelativeDistinguishedName }, `point` being the
// contents of the explicit [0] that holds it.
bool ReadPointName(der::Reader point, const CERT_NAME_BLOB& relativeTo, Names& out) {
    der::Reader::Element e;
    if (!point.Next(e) || !point.empty()) return false;
    if (e.tag == der::ContextTag(0, true)) return ReadGeneralNames(e.contents, out);
    if (e.tag == der::ContextTag(1, true)) return RelativeName(relativeTo, e.contents, out);
    return false;
}

// The point an issuing distribution point names (`named` false when it names
// none); false when it is malformed.
bool IdpPointNames(const CRYPT_OBJID_BLOB& value, const CERT_NAME_BLOB& listIssuer, Names& out, bool& named) {
    der::Reader outer(value.pbData, value.cbData);
    der::Reader fields, point;
    if (!outer.Read(der::kSequence, fields) || !outer.empty()) return false;
    if (!fields.ReadOptional(der::ContextTag(0, true), point, named)) return false;
    return !named || ReadPointName(point, listIssuer, out);
}

// The names of every distribution point of a certificate that a list of
// `listIssuer` may serve (RFC 5280 6.3.3 (b)(2)(i)): a point's own name
// (relative to its cRLIssuer, else to the certificate's issuer), or the
// names of its cRLIssuer when it has no name. A point with a cRLIssuer
// counts only when that names the list's issuer.
bool CertificatePointNames(const CRYPT_OBJID_BLOB& value, const CERT_NAME_BLOB& certIssuer,
                           const CERT_NAME_BLOB& listIssuer, Names& out) {
    der::Reader outer(value.pbData, value.cbData);
    der::Reader points;
    if (!outer.Read(der::kSequence, points) || !outer.empty()) return false;
    const std::vector<uint8_t> listIssuerName = DirectoryName(listIssuer);
    while (!points.empty()) {
        der::Reader dp, name, reasons, issuers;
        bool hasName = false, hasReasons = false, hasIssuers = false;
        if (!points.Read(der::kSequence, dp) || !dp.ReadOptional(der::ContextTag(0, true), name, hasName) ||
            !dp.ReadOptional(der::ContextTag(1, false), reasons, hasReasons) ||
            !dp.ReadOptional(der::ContextTag(2, true), issuers, hasIssuers) || !dp.empty())
            return false;
        const CERT_NAME_BLOB* relativeTo = &certIssuer;
        Names issuerNames;
        if (hasIssuers) {
            if (!ReadGeneralNames(issuers, issuerNames)) return false;
            bool listIssuerNamed = false;
            for (const auto& n : issuerNames) listIssuerNamed = listIssuerNamed || n == listIssuerName;
            if (!listIssuerNamed) continue;
            relativeTo = &listIssuer;
        }
        if (hasName) {
            if (!ReadPointName(name, *relativeTo, out)) return false;
        } else {
            out.insert(out.end(), issuerNames.begin(), issuerNames.end());
        }
    }
    return true;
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
    return ListCompleteness(crl->pCrlInfo) == CRL_FETCH_OK;
}

PLATFORM_API BOOL CrlFetchListCovers(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) {
    if (crl == nullptr || crl->pCrlInfo == nullptr || certificate == nullptr || certificate->pCertInfo == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const CRL_INFO* list = crl->pCrlInfo;
    const CERT_EXTENSION* idp = FindExtension(list->cExtension, list->rgExtension, kIssuingDistributionPoint);
    if (!idp) return TRUE;
    Names listNames;
    bool named = false;
    if (!IdpPointNames(idp->Value, list->Issuer, listNames, named)) return FALSE;  // malformed: nothing proven
    if (!named) return TRUE;
    const CERT_INFO* cert = certificate->pCertInfo;
    const CERT_EXTENSION* cdp = FindExtension(cert->cExtension, cert->rgExtension, kCrlDistributionPoints);
    Names pointNames;
    if (!cdp || !CertificatePointNames(cdp->Value, cert->Issuer, list->Issuer, pointNames)) return FALSE;
    for (const auto& a : listNames)
        for (const auto& b : pointNames)
            if (a == b) return TRUE;
    return FALSE;
}

PLATFORM_API CRL_FETCH_RESULT CrlFetchCheckList(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer) {
    if (crl == nullptr || issuer == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return CRL_FETCH_PLATFORM_FAILURE;
    }
    const CRL_INFO* info = crl->pCrlInfo;
    if (const CRL_FETCH_RESULT completeness = ListCompleteness(info); completeness != CRL_FETCH_OK) return completeness;
    if (!CertCompareCertificateName(X509_ASN_ENCODING, const_cast<PCERT_NAME_BLOB>(&info->Issuer),
                                    &issuer->pCertInfo->Subject))
        return CRL_FETCH_WRONG_ISSUER;
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                           const_cast<CRL_CONTEXT*>(crl), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(issuer), 0, nullptr))
        return CRL_FETCH_BAD_SIGNATURE;
    return CRL_FETCH_OK;
}
