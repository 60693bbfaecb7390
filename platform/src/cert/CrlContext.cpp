// CRL contexts, revocation look-ups and signature checks of certificates and
// CRLs (OpenSSL verifies the signatures).
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "cert/CertObject.h"
#include "core/OpenSsl.h"
#include "platform/cert.h"

#include <openssl/err.h>

namespace certstore {

namespace {

// Verifies the signature of an encoded certificate or CRL with a key.
bool VerifyEncoded(const uint8_t* p, size_t n, EVP_PKEY* key) {
    bool ok = false;
    if (platform::ossl::X509Ptr x = platform::ossl::ParseX509(p, n)) ok = X509_verify(x.get(), key) == 1;
    else if (platform::ossl::X509CrlPtr c = platform::ossl::ParseX509Crl(p, n)) ok = X509_CRL_verify(c.get(), key) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

enum class TbsCheck { Verified, Failed, NotHandled };

// Verifies a list's signature over the signed part our own parse located,
// for the algorithms that name one digest and one key type. Other
// algorithms (RSASSA-PSS, with parameters of their own) are NotHandled and
// left to OpenSSL's parse of the whole list. As OpenSSL's check of a list,
// the outer algorithm is the one used and the key must be of its type.
TbsCheck VerifyCrlTbs(const CrlObject* crl, EVP_PKEY* key) {
    if (crl->tbsSize == 0 || crl->sigAlgSize == 0) return TbsCheck::Failed;
    const uint8_t* base = crl->encoded.data();
    const unsigned char* p = base + crl->sigAlgOffset;
    X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(crl->sigAlgSize));
    if (!alg) {
        ERR_clear_error();
        return TbsCheck::Failed;
    }
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    int mdNid = NID_undef, pkeyNid = NID_undef;
    const bool known = OBJ_find_sigid_algs(OBJ_obj2nid(oid), &mdNid, &pkeyNid) == 1;
    X509_ALGOR_free(alg);
    if (!known || pkeyNid == NID_rsassaPss) return TbsCheck::NotHandled;
    const EVP_MD* md = nullptr;
    if (mdNid != NID_undef) {
        md = EVP_get_digestbynid(mdNid);
        if (!md) return TbsCheck::NotHandled;
    } else if (pkeyNid != NID_ED25519 && pkeyNid != NID_ED448) {
        return TbsCheck::NotHandled;
    }
    if (EVP_PKEY_type(pkeyNid) != EVP_PKEY_get_base_id(key)) return TbsCheck::Failed;
    if (crl->sigUnusedBits != 0 || crl->sigSize == 0) return TbsCheck::Failed;
    bool ok = false;
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
        ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, base + crl->sigOffset, crl->sigSize, base + crl->tbsOffset, crl->tbsSize) == 1;
        EVP_MD_CTX_free(ctx);
    }
    if (!ok) ERR_clear_error();
    return ok ? TbsCheck::Verified : TbsCheck::Failed;
}

bool VerifyCrlWithKey(CrlObject* crl, EVP_PKEY* key) {
    switch (VerifyCrlTbs(crl, key)) {
        case TbsCheck::Verified: return true;
        case TbsCheck::Failed: return false;
        case TbsCheck::NotHandled: break;
    }
    return VerifyEncoded(crl->encoded.data(), crl->encoded.size(), key);
}

// The first entry of the list (in its order) with the serial number, or
// null. The first look-up scans; from the second on the entries are looked
// up in an order made once for the list.
const CRL_ENTRY* FindEntry(CrlObject* o, const CRYPT_INTEGER_BLOB& serial) {
    const CRL_INFO& info = o->info;
    std::lock_guard<std::mutex> lock(o->mu);
    if (o->serialIndex.Empty() && (++o->lookups < 2 || info.cCRLEntry < 2))
        return CrlSerialIndex::Scan(info.rgCRLEntry, info.cCRLEntry, serial);
    if (o->serialIndex.Empty()) o->serialIndex.Build(info.rgCRLEntry, info.cCRLEntry);
    return o->serialIndex.Find(info.rgCRLEntry, serial);
}

// The object whose CRL_INFO `info` is, with its entries as parsed; null for
// a structure of the caller's. The context lies at a fixed distance before
// the info in our objects: the handle table is asked whether that address is
// a live CRL context, so nothing is read through a pointer it does not know.
CrlObject* CrlOfInfo(const CRL_INFO* info) {
    static_assert(std::is_standard_layout_v<CrlObject>, "the context is found from its info by their offsets");
    constexpr size_t kDistance = offsetof(CrlObject, info) - offsetof(CrlObject, ctx);
    const uintptr_t at = reinterpret_cast<uintptr_t>(info);
    if (at < kDistance) return nullptr;
    CrlObject* o = CrlFromContext(reinterpret_cast<PCCRL_CONTEXT>(at - kDistance));
    if (!o || &o->info != info || info->rgCRLEntry != (o->entries.empty() ? nullptr : o->entries.data()) ||
        info->cCRLEntry != o->entries.size())
        return nullptr;
    return o;
}

}  // namespace

bool VerifyCrlSignature(CrlObject* crl, CertObject* issuer) {
    platform::ossl::PkeyPtr key(PublicKeyOf(&issuer->info.SubjectPublicKeyInfo));
    return key && VerifyCrlWithKey(crl, key.get());
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                                                DWORD cbCrlEncoded) {
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    CrlObject* o = ParseCrl(pbCrlEncoded, cbCrlEncoded);
    return o ? &o->ctx : nullptr;
}

PLATFORM_API PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext) {
    CrlObject* o = CrlFromContext(pCrlContext);
    if (!o) return nullptr;
    AddCrlRef(o);
    return pCrlContext;
}

PLATFORM_API BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext) {
    if (!pCrlContext) return TRUE;
    CrlObject* o = CrlFromContext(pCrlContext);
    if (!o) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    ReleaseCrl(o);
    return TRUE;
}

PLATFORM_API BOOL CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD, void*,
                                           PCRL_ENTRY* ppCrlEntry) {
    if (!ppCrlEntry || !pCert || !pCrlContext) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    *ppCrlEntry = nullptr;
    if (CrlObject* o = CrlFromContext(pCrlContext)) {
        *ppCrlEntry = const_cast<PCRL_ENTRY>(FindEntry(o, pCert->pCertInfo->SerialNumber));
        return TRUE;
    }
    const CRL_INFO* info = pCrlContext->pCrlInfo;
    *ppCrlEntry = const_cast<PCRL_ENTRY>(CrlSerialIndex::Scan(info->rgCRLEntry, info->cCRLEntry, pCert->pCertInfo->SerialNumber));
    return TRUE;
}

PLATFORM_API BOOL CertVerifyCRLRevocation(DWORD, PCERT_INFO pCertId, DWORD cCrlInfo, PCRL_INFO rgpCrlInfo[]) {
    if (!pCertId || (cCrlInfo && !rgpCrlInfo)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    // A list of ours is looked up in its order of serials (made once for
    // the list when it is asked more than once); a caller's own is walked.
    for (DWORD k = 0; k < cCrlInfo; ++k) {
        const CRL_INFO* info = rgpCrlInfo[k];
        if (!info) continue;
        CrlObject* o = CrlOfInfo(info);
        const CRL_ENTRY* listed = o ? FindEntry(o, pCertId->SerialNumber)
                                    : CrlSerialIndex::Scan(info->rgCRLEntry, info->cCRLEntry, pCertId->SerialNumber);
        if (listed) {
            SetLastError((DWORD)CRYPT_E_REVOKED);
            return FALSE;
        }
    }
    return TRUE;
}

PLATFORM_API BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY, DWORD, DWORD dwSubjectType, void* pvSubject,
                                                    DWORD dwIssuerType, void* pvIssuer, DWORD, void*) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    switch (dwSubjectType) {
        case CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB: {
            auto* b = static_cast<CRYPT_DATA_BLOB*>(pvSubject);
            if (b) {
                p = b->pbData;
                n = b->cbData;
            }
            break;
        }
        case CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT:
            if (auto* c = static_cast<PCCERT_CONTEXT>(pvSubject)) {
                p = c->pbCertEncoded;
                n = c->cbCertEncoded;
            }
            break;
        case CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL:
            if (auto* c = static_cast<PCCRL_CONTEXT>(pvSubject)) {
                p = c->pbCrlEncoded;
                n = c->cbCrlEncoded;
            }
            break;
        default:
            break;
    }
    CrlObject* crlObject = nullptr;
    if (dwSubjectType == CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL && pvSubject)
        crlObject = CrlFromContext(static_cast<PCCRL_CONTEXT>(pvSubject));
    const CERT_PUBLIC_KEY_INFO* key = nullptr;
    if (dwIssuerType == CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY) key = static_cast<CERT_PUBLIC_KEY_INFO*>(pvIssuer);
    else if (dwIssuerType == CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT && pvIssuer)
        key = &static_cast<PCCERT_CONTEXT>(pvIssuer)->pCertInfo->SubjectPublicKeyInfo;
    if (!p || !n || !key) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    platform::ossl::PkeyPtr k(PublicKeyOf(key));
    if (!k) {
        SetLastError((DWORD)NTE_BAD_DATA);
        return FALSE;
    }
    // A list of ours is checked over the signed part its parse located.
    if (crlObject ? !VerifyCrlWithKey(crlObject, k.get()) : !VerifyEncoded(p, n, k.get())) {
        SetLastError((DWORD)NTE_BAD_SIGNATURE);
        return FALSE;
    }
    return TRUE;
}
