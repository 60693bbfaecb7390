/*
 * Runs the two-pass protocol between the engine's objects and byte arrays. Encode calls the
 * derived class's EncodeBuffer first for a size and then for the bytes, while Decode hands its
 * input to DecodeBuffer in one step. EncodeObject and DecodeObject are the route to the platform
 * codec for classes that have a structure type. The methods that call another step collect its
 * status in a local holder and wrap it on failure, so the caller receives a chain that shows the
 * path.
 */
#include "utils/Encodable.h"

#include <cstring>

#include "utils/ResultCodes.h"

namespace Utils {

static constexpr DWORD kEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void Encodable::Encode(StatusHolder* status, ByteArray& out) {
    StatusHolder inner;
    DWORD length = 0;
    EncodeBuffer(&inner, nullptr, &length);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Encodable::Encode")) return;
    // The second pass writes every byte, so the buffer is not zeroed first;
    // after a failed write it keeps its size and holds zeros, never what the
    // heap block held before.
    out.ResizeForOverwrite(length);
    // In/out value: the capacity on entry, the bytes really written on return. The size query may
    // overestimate, for example 120 announced and 118 written, and the array is then cut to 118.
    DWORD written = length;
    EncodeBuffer(&inner, out.Data(), &written);
    if (!StatusInfo::IsOk(inner)) {
        if (out.Data()) std::memset(out.Data(), 0, out.Length());
        StatusInfo::Wrap(status, &inner, __LINE__, "Utils::Encodable::Encode");
        return;
    }
    if (written < length) out.Resize(written);
    StatusInfo::Create(status, OK, __LINE__, "Utils::Encodable::Encode");
}

void Encodable::Decode(StatusHolder* status, const ByteArray& in) { Decode(status, in.Data(), in.Length()); }

void Encodable::Decode(StatusHolder* status, const BYTE* data, DWORD length) {
    StatusHolder inner;
    DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Encodable::Decode")) return;
    StatusInfo::Create(status, OK, __LINE__, "Utils::Encodable::Decode");
}

SmallString Encodable::StructTypeText() const {
    SmallString text;
    // A structure type is either OID text or a small number, so the text pointer decides which
    // form is printed. The precision caps the OID part at 250 characters.
    if (structType_.oid)
        text.Format("StructType=%.*s", 250, structType_.oid);
    else
        text.Format("StructType=0x%lx", (unsigned long)structType_.number);
    // Format clears the text when formatting fails, so an empty result here means that no
    // description could be built.
    if (text.IsEmpty()) text = "Exceção ao obter StructType.";
    return text;
}

void Encodable::EncodeObject(StatusHolder* status, const void* structure, BYTE* buffer, DWORD* length) {
    if (CryptEncodeObject(kEncodingType, structType_, structure, buffer, length)) {
        StatusInfo::Create(status, OK, __LINE__, "Utils::Encodable::EncodeObject");
        return;
    }
    // The failure becomes two linked statuses: the engine's code with the structure type on the
    // outside, the system's last error as its cause.
    Utils::ApiFailure(status, kEncodeObjectFailed, __LINE__, "Utils::Encodable::EncodeObject",
                      "CryptEncodeObject", StructTypeText());
}

void Encodable::DecodeObject(StatusHolder* status, const BYTE* data, DWORD length, void* structure,
                             DWORD* size) {
    if (CryptDecodeObject(kEncodingType, structType_, data, length, 0, structure, size)) {
        StatusInfo::Create(status, OK, __LINE__, "Utils::Encodable::DecodeObject");
        return;
    }
    Utils::ApiFailure(status, kDecodeObjectFailed, __LINE__, "Utils::Encodable::DecodeObject",
                      "CryptDecodeObject", StructTypeText());
}

void Encodable::DecodeObject(StatusHolder* status, const BYTE* data, DWORD length, ByteArray& out) {
    StatusHolder inner;
    DWORD size = 0;
    // The null structure makes this pass a pure size query; the input is parsed again by the
    // second call.
    DecodeObject(&inner, data, length, nullptr, &size);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Encodable::DecodeObject")) return;
    out.Resize(size);
    // The codec reads this as the capacity and overwrites it with the size used, so the original
    // size is kept apart for the comparison below.
    DWORD filled = size;
    DecodeObject(&inner, data, length, out.Data(), &filled);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Encodable::DecodeObject")) return;
    if (filled < size) out.Resize(filled);
    StatusInfo::Create(status, OK, __LINE__, "Utils::Encodable::DecodeObject");
}

}  // namespace Utils
