// The result code of a chain's trust error status.
#include "platform/chain.h"

// Reduces a set of trust bits to a single number: 1 when no fault remains, otherwise the code of
// the first table row that shares a bit with the status. The row order is therefore a ranking: a
// status with both CERT_TRUST_IS_REVOKED and CERT_TRUST_IS_UNTRUSTED_ROOT gives -316, not -311,
// because the revoked row stands earlier.
PLATFORM_API int32_t ChainTrustStatusToResult(DWORD status) {
    // Cleared before the zero test, so a status holding this bit alone gives 1 instead of falling
    // through to -330.
    status &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED);
    if (status == 0) return 1;
    static const struct {
        DWORD bits;
        int32_t code;
    } table[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, -313},
        {CERT_TRUST_IS_NOT_TIME_VALID, -314},
        {CERT_TRUST_IS_REVOKED, -316},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, -317},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, -312},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, -311},
        {CERT_TRUST_IS_PARTIAL_CHAIN, -310},
        {CERT_TRUST_CTL_IS_NOT_TIME_VALID, -318},
        {CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE, -319},
        {CERT_TRUST_INVALID_EXTENSION, -320},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, -321},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, -322},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, -323},
        {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, -324},
        {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, -325},
        {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, -326},
        {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, -327},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, -328},
        {CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY, -329},
    };
    for (const auto& row : table)
        if (status & row.bits) return row.code;
    // A cyclic chain, or any bit without a row of its own.
    return -330;
}
