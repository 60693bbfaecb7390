// The rules of a signer's signed attributes: contentType, messageDigest,
// signingTime and each ESS signing-certificate attribute once each with one
// value, contentType naming the encapsulated type, messageDigest the
// content's digest, and an ESS signing-certificate attribute naming the
// signer's certificate (see SignedAttributeRules.h).
#include "msg/SignedAttributeRules.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msg/SignerAlgorithms.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/dervalues.h"

namespace platform::msg {

namespace {

const char* const kContentTypeAttr = "1.2.840.113549.1.9.3";
const char* const kMessageDigestAttr = "1.2.840.113549.1.9.4";
const char* const kSigningTimeAttr = "1.2.840.113549.1.9.5";
const char* const kSigningCertificateAttr = "1.2.840.113549.1.9.16.2.12";
const char* const kSigningCertificateV2Attr = "1.2.840.113549.1.9.16.2.47";

// The one value of the attribute `a`, which must appear once.
bool Once(const std::vector<Attribute>& attrs, const char* oid, const Attribute** out) {
    *out = nullptr;
    for (const auto& a : attrs) {
        if (a.oid != oid) continue;
        if (*out || a.values.size() != 1) return false;
        *out = &a;
    }
    return true;
}

// The serial number's contents (big-endian) and the DER issuer of `cert`.
bool CertSerial(X509* cert, Bytes& serial) {
    unsigned char* p = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &p);
    if (n <= 0) return false;
    der::Reader r(p, (size_t)n);
    der::Reader c;
    bool ok = r.Read(der::kInteger, c);
    if (ok) serial.assign(c.data(), c.data() + c.size());
    OPENSSL_free(p);
    return ok;
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }:
// the issuer named as a directoryName [4] must be the certificate's issuer,
// the serial number its serial number.
bool IssuerSerialMatches(der::Reader is, X509* cert) {
    der::Reader names;
    der::Reader::Element serial;
    if (!is.Read(der::kSequence, names) || !is.ReadElement(der::kInteger, serial) || !is.empty()) return false;
    Bytes ours;
    if (!CertSerial(cert, ours) || Bytes(serial.contents.data(), serial.contents.data() + serial.contents.size()) != ours)
        return false;
    bool named = false;
    while (!names.empty()) {
        der::Reader::Element gn;
        if (!names.Next(gn)) return false;
        if (gn.tag != 0xA4) continue;
        der::Reader inner = gn.contents;
        der::Reader::Element name;
        if (!inner.ReadElement(der::kSequence, name) || !inner.empty()) return false;
        const unsigned char* p = name.whole;
        X509_NAME* n = d2i_X509_NAME(nullptr, &p, (long)name.wholeSize);
        bool same = n && X509_NAME_cmp(n, X509_get_issuer_name(cert)) == 0;
        X509_NAME_free(n);
        if (!same) return false;
        named = true;
    }
    return named;
}

// One value of an ESS signing-certificate attribute (RFC 2634, RFC 5035):
// its first certificate identifier names the signer's certificate, by a hash
// of its encoding (SHA-1 in the first version; the algorithm given, SHA-256
// by default, in the second) and, when given, by issuer and serial number.
bool SigningCertificateMatches(const Bytes& value, bool v2, X509* cert) {
    der::Reader top(value.data(), value.size());
    der::Reader sc, ids, id;
    if (!top.Read(der::kSequence, sc) || !top.empty() || !sc.Read(der::kSequence, ids) ||
        !ids.Read(der::kSequence, id))
        return false;
    const EVP_MD* md = v2 ? DigestByOid("2.16.840.1.101.3.4.2.1") : DigestByOid("1.3.14.3.2.26");
    if (v2 && id.NextIs(der::kSequence)) {
        der::Reader alg;
        der::Reader::Element e;
        std::string oid;
        if (!id.Read(der::kSequence, alg) || !alg.ReadElement(der::kOid, e) ||
            der::OidToText(e.contents.data(), e.contents.size(), oid) != der::Error::None)
            return false;
        md = PlainDigest(oid);
        if (!md) return false;
    }
    Bytes hash;
    if (!id.ReadString(der::kOctetString, hash)) return false;
    unsigned char* certDer = nullptr;
    int certLen = i2d_X509(cert, &certDer);
    if (certLen <= 0) return false;
    Bytes ours;
    bool ok = Digest(md, certDer, (size_t)certLen, ours) && ours == hash;
    OPENSSL_free(certDer);
    if (!ok) return false;
    if (!id.empty()) {
        der::Reader is;
        if (!id.Read(der::kSequence, is) || !id.empty() || !IssuerSerialMatches(is, cert)) return false;
    }
    return true;
}

}  // namespace

HRESULT CheckSignedAttributes(const Message& m, const Signer& s, const Bytes& contentDigest, X509* cert) {
    // Each of these once, with one value (RFC 5652 11, RFC 2634 5.4,
    // RFC 5035 3): two of them, or two values, leave it open which one holds.
    const Attribute *type = nullptr, *digest = nullptr, *time = nullptr, *essV1 = nullptr, *essV2 = nullptr;
    if (!Once(s.signedAttrs, kContentTypeAttr, &type) || !Once(s.signedAttrs, kMessageDigestAttr, &digest) ||
        !Once(s.signedAttrs, kSigningTimeAttr, &time) || !Once(s.signedAttrs, kSigningCertificateAttr, &essV1) ||
        !Once(s.signedAttrs, kSigningCertificateV2Attr, &essV2))
        return CRYPT_E_BAD_MSG;
    if (!digest || !type) return CRYPT_E_AUTH_ATTR_MISSING;
    {
        der::Reader r(type->values[0].data(), type->values[0].size());
        der::Reader::Element e;
        if (!r.ReadElement(der::kOid, e) || !r.empty() || e.bytes() != m.contentOidElement)
            return CRYPT_E_UNEXPECTED_MSG_TYPE;
    }
    {
        der::Reader r(digest->values[0].data(), digest->values[0].size());
        Bytes value;
        if (!r.ReadString(der::kOctetString, value) || !r.empty() || value != contentDigest) return CRYPT_E_HASH_VALUE;
    }
    if (cert) {
        if (essV1 && !SigningCertificateMatches(essV1->values[0], false, cert)) return CRYPT_E_ISSUER_SERIALNUMBER;
        if (essV2 && !SigningCertificateMatches(essV2->values[0], true, cert)) return CRYPT_E_ISSUER_SERIALNUMBER;
    }
    return S_OK;
}

}  // namespace platform::msg
