// What the two signing roads (a new message, a signer added to a message)
// share: their start (the signer's chain trusted, the caller's attributes
// decoded, the policy's rule found), the algorithms a signer gets without a
// rule, and the end of a signing step that failed.
#pragma once

#include <cstdint>

#include "cms/attributes/CmsAttributeCollection.h"
#include "platform/wincrypt.h"
#include "x509/X509Chain.h"

class CmsSigner;
class PolicyRule;
class X509Certificate;

namespace EngineRoads {

// What both signing roads settle first: the signer's chain is trusted, the
// caller's attributes decode (else `failure`), and the policy's rule at the
// reference time is found. OK, or the result the road returns.
struct RoadStart {
    X509Chain chain;
    CmsAttributeCollection signedAttributes, unsignedAttributes;
    const PolicyRule* rule = nullptr;
};
int32_t StartRoad(const char* road, X509Certificate& certificate, const CRYPT_ATTRIBUTE* signedRecords,
                  DWORD signedCount, const CRYPT_ATTRIBUTE* unsignedRecords, DWORD unsignedCount,
                  const char* policyName, const char* policyVersion, const char* failureName, int32_t failure,
                  RoadStart& start);

// The rule chosen, or SHA-1 and rsaEncryption when no policy applies.
void ApplyRule(CmsSigner& signer, const PolicyRule* rule);

// A signing step that failed: the certificate and the modules are logged,
// and the result is the SHA-256 variant when the platform's last error says
// the provider could not hash with SHA-256.
int32_t SigningFailed(const char* road, const X509Certificate& certificate, DWORD lastError, const char* sha256Name,
                      int32_t sha256Result, const char* name, int32_t result);

}  // namespace EngineRoads
