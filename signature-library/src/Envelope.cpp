// Enveloped data: _Envelope, _SignAndEnvelope, _DecryptEnvelope and
// _EnvelopeVerifyRecipients.
#include <cstdlib>

#include "ChainTrust.h"
#include "Holders.h"
#include "KeyUsage.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "SigningSteps.h"
#include "marsibel/Envelope.h"
#include "marsibel/ResultCodes.h"
#include "platform/envelope.h"
#include "platform/store.h"

using namespace marsibel::signing;

namespace {

namespace result = marsibel::result;

// The recipients, content and out pointers that every enveloping call needs.
bool EnvelopeArgumentsOk(PCCERT_CONTEXT* recipients, int32_t count, const BYTE* content, int32_t contentLength,
                         BYTE** outData, int32_t* outLength) {
    // Content may be null only when its length is 0: length 0 with null passes, length 5 with null
    // fails. Negative lengths are refused here because the callers cast them to DWORD, where -1
    // would become 4294967295.
    if (!recipients || count < 1 || contentLength < 0 || (contentLength > 0 && !content) || !outData || !outLength)
        return false;
    // The array goes to the platform as it stands, so one null among the recipients refuses the
    // whole call before anything is enciphered.
    for (int32_t i = 0; i < count; ++i)
        if (!recipients[i]) return false;
    return true;
}

// The encrypt parameters: the caller's algorithm (identifier and parameters
// copied) or DES-EDE3-CBC with empty parameters.
CRYPT_ENCRYPT_MESSAGE_PARA EncryptPara(PCRYPT_ALGORITHM_IDENTIFIER algorithm) {
    // Zeroing leaves each field not set below null or 0; the default algorithm relies on this for
    // its empty parameters.
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    if (algorithm) {
        // This copies the structure, not what it points to: the identifier string and parameter
        // bytes still belong to the caller and must stay valid until the last encrypting call
        // returns.
        para.ContentEncryptionAlgorithm = *algorithm;
    } else {
        // The field is a non-const pointer, hence the cast; the literal must not be written
        // through it.
        para.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_DES_EDE3_CBC);
    }
    return para;
}

// A block of the C heap of `size` and one more byte, zeroed.
BYTE* NewBlock(DWORD size) { return static_cast<BYTE*>(calloc((size_t)size + 1, 1)); }

// Releasing the holder passes the block to the client, so call this only when no later step can
// fail. The length is the one the last platform call wrote, not the size of the allocation.
void HandTo(HeapPtr<BYTE>& block, BYTE** out, int32_t* outLength, DWORD size) {
    *out = block.release();
    *outLength = (int32_t)size;
}

}  // namespace

// Works in two passes with the same parameters: the first, without a buffer, asks for the size,
// the second writes the message. Returns 1 on success; the out values are set only at the end, so
// the failure returns in the body leave them untouched.
MARSIBEL_API int32_t _Envelope(PCCERT_CONTEXT* recipients, int32_t count, PCRYPT_ALGORITHM_IDENTIFIER algorithm,
                               void* /*reserved*/, const BYTE* content, int32_t contentLength, BYTE** outData,
                               int32_t* outLength) {
    // The lambda captures this by reference; whatever it still holds when the function returns is
    // freed, which covers the failures after the allocation.
    HeapPtr<BYTE> block;
    return GuardExport("Envelope", result::ENVELOPE_EXCEPTION, [&]() -> int32_t {
        if (!EnvelopeArgumentsOk(recipients, count, content, contentLength, outData, outLength)) return result::NULL_POINTER;
        CRYPT_ENCRYPT_MESSAGE_PARA para = EncryptPara(algorithm);
        DWORD size = 0;
        if (!CryptEncryptMessage(&para, (DWORD)count, recipients, content, (DWORD)contentLength, nullptr, &size)) {
            LogSystemError(0, "CryptEncryptMessage");
            return marsibel::result::BUFFER_SIZE_FAILED;
        }
        // Enciphered straight into the block handed out, so that a large
        // content is held once more, not twice.
        block.reset(NewBlock(size));
        if (!block) return result::NO_MEMORY;
        // `size` goes in as the capacity and comes back as the bytes written. With an estimate of
        // 1200 the block has 1201 bytes, and if 1184 are written the client gets 1184. The extra
        // byte is never offered to the platform, so it stays zero.
        if (!CryptEncryptMessage(&para, (DWORD)count, recipients, content, (DWORD)contentLength, block.get(),
                                 &size)) {
            LogSystemError(0, "CryptEncryptMessage");
            return result::ENVELOPE_FAILED;
        }
        HandTo(block, outData, outLength, size);
        return 1;
    });
}

// Signs and envelopes in one platform call, after the signer has passed the checks. It uses the
// same two passes as _Envelope, but the success value comes from the checks' result and is not a
// fixed 1.
MARSIBEL_API int32_t _SignAndEnvelope(PCCERT_CONTEXT signer, PCCERT_CONTEXT* recipients, int32_t count,
                                      PCRYPT_ALGORITHM_IDENTIFIER algorithm, PCRYPT_ATTRIBUTE authAttrs,
                                      int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs,
                                      DWORD chainFlags, DWORD crlFlags, BOOL interactive, const BYTE* content,
                                      int32_t contentLength, BYTE** outData, int32_t* outLength) {
    HeapPtr<BYTE> block;
    // The chain and the revocation list are filled by the checks and then read by the signing
    // parameters, so both must stay alive until the second platform call is over.
    Chain chain;
    CrlHolder crl;
    return GuardExport(
        "SignAndEnvelope", result::SIGN_ENVELOPE_EXCEPTION,
        [&]() -> int32_t {
            if (!signer || !EnvelopeArgumentsOk(recipients, count, content, contentLength, outData, outLength) ||
                !AttributesOk(authAttrs, cAuthAttrs, unauthAttrs, cUnauthAttrs))
                return result::NULL_POINTER;
            // The checks of a signature, in their order and with their
            // tolerances.
            int32_t r = 0;
            // False ends the call with `r` at once. True lets it go on even if `r` is negative:
            // -315 with true leads to a message and a final 0, while -315 with false is returned
            // here.
            if (!RunChecks(kSignAndEnvelopeChecks, signer, chainFlags, crlFlags, interactive, chain, crl, r)) return r;

            // Only the list's pointer is lent here; `crl` still owns it and must not be reset
            // while `sign` is in use.
            SignPara sign(signer, chain, crl.get(), crlFlags, authAttrs, (DWORD)cAuthAttrs, unauthAttrs,
                          (DWORD)cUnauthAttrs);
            CRYPT_ENCRYPT_MESSAGE_PARA encrypt = EncryptPara(algorithm);

            DWORD size = 0;
            if (!CryptSignAndEncryptMessage(sign.get(), &encrypt, (DWORD)count, recipients, content,
                                            (DWORD)contentLength, nullptr, &size)) {
                LogSystemError(0, "CryptSignAndEncryptMessage");
                return result::BUFFER_SIZE_FAILED;
            }
            block.reset(NewBlock(size));
            if (!block) return result::NO_MEMORY;
            if (!CryptSignAndEncryptMessage(sign.get(), &encrypt, (DWORD)count, recipients, content,
                                            (DWORD)contentLength, block.get(), &size)) {
                LogSystemError(0, "CryptSignAndEncryptMessage");
                return result::SIGN_ENVELOPE_FAILED;
            }
            HandTo(block, outData, outLength, size);
            // A tolerated -315 is the chain check's result; the message is
            // made, so the call reports success.
            return r < 0 ? 0 : r;
        },
        [&] {
            chain.Release();
            // Resetting empties the holder, so its destructor has nothing left to free. The
            // message block needs no step here, as its own holder frees it if it was not handed
            // out.
            crl.reset();
        });
}

// Deciphers into a private block first and hands the content out through HandOut. The recipient's
// certificate is optional: a null `outCert` means it is not asked for.
MARSIBEL_API int32_t _DecryptEnvelope(HCERTSTORE store, const BYTE* data, int32_t length, BYTE** outContent,
                                      int32_t* outLength, PCCERT_CONTEXT* outCert) {
    StoreHolder opened;  // the user's "MY" when the caller gives no store
    HeapPtr<BYTE> block;
    CertHolder recipient;
    return GuardExport("DecryptEnvelope", result::DECRYPT_EXCEPTION, [&]() -> int32_t {
        if (!data || length <= 0 || !outContent || !outLength) return result::NULL_POINTER;
        // A store given by the caller never enters `opened`, so it is left open; only the store
        // opened below is closed on return.
        HCERTSTORE my = store;
        if (!my) {
            opened.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
            if (!opened) {
                LogSystemError(0, "CertOpenStore");
                return result::STORE_OPEN_FAILED;
            }
            my = opened.get();
        }
        // The parameters hold the address of `my`, an array of one store, so `my` must outlive
        // both decrypting calls.
        CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, kEncoding, 1, &my};
        // The size query needs no private key; the certificate is asked for
        // only by the call that deciphers.
        DWORD size = 0;
        if (!CryptDecryptMessage(&para, data, (DWORD)length, nullptr, &size, nullptr)) {
            DWORD err = LogSystemError(0, "CryptDecryptMessage");
            // A missing recipient certificate gets its own code, so that a caller can tell it from
            // a message that could not be read.
            if (err == (DWORD)CRYPT_E_NO_DECRYPT_CERT) return marsibel::result::NO_DECRYPT_CERT;
            LogEvent(0, "DecryptEnvelope", (int32_t)err, "CryptDecryptMessage()", "");
            return marsibel::result::EXTRACT_VERIFICATION_FAILED;
        }
        block.reset(NewBlock(size));
        if (!block) return result::NO_MEMORY;
        // The certificate goes into the holder and not straight to the caller, so that a later
        // failure still frees it.
        if (!CryptDecryptMessage(&para, data, (DWORD)length, block.get(), &size, outCert ? recipient.out() : nullptr)) {
            LogSystemError(0, "CryptDecryptMessage");
            return marsibel::result::EXTRACT_VERIFICATION_FAILED;
        }
        // The size query gave an upper bound; the content is `size` bytes.
        int32_t h = HandOut(block.get(), size, outContent, outLength);
        // On this return `*outCert` has not been written, and `recipient` frees the certificate.
        if (h != 1) return h;
        // Ownership passes to the caller, who must free the context.
        if (outCert) *outCert = recipient.release();
        return 1;
    });
}

// Stops at the first recipient that fails: if the second of three is refused, the third is not
// looked at. A count of 0 gives 0, even with a null array.
MARSIBEL_API int32_t _EnvelopeVerifyRecipients(PCCERT_CONTEXT* certificates, int32_t count) {
    return GuardExport("EnvelopeVerifyRecipients", result::VERIFY_DECRYPTION_EXCEPTION, [&]() -> int32_t {
        if (count < 0 || (count > 0 && !certificates)) return result::NULL_POINTER;
        marsibel::CallFetchDeadline fetches;  // one deadline for the issuer fetches of every recipient's chain
        int32_t r = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!certificates[i]) return result::NULL_POINTER;
            // Key usage comes before the chain check, so an unsuitable certificate is refused
            // without building its chain. A non-negative result is overwritten by the chain's.
            r = marsibel::VerifyKeyUsageEnvelope(certificates[i]);
            if (r < 0) return r;
            r = marsibel::VerifyChainEx(certificates[i], false, nullptr, nullptr, nullptr, nullptr);
            if (r < 0) return r;
        }
        // After a full pass this is the chain result of the last certificate alone; non-negative
        // results of earlier ones are not kept.
        return r;
    });
}
