// The signature block of a receipt: a signer's signature value in
// hexadecimal, read from its encoded SignerInfo.
#include "ReceiptRender.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "LogDispatch.h"
#include "MessageSigners.h"
#include "marsibel/ResultCodes.h"
#include "platform/codec.h"
#include "platform/strings.h"
#include "platform/winbase.h"

namespace result = marsibel::result;

namespace receipt {

int32_t GetSignedHash(HCRYPTMSG message, DWORD index, std::string* out) {
    // Cleared before anything can fail, so an error return leaves an empty text and not that of an
    // earlier signer.
    out->clear();
    try {
        BYTE* encoded = nullptr;
        DWORD encodedLen = 0;
        int32_t r = GetSignerInfo(message, index, &encoded, &encodedLen);
        // Takes the buffer before r is looked at, so it is freed on every way out; a null pointer
        // is simply not freed.
        std::unique_ptr<BYTE, decltype(&std::free)> holder(encoded, &std::free);
        if (r < 0 || !encoded) return r == result::NO_MEMORY ? result::NO_MEMORY : result::OBJECT_DECODE_FAILED;
        CRYPT_SEQUENCE_OF_ANY* seq = nullptr;
        DWORD cb = 0;
        // Splits the SEQUENCE into its elements, each still encoded with its own tag and length.
        // With the ALLOC flag the function allocates the result, which LocalFree must release.
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_SEQUENCE_OF_ANY, encoded, encodedLen,
                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &seq, &cb) ||
            !seq)
            return result::OBJECT_DECODE_FAILED;
        std::unique_ptr<CRYPT_SEQUENCE_OF_ANY, decltype(&LocalFree)> seqHolder(seq, &LocalFree);
        // The signature is the SignerInfo's one OCTET STRING element; its
        // content is read through a bounded cursor over that element alone.
        for (DWORD i = 0; i < seq->cValue; ++i) {
            const CRYPT_DER_BLOB& e = seq->rgValue[i];
            // An element needs at least a tag and a length byte; 0x04 is the DER tag of OCTET
            // STRING.
            if (e.cbData < 2 || e.pbData[0] != 0x04) continue;
            size_t pos = 1;
            size_t len = e.pbData[pos++];
            // A set high bit means the low seven bits count the length bytes that follow: 82 01 00
            // gives n = 2 and len = 256.
            if (len & 0x80) {
                const size_t n = len & 0x7F;
                // n = 0 is the indefinite form, which DER forbids. More than 4 bytes, or bytes
                // past the element's end, are refused before the loop reads them.
                if (n == 0 || n > 4 || pos + n > e.cbData) return result::OBJECT_DECODE_FAILED;
                len = 0;
                for (size_t k = 0; k < n; ++k) len = (len << 8) | e.pbData[pos++];
            }
            // The content must fill the element exactly: 04 03 and three bytes has cbData 5, pos 2
            // and len 3.
            if (len != e.cbData - pos) return result::OBJECT_DECODE_FAILED;
            // Sixteen bytes a line, blank-separated.
            std::string text = "\r\n";
            text.reserve(2 + len * 3);
            // 20 bytes give a line of 16 and a line of 4. With no content the loop is skipped and
            // the text is the leading CR LF alone.
            for (size_t k = 0; k < len; k += 16) {
                if (k) text += "\r\n";
                text += platform::HexUpper(e.pbData + pos + k, std::min<size_t>(16, len - k), ' ');
            }
            *out = std::move(text);
            return 0;
        }
        // No element was an OCTET STRING.
        return result::OBJECT_DECODE_FAILED;
    } catch (const std::bad_alloc&) {
        return result::NO_MEMORY;
    } catch (...) {
        LogException("GetSignedHash", result::SIGNED_HASH_FAILED);
        return result::SIGNED_HASH_FAILED;
    }
}

}  // namespace receipt
