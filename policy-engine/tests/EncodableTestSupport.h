// Helpers of the attribute tests: an object's decoding and encoding with its
// result code, and a signer verifier that answers from fixed values.
#pragma once

#include <cstdint>
#include <vector>

#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/ByteArray.h"
#include "utils/Encodable.h"
#include "utils/ResultCodes.h"
#include "utils/StatusInfo.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// Reduces an object's decoding and encoding to plain values a test can compare: byte vectors and
// an integer result code. Decode and Encode each start from a fresh StatusHolder, so no earlier
// call affects the code, and Encode reports it only through a non-null pointer. Verifier stands in
// for a real signer and answers OK to its three queries.
inline Bytes ToBytes(const Utils::ByteArray& a) { return Bytes(a.Data(), a.Data() + a.Length()); }

inline int32_t Decode(Utils::Encodable& object, const Bytes& der) {
    StatusHolder status;
    object.DecodeBuffer(&status, der.data(), (DWORD)der.size());
    return StatusInfo::CodeOf(status);
}

inline Bytes Encode(Utils::Encodable& object, int32_t* code = nullptr) {
    StatusHolder status;
    Utils::ByteArray out;
    object.Encode(&status, out);
    if (code) *code = StatusInfo::CodeOf(status);
    return ToBytes(out);
}

class Verifier : public CmsSignerInfoVerifier {
public:
    // Reports OK without writing either time, so a caller must not rely on them afterwards.
    void GetSignerValidity(StatusHolder* status, FILETIME*, FILETIME*) override {
        StatusInfo::Create(status, Utils::OK, __LINE__, "test");
    }
    void GetMessageContentType(StatusHolder* status, Utils::SmallString*) override {
        StatusInfo::Create(status, Utils::OK, __LINE__, "test");
    }
    // Hands out whatever the test stored in signature, empty by default.
    void GetSignerSignatureValue(StatusHolder* status, Utils::ByteArray* value) override {
        *value = Utils::ByteArray(signature.data(), (uint32_t)signature.size());
        StatusInfo::Create(status, Utils::OK, __LINE__, "test");
    }
    Bytes signature;
};

}  // namespace enginetest
