// The algorithms of a signer as OpenSSL is to apply them: the digests by
// their identifiers (fetched once per process), the kind of key a signature
// algorithm needs, RSASSA-PSS read from its parameters, and MD5 refused
// (see SignerAlgorithms.h).
#include "msg/SignerAlgorithms.h"

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/dervalues.h"
#include "platform/hashprov.h"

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

const char* const kMd5Digest = "1.2.840.113549.2.5";
const char* const kMd5WithRsa = "1.2.840.113549.1.1.4";
const char* const kRsaPss = "1.2.840.113549.1.1.10";
const char* const kMgf1 = "1.2.840.113549.1.1.8";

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

}  // namespace

const EVP_MD* PlainDigest(const std::string& oid) {
    if (oid == "1.3.14.3.2.26" || oid.rfind("2.16.840.1.101.3.4.2.", 0) == 0) return DigestByOid(oid);
    return nullptr;
}

namespace {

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

}  // namespace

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
        if (EVP_MD_get_type(pss.md) != EVP_MD_get_type(out.md)) return NTE_BAD_HASH;
        out.mgf1 = pss.mgf1;
        out.saltLength = pss.saltLength;
    }
    return S_OK;
}

}  // namespace platform::msg
