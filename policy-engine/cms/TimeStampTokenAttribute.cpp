// The signature time-stamp token attribute: the token opened as a signed
// message of a TSTInfo, its encoding, and its genTime.
#include "cms/TimeStampTokenAttribute.h"

#include "utils/ResultCodes.h"

using namespace CmsAttributeCodes;
using Utils::OK;

// ---- TimeStampTokenAttribute

TimeStampTokenAttribute::TimeStampTokenAttribute() : CmsAttribute(CmsOids::kTimeStampToken, (uintptr_t)0) {}
TimeStampTokenAttribute::~TimeStampTokenAttribute() = default;

// Writes the token alone; info_ is derived from the token's content and has no encoding of its own
// here. A token without a handle, as after Clear, is refused.
void TimeStampTokenAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "TimeStampTokenAttribute::EncodeBuffer";
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    if (!token_.GetHandle()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Carimbo vazio");
        return;
    }
    StatusHolder inner;
    token_.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// Opens the token in stages: the signed message, its content type, its content, then the TSTInfo
// inside. Any failure clears the object, so token_ and info_ are either both set or both empty.
void TimeStampTokenAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "TimeStampTokenAttribute::DecodeBuffer";
    Clear();
    StatusHolder inner;
    token_.DecodeBuffer(&inner, data, length);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    Utils::SmallString contentType;
    token_.GetContentType(&inner, contentType);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    // Checked before the content is parsed, so a signed message of another type is reported as a
    // mismatch and not as a broken TSTInfo.
    if (contentType != CmsOids::kTstInfo) {
        Clear();
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, kWhere, contentType);
        return;
    }
    Utils::ByteArray content;
    token_.GetContent(&inner, content);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    // Decoded into a local object and moved to info_ only on success, so GetGenTime never sees a
    // half-read one.
    auto info = std::make_unique<TimeStampTokenInfo>();
    info->Decode(&inner, content);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    info_ = std::move(info);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::Clear() {
    token_.Clear();
    info_.reset();
}

// Reads only what DecodeBuffer stored. Before a successful decode, after Clear, or with a null
// `time`, it fails and leaves `time` untouched.
void TimeStampTokenAttribute::GetGenTime(StatusHolder* status, Utils::DateTime* time) const {
    static const char* kWhere = "TimeStampTokenAttribute::GetGenTime";
    if (!info_ || !info_->IsDecoded() || !time) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    time->SetValue(info_->genTime.GetValue());
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}
