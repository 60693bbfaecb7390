// SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm, signedAttrs [0]
// IMPLICIT OPTIONAL, signatureAlgorithm, signature, unsignedAttrs [1]
// IMPLICIT OPTIONAL }, the signer record of the engine's own CMS codec.
//
// A decoded record keeps its whole original element and writes it back
// unchanged, so an earlier signer passes through a re-encoding of its
// message byte for byte.
#pragma once

#include <memory>
#include <vector>

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerValues.h"
#include "cms/records/Attribute.h"
#include "cms/records/SignerIdentifier.h"
#include "utils/InputStream.h"
#include "utils/Vector.h"

class CmsSigner;
class CmsAttributeCollection;

namespace SignerInfoCodes {
constexpr int32_t kEmptyContent = -206;
constexpr int32_t kDigestMismatch = -231;  // messageDigest missing, repeated or different
constexpr int32_t kRepeatedAttribute = -113;
constexpr int32_t kContentTypeMismatch = -243;
constexpr int32_t kNoPublicKey = -107;
constexpr int32_t kSignatureInvalid = -129;
constexpr int32_t kCreateHash = -154;
constexpr int32_t kHashData = -155;
constexpr int32_t kHashParam = -156;
}  // namespace SignerInfoCodes

class SignerInfo : public Utils::Encodable {
public:
    // The size of the blocks in which a content stream is read and hashed.
    static constexpr int64_t kBlockSize = 0x3000;

    SignerInfo() : Encodable(CMS_SIGNER_INFO) {}
    ~SignerInfo() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // Generates the record of a new signer over the content (digested
    // with the signer's digest algorithm); `eContentType` is the message's,
    // written into the contentType attribute. -206 for an empty content.
    // `contentDigest` (when given) receives the content's digest.
    void Generate(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& content,
                  const Utils::SmallString& eContentType, Utils::ByteArray* contentDigest = nullptr);
    // The second step, from the content's digest.
    void Generate(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentDigest, ALG_ID algId,
                  const Utils::SmallString& eContentType);
    // Completes the signed attributes (messageDigest, contentType), puts
    // them in DER order and digests their SET.
    void ComputeDigest(StatusHolder* status, ALG_ID algId, CmsAttributeCollection& attributes,
                       const Utils::ByteArray& contentDigest, const Utils::SmallString& eContentType,
                       Utils::ByteArray& digest);

    // The own check of the signature: the content read from the stream must
    // hash to the one messageDigest, the one contentType must equal the
    // message's eContentType, and the signature over the signed attributes
    // as received must verify with the certificate's key.
    void VerifySignature(StatusHolder* status, Utils::InputStream& content, PCCERT_CONTEXT certificate,
                         const Utils::SmallString& eContentType);

    // The digest of a stream with the signer's digest algorithm (blocks of
    // kBlockSize), through the platform's hash objects.
    void DigestContent(StatusHolder* status, Utils::InputStream& content, Utils::ByteArray& digest) const;

    // The attribute records as decoded, in their stored order.
    const Utils::GenericVector<Attribute>& SignedAttributes() const { return signedAttributes_; }
    const Utils::GenericVector<Attribute>& UnsignedAttributes() const { return unsignedAttributes_; }
    // The [0] element exactly as received (empty without signed attributes).
    const Utils::ByteArray& SignedAttributesElement() const { return signedElement_; }
    const Utils::ByteArray& OriginalElement() const { return original_; }

    uint8_t version = 1;
    SignerIdentifier signerIdentifier;
    AlgorithmIdentifier digestAlgorithm;
    AlgorithmIdentifier signatureAlgorithm;
    DerOctetString signature;  // big-endian, as in the DER encoding

private:
    // Appends one record per collection element and sorts the records as
    // a DER SET OF requires.
    void SetAttributes(StatusHolder* status, CmsAttributeCollection& attributes,
                       Utils::GenericVector<Attribute>& records);

    Utils::GenericVector<Attribute> signedAttributes_;
    Utils::GenericVector<Attribute> unsignedAttributes_;
    Utils::ByteArray signedElement_;
    Utils::ByteArray unsignedElement_;
    Utils::ByteArray original_;
    std::vector<std::unique_ptr<CmsAttribute>> made_;  // messageDigest, contentType made by generation
};
