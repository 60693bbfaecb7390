// Bytes that are either DER or Base64 text (with or without the PEM marker
// lines) decoded into an ASN.1 object.
#pragma once

#include "utils/ByteArray.h"
#include "utils/Encodable.h"
#include "utils/StatusInfo.h"

namespace Utils {

class PemUtils {
public:
    PemUtils() = delete;

    // Decodes the bytes as DER; when that fails on the first tag, decodes
    // them as Base64 text and the result as DER. -211 when the bytes are
    // neither.
    static void Decode(StatusHolder* status, Encodable& object, const ByteArray& bytes);
};

}  // namespace Utils
