/*
 * Maps result codes to fixed log names; the returned literals need no release.
 */
#include "utils/ResultCodes.h"

namespace Utils {

// Only the number counts: -224 gives SIGNATURE_POLICY_INVALID even when it was raised as
// kOidSizeFailed.
const char* ResultCodeName(int32_t code) {
    switch (code) {
        case OK: return "OK";
        case FAILED_SIGN_MESSAGE: return "FAILED_SIGN_MESSAGE";
        case FAILED_ADD_SIGNER_INFO: return "FAILED_ADD_SIGNER_INFO";
        case POLICY_NOT_FOUND: return "POLICY_NOT_FOUND";
        case SIGNATURE_POLICY_INVALID: return "SIGNATURE_POLICY_INVALID";
        case CERT_PARTIAL_CHAIN: return "CERT_PARTIAL_CHAIN";
        case EXCEPTION_STD_SIGN_AND_VERIFY: return "EXCEPTION_STD_SIGN_AND_VERIFY";
        case EXCEPTION_STD_VERIFY_SIGNATURES: return "EXCEPTION_STD_VERIFY_SIGNATURES";
        case FAILED_SIGN_MESSAGE_SHA256: return "FAILED_SIGN_MESSAGE_SHA256";
        // FAILED_CHANGING_PROVIDER has the same value, and a second case label for it would not
        // compile.
        case FAILED_ADD_SIGNER_INFO_SHA256: return "FAILED_ADD_SIGNER_INFO_SHA256";
        default: return nullptr;
    }
}

}  // namespace Utils
