// The start and the failed end shared by the two signing roads (see
// SigningRoad.h).
#include "api/SigningRoad.h"

#include "api/EngineRoads.h"
#include "cms/message/CmsSigner.h"
#include "platform/wintypes.h"
#include "policy/PolicyRule.h"
#include "utils/CryptoLog.h"
#include "x509/X509Certificate.h"

namespace EngineRoads {

namespace {

constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";

// The caller's attributes as a collection; a record that fails to decode
// fails the road, so that no signature is ever made without it.
bool LoadAttributes(CmsAttributeCollection& collection, const CRYPT_ATTRIBUTE* records, DWORD count,
                    bool signedAttributes) {
    if (count == 0) return true;
    StatusHolder status;
    collection.SetCryptAttributes(&status, records, count, signedAttributes);
    return !CheckFailed(status);
}

}  // namespace

void ApplyRule(CmsSigner& signer, const PolicyRule* rule) {
    if (rule) {
        signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
    } else {
        signer.SetHashAlgorithm(kSha1);
        signer.SetSignatureAlgorithm(kRsaEncryption);
    }
}

int32_t StartRoad(const char* road, X509Certificate& certificate, const CRYPT_ATTRIBUTE* signedRecords,
                  DWORD signedCount, const CRYPT_ATTRIBUTE* unsignedRecords, DWORD unsignedCount,
                  const char* policyName, const char* policyVersion, const char* failureName, int32_t failure,
                  RoadStart& start) {
    if (!IsChainTrusted(certificate, start.chain)) return End(road, "CERT_PARTIAL_CHAIN", CERT_PARTIAL_CHAIN);
    if (!LoadAttributes(start.signedAttributes, signedRecords, signedCount, true) ||
        !LoadAttributes(start.unsignedAttributes, unsignedRecords, unsignedCount, false))
        return End(road, failureName, failure);
    const Utils::DateTime time = GetReferenceTimeOrNow(&start.signedAttributes);
    return GetSignaturePolicy(policyName, policyVersion, time, start.chain, &start.rule);
}

int32_t SigningFailed(const char* road, const X509Certificate& certificate, DWORD lastError, const char* sha256Name,
                      int32_t sha256Result, const char* name, int32_t result) {
    CryptoLog& log = CryptoLog::Instance();
    log.LogCertificate(certificate);
    log.LogModules();
    // The platform's NTE_FAIL selects the SHA-256 codes.
    if (lastError == (DWORD)NTE_FAIL) return End(road, sha256Name, sha256Result);
    return End(road, name, result);
}

}  // namespace EngineRoads
