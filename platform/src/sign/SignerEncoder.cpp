// The DER of new signers: digest algorithms, attributes, the signature and
// the SignerInfo around them.
#include "sign/SignerEncoder.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "platform/hashprov.h"
#include "platform/openssl.h"
#include "platform/der.h"
#include "platform/dervalues.h"

namespace platform::sign {

Bytes Element(uint8_t tag, const Bytes& contents) {
    der::Writer w;
    w.Add(tag, contents);
    return w.Take();
}

void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

namespace {

// MD5 has no ECDSA identifier, so its null entry must be tested before use; an EC key with MD5
// ends in NTE_BAD_ALGID.
const DigestAlg kDigests[] = {
    {"1.3.14.3.2.26", "SHA1", 20, "1.2.840.10045.4.1", "1.2.840.113549.1.1.5"},
    {"2.16.840.1.101.3.4.2.1", "SHA256", 32, "1.2.840.10045.4.3.2", "1.2.840.113549.1.1.11"},
    {"2.16.840.1.101.3.4.2.2", "SHA384", 48, "1.2.840.10045.4.3.3", "1.2.840.113549.1.1.12"},
    {"2.16.840.1.101.3.4.2.3", "SHA512", 64, "1.2.840.10045.4.3.4", "1.2.840.113549.1.1.13"},
    {"1.2.840.113549.2.5", "MD5", 16, nullptr, "1.2.840.113549.1.1.4"},
};

// Drops EncodeOid's result, so a malformed text would give an empty vector; callers pass
// constants, table entries or an identifier already matched against them.
Bytes OidElement(const char* text) {
    Bytes out;
    EncodeOid(text, out);
    return out;
}

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF value }
bool EncodeAttribute(const CRYPT_ATTRIBUTE& a, Bytes& out) {
    Bytes oid;
    if (!a.pszObjId || !EncodeOid(a.pszObjId, oid)) return false;
    std::vector<Bytes> values;
    for (DWORD i = 0; i < a.cValue; ++i) {
        const CRYPT_ATTR_BLOB& v = a.rgValue[i];
        // An empty value is refused, since it could not hold even a tag and a length.
        if (!v.pbData || !v.cbData) return false;
        // Each value must be one whole DER element.
        der::Reader r(v.pbData, v.cbData);
        der::Reader::Element e;
        if (!r.Next(e) || !r.empty()) return false;
        values.emplace_back(v.pbData, v.pbData + v.cbData);
    }
    SortSetOf(values);
    Bytes set;
    for (auto& v : values) Append(set, v);
    Bytes seq = oid;
    Append(seq, Element(der::kSet, set));
    out = Element(der::kSequence, seq);
    return true;
}

// The parameters go in as they stand, already encoded. When they are empty, nullWhenEmpty chooses
// between an explicit NULL (05 00) and leaving the field out, which are different encodings.
Bytes AlgorithmElement(const char* oid, const Bytes& params, bool nullWhenEmpty) {
    Bytes seq = OidElement(oid);
    if (!params.empty()) Append(seq, params);
    else if (nullWhenEmpty) Append(seq, Bytes{0x05, 0x00});
    return Element(der::kSequence, seq);
}

}  // namespace

// Matches the dotted text exactly. The result points into the static table, so a SignerSpec can
// keep it without owning it.
const DigestAlg* FindDigest(const char* oid) {
    if (!oid) return nullptr;
    for (const auto& d : kDigests)
        if (!strcmp(d.oid, oid)) return &d;
    return nullptr;
}

bool EncodeOid(const char* text, Bytes& out) {
    out.clear();
    Bytes body;
    if (!text || der::OidFromText(text, body) != der::Error::None) return false;
    out = Element(der::kOid, body);
    return true;
}

// On failure the output is left empty and OpenSSL's error queue is cleared, so stale errors do not
// surface in a later call. With no parts the result is the digest of empty input.
bool HashParts(const DigestAlg& alg, DWORD count, const BYTE* const* parts, const DWORD* sizes, Bytes& out) {
    platform::ossl::MdPtr md(EVP_MD_fetch(nullptr, alg.evpName, nullptr));
    platform::ossl::MdCtxPtr held(EVP_MD_CTX_new());
    EVP_MD_CTX* ctx = held.get();
    bool ok = md && ctx && EVP_DigestInit_ex(ctx, md.get(), nullptr) == 1;
    // A part of size zero is skipped, so its pointer is not used and may be null.
    for (DWORD i = 0; ok && i < count; ++i)
        if (sizes[i]) ok = EVP_DigestUpdate(ctx, parts[i], sizes[i]) == 1;
    unsigned int n = 0;
    out.assign(EVP_MAX_MD_SIZE, 0);
    if (ok) ok = EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
    out.resize(ok ? n : 0);
    if (!ok) ERR_clear_error();
    return ok;
}

void SortSetOf(std::vector<Bytes>& v) {
    // X.690 11.6: compared as octet strings, the shorter padded with zeros.
    std::stable_sort(v.begin(), v.end(), [](const Bytes& a, const Bytes& b) {
        size_t n = std::max(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
            if (x != y) return x < y;
        }
        return false;
    });
}

// Lets a caller compute lengths before writing anything. Content of 127 bytes needs a 2-byte
// header, 128 bytes needs 3 (tag, 81, 80).
size_t HeaderSize(size_t contentLen) {
    uint8_t hdr[9];
    return 1 + der::Writer::EncodeLength(contentLen, hdr);
}

size_t WriteHeader(uint8_t* p, uint8_t tag, size_t contentLen) {
    p[0] = tag;
    return 1 + der::Writer::EncodeLength(contentLen, p + 1);
}

uint32_t SetSignatureAlgorithm(SignerSpec& spec, const CRYPT_ALGORITHM_IDENTIFIER& alg) {
    // Cleared first, so that each early return leaves the default algorithm in force.
    spec.sigOid.clear();
    spec.sigParams.clear();
    if (!alg.pszObjId || !*alg.pszObjId) return 0;
    if (!spec.digest) return (uint32_t)NTE_BAD_ALGID;
    const char* oid = alg.pszObjId;
    bool fits = false;
    // An RSA key accepts the plain RSA identifier with any digest, or the combined one for this
    // digest only: with SHA256 chosen, the SHA1 combination is refused.
    if (spec.keyType == EVP_PKEY_RSA)
        fits = !strcmp(oid, szOID_RSA_RSA) || (spec.digest->rsaOid && !strcmp(oid, spec.digest->rsaOid));
    else if (spec.keyType == EVP_PKEY_EC)
        fits = spec.digest->ecdsaOid && !strcmp(oid, spec.digest->ecdsaOid);
    if (!fits) return (uint32_t)NTE_BAD_ALGID;
    if (alg.Parameters.cbData) {
        if (!alg.Parameters.pbData || spec.keyType != EVP_PKEY_RSA) return (uint32_t)NTE_BAD_ALGID;
        der::Reader r(alg.Parameters.pbData, alg.Parameters.cbData);
        der::Reader::Element e;
        if (!r.Next(e) || !r.empty()) return (uint32_t)CRYPT_E_ASN1_BADTAG;
        spec.sigParams.assign(alg.Parameters.pbData, alg.Parameters.pbData + alg.Parameters.cbData);
    }
    // Set last, once the parameters have passed, because a non-empty sigOid is what
    // AppendSignatureAlgorithm takes as already checked.
    spec.sigOid = oid;
    return 0;
}

Bytes DigestAlgorithmElement(const SignerSpec& spec) {
    return AlgorithmElement(spec.digest->oid, spec.digestParams, true);
}

namespace {

// The signed attributes' contents: the caller's, with contentType and
// messageDigest made here (a caller's own copies of those two are replaced),
// in DER order.
uint32_t SignedAttributes(const SignerSpec& spec, const uint8_t* digest, Bytes& signedSet) {
    const DigestAlg& alg = *spec.digest;
    std::vector<Bytes> attrs;
    {
        Bytes ct = OidElement(szOID_RSA_contentType);
        Bytes type;
        if (!EncodeOid(spec.contentType.c_str(), type)) return (uint32_t)CRYPT_E_OID_FORMAT;
        Append(ct, Element(der::kSet, type));
        attrs.push_back(Element(der::kSequence, ct));
        Bytes md = OidElement(szOID_RSA_messageDigest);
        der::Writer w;
        // Reads alg.size bytes, so the digest passed in must be at least that long, placeholder
        // included.
        w.Add(der::kOctetString, digest, alg.size);
        Append(md, Element(der::kSet, w.Take()));
        attrs.push_back(Element(der::kSequence, md));
    }
    for (DWORD i = 0; i < spec.cAuthAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = spec.authAttrs[i];
        if (a.pszObjId && (!strcmp(a.pszObjId, szOID_RSA_contentType) || !strcmp(a.pszObjId, szOID_RSA_messageDigest)))
            continue;
        Bytes enc;
        if (!EncodeAttribute(a, enc)) return (uint32_t)CRYPT_E_ASN1_ERROR;
        attrs.push_back(std::move(enc));
    }
    // For a data contentType and a SHA256 digest, the two attributes made here start 30 18 and 30
    // 2F, so contentType sorts first.
    SortSetOf(attrs);
    for (auto& a : attrs) Append(signedSet, a);
    return 0;
}

// The signature: over the DER SET OF the signed attributes, or over the
// content digest when there are none; zeros of the signature's length when
// nothing signs (the size query).
uint32_t MakeSignature(const SignerSpec& spec, const uint8_t* digest, bool haveSigned, const Bytes& signedSet,
                       const SignFn* sign, Bytes& signature) {
    // The zeros take the maximum length for ECDSA, so the real message may come out shorter than
    // the size query answered.
    if (!sign) {
        signature.assign(spec.signatureSize, 0);
        return 0;
    }
    const DigestAlg& alg = *spec.digest;
    const uint8_t* toSign = digest;
    size_t toSignLen = alg.size;
    Bytes attrDigest;
    if (haveSigned) {
        // The signature covers the attributes under the SET tag 31, although the message carries
        // the same contents under A0. Hashing the A0 form would make verification fail.
        Bytes set = Element(der::kSet, signedSet);
        const BYTE* parts[1] = {set.data()};
        DWORD sizes[1] = {(DWORD)set.size()};
        if (!HashParts(alg, 1, parts, sizes, attrDigest)) return (uint32_t)NTE_BAD_HASH;
        toSign = attrDigest.data();
        toSignLen = attrDigest.size();
    }
    return (*sign)(alg, toSign, toSignLen, signature);
}

// version and sid: issuer and serial (version 1), or the key identifier
// (version 3).
void AppendVersionAndSid(const SignerSpec& spec, Bytes& si) {
    der::Writer v;
    v.Uint(spec.keyId.empty() ? 1 : 3);
    Append(si, v.Take());
    if (spec.keyId.empty()) {
        Bytes sid = spec.issuer;
        Append(sid, spec.serial);
        Append(si, Element(der::kSequence, sid));
    } else {
        // The implicit tag replaces the OCTET STRING tag, so keyId holds the bare identifier
        // bytes.
        Append(si, Element(0x80, spec.keyId));  // [0] IMPLICIT SubjectKeyIdentifier
    }
}

uint32_t AppendSignatureAlgorithm(const SignerSpec& spec, Bytes& si) {
    if (!spec.sigOid.empty()) {
        // Checked against the key and digest by SetSignatureAlgorithm.
        bool rsa = spec.keyType == EVP_PKEY_RSA;
        // Only RSA gets a NULL for missing parameters; ECDSA identifiers carry none.
        Append(si, AlgorithmElement(spec.sigOid.c_str(), spec.sigParams, rsa));
    } else if (spec.keyType == EVP_PKEY_EC) {
        if (!spec.digest->ecdsaOid) return (uint32_t)NTE_BAD_ALGID;
        Append(si, AlgorithmElement(spec.digest->ecdsaOid, {}, false));
    } else {
        // Names plain RSA whatever the digest, which the signer's digestAlgorithm field already
        // states.
        Append(si, AlgorithmElement(szOID_RSA_RSA, {}, true));
    }
    return 0;
}

uint32_t AppendUnsignedAttributes(const SignerSpec& spec, Bytes& si) {
    // The field is optional and left out entirely when there are no attributes, not written as an
    // empty set.
    if (spec.cUnauthAttr == 0) return 0;
    std::vector<Bytes> attrs;
    for (DWORD i = 0; i < spec.cUnauthAttr; ++i) {
        Bytes enc;
        if (!EncodeAttribute(spec.unauthAttrs[i], enc)) return (uint32_t)CRYPT_E_ASN1_ERROR;
        attrs.push_back(std::move(enc));
    }
    SortSetOf(attrs);
    Bytes set;
    for (auto& a : attrs) Append(set, a);
    Append(si, Element(0xA1, set));
    return 0;
}

}  // namespace

uint32_t EncodeSignerInfo(const SignerSpec& spec, const uint8_t* contentDigest, const SignFn* sign, Bytes& out) {
    out.clear();
    if (!spec.digest) return (uint32_t)NTE_BAD_ALGID;
    // Must outlive the calls below, because digest may point into it. Its contents can affect the
    // order of the attributes but not their total size.
    Bytes placeholder(spec.digest->size, 0);
    const uint8_t* digest = contentDigest ? contentDigest : placeholder.data();

    Bytes signedSet;
    const bool haveSigned = spec.cAuthAttr > 0;
    if (haveSigned)
        if (uint32_t err = SignedAttributes(spec, digest, signedSet)) return err;
    Bytes signature;
    if (uint32_t err = MakeSignature(spec, digest, haveSigned, signedSet, sign, signature)) return err;

    Bytes si;
    AppendVersionAndSid(spec, si);
    Append(si, DigestAlgorithmElement(spec));
    // These are the same sorted bytes that were hashed; encoding them anew or reordering them here
    // would break the signature.
    if (haveSigned) Append(si, Element(0xA0, signedSet));
    if (uint32_t err = AppendSignatureAlgorithm(spec, si)) return err;
    Append(si, Element(der::kOctetString, signature));
    // Comes after the signature and is not covered by it.
    if (uint32_t err = AppendUnsignedAttributes(spec, si)) return err;
    out = Element(der::kSequence, si);
    return 0;
}

}  // namespace platform::sign
