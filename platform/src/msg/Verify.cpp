// Signature verification of one signer: its algorithms (MD5 refused,
// RSASSA-PSS read from its parameters), the rules of its signed attributes
// (contentType, messageDigest and signingTime once each, an ESS
// signing-certificate attribute naming the certificate), the digest over
// the signed attributes (or over the content when there are none), and the
// public-key operation, which OpenSSL does.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>

#include "msg/SignedData.h"
#include "platform/der.h"
#include "core/OpenSsl.h"
#include "platform/dervalues.h"

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef NTE_BAD_KEY
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#endif
#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#endif

namespace platform::msg {

namespace {

// The digest, fetched once per process: a digest named by its legacy object
// is fetched again at every use, which costs about as much as hashing a
// signer's attributes.
const EVP_MD* Fetched(const char* name, const EVP_MD* legacy) {
    static std::mutex mu;
    // Never destroyed, so the digests it holds stay reachable to the end of the process.
    static auto* fetched = new std::map<std::string, EVP_MD*>();
    std::lock_guard<std::mutex> lock(mu);
    auto it = fetched->find(name);
    if (it == fetched->end()) it = fetched->emplace(name, EVP_MD_fetch(nullptr, name, nullptr)).first;
    return it->second ? it->second : legacy;
}

}  // namespace

const EVP_MD* DigestByOid(const std::string& oid) {
    if (oid == "1.3.14.3.2.26" || oid == "1.2.840.113549.1.1.5" || oid == "1.2.840.10040.4.3" ||
        oid == "1.2.840.10045.4.1")
        return Fetched("SHA1", EVP_sha1());
    if (oid == "2.16.840.1.101.3.4.2.4") return Fetched("SHA224", EVP_sha224());
    if (oid == "2.16.840.1.101.3.4.2.1" || oid == "1.2.840.113549.1.1.11") return Fetched("SHA256", EVP_sha256());
    if (oid == "2.16.840.1.101.3.4.2.2" || oid == "1.2.840.113549.1.1.12") return Fetched("SHA384", EVP_sha384());
    if (oid == "2.16.840.1.101.3.4.2.3" || oid == "1.2.840.113549.1.1.13") return Fetched("SHA512", EVP_sha512());
    if (oid == "1.2.840.113549.2.5") return Fetched("MD5", EVP_md5());
    return nullptr;
}

namespace {

enum class KeyKind { Unknown, Rsa, RsaPss, Dsa, Ec };

const char* const kMd5Digest = "1.2.840.113549.2.5";
const char* const kMd5WithRsa = "1.2.840.113549.1.1.4";
const char* const kRsaPss = "1.2.840.113549.1.1.10";
const char* const kMgf1 = "1.2.840.113549.1.1.8";
const char* const kContentTypeAttr = "1.2.840.113549.1.9.3";
const char* const kMessageDigestAttr = "1.2.840.113549.1.9.4";
const char* const kSigningTimeAttr = "1.2.840.113549.1.9.5";
const char* const kSigningCertificateAttr = "1.2.840.113549.1.9.16.2.12";
const char* const kSigningCertificateV2Attr = "1.2.840.113549.1.9.16.2.47";

KeyKind SignatureKind(const std::string& oid) {
    static const char* const rsa[] = {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.5", "1.2.840.113549.1.1.11",
                                      "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14"};
    for (auto* o : rsa)
        if (oid == o) return KeyKind::Rsa;
    if (oid == kRsaPss) return KeyKind::RsaPss;
    if (oid == "1.2.840.10040.4.1" || oid == "1.2.840.10040.4.3" || oid == "2.16.840.1.101.3.4.3.1" ||
        oid == "2.16.840.1.101.3.4.3.2")
        return KeyKind::Dsa;
    if (oid == "1.2.840.10045.2.1" || oid == "1.2.840.10045.4.1" || oid.rfind("1.2.840.10045.4.3.", 0) == 0)
        return KeyKind::Ec;
    return KeyKind::Unknown;
}

// A digest algorithm proper (not a signature algorithm naming one).
const EVP_MD* PlainDigest(const std::string& oid) {
    if (oid == "1.3.14.3.2.26" || oid.rfind("2.16.840.1.101.3.4.2.", 0) == 0) return DigestByOid(oid);
    return nullptr;
}

bool Digest(const EVP_MD* md, const uint8_t* p, size_t n, Bytes& out) {
    out.resize(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_Digest(p, n, out.data(), &len, md, nullptr)) return false;
    out.resize(len);
    return true;
}

// The digest of the message's signed content with `md`, computed once per
// algorithm and kept on the message.
bool ContentDigest(const Message& m, const EVP_MD* md, Bytes& out) {
    for (const auto& [key, value] : m.contentDigests)
        if (key == md) {
            out = value;
            return true;
        }
    const ByteView content = m.SignedContent();
    if (!Digest(md, content.data(), content.size(), out)) return false;
    m.contentDigests.emplace_back(md, out);
    return true;
}

bool Fail(HRESULT e) {
    ERR_clear_error();
    SetLastError((DWORD)e);
    return false;
}

// The signature algorithm of a signer as OpenSSL is to apply it.
struct SignatureScheme {
    KeyKind kind = KeyKind::Unknown;
    const EVP_MD* md = nullptr;    // the digest of the signed bytes
    const EVP_MD* mgf1 = nullptr;  // RSASSA-PSS: the mask generation's digest
    int saltLength = 0;            // RSASSA-PSS: the salt's length
};

// RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0] DEFAULT sha1,
//   maskGenAlgorithm [1] DEFAULT mgf1SHA1, saltLength [2] DEFAULT 20,
//   trailerField [3] DEFAULT 1 }, each field EXPLICIT.
HRESULT ReadPssParams(const Bytes& params, SignatureScheme& out) {
    out.md = DigestByOid("1.3.14.3.2.26");
    out.mgf1 = out.md;
    out.saltLength = 20;
    der::Reader top(params.data(), params.size());
    der::Reader seq;
    if (!top.Read(der::kSequence, seq) || !top.empty()) return NTE_BAD_DATA;
    auto algorithm = [](der::Reader& field, std::string& oid, der::Reader& rest) {
        der::Reader alg;
        der::Reader::Element e;
        if (!field.Read(der::kSequence, alg) || !field.empty() || !alg.ReadElement(der::kOid, e)) return false;
        if (der::OidToText(e.contents.data(), e.contents.size(), oid) != der::Error::None) return false;
        rest = alg;
        return true;
    };
    der::Reader field;
    bool present = false;
    if (!seq.ReadOptional(0xA0, field, present)) return NTE_BAD_DATA;
    if (present) {
        std::string oid;
        der::Reader rest;
        if (!algorithm(field, oid, rest)) return NTE_BAD_DATA;
        out.md = PlainDigest(oid);
        if (!out.md) return CRYPT_E_UNKNOWN_ALGO;
    }
    if (!seq.ReadOptional(0xA1, field, present)) return NTE_BAD_DATA;
    if (present) {
        std::string oid, hashOid;
        der::Reader rest, hashRest;
        if (!algorithm(field, oid, rest)) return NTE_BAD_DATA;
        if (oid != kMgf1) return CRYPT_E_UNKNOWN_ALGO;
        if (!algorithm(rest, hashOid, hashRest)) return NTE_BAD_DATA;
        out.mgf1 = PlainDigest(hashOid);
        if (!out.mgf1) return CRYPT_E_UNKNOWN_ALGO;
    }
    if (!seq.ReadOptional(0xA2, field, present)) return NTE_BAD_DATA;
    if (present) {
        uint64_t salt = 0;
        if (!field.ReadUint64(salt) || !field.empty() || salt > 1024) return NTE_BAD_DATA;
        out.saltLength = (int)salt;
    }
    if (!seq.ReadOptional(0xA3, field, present)) return NTE_BAD_DATA;
    if (present) {
        uint64_t trailer = 0;
        if (!field.ReadUint64(trailer) || !field.empty()) return NTE_BAD_DATA;
        if (trailer != 1) return CRYPT_E_UNKNOWN_ALGO;
    }
    if (!seq.empty()) return NTE_BAD_DATA;
    return S_OK;
}

// The signer's algorithms: MD5 is refused (collisions can be made at will,
// so a signature over an MD5 digest proves nothing), an algorithm this layer
// does not implement is reported as such.
HRESULT Scheme(const Signer& s, SignatureScheme& out) {
    if (s.digestOid == kMd5Digest || s.sigOid == kMd5WithRsa) return NTE_BAD_ALGID;
    out.md = DigestByOid(s.digestOid);
    if (!out.md) return CRYPT_E_UNKNOWN_ALGO;
    out.kind = SignatureKind(s.sigOid);
    if (out.kind == KeyKind::Unknown) return CRYPT_E_UNKNOWN_ALGO;
    if (out.kind == KeyKind::RsaPss) {
        SignatureScheme pss;
        HRESULT e = ReadPssParams(s.sigParams, pss);
        if (e != S_OK) return e;
        // The digest of the signed attributes is the one the padding names.
        if (EVP_MD_get_type(pss.md) != EVP_MD_get_type(out.md)) return NTE_BAD_SIGNATURE;
        out.mgf1 = pss.mgf1;
        out.saltLength = pss.saltLength;
    }
    return S_OK;
}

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

// X.690 11.6: the elements of a DER SET OF in ascending order of their
// encodings, the shorter padded with zeros at its end.
bool DerLess(const Bytes& a, const Bytes& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

// The signed attributes in DER order (the attributes and each one's values
// sorted); empty when an identifier cannot be encoded.
Bytes SortedAttributes(const std::vector<Attribute>& attrs) {
    std::vector<Bytes> encoded;
    for (const auto& a : attrs) {
        Bytes oid;
        if (der::OidFromText(a.oid.c_str(), oid) != der::Error::None) return {};
        std::vector<Bytes> values = a.values;
        std::sort(values.begin(), values.end(), DerLess);
        der::Writer w;
        w.Begin(der::kSequence);
        w.Add(der::kOid, oid);
        w.Begin(der::kSet);
        for (const auto& v : values) w.Raw(v);
        w.End();
        w.End();
        encoded.push_back(w.Take());
    }
    std::sort(encoded.begin(), encoded.end(), DerLess);
    der::Writer w;
    w.Begin(der::kSet);
    for (const auto& e : encoded) w.Raw(e);
    w.End();
    return w.Take();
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

// RFC 5652 5.3 and 11: with signed attributes, contentType and
// messageDigest are present once, each with one value, signingTime at most
// once with one value; contentType names the encapsulated type and
// messageDigest is the content's digest. An ESS signing-certificate
// attribute, when present and a certificate is given, names that
// certificate.
HRESULT CheckSignedAttributes(const Message& m, const Signer& s, const Bytes& contentDigest, X509* cert) {
    const Attribute *type = nullptr, *digest = nullptr, *time = nullptr;
    if (!Once(s.signedAttrs, kContentTypeAttr, &type) || !Once(s.signedAttrs, kMessageDigestAttr, &digest) ||
        !Once(s.signedAttrs, kSigningTimeAttr, &time))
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
        for (const auto& a : s.signedAttrs) {
            const bool v1 = a.oid == kSigningCertificateAttr, v2 = a.oid == kSigningCertificateV2Attr;
            if (!v1 && !v2) continue;
            if (a.values.empty()) return CRYPT_E_ISSUER_SERIALNUMBER;
            for (const auto& v : a.values)
                if (!SigningCertificateMatches(v, v2, cert)) return CRYPT_E_ISSUER_SERIALNUMBER;
        }
    }
    return S_OK;
}

// The public-key operation over a digest.
bool KeyVerifies(EVP_PKEY* key, const SignatureScheme& scheme, const Bytes& signature, const Bytes& digest) {
    platform::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
    if (scheme.kind == KeyKind::Rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return false;
    if (scheme.kind == KeyKind::RsaPss &&
        (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), scheme.mgf1) <= 0 ||
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), scheme.saltLength) <= 0))
        return false;
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), scheme.md) <= 0) return false;
    bool ok = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    ERR_clear_error();
    return ok;
}

bool KeyFits(EVP_PKEY* key, KeyKind kind) {
    int id = EVP_PKEY_get_base_id(key);
    switch (kind) {
        case KeyKind::Rsa: return id == EVP_PKEY_RSA;
        case KeyKind::RsaPss: return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
        case KeyKind::Dsa: return id == EVP_PKEY_DSA;
        case KeyKind::Ec: return id == EVP_PKEY_EC;
        default: return false;
    }
}

// Whether `key` made the signature of `s`: over the digest of the signed
// attributes as they were sent or, when they were not sent in DER order,
// of their DER form (the form RFC 5652 5.4 says is signed), or over
// `contentDigest` without signed attributes.
bool SignatureVerifies(const Signer& s, const SignatureScheme& scheme, EVP_PKEY* key, const Bytes& contentDigest) {
    if (!s.hasSignedAttrs) return KeyVerifies(key, scheme, s.signature, contentDigest);
    Bytes digest;
    if (!Digest(scheme.md, s.signedAttrsDer.data(), s.signedAttrsDer.size(), digest)) return false;
    if (KeyVerifies(key, scheme, s.signature, digest)) return true;
    Bytes sorted = SortedAttributes(s.signedAttrs);
    if (sorted.empty() || sorted == s.signedAttrsDer) return false;
    return Digest(scheme.md, sorted.data(), sorted.size(), digest) && KeyVerifies(key, scheme, s.signature, digest);
}

}  // namespace

bool EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info, Bytes& out) {
    if (!info.Algorithm.pszObjId) return false;
    Bytes oid;
    if (der::OidFromText(info.Algorithm.pszObjId, oid) != der::Error::None) return false;
    der::Writer w;
    w.Begin(der::kSequence);
    w.Begin(der::kSequence);
    w.Add(der::kOid, oid);
    if (info.Algorithm.Parameters.cbData && info.Algorithm.Parameters.pbData)
        w.Raw(info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData);
    w.End();
    Bytes bits;
    bits.push_back((uint8_t)(info.PublicKey.cUnusedBits & 7));
    if (info.PublicKey.cbData && info.PublicKey.pbData)
        bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
    w.Add(der::kBitString, bits);
    w.End();
    out = w.Take();
    return true;
}

HRESULT SignerAlgorithmRefusal(const Signer& s) {
    SignatureScheme scheme;
    HRESULT e = Scheme(s, scheme);
    return e == NTE_BAD_ALGID || e == CRYPT_E_UNKNOWN_ALGO ? e : S_OK;
}

bool VerifySigner(const Message& m, size_t index, const uint8_t* spki, size_t spkiLen) {
    if (index >= m.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
    // A key that does not decode is reported after the algorithms and the
    // digests have been judged, as by the form below.
    platform::ossl::PkeyPtr key = platform::ossl::ParsePublicKey(spki, spkiLen);
    return VerifySigner(m, index, key.get(), nullptr);
}

namespace {

Bytes CertBytes(X509* cert) {
    Bytes out;
    if (!cert) return out;
    unsigned char* p = nullptr;
    int n = i2d_X509(cert, &p);
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Whether the signer at `index` was already found valid with this key (and
// this certificate, which its signed attributes may have to name).
bool KnownValid(const Message& m, size_t index, EVP_PKEY* key, const Bytes& cert) {
    if (!key || index >= m.validSigners.size()) return false;
    const Message::ValidSigner& v = m.validSigners[index];
    return v.key && v.signature == m.signers[index].signature && v.cert == cert && EVP_PKEY_eq(v.key.get(), key) == 1;
}

void RememberValid(const Message& m, size_t index, EVP_PKEY* key, Bytes&& cert) {
    try {
        if (m.validSigners.size() < m.signers.size()) m.validSigners.resize(m.signers.size());
        if (EVP_PKEY_up_ref(key) != 1) return;
        m.validSigners[index] = {std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), m.signers[index].signature,
                                 std::move(cert)};
    } catch (const std::bad_alloc&) {
        // Only a shortcut is lost: the next check is made in full.
    }
}

}  // namespace

bool VerifySigner(const Message& m, size_t index, EVP_PKEY* key, X509* cert) {
    if (index >= m.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
    Bytes certBytes = CertBytes(cert);
    if (KnownValid(m, index, key, certBytes)) return true;
    const Signer& s = m.signers[index];
    SignatureScheme scheme;
    HRESULT e = Scheme(s, scheme);
    if (e != S_OK) return Fail(e);

    Bytes contentDigest;
    if (!ContentDigest(m, scheme.md, contentDigest)) return Fail(NTE_FAIL);
    if (s.hasSignedAttrs) {
        e = CheckSignedAttributes(m, s, contentDigest, cert);
        if (e != S_OK) return Fail(e);
    }
    if (!key) return Fail(NTE_BAD_PUBLIC_KEY);
    if (!KeyFits(key, scheme.kind)) return Fail(NTE_BAD_KEY);
    if (!SignatureVerifies(s, scheme, key, contentDigest)) return Fail(NTE_BAD_SIGNATURE);
    RememberValid(m, index, key, std::move(certBytes));
    return true;
}

bool SignatureMadeWith(const Message& m, size_t index, EVP_PKEY* key) {
    if (index >= m.signers.size() || !key) return false;
    const Signer& s = m.signers[index];
    SignatureScheme scheme;
    if (Scheme(s, scheme) != S_OK || !KeyFits(key, scheme.kind)) return false;
    Bytes contentDigest;
    if (!s.hasSignedAttrs && !ContentDigest(m, scheme.md, contentDigest)) return false;
    bool ok = SignatureVerifies(s, scheme, key, contentDigest);
    ERR_clear_error();
    return ok;
}

}  // namespace platform::msg
