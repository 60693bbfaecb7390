// CRLs of a store by issuer (CertGetCRLFromStore): the store's list in its
// order, filtered by issuer and base or delta kind, with the signature and
// time checks the caller asks for.
#include <cstring>

#include "platform/cert.h"
#include "platform/store.h"
#include "store/Store.h"

namespace certstore {

namespace {

bool IsDeltaCrl(const CRL_INFO& info) {
    for (DWORD i = 0; i < info.cExtension; ++i)
        if (strcmp(info.rgExtension[i].pszObjId, "2.5.29.27") == 0) return true;
    return false;
}

bool CrlTimeValid(const CRL_INFO& info, int64_t now) {
    if (FileTimeValue(info.ThisUpdate) > now) return false;
    int64_t next = FileTimeValue(info.NextUpdate);
    return next == 0 || now <= next;
}

}  // namespace

}  // namespace certstore

using namespace certstore;

PLATFORM_API PCCRL_CONTEXT CertGetCRLFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pIssuerContext,
                                               PCCRL_CONTEXT pPrevCrlContext, DWORD* pdwFlags) {
    const DWORD known = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_BASE_CRL_FLAG |
                        CERT_STORE_DELTA_CRL_FLAG;
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    CertObject* issuer = CertFromContext(pIssuerContext);
    PCCRL_CONTEXT result = nullptr;
    if (!s || !pdwFlags || (*pdwFlags & ~known) || (pIssuerContext && !issuer)) {
        SetLastError((DWORD)E_INVALIDARG);
    } else {
        DWORD flags = *pdwFlags;
        // Start (or go on) with the store's list through the enumeration, so
        // that a message store shows its current CRLs.
        PCCRL_CONTEXT cur = pPrevCrlContext ? CertDuplicateCRLContext(pPrevCrlContext) : nullptr;
        for (;;) {
            cur = CertEnumCRLsInStore(hCertStore, cur);
            if (!cur) break;
            const CRL_INFO& info = *cur->pCrlInfo;
            if (issuer && !BlobsEqual(info.Issuer, issuer->info.Subject)) continue;
            bool delta = IsDeltaCrl(info);
            if ((flags & CERT_STORE_BASE_CRL_FLAG) && !(flags & CERT_STORE_DELTA_CRL_FLAG) && delta) continue;
            if ((flags & CERT_STORE_DELTA_CRL_FLAG) && !(flags & CERT_STORE_BASE_CRL_FLAG) && !delta) continue;
            result = cur;
            break;
        }
        if (result) {
            DWORD out = flags & ~(CERT_STORE_BASE_CRL_FLAG | CERT_STORE_DELTA_CRL_FLAG);
            if ((out & CERT_STORE_SIGNATURE_FLAG) && issuer && VerifyCrlSignature(CrlFromContext(result), issuer))
                out &= ~CERT_STORE_SIGNATURE_FLAG;
            if ((out & CERT_STORE_TIME_VALIDITY_FLAG) && CrlTimeValid(*result->pCrlInfo, FileTimeValue(NowFileTime())))
                out &= ~CERT_STORE_TIME_VALIDITY_FLAG;
            *pdwFlags = out;
        } else {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        }
    }
    if (pPrevCrlContext) {
        DWORD err = GetLastError();
        CertFreeCRLContext(pPrevCrlContext);
        SetLastError(err);
    }
    return result;
}
