// CryptVerifyDetachedMessageSignature over the message model and the
// message's certificate store.
#include <vector>

#include "platform/certstore.h"
#include "platform/message.h"

namespace {

// Checks one signer of a detached signature by taking a single message handle through a fixed
// order: the signature blob, the content pieces, the signer's identifier, its certificate, then
// the signature itself. Closer owns the handle, the store and the certificate, so an early return
// releases whatever was obtained by then, in reverse order, and keeps the last error that the
// failing step set.
struct Closer {
    HCRYPTMSG msg = nullptr;
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT cert = nullptr;
    ~Closer() {
        DWORD err = GetLastError();
        if (cert) CertFreeCertificateContext(cert);
        if (store) CertCloseStore(store, 0);
        if (msg) CryptMsgClose(msg);
        SetLastError(err);
    }
};

BOOL Fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

}  // namespace

PLATFORM_API BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                                      const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                                      DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert) {
    // Cleared before the checks, so the caller finds null after any failure.
    if (ppSignerCert) *ppSignerCert = nullptr;
    if (!pVerifyPara || !pbDetachedSignBlob || (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD enc = pVerifyPara->dwMsgAndCertEncodingType ? pVerifyPara->dwMsgAndCertEncodingType : DEFAULT_ENCODING;
    Closer c;
    c.msg = CryptMsgOpenToDecode(enc, CMSG_DETACHED_FLAG, 0, pVerifyPara->hCryptProv, nullptr, nullptr);
    if (!c.msg || !CryptMsgUpdate(c.msg, pbDetachedSignBlob, cbDetachedSignBlob, TRUE)) return FALSE;
    // The blob's final update ended only the signature; the content is a second run with its own
    // final flag. Three pieces pass FALSE, FALSE, TRUE.
    for (DWORD i = 0; i < cToBeSigned; ++i) {
        if (rgcbToBeSigned[i] && !rgpbToBeSigned[i]) return Fail(ERROR_INVALID_PARAMETER);
        if (!CryptMsgUpdate(c.msg, rgpbToBeSigned[i], rgcbToBeSigned[i], i + 1 == cToBeSigned)) return FALSE;
    }
    // With no pieces the loop makes no call, so this ends the content as empty.
    if (cToBeSigned == 0 && !CryptMsgUpdate(c.msg, nullptr, 0, TRUE)) return FALSE;
    DWORD count = 0, cb = sizeof count;
    if (!CryptMsgGetParam(c.msg, CMSG_SIGNER_COUNT_PARAM, 0, &count, &cb)) return FALSE;
    if (dwSignerIndex >= count) return Fail((DWORD)CRYPT_E_NO_SIGNER);
    cb = 0;
    if (!CryptMsgGetParam(c.msg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, nullptr, &cb)) return FALSE;
    // Elements of eight bytes align the buffer for CERT_INFO, and the extra one covers the
    // remainder: a cb of 20 gives 3 elements, 24 bytes.
    std::vector<uint64_t> info(cb / sizeof(uint64_t) + 1);
    if (!CryptMsgGetParam(c.msg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, info.data(), &cb)) return FALSE;
    auto* id = reinterpret_cast<PCERT_INFO>(info.data());
    c.store = CertOpenStore(CERT_STORE_PROV_MSG, enc, pVerifyPara->hCryptProv, 0, c.msg);
    if (!c.store) return FALSE;
    c.cert = pVerifyPara->pfnGetSignerCertificate
                 ? pVerifyPara->pfnGetSignerCertificate(pVerifyPara->pvGetArg, enc, id, c.store)
                 : PlatformMsgGetSignerCertificate(c.msg, dwSignerIndex, c.store);
    if (!c.cert) return Fail((DWORD)CRYPT_E_NOT_FOUND);
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, pVerifyPara->hCryptProv, dwSignerIndex,
                                            CMSG_VERIFY_SIGNER_CERT, const_cast<CERT_CONTEXT*>(c.cert)};
    if (!CryptMsgControl(c.msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) return FALSE;
    if (ppSignerCert) {
        *ppSignerCert = c.cert;
        // The caller now owns the certificate; without this, the destructor would free it too.
        c.cert = nullptr;
    }
    return TRUE;
}
