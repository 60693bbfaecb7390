// The SignedData record and what is added to it: digest algorithms,
// certificates, revocation lists, a new content, and signers generated over
// the content or its digest (each checked whole before anything is appended).
#include "cms/records/SignedData.h"

#include <memory>
#include <vector>

#include "cms/message/CmsSigner.h"
#include "cms/records/CmsDer.h"
#include "utils/Algorithms.h"

using namespace CmsDer;

SignedData::~SignedData() = default;

// Emptying the decoded elements together with their lists makes the next encoding build each part
// anew from the fields. takeFrom_ must stay untouched: DecodeTaking sets it before DecodeBuffer
// calls this method, and without it no content could be taken from the block.
void SignedData::Clear() {
    version = 1;
    contentType = CmsOids::kData;
    digestAlgorithms_.DestroyAll();
    digestAlgorithmElements_.clear();
    certificates_.clear();
    crls_.clear();
    signerInfos_.DestroyAll();
    versionElement_.Clear();
    digestSetElement_.Clear();
    encapElement_.Clear();
    encapHead_.Clear();
    keptContent_.Clear();
    decodedContentData_ = nullptr;
    decodedContentLength_ = 0;
    takenData_ = nullptr;
    certsElement_.Clear();
    crlsElement_.Clear();
    decodedDigestAlgs_ = decodedCerts_ = decodedCrls_ = 0;
    contentChanged_ = false;
    certsPresent_ = crlsPresent_ = false;
}

// Only the identifier is compared, so an entry listed with other parameters counts as the same
// algorithm. The encoding is made first, so on failure neither list grows and the two stay in
// step.
void SignedData::AddDigestAlgorithm(const char* oid) {
    for (AlgorithmIdentifier* a : digestAlgorithms_)
        if (a->GetAlgorithm() == oid) return;
    auto alg = std::make_unique<AlgorithmIdentifier>(oid, false);
    StatusHolder inner;
    Utils::ByteArray b;
    alg->Encode(&inner, b);
    if (!StatusInfo::IsOk(inner)) return;
    // BodyPieces compares this list's size with decodedDigestAlgs_: with one algorithm decoded and
    // one added, 2 differs from 1 and the SET is rebuilt from both elements, the decoded one
    // first.
    digestAlgorithmElements_.push_back(b);
    digestAlgorithms_.Add(alg.release());
}

// One SEQUENCE with nothing after it, the same kind of item that ReadOptionalSet accepts when a
// record is decoded.
static bool OneElement(const Utils::ByteArray& b) {
    if (b.IsEmpty()) return false;
    der::Reader r(b.Data(), b.Length());
    der::Reader::Element e;
    return r.Next(e) && r.empty() && e.tag == der::kSequence;
}

void SignedData::AddCertificate(StatusHolder* status, const Utils::ByteArray& encoded) {
    if (!OneElement(encoded)) return Fail(status, __LINE__, "SignedData::AddCertificate", "DER");
    certificates_.push_back(encoded);
    // BodyPieces leaves out the whole [0] element while this is false, whatever the list holds.
    certsPresent_ = true;
    Ok(status, __LINE__, "SignedData::AddCertificate");
}

void SignedData::AddCrl(StatusHolder* status, const Utils::ByteArray& encoded) {
    if (!OneElement(encoded)) return Fail(status, __LINE__, "SignedData::AddCrl", "DER");
    crls_.push_back(encoded);
    crlsPresent_ = true;
    Ok(status, __LINE__, "SignedData::AddCrl");
}

void SignedData::AddSignerInfo(std::unique_ptr<SignerInfo> signer) {
    // A null record is ignored. The vector takes ownership, and the digest algorithms and
    // certificates are left as they are.
    if (signer) signerInfos_.Add(signer.release());
}

void SignedData::SetContent(const Utils::ByteArray& bytes, bool detachedContent) {
    content = bytes;
    detached = detachedContent;
    // Keeps EncapsulatedPieces from writing the decoded element back, so it builds one around the
    // new bytes. The remembered digest belonged to the former content and goes too.
    contentChanged_ = true;
    generatedDigest_.Clear();
    generatedDigestOid_ = Utils::SmallString();
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "SignedData::AddSignerInfo";
    StatusHolder inner;
    auto record = std::make_unique<SignerInfo>();
    Utils::ByteArray digest;
    record->Generate(&inner, signer, content, contentType, &digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AppendGenerated(status, std::move(record), signer, kWhere);
    if (!StatusInfo::IsOk(*status)) return;
    // Stored only once the signer is appended, so a failed call leaves the earlier digest and its
    // algorithm in place.
    generatedDigest_ = std::move(digest);
    generatedDigestOid_ = signer.GetHashAlgorithm();
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentDigest,
                               const char* digestOid) {
    static const char* kWhere = "SignedData::AddSignerInfo";
    if (!digestOid) return Fail(status, __LINE__, kWhere, "Algoritmo");
    // The decoded content is still written back: it moves aside.
    if (!encapHead_.IsEmpty() && keptContent_.IsEmpty() && content.Data() == decodedContentData_)
        keptContent_ = std::move(content);
    // From here on `content` is empty, even if a later check refuses the digest. contentChanged_
    // is not set, so a decoded encapContentInfo is still written back unless SetContent has
    // replaced it.
    content.Clear();
    // AppendGenerated lists the algorithm it reads from the signer, so the signer must carry this
    // one. The change remains in the caller's object.
    if (signer.GetHashAlgorithm().Str() != digestOid) signer.SetHashAlgorithm(digestOid);
    // A digest that is not of its algorithm's length would make a signer
    // that no verifier accepts: refused before anything is signed.
    const ALG_ID algId = Utils::Algorithms::GetAlgIdFromOid(digestOid);
    // With the SHA-256 identifier, for example, a 20-byte digest is refused because 32 bytes are
    // expected.
    if (Utils::Algorithms::GetDigestLength(algId) != contentDigest.Length()) {
        StatusInfo::Create(status, Utils::kHashValueSetFailed, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    auto record = std::make_unique<SignerInfo>();
    record->Generate(&inner, signer, contentDigest, algId, contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AppendGenerated(status, std::move(record), signer, kWhere);
}

void SignedData::AppendGenerated(StatusHolder* status, std::unique_ptr<SignerInfo> record, CmsSigner& signer,
                                 const char* where) {
    // Everything is checked before anything is appended.
    std::vector<Utils::ByteArray> certs;
    for (PCCERT_CONTEXT c : signer.GetCertificateContexts()) {
        if (!c) continue;
        Utils::ByteArray enc(c->pbCertEncoded, c->cbCertEncoded);
        if (!OneElement(enc)) return Fail(status, __LINE__, where, "Certificado");
        certs.push_back(enc);
    }
    signerInfos_.Add(record.release());
    AddDigestAlgorithm(signer.GetHashAlgorithm().CStr());
    for (auto& c : certs) certificates_.push_back(c);
    // A signer without certificates leaves the flag alone, so no empty [0] appears in a record
    // that had none.
    if (!certs.empty()) certsPresent_ = true;
    Ok(status, __LINE__, where);
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentBytes) {
    // The content must be in place first, since the signer is generated over `content`. If
    // generating fails, the new content stays.
    SetContent(contentBytes, detached);
    StatusHolder inner;
    AddSignerInfo(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, "SignedData::AddSignerInfo")) return;
    Ok(status, __LINE__, "SignedData::AddSignerInfo");
}
