// The strict reading of a SignedData record: each element of the SEQUENCE in
// place, only what is kept copied, and a large content taken from the
// decoded block instead of copied out of it.
#include "cms/records/SignedData.h"

#include <cstring>

#include "asn1/DerValues.h"
#include "cms/records/CmsDer.h"

using namespace CmsDer;

// A content kept in a heap block (longer than the inline bytes) is not kept
// twice: its address tells whether `content` is still the decoded buffer.
static constexpr DWORD kKeepHeadFrom = Utils::ByteArray::kInlineCapacity + 1;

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
    if (!r.NextIs(tag)) return true;
    der::Reader::Element set;
    der::Reader items;
    size_t n = 0;
    if (!r.Next(set) || !Open(set, tag, items, n)) return false;
    for (der::Reader::Element e; items.Next(e);) {
        if (e.tag != der::kSequence) return false;
        out.push_back(Copy(e));
    }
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
        std::memmove(start, takenData_, takenLength_);
        takeFrom_->Resize(takenLength_);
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
    const bool inside = start && data >= start && length <= block.Length() &&
                        (size_t)(data - start) <= block.Length() - length;
    takeFrom_ = inside ? &block : nullptr;
    takenData_ = nullptr;
    Decode(status, data, length);
    takeFrom_ = nullptr;
    takenData_ = nullptr;
}
