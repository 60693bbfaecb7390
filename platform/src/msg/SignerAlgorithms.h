// The algorithms of a signer as OpenSSL is to apply them: the signature
// scheme that a signer's algorithms name, the digests by their identifiers,
// and the digest of a run of bytes. Internal to the message code.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "msg/SignedData.h"
#include "platform/wintypes.h"

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif

namespace platform::msg {

enum class KeyKind { Unknown, Rsa, RsaPss, Dsa, Ec };

// The signature algorithm of a signer as OpenSSL is to apply it.
struct SignatureScheme {
    KeyKind kind = KeyKind::Unknown;
    const EVP_MD* md = nullptr;    // the digest of the signed bytes
    const EVP_MD* mgf1 = nullptr;  // RSASSA-PSS: the mask generation's digest
    int saltLength = 0;            // RSASSA-PSS: the salt's length
};

// A digest algorithm proper (not a signature algorithm naming one).
const EVP_MD* PlainDigest(const std::string& oid);

// The digest of the `n` bytes at `p` with `md`.
inline bool Digest(const EVP_MD* md, const uint8_t* p, size_t n, Bytes& out) {
    out.resize(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_Digest(p, n, out.data(), &len, md, nullptr)) return false;
    out.resize(len);
    return true;
}

// The signer's algorithms: MD5 is refused (collisions can be made at will,
// so a signature over an MD5 digest proves nothing: NTE_BAD_ALGID), an
// algorithm this layer does not implement is reported as such
// (CRYPT_E_UNKNOWN_ALGO); RSASSA-PSS parameters that do not decode give
// NTE_BAD_DATA, and parameters naming another hash than the signer's
// digest algorithm NTE_BAD_HASH.
HRESULT Scheme(const Signer& s, SignatureScheme& out);

}  // namespace platform::msg
