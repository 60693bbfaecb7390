// What a certificate's key may be used for: signing, and receiving
// enciphered data.
#include "KeyUsage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "CertTexts.h"
#include "LogDispatch.h"
#include "marsibel/ResultCodes.h"
#include "platform/codec.h"
#include "platform/codecextensions.h"

namespace marsibel {

// Compares the identifiers as text and skips entries without one. The first match decides the
// result: if it does not decode, a later duplicate is not tried.
bool DecodeCertExtension(const char* oid, DWORD count, const CERT_EXTENSION* extensions, void* buffer,
                         DWORD* size) {
    for (DWORD i = 0; i < count; ++i) {
        if (extensions[i].pszObjId && std::strcmp(extensions[i].pszObjId, oid) == 0) {
            return CryptDecodeObject(DEFAULT_ENCODING, oid, extensions[i].Value.pbData, extensions[i].Value.cbData, 0,
                                     buffer, size) != FALSE;
        }
    }
    return false;
}

namespace {

// The first byte of the key-usage bits: 1 with it, or -104, -401, -303.
int32_t KeyUsageBits(PCCERT_CONTEXT certificate, BYTE* bits) {
    const CERT_INFO* info = certificate->pCertInfo;
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size, which covers the structure and
    // the bits it points to. A missing extension and a failed size query end here alike, so a
    // certificate without key usage is refused, not taken as unrestricted.
    if (!DecodeCertExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension, nullptr, &size) || size == 0)
        return marsibel::result::BUFFER_SIZE_FAILED;
    void* block = std::calloc(size, 1);
    if (!block) return marsibel::result::NO_MEMORY;
    if (!DecodeCertExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension, block, &size)) {
        std::free(block);
        return marsibel::result::KEY_USAGE_INVALID;
    }
    // The blob's pointer leads into this same block, so the byte is copied out before the block is
    // freed. An empty bit string gives 0, which both checks below refuse.
    auto* blob = static_cast<CRYPT_BIT_BLOB*>(block);
    *bits = blob->cbData > 0 ? blob->pbData[0] : 0;
    std::free(block);
    return 1;
}

}  // namespace

int32_t VerifyKeyUsage(PCCERT_CONTEXT certificate) {
    try {
        if (!certificate || !certificate->pCertInfo) return marsibel::result::BUFFER_SIZE_FAILED;
        BYTE bits = 0;
        int32_t r = KeyUsageBits(certificate, &bits);
        if (r < 0) return r;
        // digitalSignature is the top bit, 0x80: a byte of 0xC0 gives 1, while 0x30 gives
        // CHAIN_KEY_USAGE_INVALID.
        return (bits & CERT_DIGITAL_SIGNATURE_KEY_USAGE) ? 1 : marsibel::result::CHAIN_KEY_USAGE_INVALID;
    } catch (...) {
        LogException("VerifyKeyUsage", marsibel::result::KEY_USAGE_EXCEPTION);
        return marsibel::result::KEY_USAGE_EXCEPTION;
    }
}

int32_t VerifyKeyUsageEnvelope(PCCERT_CONTEXT certificate) {
    // Declared outside the try so that the handler can free it if copying the text throws.
    char* type = nullptr;
    try {
        if (!certificate || !certificate->pCertInfo) return marsibel::result::BUFFER_SIZE_FAILED;
        BYTE bits = 0;
        int32_t r = KeyUsageBits(certificate, &bits);
        if (r < 0) return r;
        const BYTE both = CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE;
        // Both bits are required, 0x20 and 0x10, so 0xB0 passes and 0x20 alone is refused.
        if ((bits & both) != both) return marsibel::result::CHAIN_KEY_USAGE_INVALID;
        r = VerifyICPType(certificate, &type);
        if (r < 0) {
            std::free(type);
            return r;
        }
        std::string t = type ? type : "";
        std::free(type);
        // Cleared so that the handler cannot free it a second time.
        type = nullptr;
        if (t.size() < 2) return marsibel::result::NULL_POINTER;
        return t[0] == 'S' ? 1 : marsibel::result::A_TYPE_CANNOT_ENCIPHER;
    } catch (...) {
        std::free(type);
        LogException("VerifyKeyUsageEnvelope", marsibel::result::KEY_USAGE_EXCEPTION);
        return marsibel::result::KEY_USAGE_EXCEPTION;
    }
}

}  // namespace marsibel
