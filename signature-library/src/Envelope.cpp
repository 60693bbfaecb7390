// Enveloped data: _Envelope, _SignAndEnvelope, _DecryptEnvelope and
// _EnvelopeVerifyRecipients.
#include "marsibel/Envelope.h"

#include <cstdlib>
#include <cstring>

#include "Chain.h"
#include "LogDispatch.h"
#include "SigningSteps.h"
#include "marsibel/Signing.h"
#include "platform/certstore.h"
#include "platform/envelope.h"
#include "platform/sign.h"

using namespace marsibel::signing;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr int32_t kBadArgument = -607;

// The recipients, content and out pointers that every enveloping call needs.
bool EnvelopeArgumentsOk(PCCERT_CONTEXT* recipients, int32_t count, const BYTE* content, int32_t contentLength,
                         BYTE** outData, int32_t* outLength) {
    if (!recipients || count < 1 || contentLength < 0 || (contentLength > 0 && !content) || !outData || !outLength)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (!recipients[i]) return false;
    return true;
}

// The encrypt parameters: the caller's algorithm (identifier and parameters
// copied) or DES-EDE3-CBC with empty parameters.
CRYPT_ENCRYPT_MESSAGE_PARA EncryptPara(PCRYPT_ALGORITHM_IDENTIFIER algorithm) {
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    if (algorithm) {
        para.ContentEncryptionAlgorithm = *algorithm;
    } else {
        para.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_DES_EDE3_CBC);
    }
    return para;
}

// A block of the C heap of `size` and one more byte, zeroed.
struct Block {
    BYTE* p = nullptr;
    ~Block() { free(p); }
    bool Allocate(DWORD size) {
        p = static_cast<BYTE*>(calloc((size_t)size + 1, 1));
        return p != nullptr;
    }
    void HandTo(BYTE** out, int32_t* outLength, DWORD size) {
        *out = p;
        *outLength = (int32_t)size;
        p = nullptr;
    }
};

struct StoreHolder {
    HCERTSTORE h = nullptr;
    bool owned = false;
    ~StoreHolder() {
        if (h && owned) CertCloseStore(h, 0);
    }
};

struct CertHolder {
    PCCERT_CONTEXT c = nullptr;
    ~CertHolder() {
        if (c) CertFreeCertificateContext(c);
    }
};

}  // namespace

MARSIBEL_API int32_t _Envelope(PCCERT_CONTEXT* recipients, int32_t count, PCRYPT_ALGORITHM_IDENTIFIER algorithm,
                               void* /*reserved*/, const BYTE* content, int32_t contentLength, BYTE** outData,
                               int32_t* outLength) {
    Block block;
    return GuardExport("Envelope", -430, [&]() -> int32_t {
        if (!EnvelopeArgumentsOk(recipients, count, content, contentLength, outData, outLength)) return kBadArgument;
        CRYPT_ENCRYPT_MESSAGE_PARA para = EncryptPara(algorithm);
        DWORD size = 0;
        if (!CryptEncryptMessage(&para, (DWORD)count, recipients, content, (DWORD)contentLength, nullptr, &size)) {
            LogSystemError(0, "CryptEncryptMessage");
            return -104;
        }
        // Enciphered straight into the block handed out, so that a large
        // content is held once more, not twice.
        if (!block.Allocate(size)) return -401;
        if (!CryptEncryptMessage(&para, (DWORD)count, recipients, content, (DWORD)contentLength, block.p, &size)) {
            LogSystemError(0, "CryptEncryptMessage");
            return -705;
        }
        block.HandTo(outData, outLength, size);
        return 1;
    });
}

MARSIBEL_API int32_t _SignAndEnvelope(PCCERT_CONTEXT signer, PCCERT_CONTEXT* recipients, int32_t count,
                                      PCRYPT_ALGORITHM_IDENTIFIER algorithm, PCRYPT_ATTRIBUTE authAttrs,
                                      int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs,
                                      DWORD chainFlags, DWORD crlFlags, BOOL interactive, const BYTE* content,
                                      int32_t contentLength, BYTE** outData, int32_t* outLength) {
    Block block;
    Chain chain;
    Crl crl;
    return GuardExport(
        "SignAndEnvelope", -432,
        [&]() -> int32_t {
            if (!signer || !EnvelopeArgumentsOk(recipients, count, content, contentLength, outData, outLength) ||
                cAuthAttrs < 0 || cUnauthAttrs < 0 || (cAuthAttrs && !authAttrs) || (cUnauthAttrs && !unauthAttrs))
                return kBadArgument;
            // The checks of a signature, in their order and with their
            // tolerances.
            int32_t r = KeyUsageStep(signer, interactive);
            if (r < 0) return r;
            if (!ChainStep(signer, chainFlags, chain, r)) return r;
            if (!FetchStep(signer, crlFlags, "SignAndEnvelope", crl, r, nullptr)) return r;
            if (!RevocationStep(signer, crl, interactive, r)) return r;

            CRYPT_SIGN_MESSAGE_PARA sign{};
            sign.cbSize = sizeof sign;
            sign.dwMsgEncodingType = kEncoding;
            sign.pSigningCert = signer;
            sign.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
            sign.cMsgCert = chain.count;
            sign.rgpMsgCert = chain.slot;
            PCCRL_CONTEXT crls[1] = {crl.ctx};
            if (crl.ctx && (crlFlags & CRL_FLAG_EMBED)) {
                sign.cMsgCrl = 1;
                sign.rgpMsgCrl = crls;
            }
            sign.cAuthAttr = (DWORD)cAuthAttrs;
            sign.rgAuthAttr = authAttrs;
            sign.cUnauthAttr = (DWORD)cUnauthAttrs;
            sign.rgUnauthAttr = unauthAttrs;
            CRYPT_ENCRYPT_MESSAGE_PARA encrypt = EncryptPara(algorithm);

            DWORD size = 0;
            if (!CryptSignAndEncryptMessage(&sign, &encrypt, (DWORD)count, recipients, content, (DWORD)contentLength,
                                            nullptr, &size)) {
                LogSystemError(0, "CryptSignAndEncryptMessage");
                return -104;
            }
            if (!block.Allocate(size)) return -401;
            if (!CryptSignAndEncryptMessage(&sign, &encrypt, (DWORD)count, recipients, content, (DWORD)contentLength,
                                            block.p, &size)) {
                LogSystemError(0, "CryptSignAndEncryptMessage");
                return -706;
            }
            block.HandTo(outData, outLength, size);
            // A tolerated -315 is the chain check's result; the message is
            // made, so the call reports success.
            return r < 0 ? 0 : r;
        },
        [&] {
            chain.Release();
            crl.Reset();
        });
}

MARSIBEL_API int32_t _DecryptEnvelope(HCERTSTORE store, const BYTE* data, int32_t length, BYTE** outContent,
                                      int32_t* outLength, PCCERT_CONTEXT* outCert) {
    StoreHolder my;
    Block block;
    CertHolder recipient;
    return GuardExport("DecryptEnvelope", -431, [&]() -> int32_t {
        if (!data || length <= 0 || !outContent || !outLength) return kBadArgument;
        my.h = store;
        if (!my.h) {
            my.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
            my.owned = true;
            if (!my.h) {
                LogSystemError(0, "CertOpenStore");
                return -106;
            }
        }
        CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, kEncoding, 1, &my.h};
        // The size query needs no private key; the certificate is asked for
        // only by the call that deciphers.
        DWORD size = 0;
        if (!CryptDecryptMessage(&para, data, (DWORD)length, nullptr, &size, nullptr)) {
            DWORD err = LogSystemError(0, "CryptDecryptMessage");
            if (err == (DWORD)CRYPT_E_NO_DECRYPT_CERT) return -703;
            LogEvent(0, "DecryptEnvelope", (int32_t)err, "CryptDecryptMessage()", "");
            return -702;
        }
        if (!block.Allocate(size)) return -401;
        if (!CryptDecryptMessage(&para, data, (DWORD)length, block.p, &size, outCert ? &recipient.c : nullptr)) {
            LogSystemError(0, "CryptDecryptMessage");
            return -702;
        }
        // The size query gave an upper bound; the content is `size` bytes.
        int32_t h = HandOut(block.p, size, outContent, outLength);
        if (h != 1) return h;
        if (outCert) {
            *outCert = recipient.c;
            recipient.c = nullptr;
        }
        return 1;
    });
}

MARSIBEL_API int32_t _EnvelopeVerifyRecipients(PCCERT_CONTEXT* certificates, int32_t count) {
    return GuardExport("EnvelopeVerifyRecipients", -433, [&]() -> int32_t {
        if (count < 0 || (count > 0 && !certificates)) return kBadArgument;
        int32_t r = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!certificates[i]) return kBadArgument;
            r = marsibel::VerifyKeyUsageEnvelope(certificates[i]);
            if (r < 0) return r;
            r = marsibel::VerifyChainEx(certificates[i], false, nullptr, nullptr, nullptr, nullptr);
            if (r < 0) return r;
        }
        return r;
    });
}
