/*
 * Answers what one policy allows by comparing a signer's values with the rule's own lists, and
 * takes dates and URI from the linked list entry. The checks refuse by default: a null text, an
 * empty list or a failed hash gives false or null. Nothing here changes the rule, but listEntry
 * must still point to a living entry.
 */
#include "policy/PolicyRule.h"

#include <cstring>

#include "platform/hashprov.h"
#include "utils/Algorithms.h"
#include "utils/Constants.h"
#include "x509/X509Certificate.h"

namespace {

// Two nulls do not count as equal, so a missing identifier cannot match a missing list item.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

const Utils::DateTime& PolicyRule::GetNotBefore() const {
    return listEntry ? listEntry->signingPeriod.notBefore : Utils::Constants::NoTime();
}

// Zero has two meanings here, an entry without an end or no entry at all; check listEntry to tell
// them apart.
const Utils::DateTime& PolicyRule::GetNotAfter() const {
    return listEntry ? listEntry->signingPeriod.notAfter : Utils::Constants::NoTime();
}

const Utils::DateTime& PolicyRule::GetRevocationDate() const {
    return listEntry ? listEntry->revocationDate : Utils::Constants::NoTime();
}

Utils::SmallString PolicyRule::GetPolicyUri() const { return listEntry ? listEntry->policyURI : Utils::SmallString(); }

bool PolicyRule::IsMandatorySignedAttribute(const char* oid) const {
    for (const char* a : mandatorySignedAttributes)
        if (Same(a, oid)) return true;
    return false;
}

// For AD-RB 2.2, kSha512 is found at index 1 and gives kSha512Rsa. The size check on both lists
// keeps the index valid if they differ in length.
const char* PolicyRule::GetSignatureAlgorithmFor(const char* digestOid) const {
    for (size_t i = 0; i < digestAlgorithms.size() && i < signatureAlgorithms.size(); ++i)
        if (Same(digestAlgorithms[i], digestOid)) return signatureAlgorithms[i];
    return nullptr;
}

// Both must match at the same index: under AD-RB 2.2, kSha256 with kSha512Rsa is refused although
// each is listed.
bool PolicyRule::IsAllowedAlgorithmPair(const char* digestOid, const char* signatureOid) const {
    for (size_t i = 0; i < digestAlgorithms.size() && i < signatureAlgorithms.size(); ++i)
        if (Same(digestAlgorithms[i], digestOid) && Same(signatureAlgorithms[i], signatureOid)) return true;
    return false;
}

bool PolicyRule::IsDigestAlgorithm(const char* oid) const {
    for (const char* a : digestAlgorithms)
        if (Same(a, oid)) return true;
    return false;
}

bool PolicyRule::AcceptsRoot(const X509Certificate& root) const {
    if (root.IsEmpty() || trustAnchors.empty()) return false;
    PCCERT_CONTEXT context = root.GetContext();
    StatusHolder status;
    Utils::ByteArray thumbprint;
    // The thumbprint covers the whole encoded certificate, so a reissued root with the same key
    // and name does not match.
    Utils::Algorithms::ComputeHash(&status, CALG_SHA1, context->pbCertEncoded, context->cbCertEncoded, thumbprint);
    if (!StatusInfo::IsOk(status)) return false;
    for (const Utils::ByteArray& anchor : trustAnchors)
        if (anchor == thumbprint) return true;
    return false;
}

bool PolicyRule::MatchesValues(const Utils::SmallString& oid, const Utils::SmallString& uri,
                               const Utils::SmallString& hashAlgorithm, const Utils::ByteArray& hashValue) const {
    if (oid != policyOid) return false;
    // An attribute without a URI passes this step. A rule without a list entry has an empty URI,
    // so there any quoted URI fails.
    if (!uri.IsEmpty() && uri != GetPolicyUri()) return false;
    if (!IsDigestAlgorithm(hashAlgorithm.Text())) return false;
    return hashValue == policyHash;
}
