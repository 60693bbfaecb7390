// Result codes of the code space shared with the signature library, with
// the names that the engine's log writes, and the codes that the engine's
// foundation and DER types report.
#pragma once

#include <cstdint>

namespace Utils {

enum ResultCode : int32_t {
    OK = 1,
    FAILED_SIGN_MESSAGE = -105,
    FAILED_ADD_SIGNER_INFO = -128,
    POLICY_NOT_FOUND = -220,
    SIGNATURE_POLICY_INVALID = -224,
    CERT_PARTIAL_CHAIN = -310,
    EXCEPTION_STD_SIGN_AND_VERIFY = -601,
    EXCEPTION_STD_VERIFY_SIGNATURES = -602,
    FAILED_SIGN_MESSAGE_SHA256 = -615,
    FAILED_ADD_SIGNER_INFO_SHA256 = -616,
    FAILED_CHANGING_PROVIDER = -616,
};

// Codes that stay inside the engine and reach only the log.
enum EngineCode : int32_t {
    kGenericFailure = -1,                 // index out of range, wrong type, unexpected shape
    kEncodeObjectFailed = -211,           // the platform's structure encoder failed
    kDecodeObjectFailed = -212,           // the platform's structure decoder failed
    kOidSizeFailed = -224,                // an identifier's size could not be determined
    kOidEncodeFailed = -225,              // an identifier could not be encoded into the buffer
    kOidDecodeFailed = -226,              // the input is not a readable identifier
    kNoLengthArgument = -610,             // EncodeBuffer without a length pointer
    kOidBufferTooSmall = -649,            // identifier codec: no or too small output
    kOidMalformed = -677,                 // identifier codec: not an identifier
};

// The name of an export's result as the log's end line writes it; -616 is
// written FAILED_ADD_SIGNER_INFO_SHA256 unless the caller knows better.
// Null for a code without a name.
const char* ResultCodeName(int32_t code);

}  // namespace Utils
