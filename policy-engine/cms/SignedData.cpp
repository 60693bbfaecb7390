/*
 * Reads and writes the CMS SignedData record and adds signers to it. Decoding keeps the original
 * bytes of the elements beside the parsed values; encoding writes those bytes back for whatever
 * has not changed and builds the rest. Stored counts, the content's address and contentChanged_
 * tell changed from unchanged. A large content is held once and pointed at instead of copied, and
 * DecodeTaking can even reuse the caller's block for it. New signers go through the AddSignerInfo
 * forms, which sign first and append afterwards.
 */
#include "cms/SignedData.h"

#include <cstring>

#include "asn1/DerValues.h"
#include "cms/CmsAttribute.h"
#include "cms/CmsDer.h"
#include "cms/CmsSigner.h"
#include "utils/Algorithms.h"
#include "utils/CryptoProvider.h"

using namespace CmsDer;

// A content kept in a heap block (longer than the inline bytes) is not kept
// twice: its address tells whether `content` is still the decoded buffer.
static constexpr DWORD kKeepHeadFrom = Utils::ByteArray::kInlineCapacity + 1;

SignedData::~SignedData() = default;

// Runs at the start of a decode and again after a refusal, so that no half-read elements or
// signers remain. takeFrom_ must stay out of this list: DecodeTaking sets it before the decode
// starts, and a reset here would turn the taking off.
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

// Compares by identifier alone, so a second signer with the same digest adds nothing. The encoded
// bytes and the object are added together once the encoding succeeded, which keeps the two lists
// in step; BodyPieces writes the bytes.
void SignedData::AddDigestAlgorithm(const char* oid) {
    for (AlgorithmIdentifier* a : digestAlgorithms_)
        if (a->GetAlgorithm() == oid) return;
    auto alg = std::make_unique<AlgorithmIdentifier>(oid, false);
    StatusHolder inner;
    Utils::ByteArray b;
    alg->Encode(&inner, b);
    if (!StatusInfo::IsOk(inner)) return;
    digestAlgorithmElements_.push_back(b);
    digestAlgorithms_.Add(alg.release());
}

static bool OneElement(const Utils::ByteArray& b) {
    if (b.IsEmpty()) return false;
    der::Reader r(b.Data(), b.Length());
    der::Reader::Element e;
    // Exactly one SEQUENCE and no byte after it: 30 00 followed by a stray 00 is refused, since
    // the extra byte would end up between the items when the set is joined.
    return r.Next(e) && r.empty() && e.tag == der::kSequence;
}

void SignedData::AddCertificate(StatusHolder* status, const Utils::ByteArray& encoded) {
    if (!OneElement(encoded)) return Fail(status, __LINE__, "SignedData::AddCertificate", "DER");
    // The list grows past the decoded count, which makes BodyPieces build the set anew; the flag
    // makes it write a set where there was none.
    certificates_.push_back(encoded);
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
    if (signer) signerInfos_.Add(signer.release());
}

void SignedData::SetContent(const Utils::ByteArray& bytes, bool detachedContent) {
    content = bytes;
    detached = detachedContent;
    // Without this mark BodyPieces could write the decoded content back. The generated digest
    // belonged to the old content and goes with it.
    contentChanged_ = true;
    generatedDigest_.Clear();
    generatedDigestOid_ = Utils::SmallString();
}

void SignedData::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    // The large elements (the content, the decoded elements) are pointed at
    // and written once, straight into the caller's buffer; only what is made
    // here is held in `made`.
    std::vector<View> body;
    std::vector<Bytes> made;
    BodyPieces(status, body, made);
    if (!StatusInfo::IsOk(status)) return;
    OutputElement(status, der::kSequence, body, buffer, length, kWhere);
}

// Hands out the record as pieces to be written in order, joining nothing. The views point into
// `made` and into this object, so the caller must keep both alive and unchanged while it uses
// them.
void SignedData::EncodePieces(StatusHolder* status, std::vector<View>& pieces, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodePieces";
    std::vector<View> body;
    BodyPieces(status, body, made);
    if (!StatusInfo::IsOk(status)) return;
    size_t contents = 0;
    for (const View& v : body) contents += v.length;
    // The sum can exceed what a 32-bit length holds even though each piece fits.
    if (contents > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
        return;
    }
    // The outer header needs the total, so it is made last but placed first; 300 bytes of contents
    // give 30 82 01 2C.
    made.push_back(Header(der::kSequence, contents));
    pieces.push_back(View{made.back().data(), (DWORD)made.back().size()});
    pieces.insert(pieces.end(), body.begin(), body.end());
    Ok(status, __LINE__, kWhere);
}

void SignedData::BodyPieces(StatusHolder* status, std::vector<View>& body, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    StatusHolder inner;
    // A piece made here points into its own vector's heap block, which
    // stays where it is when `made` grows.
    auto own = [&](Bytes b) {
        made.push_back(std::move(b));
        body.push_back(View{made.back().data(), (DWORD)made.back().size()});
    };
    auto at = [&](const Utils::ByteArray& b) { body.push_back(View{b.Data(), b.Length()}); };
    // version: as decoded while unchanged.
    if (!versionElement_.IsEmpty() && versionElement_.Length() == 3 && versionElement_.Data()[2] == version) {
        at(versionElement_);
    } else {
        der::Writer v;
        v.Uint(version);
        own(v.Take());
    }
    // digestAlgorithms: the decoded SET while nothing was added, else its
    // elements in order and the added ones after them.
    if (!digestSetElement_.IsEmpty() && digestAlgorithmElements_.size() == decodedDigestAlgs_) {
        at(digestSetElement_);
    } else {
        Bytes set;
        for (const auto& e : digestAlgorithmElements_) Append(set, e);
        own(Element(der::kSet, set));
    }
    // encapContentInfo
    const Utils::ByteArray& decodedContent = keptContent_.IsEmpty() ? content : keptContent_;
    if (!encapElement_.IsEmpty() && !contentChanged_) {
        // The decoded bytes are reused as the whole element where one was kept, else as the stored
        // head followed by the content. Another address or length means that the head no longer
        // describes the content, and the element is built anew.
        at(encapElement_);
    } else if (!encapHead_.IsEmpty() && !contentChanged_ && decodedContent.Data() == decodedContentData_ &&
               decodedContent.Length() == decodedContentLength_) {
        at(encapHead_);
        at(decodedContent);
    } else {
        DerObjectIdentifier oid(contentType.CStr());
        Utils::ByteArray oidBytes;
        oid.Encode(&inner, oidBytes);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // SEQUENCE { type, [0] { OCTET STRING content } }, the content
        // written in place.
        Bytes octetsHeader, explicitHeader;
        // Lengths are worked out from the inside because each header states what follows it. With
        // an 11-byte type and 100 content bytes, the OCTET STRING header takes 2, the [0] header
        // over 102 takes 2, and encapLength is 115.
        size_t encapLength = oidBytes.Length();
        if (!detached) {
            octetsHeader = Header(der::kOctetString, content.Length());
            explicitHeader = Header(0xA0, octetsHeader.size() + content.Length());
            encapLength += explicitHeader.size() + octetsHeader.size() + content.Length();
        }
        own(Header(der::kSequence, encapLength));
        {
            Bytes b;
            Append(b, oidBytes);
            own(std::move(b));
        }
        if (!detached) {
            own(std::move(explicitHeader));
            own(std::move(octetsHeader));
            at(content);
        }
    }
    // certificates [0], crls [1]
    auto appendSet = [&](bool present, const Utils::ByteArray& decoded, size_t decodedCount,
                         const std::vector<Utils::ByteArray>& items, uint8_t tag) {
        // An absent set writes nothing, while one that was present but empty keeps its place as an
        // empty element.
        if (!present) return;
        if (!decoded.IsEmpty() && items.size() == decodedCount) {
            at(decoded);
            return;
        }
        Bytes set;
        for (const auto& e : items) Append(set, e);
        own(Element(tag, set));
    };
    appendSet(certsPresent_, certsElement_, decodedCerts_, certificates_, 0xA0);
    appendSet(crlsPresent_, crlsElement_, decodedCrls_, crls_, 0xA1);
    // signerInfos: each record writes itself (earlier ones unchanged).
    Bytes signers;
    for (SignerInfo* s : signerInfos_) {
        Utils::ByteArray b;
        s->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(signers, b);
    }
    // Written even without signers, since the field is not optional and DecodeBuffer expects it as
    // the last element.
    own(Element(der::kSet, signers));
    Ok(status, __LINE__, kWhere);
}

static const char* const kDecodeWhere = "SignedData::DecodeBuffer";

static bool Refused(StatusHolder* status, int line, const char* what) {
    Fail(status, line, kDecodeWhere, what);
    return false;
}

static bool Wrapped(StatusHolder* status, StatusHolder* inner, int line) {
    StatusInfo::Wrap(status, inner, line, kDecodeWhere);
    return false;
}

// certificates [0] and crls [1]: a SET of SEQUENCEs when present (other
// certificate choices are not kept). False when present and not that.
static bool ReadOptionalSet(der::Reader& r, uint8_t tag, std::vector<Utils::ByteArray>& out,
                            Utils::ByteArray& element, size_t& count, bool& present) {
    // An absent field is no error and leaves the reader where it is, so the next test sees the
    // same element.
    if (!r.NextIs(tag)) return true;
    der::Reader::Element set;
    der::Reader items;
    size_t n = 0;
    if (!r.Next(set) || !Open(set, tag, items, n)) return false;
    for (der::Reader::Element e; items.Next(e);) {
        if (e.tag != der::kSequence) return false;
        out.push_back(Copy(e));
    }
    // The raw set and its count are what BodyPieces later needs to write the field back unchanged.
    element = Copy(set);
    count = n;
    present = true;
    return true;
}

void SignedData::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    // The elements are read in place; only what is kept is copied.
    DepthGuard depth;
    der::Reader r;
    size_t count = 0;
    if (!OpenRecord(status, depth, data, length, kDecodeWhere, r, count)) return;
    // Version, digest algorithms, content info and signers are mandatory; certificates and CRLs
    // bring the count to five or six.
    if (count < 4) return Fail(status, __LINE__, kDecodeWhere, "Elementos");
    // Open checked every element, so each of these reads succeeds.
    der::Reader::Element versionElement, digestSet, encap, signers;
    r.Next(versionElement);
    r.Next(digestSet);
    r.Next(encap);
    auto refuse = [&](int line, const char* what) {
        Refused(status, line, what);
        Clear();
    };
    if (!SmallInteger(versionElement, version)) return refuse(__LINE__, "Versão");
    versionElement_ = Copy(versionElement);
    if (!DecodeDigestAlgorithms(status, digestSet) || !DecodeEncapsulated(status, encap)) return Clear();
    // The order of the two is fixed: with [1] ahead of [0], this test passes over, the next reads
    // [1], and [0] is then refused in the place of signerInfos.
    if (!ReadOptionalSet(r, 0xA0, certificates_, certsElement_, decodedCerts_, certsPresent_))
        return refuse(__LINE__, "[0]");
    if (!ReadOptionalSet(r, 0xA1, crls_, crlsElement_, decodedCrls_, crlsPresent_)) return refuse(__LINE__, "[1]");
    // signerInfos, the last element.
    if (!r.Next(signers) || !r.empty() || signers.tag != der::kSet) return refuse(__LINE__, "signerInfos");
    if (!DecodeSignerInfos(status, signers)) return Clear();
    if (takenData_) {
        // Every element kept is copied by now, so the block's other bytes
        // may be overwritten: the content moves to its start.
        BYTE* start = takeFrom_->Data();
        // The content lies further along in the same block and may overlap its target, hence
        // memmove and not memcpy.
        std::memmove(start, takenData_, takenLength_);
        takeFrom_->Resize(takenLength_);
        // The block itself becomes the content, so the caller's array no longer holds the message.
        // The recorded address must follow, or BodyPieces would take the content for a replaced
        // one.
        content = std::move(*takeFrom_);
        if (!encapHead_.IsEmpty()) decodedContentData_ = content.Data();
        takenData_ = nullptr;
    }
    Ok(status, __LINE__, kDecodeWhere);
}

bool SignedData::DecodeDigestAlgorithms(StatusHolder* status, const der::Reader::Element& set) {
    der::Reader algs;
    if (!Open(set, der::kSet, algs, decodedDigestAlgs_)) return Refused(status, __LINE__, "digestAlgorithms");
    StatusHolder inner;
    if (!DecodeEach<AlgorithmIdentifier>(algs, digestAlgorithms_, inner)) return Wrapped(status, &inner, __LINE__);
    for (der::Reader::Element e; algs.Next(e);) digestAlgorithmElements_.push_back(Copy(e));
    digestSetElement_ = Copy(set);
    return true;
}

bool SignedData::DecodeEncapsulated(StatusHolder* status, const der::Reader::Element& encap) {
    // The eContent is read as an OCTET STRING whatever its type; a content
    // of another form is refused, since a signer added here would hash
    // something else than what the earlier signers signed.
    der::Reader r;
    size_t count = 0;
    der::Reader::Element typeElement, explicitContent;
    // One element is the type alone, which means a detached content; two are the type and its [0]
    // wrapper.
    if (!Open(encap, der::kSequence, r, count) || count == 0 || count > 2 || !r.Next(typeElement) ||
        typeElement.tag != der::kOid)
        return Refused(status, __LINE__, "encapContentInfo");
    StatusHolder inner;
    DerObjectIdentifier type;
    type.Decode(&inner, typeElement.whole, (DWORD)typeElement.wholeSize);
    if (!StatusInfo::IsOk(inner)) return Wrapped(status, &inner, __LINE__);
    contentType = type.text;
    if (r.Next(explicitContent)) {
        der::Reader inside;
        der::Reader::Element octets;
        if (!Open(explicitContent, 0xA0, inside, count) || count != 1 || !inside.Next(octets) ||
            octets.tag != der::kOctetString)
            return Refused(status, __LINE__, "eContent");
        // The OCTET STRING's value is copied once, straight from the message.
        const BYTE* value = octets.contents.data();
        const DWORD valueLength = (DWORD)octets.contents.size();
        // A content short enough for the inline bytes is copied at once. A larger one is merely
        // noted, since moving it now would overwrite parts of the message that are not yet read.
        if (takeFrom_ && valueLength >= kKeepHeadFrom) {
            // Taken from the block once everything else is read.
            content.Clear();
            takenData_ = value;
            takenLength_ = valueLength;
        } else {
            content.Set(valueLength, value);
        }
        detached = false;
    } else {
        content.Clear();
        detached = true;
    }
    // A large content is the tail of the element: the head alone is kept.
    const View whole = Whole(encap);
    const BYTE* contentData = takenData_ ? takenData_ : content.Data();
    const DWORD contentLength = takenData_ ? takenLength_ : content.Length();
    // In a 1003-byte element with 980 content bytes the tail begins at 23, and those first 23
    // bytes become the head if 980 reaches kKeepHeadFrom. The bytes are compared unless the
    // pointers already match; where the content is not the tail, the whole element is kept.
    const BYTE* tail = whole.data + (whole.length - contentLength);
    if (contentLength >= kKeepHeadFrom && contentLength < whole.length &&
        (tail == contentData || std::memcmp(tail, contentData, contentLength) == 0)) {
        encapHead_ = Utils::ByteArray(whole.data, whole.length - contentLength);
        decodedContentData_ = content.Data();  // set again once a taken content is in place
        decodedContentLength_ = contentLength;
    } else {
        encapElement_ = whole.Copy();
    }
    return true;
}

bool SignedData::DecodeSignerInfos(StatusHolder* status, const der::Reader::Element& set) {
    der::Reader signers;
    size_t count = 0;
    if (!Open(set, der::kSet, signers, count)) return Refused(status, __LINE__, "signerInfos");
    StatusHolder inner;
    if (!DecodeEach<SignerInfo>(signers, signerInfos_, inner)) return Wrapped(status, &inner, __LINE__);
    return true;
}

void SignedData::DecodeTaking(StatusHolder* status, const BYTE* data, DWORD length, Utils::ByteArray& block) {
    const BYTE* start = block.Data();
    // Subtracting from the block's length avoids a sum that could overflow. In a block of 100,
    // data at offset 20 with length 80 gives 20 <= 20 and is inside; length 81 gives 20 <= 19, is
    // not, and the decode copies the content as usual.
    const bool inside = start && data >= start && length <= block.Length() &&
                        (size_t)(data - start) <= block.Length() - length;
    takeFrom_ = inside ? &block : nullptr;
    takenData_ = nullptr;
    Decode(status, data, length);
    // Reset so that a later plain decode cannot touch this caller's block.
    takeFrom_ = nullptr;
    takenData_ = nullptr;
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer) {
    static const char* kWhere = "SignedData::AddSignerInfo";
    StatusHolder inner;
    auto record = std::make_unique<SignerInfo>();
    Utils::ByteArray digest;
    // Generate works on a record outside the list, so a failed signature adds nothing; the digest
    // is stored only after the append succeeded.
    record->Generate(&inner, signer, content, contentType, &digest);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    AppendGenerated(status, std::move(record), signer, kWhere);
    if (!StatusInfo::IsOk(*status)) return;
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
    content.Clear();
    // This changes the caller's signer too, so that the record names the algorithm the digest was
    // made with.
    if (signer.GetHashAlgorithm().Str() != digestOid) signer.SetHashAlgorithm(digestOid);
    // A digest that is not of its algorithm's length would make a signer
    // that no verifier accepts: refused before anything is signed.
    const ALG_ID algId = Utils::Algorithms::GetAlgIdFromOid(digestOid);
    // SHA-256 asks for 32 bytes, so a 20-byte digest under its identifier stops here.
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
    // Null contexts are skipped; one malformed certificate refuses the whole call, and the new
    // signer is released with `record`.
    for (PCCERT_CONTEXT c : signer.GetCertificateContexts()) {
        if (!c) continue;
        Utils::ByteArray enc(c->pbCertEncoded, c->cbCertEncoded);
        if (!OneElement(enc)) return Fail(status, __LINE__, where, "Certificado");
        certs.push_back(enc);
    }
    signerInfos_.Add(record.release());
    AddDigestAlgorithm(signer.GetHashAlgorithm().CStr());
    for (auto& c : certs) certificates_.push_back(c);
    if (!certs.empty()) certsPresent_ = true;
    Ok(status, __LINE__, where);
}

void SignedData::AddSignerInfo(StatusHolder* status, CmsSigner& signer, const Utils::ByteArray& contentBytes) {
    // Replaced before signing, because the form called below signs the content member; the current
    // detached setting is carried over.
    SetContent(contentBytes, detached);
    StatusHolder inner;
    AddSignerInfo(&inner, signer);
    if (StatusInfo::WrapIfFailed(status, &inner, "SignedData::AddSignerInfo")) return;
    Ok(status, __LINE__, "SignedData::AddSignerInfo");
}
