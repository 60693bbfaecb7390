// What the pieces of a signer's verification share: the signature scheme
// that a signer's algorithms name, the digest of a run of bytes, and the
// rules of the signed attributes. Internal to the message code.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "msg/SignedData.h"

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

// RFC 5652 5.3 and 11: with signed attributes, contentType and
// messageDigest are present once, each with one value, signingTime at most
// once with one value; contentType names the encapsulated type and
// messageDigest is the content's digest. Each ESS signing-certificate
// attribute (RFC 2634 5.4, RFC 5035 3) appears at most once with one value
// and, when a certificate is given, names that certificate. A repeated
// attribute or value: CRYPT_E_BAD_MSG; contentType or messageDigest absent:
// CRYPT_E_AUTH_ATTR_MISSING; another content type:
// CRYPT_E_UNEXPECTED_MSG_TYPE; another digest: CRYPT_E_HASH_VALUE; another
// certificate named: CRYPT_E_ISSUER_SERIALNUMBER.
HRESULT CheckSignedAttributes(const Message& m, const Signer& s, const Bytes& contentDigest, X509* cert);

}  // namespace platform::msg
