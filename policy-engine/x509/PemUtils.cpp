/*
 * Decodes an object from bytes in either binary or text form, trying the binary form first and
 * converting the text only after a bad-tag error.
 */
#include "x509/PemUtils.h"

#include "platform/strings.h"
#include "utils/ResultCodes.h"

namespace Utils {

void PemUtils::Decode(StatusHolder* status, Encodable& object, const ByteArray& bytes) {
    static const char* kWhere = "Utils::PemUtils::Decode";
    // Clears the last error, so that a bad tag left by an earlier call is not taken for this
    // decode's result.
    SetLastError(0);
    object.Decode(status, bytes);
    if (StatusInfo::IsOk(*status) || GetLastError() != (DWORD)CRYPT_E_ASN1_BADTAG) return;

    const char* text = reinterpret_cast<const char*>(bytes.Data());
    DWORD size = 0;
    // With a null output this call only computes the size.
    if (!text || !CryptStringToBinaryA(text, bytes.Length(), CRYPT_STRING_BASE64_ANY, nullptr, &size, nullptr, nullptr)) {
        Utils::ApiFailure(status, kEncodeObjectFailed, __LINE__, kWhere, "CryptStringToBinary(LENGTH)", nullptr);
        return;
    }
    ByteArray der(size);
    if (!CryptStringToBinaryA(text, bytes.Length(), CRYPT_STRING_BASE64_ANY, der.Data(), &size, nullptr, nullptr)) {
        Utils::ApiFailure(status, kEncodeObjectFailed, __LINE__, kWhere, "CryptStringToBinary", nullptr);
        return;
    }
    // The second call stores the count actually written in size.
    der.Resize(size);
    object.Decode(status, der);
}

}  // namespace Utils
