// The writing of a SignedData record: its elements as pieces laid end to
// end, each decoded one pointed at as it came while its part is unchanged,
// the others made here, and the whole written once into the caller's buffer.
#include "cms/records/SignedData.h"

#include <vector>

#include "asn1/DerValues.h"
#include "cms/records/CmsDer.h"
#include "utils/ResultCodes.h"

using namespace CmsDer;

namespace {

// The body being laid out: views of the record's own bytes, and pieces made
// here. A piece made here points into its own vector's heap block, which
// stays where it is when `made` grows.
struct Layout {
    std::vector<View>& body;
    std::vector<Bytes>& made;

    void Own(Bytes b) {
        made.push_back(std::move(b));
        body.push_back(View{made.back().data(), (DWORD)made.back().size()});
    }
    void At(const Utils::ByteArray& b) { body.push_back(View{b.Data(), b.Length()}); }
};

}  // namespace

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

void SignedData::EncodePieces(StatusHolder* status, std::vector<View>& pieces, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodePieces";
    std::vector<View> body;
    BodyPieces(status, body, made);
    if (!StatusInfo::IsOk(status)) return;
    size_t contents = 0;
    for (const View& v : body) contents += v.length;
    if (contents > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
        return;
    }
    made.push_back(Header(der::kSequence, contents));
    pieces.push_back(View{made.back().data(), (DWORD)made.back().size()});
    pieces.insert(pieces.end(), body.begin(), body.end());
    Ok(status, __LINE__, kWhere);
}

void SignedData::BodyPieces(StatusHolder* status, std::vector<View>& body, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    StatusHolder inner;
    Layout out{body, made};
    // version: as decoded while unchanged.
    if (!versionElement_.IsEmpty() && versionElement_.Length() == 3 && versionElement_.Data()[2] == version) {
        out.At(versionElement_);
    } else {
        der::Writer v;
        v.Uint(version);
        out.Own(v.Take());
    }
    // digestAlgorithms: the decoded SET while nothing was added, else its
    // elements in order and the added ones after them.
    if (!digestSetElement_.IsEmpty() && digestAlgorithmElements_.size() == decodedDigestAlgs_) {
        out.At(digestSetElement_);
    } else {
        Bytes set;
        for (const auto& e : digestAlgorithmElements_) Append(set, e);
        out.Own(Element(der::kSet, set));
    }
    if (!EncapsulatedPieces(status, body, made)) return;
    // certificates [0], crls [1]
    auto appendSet = [&](bool present, const Utils::ByteArray& decoded, size_t decodedCount,
                         const std::vector<Utils::ByteArray>& items, uint8_t tag) {
        if (!present) return;
        if (!decoded.IsEmpty() && items.size() == decodedCount) {
            out.At(decoded);
            return;
        }
        Bytes set;
        for (const auto& e : items) Append(set, e);
        out.Own(Element(tag, set));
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
    out.Own(Element(der::kSet, signers));
    Ok(status, __LINE__, kWhere);
}

bool SignedData::EncapsulatedPieces(StatusHolder* status, std::vector<View>& body, std::vector<Bytes>& made) {
    static const char* kWhere = "SignedData::EncodeBuffer";
    Layout out{body, made};
    const Utils::ByteArray& decodedContent = keptContent_.IsEmpty() ? content : keptContent_;
    if (!encapElement_.IsEmpty() && !contentChanged_) {
        out.At(encapElement_);
    } else if (!encapHead_.IsEmpty() && !contentChanged_ && decodedContent.Data() == decodedContentData_ &&
               decodedContent.Length() == decodedContentLength_) {
        out.At(encapHead_);
        out.At(decodedContent);
    } else {
        StatusHolder inner;
        DerObjectIdentifier oid(contentType.CStr());
        Utils::ByteArray oidBytes;
        oid.Encode(&inner, oidBytes);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return false;
        // SEQUENCE { type, [0] { OCTET STRING content } }, the content
        // written in place.
        Bytes octetsHeader, explicitHeader;
        size_t encapLength = oidBytes.Length();
        if (!detached) {
            octetsHeader = Header(der::kOctetString, content.Length());
            explicitHeader = Header(0xA0, octetsHeader.size() + content.Length());
            encapLength += explicitHeader.size() + octetsHeader.size() + content.Length();
        }
        out.Own(Header(der::kSequence, encapLength));
        {
            Bytes b;
            Append(b, oidBytes);
            out.Own(std::move(b));
        }
        if (!detached) {
            out.Own(std::move(explicitHeader));
            out.Own(std::move(octetsHeader));
            out.At(content);
        }
    }
    return true;
}
