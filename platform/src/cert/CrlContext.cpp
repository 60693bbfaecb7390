// CRL contexts, revocation look-ups and signature checks of certificates and
// CRLs (OpenSSL verifies the signatures).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "cert/CertObject.h"
#include "core/OpenSsl.h"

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

}  // namespace

bool VerifyCrlSignature(CrlObject* crl, CertObject* issuer) {
    platform::ossl::PkeyPtr key(PublicKeyOf(&issuer->info.SubjectPublicKeyInfo));
    return key && VerifyEncoded(crl->encoded.data(), crl->encoded.size(), key.get());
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
    const CRL_INFO* info = pCrlContext->pCrlInfo;
    for (DWORD i = 0; i < info->cCRLEntry; ++i) {
        if (SerialsEqual(info->rgCRLEntry[i].SerialNumber, pCert->pCertInfo->SerialNumber)) {
            *ppCrlEntry = &info->rgCRLEntry[i];
            break;
        }
    }
    return TRUE;
}

PLATFORM_API BOOL CertVerifyCRLRevocation(DWORD, PCERT_INFO pCertId, DWORD cCrlInfo, PCRL_INFO rgpCrlInfo[]) {
    if (!pCertId || (cCrlInfo && !rgpCrlInfo)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    for (DWORD k = 0; k < cCrlInfo; ++k) {
        const CRL_INFO* info = rgpCrlInfo[k];
        if (!info) continue;
        for (DWORD i = 0; i < info->cCRLEntry; ++i) {
            if (SerialsEqual(info->rgCRLEntry[i].SerialNumber, pCertId->SerialNumber)) {
                SetLastError((DWORD)CRYPT_E_REVOKED);
                return FALSE;
            }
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
    if (!VerifyEncoded(p, n, k.get())) {
        SetLastError((DWORD)NTE_BAD_SIGNATURE);
        return FALSE;
    }
    return TRUE;
}
