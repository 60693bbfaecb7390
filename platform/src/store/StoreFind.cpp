// Finding in a store: the certificate find types, enumeration of the
// certificates and CRLs, and the certificate a CERT_INFO names.
#include "store/StoreItems.h"

#include <cstring>

#include "names/NameParse.h"
#include "names/NameText.h"
#include "platform/cert.h"
#include "platform/names.h"
#include "platform/store.h"

namespace certstore {

namespace {

// The key identifier that a CERT_INFO's issuer stands for (szOID_KEYID_RDN).
bool KeyIdOfIssuer(const CERT_NAME_BLOB& issuer, std::vector<uint8_t>& keyId) {
    // Takes only a name made of a single RDN with a single octet-string attribute of that OID; an
    // ordinary distinguished name gives false, and the caller then compares issuer and serial
    // number. keyId is written only on success.
    std::vector<Rdn> rdns;
    if (!issuer.pbData || !ParseName(issuer.pbData, issuer.cbData, rdns)) return false;
    if (rdns.size() != 1 || rdns[0].size() != 1) return false;
    const NameAttr& a = rdns[0][0];
    if (a.oid != szOID_KEYID_RDN || a.valueType != CERT_RDN_OCTET_STRING) return false;
    keyId.assign(a.value, a.value + a.valueSize);
    return true;
}

// Compares with the identifier SubjectKeyIdentifier gives for the certificate. With n == 0 the
// memcmp is skipped, so id may be null then, and the match holds only if that identifier is empty
// too.
bool MatchesKeyId(CertObject* o, const uint8_t* id, size_t n) {
    std::vector<uint8_t> ski = SubjectKeyIdentifier(&o->info);
    return ski.size() == n && (n == 0 || memcmp(ski.data(), id, n) == 0);
}

bool MatchesIssuerSerial(CertObject* o, const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
    return BlobsEqual(o->info.Issuer, issuer) && SerialsEqual(o->info.SerialNumber, serial);
}

// A CERT_INFO names a certificate in one of two ways: an empty serial number together with a key
// identifier in the issuer selects by key identifier, everything else by issuer and serial number.
// Both conditions are needed, so an empty serial with an ordinary issuer is still compared as a
// serial.
bool MatchesCertInfo(CertObject* o, const CERT_INFO* id) {
    std::vector<uint8_t> keyId;
    if (id->SerialNumber.cbData == 0 && KeyIdOfIssuer(id->Issuer, keyId))
        return MatchesKeyId(o, keyId.data(), keyId.size());
    return MatchesIssuerSerial(o, id->Issuer, id->SerialNumber);
}

// Substring search that folds only ASCII letters; other bytes must be equal. For "ca" in "Example
// CA" (10 characters) i runs from 0 to 8 and the match comes at 8, where 'C' and 'A' are folded by
// adding 32. An empty needle is found in every text.
bool ContainsNoCase(const std::string& hay, const char* needle) {
    size_t n = strlen(needle);
    if (n == 0) return true;
    if (hay.size() < n) return false;
    for (size_t i = 0; i + n <= hay.size(); ++i) {
        size_t k = 0;
        for (; k < n; ++k) {
            char a = hay[i + k], b = needle[k];
            if (a >= 'A' && a <= 'Z') a = (char)(a + 32);
            if (b >= 'A' && b <= 'Z') b = (char)(b + 32);
            if (a != b) break;
        }
        if (k == n) return true;
    }
    return false;
}

// The find type alone decides what para is cast to, so the caller must pass the structure that
// belongs to it. CertFindCertificateInStore has already refused a null para for types other than
// CERT_FIND_ANY.
bool Matches(CertObject* o, DWORD findType, const void* para) {
    const CERT_INFO& ci = o->info;
    switch (findType) {
        case CERT_FIND_ANY:
            return true;
        case CERT_FIND_SHA1_HASH: {
            auto* h = static_cast<const CRYPT_HASH_BLOB*>(para);
            // The length is tested first so that memcmp reads 20 bytes only from a blob that has
            // them.
            return h->cbData == 20 && memcmp(h->pbData, o->sha1, 20) == 0;
        }
        case CERT_FIND_SUBJECT_NAME:
            return BlobsEqual(ci.Subject, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_ISSUER_NAME:
            return BlobsEqual(ci.Issuer, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_PUBLIC_KEY:
            return CertComparePublicKeyInfo(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&ci.SubjectPublicKeyInfo),
                                            static_cast<CERT_PUBLIC_KEY_INFO*>(const_cast<void*>(para))) != FALSE;
        case CERT_FIND_SUBJECT_CERT:
            return MatchesCertInfo(o, static_cast<const CERT_INFO*>(para));
        case CERT_FIND_EXISTING: {
            // The given context need not come from this store, since equality is by SHA-1 and not
            // by object. One that yields no CertObject matches nothing.
            CertObject* other = CertFromContext(static_cast<PCCERT_CONTEXT>(para));
            return other && memcmp(other->sha1, o->sha1, 20) == 0;
        }
        case CERT_FIND_KEY_IDENTIFIER: {
            auto* h = static_cast<const CRYPT_HASH_BLOB*>(para);
            return MatchesKeyId(o, h->pbData, h->cbData);
        }
        case CERT_FIND_CERT_ID: {
            auto* id = static_cast<const CERT_ID*>(para);
            switch (id->dwIdChoice) {
                case CERT_ID_ISSUER_SERIAL_NUMBER:
                    return MatchesIssuerSerial(o, id->IssuerSerialNumber.Issuer, id->IssuerSerialNumber.SerialNumber);
                case CERT_ID_KEY_IDENTIFIER:
                    return MatchesKeyId(o, id->KeyId.pbData, id->KeyId.cbData);
                case CERT_ID_SHA1_HASH:
                    return id->HashId.cbData == 20 && memcmp(id->HashId.pbData, o->sha1, 20) == 0;
                default:
                    // An unknown choice matches no certificate, so the search ends with
                    // CRYPT_E_NOT_FOUND, whereas an unknown find type gives E_INVALIDARG.
                    return false;
            }
        }
        case CERT_FIND_SUBJECT_STR_A:
        case CERT_FIND_ISSUER_STR_A: {
            const CERT_NAME_BLOB& name = findType == CERT_FIND_SUBJECT_STR_A ? ci.Subject : ci.Issuer;
            std::string text = NameToText(name.pbData, name.cbData, CERT_SIMPLE_NAME_STR);
            return ContainsNoCase(text, static_cast<const char*>(para));
        }
        default:
            return false;
    }
}

// Keep this list in step with Matches: a type handled only there is refused with E_INVALIDARG, and
// one listed only here never finds anything.
bool KnownFindType(DWORD t) {
    switch (t) {
        case CERT_FIND_ANY:
        case CERT_FIND_SHA1_HASH:
        case CERT_FIND_SUBJECT_NAME:
        case CERT_FIND_ISSUER_NAME:
        case CERT_FIND_PUBLIC_KEY:
        case CERT_FIND_SUBJECT_CERT:
        case CERT_FIND_EXISTING:
        case CERT_FIND_KEY_IDENTIFIER:
        case CERT_FIND_CERT_ID:
        case CERT_FIND_SUBJECT_STR_A:
        case CERT_FIND_ISSUER_STR_A:
            return true;
        default:
            return false;
    }
}

}  // namespace

}  // namespace certstore

using namespace certstore;

// Enumeration is a find that accepts every certificate, so it shares the cursor, the release of
// the previous context and the CRYPT_E_NOT_FOUND at the end of the list.
PLATFORM_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

// The two unnamed parameters are ignored. The previous context is given up on every path, failures
// included, so the caller must not use or free it afterwards.
PLATFORM_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                                       const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    PCCERT_CONTEXT result = nullptr;
    if (!s || !KnownFindType(dwFindType) || (dwFindType != CERT_FIND_ANY && !pvFindPara)) {
        SetLastError((DWORD)E_INVALIDARG);
    } else {
        Lock lock(s->mu);
        // Only a new search syncs the store; a continued one goes on with the list as it stands.
        if (!pPrevCertContext) Sync(s);
        for (size_t i = PositionAfter(s->certs, pPrevCertContext, s->certCursor); i < s->certs.size(); ++i) {
            if (Matches(s->certs[i], dwFindType, pvFindPara)) {
                // Duplicated while the mutex is held, because DeleteFromStore removes entries
                // under the same mutex.
                result = Dup(s->certs[i]);
                // Kept for the next call's PositionAfter: after a match at index 4 the cursor is
                // 4. It belongs to the store, so all searches on it share the one value.
                s->certCursor = i;
                break;
            }
        }
        if (!result) SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    }
    // Comes after the search because PositionAfter still needs the previous context to find its
    // place.
    FreePrevious<CertObject>(pPrevCertContext);
    return result;
}

// Returns the first match in list order. There is no previous context to continue from, so each
// call syncs and scans from the start.
PLATFORM_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD, PCERT_INFO pCertId) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    if (!s || !pCertId) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    Lock lock(s->mu);
    Sync(s);
    for (CertObject* o : s->certs)
        if (MatchesCertInfo(o, pCertId)) return Dup(o);
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}

// CertGetCRLFromStore loops over this function, handing each rejected CRL back as the previous
// one, and relies on its being released here.
PLATFORM_API PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    PCCRL_CONTEXT result = nullptr;
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
    } else {
        Lock lock(s->mu);
        if (!pPrevCrlContext) Sync(s);
        size_t i = PositionAfter(s->crls, pPrevCrlContext, s->crlCursor);
        if (i < s->crls.size()) {
            result = Dup(s->crls[i]);
            s->crlCursor = i;
        } else {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        }
    }
    FreePrevious<CrlObject>(pPrevCrlContext);
    return result;
}
