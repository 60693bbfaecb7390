// Signature verification of one signer: the digest over the DER of the
// signed attributes (or over the content when there are none), the
// messageDigest and contentType attributes, and the public-key operation,
// which OpenSSL does.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>

#include "msg/SignedData.h"
#include "platform/der.h"
#include "core/OpenSsl.h"
#include "platform/dervalues.h"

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

enum class KeyKind { Unknown, Rsa, Dsa, Ec };

KeyKind SignatureKind(const std::string& oid) {
    static const char* const rsa[] = {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",
                                      "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
                                      "1.2.840.113549.1.1.14"};
    for (auto* o : rsa)
        if (oid == o) return KeyKind::Rsa;
    if (oid == "1.2.840.10040.4.1" || oid == "1.2.840.10040.4.3" || oid == "2.16.840.1.101.3.4.3.1" ||
        oid == "2.16.840.1.101.3.4.3.2")
        return KeyKind::Dsa;
    if (oid == "1.2.840.10045.2.1" || oid == "1.2.840.10045.4.1" || oid.rfind("1.2.840.10045.4.3.", 0) == 0)
        return KeyKind::Ec;
    return KeyKind::Unknown;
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
    return VerifySigner(m, index, key.get());
}

// Whether the signer at `index` was already found valid with this key.
static bool KnownValid(const Message& m, size_t index, EVP_PKEY* key) {
    if (!key || index >= m.validSigners.size()) return false;
    const Message::ValidSigner& v = m.validSigners[index];
    return v.key && v.signature == m.signers[index].signature && EVP_PKEY_eq(v.key.get(), key) == 1;
}

static void RememberValid(const Message& m, size_t index, EVP_PKEY* key) {
    try {
        if (m.validSigners.size() < m.signers.size()) m.validSigners.resize(m.signers.size());
        if (EVP_PKEY_up_ref(key) != 1) return;
        m.validSigners[index] = {std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), m.signers[index].signature};
    } catch (const std::bad_alloc&) {
        // Only a shortcut is lost: the next check is made in full.
    }
}

bool VerifySigner(const Message& m, size_t index, EVP_PKEY* key) {
    if (index >= m.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
    if (KnownValid(m, index, key)) return true;
    const Signer& s = m.signers[index];
    const EVP_MD* md = DigestByOid(s.digestOid);
    if (!md) return Fail(CRYPT_E_UNKNOWN_ALGO);
    KeyKind kind = SignatureKind(s.sigOid);
    if (kind == KeyKind::Unknown) return Fail(CRYPT_E_UNKNOWN_ALGO);

    Bytes contentDigest;
    if (!ContentDigest(m, md, contentDigest)) return Fail(NTE_FAIL);

    Bytes toSignDigest;
    if (s.hasSignedAttrs) {
        // messageDigest must be present once, with the content's digest;
        // contentType, when present, must name the encapsulated type.
        const Attribute* md1 = nullptr;
        for (const auto& a : s.signedAttrs) {
            if (a.oid == "1.2.840.113549.1.9.4") {
                if (md1 || a.values.size() != 1) return Fail(CRYPT_E_HASH_VALUE);
                md1 = &a;
            } else if (a.oid == "1.2.840.113549.1.9.3") {
                if (a.values.size() != 1) return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
                der::Reader r(a.values[0].data(), a.values[0].size());
                der::Reader::Element e;
                if (!r.ReadElement(der::kOid, e) || e.bytes() != m.contentOidElement)
                    return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
            }
        }
        if (!md1) return Fail(CRYPT_E_AUTH_ATTR_MISSING);
        der::Reader r(md1->values[0].data(), md1->values[0].size());
        Bytes value;
        if (!r.ReadString(der::kOctetString, value) || !r.empty() || value != contentDigest)
            return Fail(CRYPT_E_HASH_VALUE);
        if (!Digest(md, s.signedAttrsDer.data(), s.signedAttrsDer.size(), toSignDigest)) return Fail(NTE_FAIL);
    } else {
        toSignDigest = contentDigest;
    }

    if (!key) return Fail(NTE_BAD_PUBLIC_KEY);
    int id = EVP_PKEY_get_base_id(key);
    bool match = (kind == KeyKind::Rsa && id == EVP_PKEY_RSA) || (kind == KeyKind::Dsa && id == EVP_PKEY_DSA) ||
                 (kind == KeyKind::Ec && id == EVP_PKEY_EC);
    if (!match) return Fail(NTE_BAD_KEY);
    platform::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return Fail(NTE_BAD_KEY);
    if (kind == KeyKind::Rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return Fail(NTE_BAD_KEY);
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) return Fail(NTE_BAD_KEY);
    int ok = EVP_PKEY_verify(ctx.get(), s.signature.data(), s.signature.size(), toSignDigest.data(),
                             toSignDigest.size());
    if (ok != 1) return Fail(NTE_BAD_SIGNATURE);
    RememberValid(m, index, key);
    return true;
}

}  // namespace platform::msg
