/*
 * Converts between one complete DER Name, held in `name`, and a GeneralNames element with a single
 * directoryName, by filling or reading the platform's CERT_ALT_NAME_INFO and passing the name
 * through as opaque bytes.
 */
#include "asn1/GeneralNames.h"

#include "utils/ResultCodes.h"

using Utils::OK;

void GeneralNames::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "GeneralNames::EncodeBuffer");
        return;
    }
    CERT_ALT_NAME_ENTRY entry{};
    entry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
    entry.DirectoryName.cbData = name.Length();
    // The entry borrows the bytes of `name`; the cast is there because the platform structure has
    // no const pointer.
    entry.DirectoryName.pbData = const_cast<BYTE*>(name.Data());
    CERT_ALT_NAME_INFO info{1, &entry};
    StatusHolder inner;
    EncodeObject(&inner, &info, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "GeneralNames::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "GeneralNames::EncodeBuffer");
}

void GeneralNames::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Utils::ByteArray decoded;
    StatusHolder inner;
    DecodeObject(&inner, data, length, decoded);
    if (StatusInfo::WrapIfFailed(status, &inner, "GeneralNames::DecodeBuffer")) return;
    const auto* info = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.Data());
    // The count is tested first because rgAltEntry[0] exists only when there is an entry. A
    // refusal here leaves `name` as it was.
    if (info->cAltEntry != 1 || info->rgAltEntry[0].dwAltNameChoice != CERT_ALT_NAME_DIRECTORY_NAME) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "GeneralNames::DecodeBuffer");
        return;
    }
    const CERT_NAME_BLOB& dn = info->rgAltEntry[0].DirectoryName;
    if (dn.cbData)
        name.Set(dn.cbData, dn.pbData);
    else
        name.Clear();
    StatusInfo::Create(status, OK, __LINE__, "GeneralNames::DecodeBuffer");
}
