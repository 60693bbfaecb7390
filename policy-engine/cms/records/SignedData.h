// SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
// certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL,
// signerInfos SET } of the engine's own CMS codec.
//
// What was decoded keeps its bytes: the version, the digest algorithms, the
// encapsulated content, the certificates, the revocation lists and every
// SignerInfo are written back as they came while they are not changed;
// additions are appended (no SET is re-sorted).
#pragma once

#include "asn1/AlgorithmIdentifier.h"
#include "cms/records/CmsDer.h"
#include "cms/records/SignerInfo.h"
#include "utils/Vector.h"

class SignedData : public Utils::Encodable {
public:
    SignedData() : Encodable(X509_SEQUENCE_OF_ANY) {}
    ~SignedData() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // The encoding as pieces laid end to end, without writing it anywhere:
    // views of this object's bytes and of `made` (bytes made for the
    // occasion), valid while neither changes.
    void EncodePieces(StatusHolder* status, std::vector<CmsDer::View>& pieces, std::vector<CmsDer::Bytes>& made);
    // Refuses (-1) what it could not write back whole: elements after
    // signerInfos, a [0] or [1] of the wrong kind or place, an eContent that
    // is not an OCTET STRING.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // As Decode, from bytes that lie inside `block`: a large content is not
    // copied out but moved to the start of the block, which becomes
    // `content`. On failure the block is left as it was.
    void DecodeTaking(StatusHolder* status, const BYTE* data, DWORD length, Utils::ByteArray& block);
    // Version 1, every vector emptied; the detached switch and the content stay.
    void Clear() override;

    // Appends a digest algorithm without parameters unless one of that
    // identifier is listed.
    void AddDigestAlgorithm(const char* oid);
    // Appends a certificate or CRL (complete DER); -1 when it is not one
    // whole DER element.
    void AddCertificate(StatusHolder* status, const Utils::ByteArray& encoded);
    void AddCrl(StatusHolder* status, const Utils::ByteArray& encoded);
    // Appends a finished signer record (owned).
    void AddSignerInfo(std::unique_ptr<SignerInfo> signer);
    // Generates a new signer over the encapsulated content and appends it,
    // its digest algorithm and the signer's certificates to include. On
    // failure nothing is appended.
    void AddSignerInfo(StatusHolder* status, CmsSigner& signer);
    // The digest of `content` that the last signer generated over it was
    // made from, and its algorithm; empty until then.
    const Utils::ByteArray& GeneratedDigest() const { return generatedDigest_; }
    const Utils::SmallString& GeneratedDigestOid() const { return generatedDigestOid_; }
    // The same after the content is replaced by the given bytes.
    void AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentBytes);
    // A signer over content that is not in the message, from the content's
    // digest made with `digestOid`: the content is emptied, the signer takes
    // that digest algorithm, and the detached switch keeps its value.
    void AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentDigest,
                       const char* digestOid);
    // Replaces the encapsulated content.
    void SetContent(const Utils::ByteArray& bytes, bool detachedContent);

    bool detached = true;
    Utils::ByteArray content;
    Utils::SmallString contentType{"1.2.840.113549.1.7.1"};  // eContentType
    uint8_t version = 1;

    const Utils::GenericVector<AlgorithmIdentifier>& DigestAlgorithms() const { return digestAlgorithms_; }
    const std::vector<Utils::ByteArray>& Certificates() const { return certificates_; }
    const std::vector<Utils::ByteArray>& Crls() const { return crls_; }
    const Utils::GenericVector<SignerInfo>& SignerInfos() const { return signerInfos_; }

private:
    // The SEQUENCE's elements, in order, as EncodePieces lays them out.
    void BodyPieces(StatusHolder* status, std::vector<CmsDer::View>& body, std::vector<CmsDer::Bytes>& made);
    // The encapContentInfo's pieces of the body: the decoded element (or its
    // head and the content) while the content is unchanged, else an element
    // made around the content; false with the cause in `status`.
    bool EncapsulatedPieces(StatusHolder* status, std::vector<CmsDer::View>& body, std::vector<CmsDer::Bytes>& made);
    // The parts of DecodeBuffer, each of one element of the SEQUENCE: false
    // with the cause in `status` (the caller clears the record).
    bool DecodeDigestAlgorithms(StatusHolder* status, const der::Reader::Element& set);
    bool DecodeEncapsulated(StatusHolder* status, const der::Reader::Element& encap);
    bool DecodeSignerInfos(StatusHolder* status, const der::Reader::Element& set);
    // Appends a generated signer, its digest algorithm and the signer's
    // certificates to include, after checking every certificate.
    void AppendGenerated(StatusHolder* status, std::unique_ptr<SignerInfo> record, CmsSigner& signer,
                         const char* where);

    Utils::GenericVector<AlgorithmIdentifier> digestAlgorithms_;
    std::vector<Utils::ByteArray> digestAlgorithmElements_;
    std::vector<Utils::ByteArray> certificates_;
    std::vector<Utils::ByteArray> crls_;
    Utils::GenericVector<SignerInfo> signerInfos_;
    // The decoded elements, written back while their part is unchanged.
    Utils::ByteArray versionElement_, digestSetElement_, encapElement_, certsElement_, crlsElement_;
    // A large eContent is not kept twice: only the encapContentInfo's bytes
    // before the content's value are kept, and the value is written back
    // from `content` (or from `keptContent_` once the digest road emptied
    // `content`) while it is the very buffer that was decoded. A `content`
    // replaced by the caller has the element rebuilt around it.
    Utils::ByteArray encapHead_, keptContent_;
    const BYTE* decodedContentData_ = nullptr;
    uint32_t decodedContentLength_ = 0;
    size_t decodedDigestAlgs_ = 0, decodedCerts_ = 0, decodedCrls_ = 0;
    bool contentChanged_ = false;
    bool certsPresent_ = false, crlsPresent_ = false;
    // While DecodeTaking runs: the block the content may take, and where in
    // it the content's value was found.
    Utils::ByteArray* takeFrom_ = nullptr;
    const BYTE* takenData_ = nullptr;
    DWORD takenLength_ = 0;
    Utils::ByteArray generatedDigest_;
    Utils::SmallString generatedDigestOid_;
};
