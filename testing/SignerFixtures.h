// Signed-data files built piece by piece for tests of the signer check:
// signed attributes as the test lists them (missing, repeated, out of DER
// order, an ESS signing-certificate naming what the test chooses), and
// signature algorithms that the command-line signers do not make on demand
// (MD5 with RSA, RSASSA-PSS, Ed25519). OpenSSL makes the digests and the
// signatures; the files are DER.
#pragma once

#include "platform/openssl.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// One Attribute element: SEQUENCE { type, SET OF values } with the values
// as given (each a whole encoded element), in the order given.
Bytes AttributeElement(const std::string& oid, const std::vector<Bytes>& values);
Bytes OidValue(const std::string& oid);                 // an OBJECT IDENTIFIER element
Bytes OctetsValue(const Bytes& octets);                 // an OCTET STRING element
Bytes UtcTimeValue(const std::string& yymmddhhmmssZ);   // a UTCTime element
// SigningCertificateV2 (SHA-256) or SigningCertificate (SHA-1) naming
// `certDer` by its hash and, with issuerSerial, its issuer and serial
// number (`serialOverride`, big-endian, when not empty; `issuerOverride`, a
// Name's DER, in place of the certificate's issuer when not empty).
Bytes SigningCertificateValue(const Bytes& certDer, bool v2, bool issuerSerial, const Bytes& serialOverride = {},
                              const Bytes& issuerOverride = {});
// The DER of the certificate's issuer Name with its relative names in the
// opposite order (as some producers write an issuerSerial).
Bytes ReversedIssuerName(const Bytes& certDer);

enum class FixtureScheme { Pkcs1, Pss, Ed25519 };

struct FixtureSigner {
    std::string certPem;  // the signer's certificate (PEM file)
    std::string keyPem;   // its private key (PEM file)
    std::string digest = "SHA256";  // OpenSSL's name: SHA1, SHA256, SHA512, MD5
    FixtureScheme scheme = FixtureScheme::Pkcs1;
    // RSASSA-PSS only, with signed attributes: the hash its parameters name
    // and that makes the signature, when not the digest algorithm's.
    std::string pssDigest;
    bool signedAttributes = true;
    // The signed attributes as sent. Empty with signedAttributes: contentType,
    // signingTime and messageDigest, in DER order. The placeholder
    // kMessageDigestHere among them is replaced by the content's messageDigest.
    std::vector<Bytes> attributes;
    // The signature is made over the DER (sorted) form of the attributes,
    // whatever order they are sent in.
    bool signSorted = false;
};

// The messageDigest attribute with the content's digest, where a test's
// attribute list holds this element.
extern const Bytes kMessageDigestHere;

struct FixtureMessage {
    Bytes content;
    bool detached = false;
    std::string contentType = "1.2.840.113549.1.7.1";
    std::vector<std::string> certPems;  // the certificates, in this order
    std::vector<FixtureSigner> signers;
};

// The ContentInfo DER; empty (and the reason in `error`) on failure.
Bytes BuildSignedData(const FixtureMessage& m, std::string* error);

// The DER bytes of a PEM certificate file; empty on failure.
Bytes CertificateDer(const std::string& pemPath);

using X509Ptr = platform::ossl::X509Ptr;
using KeyPtr = platform::ossl::PkeyPtr;

// A PEM certificate or private-key file read with OpenSSL; null on failure.
X509Ptr ReadCert(const std::string& path);
KeyPtr ReadKey(const std::string& path);

// A copy of the certificate at `from` (same issuer and serial number) with
// the public key of `key`, signed by `signer`, written as PEM to `to`: a
// certificate that names the same signer with another key. False on failure.
bool TwinCertificate(const std::string& from, EVP_PKEY* key, EVP_PKEY* signer, const std::string& to);
// The private key as an unencrypted PEM file at `to`; false on failure.
bool WriteKey(EVP_PKEY* key, const std::string& to);

// The signer of a certificate and its key (PEM files), with the defaults.
FixtureSigner SignerOf(const std::string& certPem, const std::string& keyPem);

}  // namespace testsupport
