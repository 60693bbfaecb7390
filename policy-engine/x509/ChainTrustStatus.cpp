/*
 * Passes the error bits unchanged to the platform's mapping, ChainTrustStatusToCode.
 */
#include "x509/ChainTrustStatus.h"

int32_t ChainTrustStatusToResult(DWORD errorStatus) { return ChainTrustStatusToCode(errorStatus); }
