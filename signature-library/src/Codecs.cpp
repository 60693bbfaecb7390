// Base64, SHA-1, the 3DES pair and password decoding.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // the DES routines are the ones the format was made with
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "LogDispatch.h"
#include "PasswordKey.h"
#include "marsibel/Codecs.h"
#include "marsibel/Export.h"
#include "marsibel/ResultCodes.h"
#include "platform/hashprov.h"
#include "platform/registry.h"
#include "platform/strings.h"

namespace {

// A zero-filled block one byte longer than `size`.
void* NewBlock(size_t size) {
    // The test keeps size + 1 from wrapping round to 0. The spare zero byte ends text results, and
    // a size of 0 still gives a valid one-byte block, which the callers use as the empty result.
    if (size >= std::numeric_limits<size_t>::max() - 1) return nullptr;
    return std::calloc(size + 1, 1);
}

// The 3DES pair: key schedules from the first 8 key bytes (key 1 = key 2 = key 3).
void Des3(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength, bool encipher,
          uint8_t** outData, uint32_t* outLength) {
    // With nowhere to put the result, nothing is done. Otherwise both outputs are cleared first,
    // so they hold defined values on each later path.
    if (!outData || !outLength) return;
    *outData = nullptr;
    *outLength = 0;
    // Rounds up to whole 8-byte blocks, in 64 bits so that a length near the 32-bit limit can't
    // wrap: 13 gives 20 / 8 * 8 = 16.
    uint64_t padded = (uint64_t(length) + 7) / 8 * 8;
    // Enciphering data that already fills its blocks adds one more block of zeros: 8 bytes become
    // 16, while 5 become 8. Empty input stays empty, and deciphering adds no such block.
    if (encipher && length != 0 && length % 8 == 0) padded += 8;
    if (!data) padded = 0;
    // A size that outLength can't express is turned into an empty result rather than a truncated
    // one.
    if (padded > std::numeric_limits<uint32_t>::max()) padded = 0;
    auto* buffer = static_cast<uint8_t*>(NewBlock(static_cast<size_t>(padded)));
    // When the large block can't be had, a one-byte block with length 0 is tried, so the caller
    // normally still gets a pointer it can free.
    if (!buffer) {
        *outData = static_cast<uint8_t*>(NewBlock(0));
        return;
    }
    if (padded) {
        // The bytes after length keep the zeros from NewBlock, and these are the padding. It is
        // enciphered with the data and not removed when deciphering.
        std::memcpy(buffer, data, length);
        DES_cblock k{};
        // Key bytes after the eighth are ignored, and a shorter key is filled up with zeros: 5
        // bytes leave the last three at zero.
        if (key) std::memcpy(k, key, std::min<uint32_t>(keyLength, 8));
        DES_key_schedule ks;
        // The unchecked form accepts the key bytes as they are, without a parity or weak-key test
        // that could refuse them.
        DES_set_key_unchecked(&k, &ks);
        DES_cblock iv{};
        // Works in place and starts from a zero chaining block in both directions, which must stay
        // the same for either to read what the other wrote.
        DES_ede3_cbc_encrypt(buffer, buffer, static_cast<long>(padded), &ks, &ks, &ks, &iv,
                             encipher ? DES_ENCRYPT : DES_DECRYPT);
        OPENSSL_cleanse(&ks, sizeof ks);
        OPENSSL_cleanse(k, sizeof k);
    }
    *outData = buffer;
    *outLength = static_cast<uint32_t>(padded);
}

}  // namespace

namespace marsibel {

// Reads the key from the machine settings. A key that can't be opened, a value of another type
// than REG_SZ and an exception all give an empty string, which _DecodePassword takes as having no
// key.
std::string PasswordKey() {
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(kMachineSettingsKey) || reg.GetDataType(kPasswordKeyValue) != REG_SZ) return {};
        return reg.ReadString(kPasswordKeyValue);
    } catch (...) {
        return {};
    }
}

}  // namespace marsibel

// Returns the number of characters, the same as in outLength, or 0 on failure. The text is a
// separate block ended by a NUL that the length does not count.
MARSIBEL_API int32_t _Base64EncodeData(const uint8_t* data, uint32_t length, char** outText, uint32_t* outLength) {
    if (!outText || !outLength) return 0;
    *outText = nullptr;
    *outLength = 0;
    if (!data) length = 0;
    // Lines of 76 characters, CR LF between them.
    const uint64_t chars = (uint64_t(length) + 2) / 3 * 4;
    // A break is counted only between lines: 57 bytes make 76 characters and no break, 58 make 80
    // characters and one break, 82 in total.
    const uint64_t breaks = chars ? (chars - 1) / 76 : 0;
    const uint64_t total = chars + 2 * breaks;
    // The limit is that of int32_t because the count is also the signed return value.
    char* text = total <= uint64_t(std::numeric_limits<int32_t>::max()) ? static_cast<char*>(NewBlock(total)) : nullptr;
    if (!text) {
        *outText = static_cast<char*>(NewBlock(0));
        return 0;
    }
    const std::string encoded = platform::Base64Encode(data, length, 76);
    // The block was sized from the sum above, so that sum must agree with the line layout
    // Base64Encode produces; change the width of 76 in both places.
    std::memcpy(text, encoded.data(), encoded.size());
    *outText = text;
    *outLength = static_cast<uint32_t>(encoded.size());
    return static_cast<int32_t>(encoded.size());
}

MARSIBEL_API int32_t _Base64DecodeData(const char* text, uint32_t length, uint8_t** outData, uint32_t* outLength) {
    if (!outData || !outLength) return 0;
    *outData = nullptr;
    *outLength = 0;
    if (!text) length = 0;
    // Room for the longest possible result, including an incomplete last group: 7 characters can
    // carry 5 bytes, and 7 / 4 * 3 + 2 is 5. NewBlock adds the closing zero.
    auto* out = static_cast<uint8_t*>(NewBlock(uint64_t(length) / 4 * 3 + 2));
    if (!out) {
        *outData = static_cast<uint8_t*>(NewBlock(0));
        return 0;
    }
    std::vector<uint8_t> bytes;
    platform::Base64Decode(std::string_view(text ? text : "", length), bytes, platform::Base64Form::SkipOthers);
    const size_t pos = bytes.size();
    if (pos) std::memcpy(out, bytes.data(), pos);
    *outData = out;
    *outLength = static_cast<uint32_t>(pos);
    return static_cast<int32_t>(pos);
}

// Gives the 20-byte SHA-1 digest and returns 1 on success. A null outDigest is allowed: the hash
// is still computed but not handed out.
MARSIBEL_API int32_t _HashData(const uint8_t* data, uint32_t length, uint8_t* outDigest) {
    // No data for a nonzero length is a caller's error, not the digest of
    // nothing.
    if (!data && length) return marsibel::result::INVALID_ARGUMENTS;
    HCRYPTPROV prov = 0;
    // Tries to create the default key container first. NTE_EXISTS only means that it is already
    // there, so it is then opened with flags 0; other errors end the call.
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        const DWORD err = LogSystemError(3, "CryptAcquireContext");
        if (err != static_cast<DWORD>(NTE_EXISTS) || !CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0))
            return marsibel::result::PROVIDER_FAILED;
    }
    HCRYPTHASH hash = 0;
    int32_t result = 1;
    DWORD size = 0;
    if (!CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash)) {
        LogSystemError(0, "CryptCreateHash");
        result = marsibel::result::HASH_CREATE_FAILED;
    } else if (!CryptHashData(hash, data, length, 0)) {
        LogSystemError(0, "CryptHashData");
        result = marsibel::result::HASH_DATA_FAILED;
    } else if (!CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0) || size != 20) {
        // Asks for the size first and insists on 20, the size of the fixed buffer the value is
        // read into next.
        LogSystemError(0, "CryptGetHashParam");
        result = marsibel::result::HASH_VALUE_FAILED;
    } else {
        uint8_t digest[20];
        if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            LogSystemError(0, "CryptGetHashParam");
            result = marsibel::result::HASH_VALUE_FAILED;
        } else if (outDigest) {
            // Copied only after the last step has succeeded, so a failed call leaves the caller's
            // buffer as it was.
            std::memcpy(outDigest, digest, sizeof digest);
        }
    }
    if (hash) CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    return result;
}

MARSIBEL_API void _Encrypt3DES(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                               uint8_t** outData, uint32_t* outLength) {
    Des3(data, length, key, keyLength, true, outData, outLength);
}

// The output length is a whole number of blocks and still counts the zero padding, so the caller
// must know where its data ends. Input of 13 bytes is filled up to 16 before deciphering.
MARSIBEL_API void _Decrypt3DES(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                               uint8_t** outData, uint32_t* outLength) {
    Des3(data, length, key, keyLength, false, outData, outLength);
}

// Undoes Base64, then 3DES with the key from PasswordKey. The result is a heap block holding the
// plain text, to be released with _FreeDecodedPassword, which wipes it first.
MARSIBEL_API char* _DecodePassword(const char* text) {
    std::string key = marsibel::PasswordKey();
    if (key.empty() || !text) {
        OPENSSL_cleanse(key.data(), key.size());
        return static_cast<char*>(NewBlock(0));
    }
    uint8_t* bytes = nullptr;
    uint32_t count = 0;
    _Base64DecodeData(text, static_cast<uint32_t>(std::strlen(text)), &bytes, &count);
    uint8_t* plain = nullptr;
    uint32_t plainLength = 0;
    _Decrypt3DES(bytes, count, reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()), &plain,
                 &plainLength);
    // The key is wiped as soon as the deciphering is done, as it also is on the early return
    // above.
    OPENSSL_cleanse(key.data(), key.size());
    if (bytes) {
        OPENSSL_cleanse(bytes, count);
        std::free(bytes);
    }
    // The text is terminated even when the deciphered bytes fill all their blocks, because
    // NewBlock adds a zero byte that outLength does not count.
    return plain ? reinterpret_cast<char*>(plain) : static_cast<char*>(NewBlock(0));
}

MARSIBEL_API void _FreeDecodedPassword(char* password) {
    // Null is accepted. Other pointers must come from the same heap, since both the size query and
    // free rely on that.
    if (!password) return;
    // The whole block: after the text's NUL it may still hold deciphered bytes.
    OPENSSL_cleanse(password, malloc_usable_size(password));
    std::free(password);
}
