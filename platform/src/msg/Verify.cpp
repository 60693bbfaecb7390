// Signature verification of one signer: its algorithms and its signed
// attributes judged (SignerAlgorithms.cpp, SignedAttributeRules.cpp), the
// digest over the signed attributes (or over the content when there are
// none), the public-key operation, which OpenSSL does, and the signers
// already found valid, which are not checked again.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/OpenSsl.h"
#include "msg/SignedAttributeRules.h"
#include "msg/SignedData.h"
#include "msg/SignerAlgorithms.h"
#include "platform/dertags.h"
#include "platform/dervalues.h"
#include "platform/derwriter.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/openssl.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"
#include "sign/SignerEncoder.h"

#ifndef NTE_BAD_KEY
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#endif
#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#endif

namespace platform::msg {

namespace {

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

// The signed attributes in DER order (the attributes and each one's values
// sorted as a DER SET OF, X.690 11.6); empty when an identifier cannot be encoded.
Bytes SortedAttributes(const std::vector<Attribute>& attrs) {
    std::vector<Bytes> encoded;
    for (const auto& a : attrs) {
        Bytes oid;
        if (der::OidFromText(a.oid.c_str(), oid) != der::Error::None) return {};
        std::vector<Bytes> values = a.values;
        platform::sign::SortSetOf(values);
        der::Writer w;
        w.Begin(der::kSequence);
        w.Add(der::kOid, oid);
        w.Begin(der::kSet);
        for (const auto& v : values) w.Raw(v);
        w.End();
        w.End();
        encoded.push_back(w.Take());
    }
    platform::sign::SortSetOf(encoded);
    der::Writer w;
    w.Begin(der::kSet);
    for (const auto& e : encoded) w.Raw(e);
    w.End();
    return w.Take();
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
