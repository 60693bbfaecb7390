// The generation of a new SignerInfo: the signed attributes completed and
// put in DER order, their digest signed with the signer's provider, the
// unsigned attributes, and the record made self-contained.
#include "cms/records/SignerInfo.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/ContentAttributes.h"
#include "cms/message/CmsSigner.h"
#include "cms/records/CmsDer.h"
#include "utils/Algorithms.h"
#include "utils/ResultCodes.h"

using namespace CmsDer;
using namespace SignerInfoCodes;

// X.690 11.6: the encodings ascending, compared as octet strings with the
// shorter one padded at its end with zeros.
static bool DerLess(const Utils::ByteArray& a, const Utils::ByteArray& b) {
    // Running to the longer length gives the zero padding. For 30 03 against 30 03 00 the absent
    // third byte counts as 0, so neither is less and the two rank as equal.
    uint32_t n = a.Length() > b.Length() ? a.Length() : b.Length();
    for (uint32_t i = 0; i < n; ++i) {
        BYTE x = i < a.Length() ? a.Data()[i] : 0, y = i < b.Length() ? b.Data()[i] : 0;
        // The first differing byte decides. BYTE is unsigned, so 0x80 sorts after 0x7F.
        if (x != y) return x < y;
    }
    return false;
}

// Takes the records out one by one, encodes each once, sorts the pairs of encoding and record, and
// puts the records back. Ownership passes from the vector to a unique_ptr and back again, so the
// Attribute objects themselves are neither copied nor moved in memory.
static void SortRecords(StatusHolder* status, Utils::GenericVector<Attribute>& records, const char* where) {
    std::vector<std::pair<Utils::ByteArray, std::unique_ptr<Attribute>>> items;
    while (!records.IsEmpty()) {
        auto a = records.Detach(0);
        Utils::ByteArray enc;
        StatusHolder inner;
        a->Encode(&inner, enc);
        if (!StatusInfo::IsOk(inner)) {
            // On a failure every record returns to the vector, so none is lost, but their order
            // changes: with A, B, C and a failure at B, the vector ends as C, B, A.
            records.Add(a.release());
            for (auto& it : items) records.Add(it.second.release());
            StatusInfo::Wrap(status, &inner, __LINE__, where);
            return;
        }
        items.emplace_back(std::move(enc), std::move(a));
    }
    // A stable sort keeps records of equal rank in the order they came in, so the same input gives
    // the same SET.
    std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return DerLess(x.first, y.first); });
    for (auto& it : items) records.Add(it.second.release());
    Ok(status, __LINE__, where);
}

void SignerInfo::SetAttributes(StatusHolder* status, CmsAttributeCollection& attributes,
                               Utils::GenericVector<Attribute>& records) {
    for (CmsAttribute* a : attributes) records.Add(new Attribute(a));
    SortRecords(status, records, "SignerInfo::SetAttributes");
}

void SignerInfo::ComputeDigest(StatusHolder* status, ALG_ID algId, CmsAttributeCollection& attributes,
                               const Utils::ByteArray& contentDigest, const Utils::SmallString& eContentType,
                               Utils::ByteArray& digest) {
    static const char* kWhere = "SignerInfo::ComputeDigest";
    auto* md = dynamic_cast<MessageDigestAttribute*>(attributes.Get(CmsOids::kMessageDigest));
    auto* ct = dynamic_cast<ContentTypeAttribute*>(attributes.Get(CmsOids::kContentType));
    // Writes into the signer's own attribute objects, so the collection still holds this digest
    // and type after the call.
    if (md) md->digest = contentDigest;
    if (ct) ct->text = eContentType;
    for (CmsAttribute* a : attributes) signedAttributes_.Add(new Attribute(a));
    if (!md) {
        auto made = std::make_unique<MessageDigestAttribute>();
        made->digest = contentDigest;
        signedAttributes_.Add(new Attribute(made.get()));
        // Moving the unique_ptr does not move the object, so the pointer given to the Attribute
        // above stays good until Clear() empties made_.
        made_.push_back(std::move(made));
    }
    if (!ct) {
        auto made = std::make_unique<ContentTypeAttribute>();
        made->text = eContentType;
        signedAttributes_.Add(new Attribute(made.get()));
        made_.push_back(std::move(made));
    }
    StatusHolder inner;
    SortRecords(&inner, signedAttributes_, kWhere);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Bytes set;
    for (Attribute* a : signedAttributes_) {
        Utils::ByteArray b;
        a->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(set, b);
    }
    // Hashed under the SET tag although EncodeBuffer writes the same records under 0xA0: CMS signs
    // the SET OF form. VerifySignature arrives at the same bytes by replacing the first byte of
    // the received element.
    Bytes whole = Element(der::kSet, set);
    Utils::Algorithms::ComputeHash(&inner, algId, whole.data(), (DWORD)whole.size(), digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Ok(status, __LINE__, kWhere);
}

void SignerInfo::Generate(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& content,
                          const Utils::SmallString& eContentType, Utils::ByteArray* contentDigest) {
    static const char* kWhere = "SignerInfo::Generate";
    Clear();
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
    // Handed over only after the whole generation has succeeded, so on a failure the caller's
    // array keeps its earlier value.
    if (contentDigest) *contentDigest = std::move(digest);
    Ok(status, __LINE__, kWhere);
}

// Fills the fields in the order the signature needs: signer and algorithms, then the signed
// attributes, then the signature over their digest, and last the unsigned attributes. Once the
// signer's data is being read, each failure leaves the record cleared.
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

    // Starts as the content's digest and is replaced by the digest of the attribute SET when there
    // are signed attributes. The signature then covers the content only through the messageDigest
    // attribute.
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
    // The call can succeed and still give no provider; `inner` holds no cause then, so the failure
    // is created directly in `status`.
    if (!provider) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        Clear();
        return;
    }
    // Receives a finished digest, not data to hash; algId tells the provider which algorithm made
    // it.
    provider->SignHash(&inner, algId, toSign, signature.value);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);

    // Added after signing because the signature does not cover them.
    CmsAttributeCollection* unsignedAttrs = signer.GetUnsignedAttributes();
    if (unsignedAttrs && !unsignedAttrs->IsEmpty()) {
        SetAttributes(&inner, *unsignedAttrs, unsignedAttributes_);
        if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    }

    // The finished record is made self-contained: encoded once, then read
    // back, so it no longer refers to the caller's attribute objects.
    Utils::ByteArray encoded;
    // original_ is still empty after the Clear() above, so this encoding is built from the fields.
    // Decoding it then puts our own output through the strict reading, drops the records tied to
    // outside objects along with made_, and fills signedElement_ and original_.
    Encode(&inner, encoded);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    Decode(&inner, encoded);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    Ok(status, __LINE__, kWhere);
}
