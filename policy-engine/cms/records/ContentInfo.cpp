/*
 * Writes and reads a content type with an optional content wrapped in an explicit [0]. `content_`
 * is the pointer in use; `owned_` backs it when BuildContent made the object and is empty when the
 * content was lent. EncodeBuffer and EncodePieces lay out the same bytes, one into the caller's
 * buffer and the other as views. Decoding reads the type, makes the matching content object and
 * hands it the element inside [0]; if that fails the record is cleared.
 */
#include "cms/records/ContentInfo.h"

#include <cstring>
#include <string>

#include "asn1/DerValues.h"
#include "asn1/OidCodec.h"
#include "cms/attributes/CmsAttribute.h"
#include "cms/records/CmsDer.h"
#include "cms/records/SignedData.h"
#include "utils/ResultCodes.h"
#include "utils/SysCalls.h"

using namespace CmsDer;

namespace {

// The content type's DER; false, with the failure wrapped under `where`,
// when the identifier cannot be written.
bool EncodeType(StatusHolder* status, const Utils::SmallString& type, Utils::ByteArray& out, const char* where) {
    StatusHolder inner;
    DerObjectIdentifier oid(type.CStr());
    oid.Encode(&inner, out);
    if (StatusInfo::IsOk(inner)) return true;
    StatusInfo::Wrap(status, &inner, __LINE__, where);
    return false;
}

}  // namespace

ContentInfo::ContentInfo() : Encodable(PKCS_CONTENT_INFO) {}
ContentInfo::ContentInfo(const char* contentType) : Encodable(PKCS_CONTENT_INFO), contentType_(contentType) {}
ContentInfo::~ContentInfo() = default;

// `takeFrom_` is left alone on purpose: DecodeBuffer clears the record at its start, while
// DecodeTaking still needs the pointer to arrive.
void ContentInfo::Clear() {
    contentType_.Clear();
    content_ = nullptr;
    owned_.reset();
}

// Deletes a content this record made earlier, so pointers got from GetContent before this call no
// longer hold.
void ContentInfo::SetContent(Utils::Encodable* content) {
    owned_.reset();
    content_ = content;
}

bool ContentInfo::BuildContent() {
    std::unique_ptr<Utils::Encodable> made;
    if (contentType_ == CmsOids::kData || contentType_ == CmsOids::kTstInfo)
        made = std::make_unique<DerOctetString>();
    else if (contentType_ == CmsOids::kSignedData)
        made = std::make_unique<SignedData>();
    if (!made) {
        // Built before Clear, which wipes the content type quoted here. The caller therefore finds
        // an empty record after a refusal.
        std::string trace = "Objeto '" + contentType_.Str() + "' não reconhecido em '" +
                            "bool __thiscall ContentInfo::BuildContent(void)" + "'.";
        Utils::Sys::OutputDebugStringA(trace.c_str());
        Clear();
        return false;
    }
    owned_ = std::move(made);
    content_ = owned_.get();
    return true;
}

void ContentInfo::EncodePieces(StatusHolder* status, std::vector<View>& pieces, std::vector<Bytes>& made) {
    static const char* kWhere = "ContentInfo::EncodePieces";
    StatusHolder inner;
    Utils::ByteArray oidBytes;
    if (!EncodeType(status, contentType_, oidBytes, kWhere)) return;
    // A signed-data content lays out its own pieces; any other content is
    // small and is encoded whole.
    std::vector<View> body;
    // The cast of a null content gives null, so a record without content skips both branches and
    // `body` stays empty.
    if (auto* signedData = dynamic_cast<SignedData*>(content_)) {
        signedData->EncodePieces(&inner, body, made);
    } else if (content_) {
        Utils::ByteArray encoded;
        content_->Encode(&inner, encoded);
        if (StatusInfo::IsOk(inner)) {
            made.push_back(encoded.ToVector());
            body.push_back(View{made.back().data(), (DWORD)made.back().size()});
        }
    }
    if (!StatusInfo::IsOk(inner) && content_) {
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    size_t bodyLength = 0;
    for (const View& v : body) bodyLength += v.length;
    Bytes explicitHeader = content_ ? Header(0xA0, bodyLength) : Bytes();
    const size_t contentsLength = oidBytes.Length() + (content_ ? explicitHeader.size() + bodyLength : 0);
    // The last test before `pieces` is touched: a failed call leaves it as it was, though `made`
    // may have grown.
    if (Header(der::kSequence, contentsLength).size() + contentsLength > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
        return;
    }
    auto own = [&](Bytes b) {
        // When `made` grows, its inner vectors are moved and keep their heap storage, so views
        // taken earlier stay valid. Changing or removing an inner vector would break them.
        made.push_back(std::move(b));
        pieces.push_back(View{made.back().data(), (DWORD)made.back().size()});
    };
    own(Header(der::kSequence, contentsLength));
    own(oidBytes.ToVector());
    if (content_) {
        own(std::move(explicitHeader));
        pieces.insert(pieces.end(), body.begin(), body.end());
    }
    Ok(status, __LINE__, kWhere);
}

void ContentInfo::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "ContentInfo::EncodeBuffer";
    StatusHolder inner;
    Utils::ByteArray oidBytes;
    if (!EncodeType(status, contentType_, oidBytes, kWhere)) return;
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // SEQUENCE { type, [0] content }: the content writes itself straight
    // into the caller's buffer after the headers, so a large message is not
    // first gathered in a buffer of its own.
    DWORD bodyLength = 0;
    Bytes explicitHeader;
    if (content_) {
        // First of two passes: the content only reports its size, because both headers come before
        // it and carry lengths that depend on it.
        content_->EncodeBuffer(&inner, nullptr, &bodyLength);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        explicitHeader = Header(0xA0, bodyLength);
    }
    // With an 11-byte type and a 7-byte content, the [0] header is A0 07, the contents are 11 + 2
    // + 7 = 20 bytes, the outer header is 30 14 and the total is 22.
    const size_t contentsLength = oidBytes.Length() + (content_ ? explicitHeader.size() + bodyLength : 0);
    const Bytes header = Header(der::kSequence, contentsLength);
    const size_t total = header.size() + contentsLength;
    if (total > 0xFFFFFFFFu) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
        return;
    }
    if (buffer) {
        // Room for the whole record is required up front, so the content's pass below can be
        // promised exactly `bodyLength` bytes.
        if (*length < total) {
            *length = (DWORD)total;
            StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Buffer too small");
            return;
        }
        BYTE* at = buffer;
        memcpy(at, header.data(), header.size());
        at += header.size();
        if (oidBytes.Length()) memcpy(at, oidBytes.Data(), oidBytes.Length());
        at += oidBytes.Length();
        if (content_) {
            memcpy(at, explicitHeader.data(), explicitHeader.size());
            at += explicitHeader.size();
            // Goes in as the room left for the content and comes back as the size it wrote. A
            // different size would contradict the lengths already written in the headers.
            DWORD written = bodyLength;
            content_->EncodeBuffer(&inner, at, &written);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
            if (written != bodyLength) {
                // The content gave another size the second time: nothing
                // sound was written.
                StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Tamanho");
                return;
            }
        }
    }
    *length = (DWORD)total;
    Ok(status, __LINE__, kWhere);
}

void ContentInfo::DecodeTaking(StatusHolder* status, Utils::ByteArray& block) {
    // Carries the block to DecodeBuffer, whose parameters have no place for it. It is reset
    // afterwards so that a later plain Decode does not take from a block it was never given.
    takeFrom_ = &block;
    Decode(status, block.Data(), block.Length());
    takeFrom_ = nullptr;
}

void ContentInfo::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "ContentInfo::DecodeBuffer";
    Clear();
    // Read in place: the content is decoded from the caller's bytes.
    DepthGuard depth;
    der::Reader r;
    size_t count = 0;
    // `depth` lives until this method returns, so a record decoded inside the content below counts
    // as one level deeper.
    if (!OpenRecord(status, depth, data, length, kWhere, r, count)) return;
    if (count == 0 || count > 2) return Fail(status, __LINE__, kWhere, "Elementos");
    StatusHolder inner;
    DerObjectIdentifier oid;
    der::Reader::Element type, explicitContent, body;
    r.Next(type);
    if (type.tag != der::kOid) return Fail(status, __LINE__, kWhere, "contentType");
    oid.Decode(&inner, type.whole, (DWORD)type.wholeSize);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The identifier encoder writes only identifiers of three arcs or more,
    // while the decoder reads a single subidentifier as two arcs ("2.999").
    // A content type that could not be written back is refused here, so a
    // message that decodes always encodes to the same bytes.
    BYTE probe[130];
    if (OidTextToDer(oid.text.Text(), sizeof probe, probe) != 0) return Fail(status, __LINE__, kWhere, "contentType");
    contentType_ = oid.text;
    // A type alone is a complete record; `content_` is still null from the Clear above.
    if (!r.Next(explicitContent)) return Ok(status, __LINE__, kWhere);
    der::Reader inside;
    // The explicit tag must wrap exactly one element: in A0 03 04 01 41 the body is the OCTET
    // STRING 04 01 41.
    if (!Open(explicitContent, 0xA0, inside, count) || count != 1) {
        Clear();
        return Fail(status, __LINE__, kWhere, "[0]");
    }
    inside.Next(body);
    // No Clear is needed on this path, as BuildContent has already emptied the record.
    if (!BuildContent()) return Fail(status, __LINE__, kWhere, "Tipo de conteúdo");
    // Only signed data can take the block over; other contents decode from the same bytes and
    // leave the block as it is.
    auto* signedData = takeFrom_ ? dynamic_cast<SignedData*>(content_) : nullptr;
    if (signedData)
        signedData->DecodeTaking(&inner, body.whole, (DWORD)body.wholeSize, *takeFrom_);
    else
        content_->Decode(&inner, body.whole, (DWORD)body.wholeSize);
    // The signed data may have taken the block by now, and Clear deletes that object, so nothing
    // from here on may read `data`, `type` or `body`.
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    Ok(status, __LINE__, kWhere);
}
