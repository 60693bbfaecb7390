// Encoding of new signers and of whole signed-data messages (inside the layer).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wincrypt.h"

namespace platform::sign {

using Bytes = std::vector<uint8_t>;

struct DigestAlg {
    const char* oid;
    const char* evpName;
    size_t size;
    const char* ecdsaOid;  // ecdsa-with-<digest>
    const char* rsaOid;    // <digest>WithRSAEncryption
};

// The digest of an object identifier text, or null.
const DigestAlg* FindDigest(const char* oid);

// DER of an OBJECT IDENTIFIER element from its dotted text; false when the
// text is no identifier.
bool EncodeOid(const char* text, Bytes& out);

// The parts of a certificate that a signer description needs.
struct CertParts {
    Bytes issuer;   // Name element
    Bytes serial;   // INTEGER element
    Bytes spki;     // SubjectPublicKeyInfo element
};
bool ParseCertificate(const uint8_t* der, size_t len, CertParts& out);

// A CERT_INFO's issuer and serial (least significant byte first) as elements.
bool IssuerSerialFromCertInfo(const CERT_INFO* info, Bytes& issuer, Bytes& serial);

// What signs: given the digest of the signed attributes, writes the signature
// (big-endian). Returns 0 or an error number.
using SignFn = std::function<uint32_t(const DigestAlg& alg, const uint8_t* digest, size_t len, Bytes& sig)>;

struct SignerSpec {
    Bytes issuer;
    Bytes serial;
    const DigestAlg* digest = nullptr;
    Bytes digestParams;  // the caller's DER parameters; empty gives NULL
    int keyType = 0;     // EVP_PKEY_RSA or EVP_PKEY_EC
    size_t signatureSize = 0;  // exact for RSA; the maximum for ECDSA
    const CRYPT_ATTRIBUTE* authAttrs = nullptr;
    DWORD cAuthAttr = 0;
    const CRYPT_ATTRIBUTE* unauthAttrs = nullptr;
    DWORD cUnauthAttr = 0;
    std::string contentType = "1.2.840.113549.1.7.1";  // of the contentType attribute
    Bytes keyId;         // when set, the signer is named by this key identifier (version 3)
    std::string sigOid;  // the signatureAlgorithm asked for; empty for the default
    Bytes sigParams;     // its parameters as given (RSA); empty gives NULL
};

// Takes the CMS signature algorithm asked for into the signer description: a null or empty
// identifier keeps the default; one that does not fit the key and the
// digest gives NTE_BAD_ALGID. Returns 0 or an error number.
uint32_t SetSignatureAlgorithm(SignerSpec& spec, const CRYPT_ALGORITHM_IDENTIFIER& alg);

// Builds the DigestAlgorithmIdentifier of a signer.
Bytes DigestAlgorithmElement(const SignerSpec& spec);

// Builds the SignerInfo element. With `sign` null the digest and signature are
// placeholders of their final sizes (a size query); ECDSA signatures are
// placeholders of the maximum size. Returns 0 or an error number.
uint32_t EncodeSignerInfo(const SignerSpec& spec, const uint8_t* contentDigest, const SignFn* sign, Bytes& out);

// The key type and the (maximum) signature size of a SubjectPublicKeyInfo.
bool PublicKeyShape(const Bytes& spki, int& keyType, size_t& signatureSize);

// Hashes the parts with a digest (one pass, no copy).
bool HashParts(const DigestAlg& alg, DWORD count, const BYTE* const* parts, const DWORD* sizes, Bytes& out);

// Sorts encoded elements as a DER SET OF requires.
void SortSetOf(std::vector<Bytes>& elements);

// A DER element of the tag over the contents.
Bytes Element(uint8_t tag, const Bytes& contents);
// Appends b to a.
void Append(Bytes& a, const Bytes& b);

// The length of a DER header for a content length.
size_t HeaderSize(size_t contentLen);
// Writes tag and length at p; returns the bytes written.
size_t WriteHeader(uint8_t* p, uint8_t tag, size_t contentLen);

}  // namespace platform::sign
