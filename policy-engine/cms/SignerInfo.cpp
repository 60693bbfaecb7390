/*
 * Handles one signer's record of a CMS signed message: parses it, writes it, checks its signature
 * against the content and a certificate, or produces it for a CmsSigner. DecodeBuffer fills the
 * fields and also keeps the received bytes, which EncodeBuffer then returns and VerifySignature
 * uses for the signed attributes. Generate fills the fields, hashes and signs, then encodes and
 * decodes its own result, so a produced record ends in the same state as a received one. Both
 * begin with Clear and leave the record empty on failure.
 */
#include "cms/SignerInfo.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cms/CmsAttributeCollection.h"
#include "cms/CmsDer.h"
#include "cms/CmsSigner.h"
#include "utils/Algorithms.h"
#include "cms/SignatureCheck.h"
#include "platform/hashprov.h"

using namespace CmsDer;
using namespace SignerInfoCodes;

namespace {

// Ties a digest OID to the two names used for it: `alg` for the platform hash that DigestContent
// creates and `evpName` for CmsSignatureCheck::Verify. Both must mean the same algorithm, or the
// content digest and the signature check would disagree.
struct DigestOid {
    const char* oid;
    ALG_ID alg;
    const char* evpName;
};
// MD5 is listed, so DigestContent can hash with it, but VerifySignature refuses it before the
// signature itself is checked.
const DigestOid kDigestOids[] = {
    {"1.3.14.3.2.26", CALG_SHA1, "SHA1"},
    {"2.16.840.1.101.3.4.2.1", CALG_SHA_256, "SHA256"},
    {"2.16.840.1.101.3.4.2.2", CALG_SHA_384, "SHA384"},
    {"2.16.840.1.101.3.4.2.3", CALG_SHA_512, "SHA512"},
    {"1.2.840.113549.2.5", CALG_MD5, "MD5"},
};

// The result points into the static table, so callers keep it without owning it. An OID outside
// the table gives nullptr, which both callers report as kCreateHash.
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
// Must be declared before a Hash created from it: locals are destroyed in reverse order, and the
// hash has to go before its context is released.
struct Provider {
    HCRYPTPROV h = 0;
    ~Provider() {
        if (h) CryptReleaseContext(h, 0);
    }
};

using Utils::ApiFailure;

// Asks twice: the null buffer makes the first call return only the size, and the second fills
// `out`. For SHA-256 the first call sets `size` to 32.
bool HashValue(HCRYPTHASH h, Utils::ByteArray& out) {
    DWORD size = 0;
    if (!CryptGetHashParam(h, HP_HASHVAL, nullptr, &size, 0)) return false;
    out.Resize(size);
    return CryptGetHashParam(h, HP_HASHVAL, out.Data(), &size, 0) != 0;
}

}  // namespace

SignerInfo::~SignerInfo() = default;

void SignerInfo::Clear() {
    version = 1;
    signerIdentifier.Clear();
    digestAlgorithm.Clear();
    signatureAlgorithm.Clear();
    signature.Clear();
    signedAttributes_.DestroyAll();
    unsignedAttributes_.DestroyAll();
    signedElement_.Clear();
    unsignedElement_.Clear();
    // While original_ holds bytes EncodeBuffer ignores the fields, so Generate depends on this
    // being emptied before it encodes.
    original_.Clear();
    // Released after the records are destroyed, because records added by ComputeDigest point at
    // the attribute objects owned here.
    made_.clear();
}

// A decoded record is returned byte for byte from original_, and changes made to the fields since
// then do not show. Only a record without original_ is built from the fields, in the order CMS
// fixes: version, signer, digest algorithm, [0], signature algorithm, signature, [1].
void SignerInfo::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "SignerInfo::EncodeBuffer";
    if (!original_.IsEmpty()) {
        Output(status, original_, buffer, length, kWhere);
        return;
    }
    StatusHolder inner;
    Bytes contents;
    {
        der::Writer v;
        v.Uint(version);
        Append(contents, v.Take());
    }
    Utils::Encodable* fields[] = {&signerIdentifier, &digestAlgorithm};
    for (auto* f : fields) {
        Utils::ByteArray b;
        f->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(contents, b);
    }
    // Writes the records in the order they are held and does not sort them. SortRecords must have
    // run before, since the signature covers the signed attributes in exactly this order. On
    // failure the cause stays in `inner` for the caller to wrap.
    auto appendSet = [&](uint8_t tag, const Utils::GenericVector<Attribute>& attrs) -> bool {
        Bytes set;
        for (Attribute* a : attrs) {
            Utils::ByteArray b;
            a->Encode(&inner, b);
            if (!StatusInfo::IsOk(inner)) return false;
            Append(set, b);
        }
        Append(contents, Element(tag, set));
        return true;
    };
    // An empty list leaves the [0] element out altogether, as CMS does not allow an empty
    // attribute set. The && runs appendSet only for a list with records, so the branch is entered
    // only when an attribute failed to encode.
    if (!signedAttributes_.IsEmpty() && !appendSet(0xA0, signedAttributes_)) {
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    Utils::Encodable* tail[] = {&signatureAlgorithm, &signature};
    for (auto* f : tail) {
        Utils::ByteArray b;
        f->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(contents, b);
    }
    if (!unsignedAttributes_.IsEmpty() && !appendSet(0xA1, unsignedAttributes_)) {
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    Output(status, Element(der::kSequence, contents), buffer, length, kWhere);
}

// The attributes of a [0] or [1] element, added to `out`; false with the
// cause in `inner`.
static bool ReadAttributes(const der::Reader::Element& set, uint8_t tag, Utils::GenericVector<Attribute>& out,
                           StatusHolder& inner) {
    der::Reader items;
    size_t count = 0;
    if (!Open(set, tag, items, count)) {
        StatusInfo::Create(&inner, Utils::kDecodeObjectFailed, __LINE__, "SignerInfo::DecodeBuffer");
        return false;
    }
    return DecodeEach<Attribute>(items, out, inner);
}

// Reads the elements strictly in order and stops at the first that does not fit. Elements of the
// wrong form go through `refuse` with a short text; failures of a nested decoder go through
// `fail`, which wraps their cause.
void SignerInfo::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "SignerInfo::DecodeBuffer";
    Clear();
    DepthGuard depth;
    der::Reader r;
    size_t count = 0;
    if (!OpenRecord(status, depth, data, length, kWhere, r, count)) return;
    // Five elements are mandatory: version, signer, digest algorithm, signature algorithm and
    // signature. The object is still empty from Clear, so no second one is needed here.
    if (count < 5) return Fail(status, __LINE__, kWhere, "Elementos");
    auto refuse = [&](int line, const char* what) {
        Clear();
        Fail(status, line, kWhere, what);
    };
    StatusHolder inner;
    auto fail = [&](int line) {
        StatusInfo::Wrap(status, &inner, line, kWhere);
        Clear();
    };
    // Open checked every element, so each read of the first five succeeds.
    der::Reader::Element versionElement, sid, digestAlg, attributes, signatureAlg, signatureValue;
    r.Next(versionElement);
    r.Next(sid);
    r.Next(digestAlg);
    // version: 1 or 3.
    if (!SmallInteger(versionElement, version) || (version != 1 && version != 3)) return refuse(__LINE__, "Versão");
    signerIdentifier.Decode(&inner, sid.whole, (DWORD)sid.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    digestAlgorithm.Decode(&inner, digestAlg.whole, (DWORD)digestAlg.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    // [0] is optional, so the tag is looked at before the element is taken; without it the next
    // element is already the signature algorithm.
    if (r.NextIs(0xA0)) {
        r.Next(attributes);
        if (!ReadAttributes(attributes, 0xA0, signedAttributes_, inner)) return fail(__LINE__);
        // The received bytes are kept beside the parsed attributes because the signature was made
        // over them, and a fresh encoding might differ. VerifySignature relies on this copy being
        // set whenever signedAttributes_ has records.
        signedElement_ = Copy(attributes);
    }
    // The count of five does not settle this. Version, signer, digest algorithm, [0] and signature
    // algorithm also make five, and then the read of the signature value fails here.
    if (!r.Next(signatureAlg) || !r.Next(signatureValue)) return refuse(__LINE__, "Elementos");
    signatureAlgorithm.Decode(&inner, signatureAlg.whole, (DWORD)signatureAlg.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    if (signatureValue.tag != der::kOctetString) return refuse(__LINE__, "Assinatura");
    signature.Decode(&inner, signatureValue.whole, (DWORD)signatureValue.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    if (r.Next(attributes)) {
        // Only unsignedAttrs [1] may follow, and nothing after it.
        if (attributes.tag != 0xA1 || !r.empty()) return refuse(__LINE__, "Elementos");
        if (!ReadAttributes(attributes, 0xA1, unsignedAttributes_, inner)) return fail(__LINE__);
        unsignedElement_ = Copy(attributes);
    }
    // Set last, when everything has been accepted, because from then on EncodeBuffer answers with
    // these bytes.
    original_.Set(length, data);
    Ok(status, __LINE__, kWhere);
}

// Hashes the stream from its current position to its end and does not rewind it, so a caller that
// digests the same content again must reposition it first.
void SignerInfo::DigestContent(StatusHolder* status, Utils::InputStream& content, Utils::ByteArray& digest) const {
    static const char* kWhere = "SignerInfo::DigestContent";
    const DigestOid* d = FindDigest(digestAlgorithm.GetAlgorithm());
    if (!d) {
        StatusInfo::Create(status, kCreateHash, __LINE__, kWhere, digestAlgorithm.GetAlgorithm());
        return;
    }
    Provider prov;
    // PROV_RSA_AES is the provider type that offers the SHA-2 hashes of the table. Only hashing is
    // done with the context, so CRYPT_VERIFYCONTEXT is enough and no stored key is involved.
    if (!CryptAcquireContextA(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET) &&
        !CryptAcquireContextA(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return ApiFailure(status, kCreateHash, __LINE__, kWhere, "CryptAcquireContext");
    Hash hash;
    if (!CryptCreateHash(prov.h, d->alg, 0, 0, &hash.h))
        return ApiFailure(status, kCreateHash, __LINE__, kWhere, "CryptCreateHash(content)");
    std::vector<BYTE> block((size_t)kBlockSize);
    for (;;) {
        // A negative count is a read error and zero is the end. A short positive count is normal,
        // and only those `n` bytes of the block are hashed.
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

// With signed attributes the proof has two links: messageDigest and contentType tie the content to
// the attributes, and the signature covers the attributes. Without them the signature covers the
// content digest directly. The content stream is consumed before the certificate is looked at.
void SignerInfo::VerifySignature(StatusHolder* status, Utils::InputStream& content, PCCERT_CONTEXT certificate,
                                 const Utils::SmallString& eContentType) {
    static const char* kWhere = "SignerInfo::VerifySignature";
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
        const Attribute* digestAttr = nullptr;
        const Attribute* typeAttr = nullptr;
        // No identifier may appear twice among the signed attributes.
        for (uint32_t i = 0; i < signedAttributes_.Size(); ++i)
            for (uint32_t j = i + 1; j < signedAttributes_.Size(); ++j)
                if (signedAttributes_[i]->GetType() == signedAttributes_[j]->GetType()) {
                    StatusInfo::Create(status, kRepeatedAttribute, __LINE__, kWhere, signedAttributes_[i]->GetType());
                    return;
                }
        // Picks out the two attributes that the checks below need; others are passed over, though
        // they remain covered by the signature through signedElement_.
        for (const Attribute* a : signedAttributes_) {
            const Attribute** slot = a->GetType() == CmsOids::kMessageDigest ? &digestAttr
                                     : a->GetType() == CmsOids::kContentType ? &typeAttr
                                                                              : nullptr;
            if (!slot) continue;
            if (*slot) {
                StatusInfo::Create(status, kRepeatedAttribute, __LINE__, kWhere, a->GetType());
                return;
            }
            *slot = a;
        }
        if (!digestAttr) {
            StatusInfo::Create(status, kDigestMismatch, __LINE__, kWhere, "messageDigest");
            return;
        }
        MessageDigestAttribute md;
        digestAttr->GetValue(&inner, &md);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // The signature does not cover the content itself when there are attributes, so this
        // comparison is what detects changed content.
        if (md.digest != contentDigest) {
            StatusInfo::Create(status, kDigestMismatch, __LINE__, kWhere, "messageDigest");
            return;
        }
        ContentTypeAttribute ct;
        if (!typeAttr) {
            StatusInfo::Create(status, kContentTypeMismatch, __LINE__, kWhere, "contentType");
            return;
        }
        typeAttr->GetValue(&inner, &ct);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // Ties the signed type to the type the caller found in the message, so content signed as
        // one type is not accepted as another.
        if (ct.text != eContentType) {
            StatusInfo::Create(status, kContentTypeMismatch, __LINE__, kWhere, ct.text);
            return;
        }
        Append(toVerify, signedElement_);
        // Only the tag byte changes, from 0xA0 to that of SET; length and body stay as received.
        // This mirrors signing, where ComputeDigest hashes a SET but EncodeBuffer writes the same
        // records under 0xA0.
        toVerify[0] = der::kSet;
    }

    if (!certificate || !certificate->pbCertEncoded) {
        StatusInfo::Create(status, kNoPublicKey, __LINE__, kWhere);
        return;
    }
    // A signature over an MD5 digest proves nothing: its collisions are made at will.
    const Utils::SmallString sigOid = signatureAlgorithm.GetAlgorithm();
    if (digestAlgorithm.GetAlgorithm() == CmsSignatureCheck::kMd5Oid || sigOid == CmsSignatureCheck::kMd5WithRsaOid) {
        StatusInfo::Create(status, kSignatureInvalid, __LINE__, kWhere, "MD5");
        return;
    }
    bool keyFound = false;
    const Utils::ByteArray& sig = signature.value;
    const Utils::ByteArray& params = signatureAlgorithm.GetParameters();
    // toVerify is empty exactly when there are no signed attributes. The `true` call then passes a
    // digest that is already computed, while the `false` call passes the SET's bytes, which still
    // have to be hashed.
    bool verified = toVerify.empty()
                        ? CmsSignatureCheck::Verify(certificate->pbCertEncoded, certificate->cbCertEncoded, d->evpName,
                                                    contentDigest.Data(), contentDigest.Length(), true, sig.Data(),
                                                    sig.Length(), &keyFound, sigOid.CStr(), params.Data(),
                                                    params.Length())
                        : CmsSignatureCheck::Verify(certificate->pbCertEncoded, certificate->cbCertEncoded, d->evpName,
                                                    toVerify.data(), toVerify.size(), false, sig.Data(), sig.Length(),
                                                    &keyFound, sigOid.CStr(), params.Data(), params.Length());
    // Tested before `verified`, so that a certificate without a usable key is reported as such and
    // not as a bad signature.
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

// X.690 11.6: the encodings ascending, compared as octet strings with the
// shorter one padded at its end with zeros.
static bool DerLess(const Utils::ByteArray& a, const Utils::ByteArray& b) {
    // Runs to the longer length, with 0 standing in for missing bytes. 31 02 against 31 02 01
    // differs at index 2, where 0 < 1 puts the shorter first; 31 02 against 31 02 00 counts as
    // equal, so neither is less.
    uint32_t n = a.Length() > b.Length() ? a.Length() : b.Length();
    for (uint32_t i = 0; i < n; ++i) {
        BYTE x = i < a.Length() ? a.Data()[i] : 0, y = i < b.Length() ? b.Data()[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

// Takes each record out of the vector, pairs it with its encoding, sorts the pairs and puts the
// records back. Each is encoded once, not at every comparison. Ownership passes through unique_ptr
// meanwhile, so an early exit has to hand the records back.
static void SortRecords(StatusHolder* status, Utils::GenericVector<Attribute>& records, const char* where) {
    std::vector<std::pair<Utils::ByteArray, std::unique_ptr<Attribute>>> items;
    while (!records.IsEmpty()) {
        auto a = records.Detach(0);
        Utils::ByteArray enc;
        StatusHolder inner;
        a->Encode(&inner, enc);
        if (!StatusInfo::IsOk(inner)) {
            // Returns the failing record and those already encoded to the vector, so none is lost;
            // their former order is not restored.
            records.Add(a.release());
            for (auto& it : items) records.Add(it.second.release());
            StatusInfo::Wrap(status, &inner, __LINE__, where);
            return;
        }
        items.emplace_back(std::move(enc), std::move(a));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return DerLess(x.first, y.first); });
    for (auto& it : items) records.Add(it.second.release());
    Ok(status, __LINE__, where);
}

// Wraps each attribute in a record that the vector owns. The records still refer to the caller's
// objects, so the collection must outlive them; in Generate that lasts until the final Decode
// replaces them.
void SignerInfo::SetAttributes(StatusHolder* status, CmsAttributeCollection& attributes,
                               Utils::GenericVector<Attribute>& records) {
    for (CmsAttribute* a : attributes) records.Add(new Attribute(a));
    SortRecords(status, records, "SignerInfo::SetAttributes");
}

// Fills signedAttributes_ and returns the hash of their SET encoding, the value to be signed.
// messageDigest and contentType are required once there are signed attributes, so whichever the
// caller did not supply is created here.
void SignerInfo::ComputeDigest(StatusHolder* status, ALG_ID algId, CmsAttributeCollection& attributes,
                               const Utils::ByteArray& contentDigest, const Utils::SmallString& eContentType,
                               Utils::ByteArray& digest) {
    static const char* kWhere = "SignerInfo::ComputeDigest";
    auto* md = dynamic_cast<MessageDigestAttribute*>(attributes.Get(CmsOids::kMessageDigest));
    auto* ct = dynamic_cast<ContentTypeAttribute*>(attributes.Get(CmsOids::kContentType));
    // These values are written into the caller's own attribute objects and replace what was there,
    // so the signer's collection is changed by signing.
    if (md) md->digest = contentDigest;
    if (ct) ct->text = eContentType;
    for (CmsAttribute* a : attributes) signedAttributes_.Add(new Attribute(a));
    if (!md) {
        auto made = std::make_unique<MessageDigestAttribute>();
        made->digest = contentDigest;
        signedAttributes_.Add(new Attribute(made.get()));
        // The record was given a bare pointer, so made_ has to keep the attribute alive until the
        // record is encoded. Moving the unique_ptr does not move the object, and the pointer stays
        // valid.
        made_.push_back(std::move(made));
    }
    if (!ct) {
        auto made = std::make_unique<ContentTypeAttribute>();
        made->text = eContentType;
        signedAttributes_.Add(new Attribute(made.get()));
        made_.push_back(std::move(made));
    }
    StatusHolder inner;
    // Sorting comes before hashing and leaves signedAttributes_ in DER order, so EncodeBuffer
    // later writes the bytes that were signed.
    SortRecords(&inner, signedAttributes_, kWhere);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Bytes set;
    for (Attribute* a : signedAttributes_) {
        Utils::ByteArray b;
        a->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(set, b);
    }
    // Tag and length are hashed too. With content type data and SHA-256, contentType encodes as 30
    // 18 and 24 more bytes, messageDigest as 30 2F and 47 more. contentType sorts first, the body
    // is 26 + 49 = 75 bytes, and the SET hashed is 77.
    Bytes whole = Element(der::kSet, set);
    Utils::Algorithms::ComputeHash(&inner, algId, whole.data(), (DWORD)whole.size(), digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Ok(status, __LINE__, kWhere);
}

// Hashes the content and leaves the rest to the overload that takes a digest. `contentDigest` may
// be null; it is written only on success, sparing the caller a second hash of the content.
void SignerInfo::Generate(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& content,
                          const Utils::SmallString& eContentType, Utils::ByteArray* contentDigest) {
    static const char* kWhere = "SignerInfo::Generate";
    Clear();
    // Empty content is refused only here; the overload taking a ready digest makes no such check.
    if (content.IsEmpty()) {
        StatusInfo::Create(status, kEmptyContent, __LINE__, kWhere);
        return;
    }
    ALG_ID algId = Utils::Algorithms::GetAlgIdFromOid(signer.GetHashAlgorithm());
    StatusHolder inner;
    Utils::ByteArray digest;
    // Over the content's bytes, which are hashed once: the content may be
    // the whole of a large document.
    Utils::Algorithms::ComputeHash(&inner, algId, content.Data(), content.Length(), digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Generate(&inner, signer, digest, algId, eContentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (contentDigest) *contentDigest = std::move(digest);
    Ok(status, __LINE__, kWhere);
}

// Each step needs the one before: the attributes fix the hash, the hash is signed, and only a
// record with its signature can be encoded. `algId` must be the algorithm that produced
// `contentDigest`.
void SignerInfo::Generate(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentDigest,
                          ALG_ID algId, const Utils::SmallString& eContentType) {
    static const char* kWhere = "SignerInfo::Generate";
    Clear();
    StatusHolder inner;
    auto fail = [&](int line) {
        StatusInfo::Wrap(status, &inner, line, kWhere);
        Clear();
    };
    version = 1;
    X509Certificate* cert = signer.GetCertificate();
    signerIdentifier.SetIssuerAndSerialNumber(&inner, cert ? cert->GetContext() : nullptr);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    digestAlgorithm.SetAlgorithm(signer.GetHashAlgorithm().CStr());
    digestAlgorithm.SetNullParameters(false);

    // A copy, because ComputeDigest overwrites toSign while still reading contentDigest. Without
    // signed attributes it stays as it is and the content digest itself is signed.
    Utils::ByteArray toSign = contentDigest;
    CmsAttributeCollection* signedAttrs = signer.GetSignedAttributes();
    if (signedAttrs && !signedAttrs->IsEmpty()) {
        ComputeDigest(&inner, algId, *signedAttrs, contentDigest, eContentType, toSign);
        if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    }
    signatureAlgorithm.SetAlgorithm(signer.GetSignatureAlgorithm().CStr());
    signatureAlgorithm.SetNullParameters(true);

    CryptoProvider* provider = nullptr;
    signer.GetProvider(&inner, &provider);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    // Handled apart from `fail`, because GetProvider reported success and `inner` holds no failure
    // to wrap.
    if (!provider) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        Clear();
        return;
    }
    provider->SignHash(&inner, algId, toSign, signature.value);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);

    // Added after signing, since the signature does not cover them; they cannot change toSign.
    CmsAttributeCollection* unsignedAttrs = signer.GetUnsignedAttributes();
    if (unsignedAttrs && !unsignedAttrs->IsEmpty()) {
        SetAttributes(&inner, *unsignedAttrs, unsignedAttributes_);
        if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    }

    // The finished record is made self-contained: encoded once, then read
    // back, so it no longer refers to the caller's attribute objects.
    Utils::ByteArray encoded;
    // original_ is still empty, so this encodes from the fields. The bytes go to a local buffer
    // because decoding clears the object first, and that also releases made_.
    Encode(&inner, encoded);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    Decode(&inner, encoded);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    Ok(status, __LINE__, kWhere);
}
