// Encoding of enveloped messages and the algorithms they use (inside the
// layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/envelope.h"

namespace platform::envelope {

using Bytes = std::vector<uint8_t>;

// A content-encryption algorithm of the layer.
struct ContentCipher {
    const char* oid;
    const char* evpName;  // OpenSSL's name
    size_t keySize;
    size_t blockSize;     // also the IV's size
};

// The cipher of an object identifier text, or null.
const ContentCipher* FindContentCipher(const char* oid);

// The size of a ContentInfo of EnvelopedData for these recipients and a
// content of `contentLen` bytes, or 0 with the last error set (a recipient
// that cannot receive, a size beyond 32 bits). With `out` non-null the
// message is written there (it must hold the size); the content is
// enciphered straight into it with a fresh key and IV. `innerOid` is the
// content type inside ("1.2.840.113549.1.7.1" for data).
uint64_t EncodeEnvelope(const ContentCipher& cipher, const char* innerOid, DWORD cRecipients,
                        PCCERT_CONTEXT const* recipients, const uint8_t* content, uint64_t contentLen, uint8_t* out);

// Checks the arguments common to making an enveloped message: FALSE with the
// last error set when they are unusable; otherwise the cipher and the inner
// content type.
bool CheckEncryptPara(PCRYPT_ENCRYPT_MESSAGE_PARA para, DWORD cRecipients, PCCERT_CONTEXT const* recipients,
                      const ContentCipher*& cipher);

}  // namespace platform::envelope
