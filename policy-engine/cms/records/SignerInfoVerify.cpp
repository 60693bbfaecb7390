// The engine's own check of a SignerInfo: the content's digest with the
// signer's digest algorithm through the platform's hash objects, the signed
// attributes against it and the message's type, and the signature with the
// certificate's key.
#include "cms/records/SignerInfo.h"

#include <vector>

#include "cms/attributes/ContentAttributes.h"
#include "cms/records/CmsDer.h"
#include "cms/records/SignatureCheck.h"
#include "platform/hashprov.h"

using namespace CmsDer;
using namespace SignerInfoCodes;

namespace {

// Checks one signer's record against the content, the certificate and the expected content type.
// VerifySignature finds the digest algorithm in a fixed table, hashes the stream through
// DigestContent and compares the result with the signed attributes. It then passes those
// attributes, or the content digest when there are none, to CmsSignatureCheck::Verify. The first
// failing step ends the check with its cause in the status. The stream is read from its current
// position to its end, so the caller must place it at the start of the content beforehand.
struct DigestOid {
    const char* oid;
    ALG_ID alg;
    const char* evpName;
};
// Each row names one algorithm for two libraries: `alg` for the platform hash object in
// DigestContent, `evpName` for CmsSignatureCheck::Verify. MD5 is listed, so DigestContent can
// compute it, but VerifySignature refuses it later.
const DigestOid kDigestOids[] = {
    {"1.3.14.3.2.26", CALG_SHA1, "SHA1"},
    {"2.16.840.1.101.3.4.2.1", CALG_SHA_256, "SHA256"},
    {"2.16.840.1.101.3.4.2.2", CALG_SHA_384, "SHA384"},
    {"2.16.840.1.101.3.4.2.3", CALG_SHA_512, "SHA512"},
    {"1.2.840.113549.2.5", CALG_MD5, "MD5"},
};

// The result points into the static table and needs no release; null means that the identifier is
// not listed, which both callers report as kCreateHash.
const DigestOid* FindDigest(const Utils::SmallString& oid) {
    for (const auto& d : kDigestOids)
        if (oid == d.oid) return &d;
    return nullptr;
}

// A platform hash object, destroyed on every exit.
struct Hash {
    HCRYPTHASH h = 0;
    ~Hash() {
        if (h) CryptDestroyHash(h);
    }
};
struct Provider {
    HCRYPTPROV h = 0;
    ~Provider() {
        if (h) CryptReleaseContext(h, 0);
    }
};

using Utils::ApiFailure;

// Asks twice: the first call gives only the size, such as 32 for SHA-256, and the second fills the
// array once it has that size.
bool HashValue(HCRYPTHASH h, Utils::ByteArray& out) {
    DWORD size = 0;
    if (!CryptGetHashParam(h, HP_HASHVAL, nullptr, &size, 0)) return false;
    out.Resize(size);
    return CryptGetHashParam(h, HP_HASHVAL, out.Data(), &size, 0) != 0;
}

}  // namespace

void SignerInfo::DigestContent(StatusHolder* status, Utils::InputStream& content, Utils::ByteArray& digest) const {
    static const char* kWhere = "SignerInfo::DigestContent";
    const DigestOid* d = FindDigest(digestAlgorithm.GetAlgorithm());
    if (!d) {
        StatusInfo::Create(status, kCreateHash, __LINE__, kWhere, digestAlgorithm.GetAlgorithm());
        return;
    }
    // Declared before `hash` and therefore destroyed after it: a hash handle must be destroyed
    // before its provider context is released.
    Provider prov;
    // Hashing needs no stored key, so no container is named. Only when both flag combinations fail
    // is this an error. PROV_RSA_AES is the provider type that offers the SHA-2 algorithms.
    if (!CryptAcquireContextA(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET) &&
        !CryptAcquireContextA(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return ApiFailure(status, kCreateHash, __LINE__, kWhere, "CryptAcquireContext");
    Hash hash;
    if (!CryptCreateHash(prov.h, d->alg, 0, 0, &hash.h))
        return ApiFailure(status, kCreateHash, __LINE__, kWhere, "CryptCreateHash(content)");
    // One block of 0x3000 (12288) bytes is reused for the whole stream, so memory use does not
    // grow with the document.
    std::vector<BYTE> block((size_t)kBlockSize);
    for (;;) {
        // A read may fill only part of the block, so exactly n bytes are hashed. With full reads,
        // 30000 bytes arrive as 12288, 12288 and 5424, then 0 ends the loop. A stream that is
        // empty from the start gives the digest of no data, not an error.
        int64_t n = content.Read(block.data(), kBlockSize);
        if (n < 0) {
            StatusInfo::Create(status, kHashData, __LINE__, kWhere, "Leitura do conteúdo");
            return;
        }
        if (n == 0) break;
        if (!CryptHashData(hash.h, block.data(), (DWORD)n, 0))
            return ApiFailure(status, kHashData, __LINE__, kWhere, "CryptHashData(content)");
    }
    if (!HashValue(hash.h, digest))
        return ApiFailure(status, kHashParam, __LINE__, kWhere, "CryptGetHashParam(content, HP_HASHVAL)");
    Ok(status, __LINE__, kWhere);
}

// The signed attributes as received, against the content's digest and the
// message's eContentType: no identifier twice, the one messageDigest equal
// to the digest, the one contentType equal to the type. False with the
// cause in `status`.
static bool CheckSignedAttributes(StatusHolder* status, const Utils::GenericVector<Attribute>& attributes,
                                  const Utils::ByteArray& contentDigest, const Utils::SmallString& eContentType,
                                  const char* where) {
    StatusHolder inner;
    const Attribute* digestAttr = nullptr;
    const Attribute* typeAttr = nullptr;
    // No identifier may appear twice among the signed attributes.
    for (uint32_t i = 0; i < attributes.Size(); ++i)
        for (uint32_t j = i + 1; j < attributes.Size(); ++j)
            if (attributes[i]->GetType() == attributes[j]->GetType()) {
                StatusInfo::Create(status, kRepeatedAttribute, __LINE__, where, attributes[i]->GetType());
                return false;
            }
    // `slot` points at the local variable that the attribute belongs in. Attributes with other
    // identifiers are passed over here without being refused.
    for (const Attribute* a : attributes) {
        const Attribute** slot = a->GetType() == CmsOids::kMessageDigest ? &digestAttr
                                 : a->GetType() == CmsOids::kContentType ? &typeAttr
                                                                          : nullptr;
        if (!slot) continue;
        if (*slot) {
            StatusInfo::Create(status, kRepeatedAttribute, __LINE__, where, a->GetType());
            return false;
        }
        *slot = a;
    }
    // Without messageDigest the signed attributes would say nothing about the content, so its
    // absence counts as a mismatch.
    if (!digestAttr) {
        StatusInfo::Create(status, kDigestMismatch, __LINE__, where, "messageDigest");
        return false;
    }
    MessageDigestAttribute md;
    digestAttr->GetValue(&inner, &md);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return false;
    // This comparison ties the content to the signature, which covers the attributes and not the
    // content itself.
    if (md.digest != contentDigest) {
        StatusInfo::Create(status, kDigestMismatch, __LINE__, where, "messageDigest");
        return false;
    }
    ContentTypeAttribute ct;
    // A missing and a different type share one code; the detail text tells them apart, naming
    // "contentType" here and the received type below.
    if (!typeAttr) {
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, where, "contentType");
        return false;
    }
    typeAttr->GetValue(&inner, &ct);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return false;
    if (ct.text != eContentType) {
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, where, ct.text);
        return false;
    }
    return true;
}

void SignerInfo::VerifySignature(StatusHolder* status, Utils::InputStream& content, PCCERT_CONTEXT certificate,
                                 const Utils::SmallString& eContentType) {
    static const char* kWhere = "SignerInfo::VerifySignature";
    // Looked up here as well as in DigestContent because evpName is needed below; an unlisted
    // algorithm is also refused before the stream is read.
    const DigestOid* d = FindDigest(digestAlgorithm.GetAlgorithm());
    if (!d) {
        StatusInfo::Create(status, kCreateHash, __LINE__, kWhere, digestAlgorithm.GetAlgorithm());
        return;
    }
    StatusHolder inner;
    Utils::ByteArray contentDigest;
    DigestContent(&inner, content, contentDigest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;

    // What is signed: the digest of the signed attributes as received (the
    // [0] element read as a SET), or the content digest without them.
    Bytes toVerify;
    if (!signedAttributes_.IsEmpty()) {
        if (!CheckSignedAttributes(status, signedAttributes_, contentDigest, eContentType, kWhere)) return;
        Append(toVerify, signedElement_);
        // Both tags take one byte, so only that byte changes and the length and contents stay as
        // received: A0 4B ... becomes 31 4B ... . The byte exists because decoding fills
        // signedElement_ together with signedAttributes_.
        toVerify[0] = der::kSet;
    }

    if (!certificate || !certificate->pbCertEncoded) {
        StatusInfo::Create(status, kNoPublicKey, __LINE__, kWhere);
        return;
    }
    // A signature over an MD5 digest proves nothing: its collisions are made at will.
    const Utils::SmallString sigOid = signatureAlgorithm.GetAlgorithm();
    // The digest and signature algorithms are separate fields of the record, so each is tested for
    // MD5.
    if (digestAlgorithm.GetAlgorithm() == CmsSignatureCheck::kMd5Oid || sigOid == CmsSignatureCheck::kMd5WithRsaOid) {
        StatusInfo::Create(status, kSignatureInvalid, __LINE__, kWhere, "MD5");
        return;
    }
    // Tells a certificate without a usable key from a signature that does not match, since the
    // return value alone is false for both.
    bool keyFound = false;
    const Utils::ByteArray& sig = signature.value;
    const Utils::ByteArray& params = signatureAlgorithm.GetParameters();
    // The flag after the length says whether the bytes are already a digest: true for the content
    // digest, false for the attribute SET, which still has to be hashed.
    bool verified = toVerify.empty()
                        ? CmsSignatureCheck::Verify(certificate->pbCertEncoded, certificate->cbCertEncoded, d->evpName,
                                                    contentDigest.Data(), contentDigest.Length(), true, sig.Data(),
                                                    sig.Length(), &keyFound, sigOid.CStr(), params.Data(),
                                                    params.Length())
                        : CmsSignatureCheck::Verify(certificate->pbCertEncoded, certificate->cbCertEncoded, d->evpName,
                                                    toVerify.data(), toVerify.size(), false, sig.Data(), sig.Length(),
                                                    &keyFound, sigOid.CStr(), params.Data(), params.Length());
    // Tested before `verified`, otherwise a key that could not be read would be reported as an
    // invalid signature.
    if (!keyFound) {
        StatusInfo::Create(status, kNoPublicKey, __LINE__, kWhere, "CryptImportPublicKeyInfo");
        return;
    }
    if (!verified) {
        StatusInfo::Create(status, kSignatureInvalid, __LINE__, kWhere, "CryptVerifySignature");
        return;
    }
    Ok(status, __LINE__, kWhere);
}
