// The choice of the ICP-Brasil signature policy under which a signer signs
// or is verified: by policy name and version, by policy name and the
// signer's root certificate, or by the identifier in a signature-policy
// attribute; each result is a built-in rule whose list entry is valid at
// the reference time.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "policy/LpaCades.h"
#include "utils/DateTime.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class X509Certificate;

namespace Utils {
// Engine codes of the policy choice (they reach only the log).
enum PolicyCode : int32_t {
    kPolicyDigestMismatch = -134,   // a signer's policy digest is not the rule's
    kPolicyNameUnknown = -221,      // a name not in the table, or an empty identifier
    kPolicyVersionUnknown = -222,   // a version not in the table
    kPolicyNoTime = -230,           // no reference time
    kPolicyNotFound = -232,         // no policy, or the time outside its signing period
    kPolicyRevoked = -235,          // revoked at or before the time
    kPolicyListExpired = -270,      // the list's next update lies before the time
    kPolicyMissingArgument = -610,  // no place for the result, a root without certificate
};
}  // namespace Utils

class IcpPoliciesContainer {
public:
    IcpPoliciesContainer(const IcpPoliciesContainer&) = delete;
    IcpPoliciesContainer& operator=(const IcpPoliciesContainer&) = delete;

    // The process's container, created (and the list decoded) on first use.
    static IcpPoliciesContainer& GetInstance();
    // Builds the policy names, versions and identifiers (done at the
    // engine's load; otherwise on first use).
    static void BuildNameTables();

    // "AD-RB" -> "2.16.76.1.7.1.1" and so on (exact, case-sensitive); the
    // empty text for anything else.
    const Utils::SmallString& PolicyNameToOid(const char* name) const;
    // "1.0" -> ".1", "1.1" -> ".1.1", "2.1" -> ".2.1" ...; empty otherwise.
    static const Utils::SmallString& VersionToOidSuffix(const char* version);

    // Whether an identifier is the prefix itself or lies below it: the
    // prefix followed by a dot (2.16.76.1.7.1.1 takes 2.16.76.1.7.1.1.2.3,
    // not 2.16.76.1.7.1.11).
    static bool IsUnderPrefix(std::string_view oid, std::string_view prefix);

    void LpaIsExpired(StatusHolder* status, const Utils::DateTime& time) const;
    // -232 before notBefore or after notAfter (an absent notAfter is an
    // open end; a rule without list entry has no period at all), -235 at or
    // after a revocation date.
    void PaIsExpired(StatusHolder* status, const PolicyRule* rule, const Utils::DateTime& time) const;
    // The rules whose identifier is the name's prefix or lies below it,
    // ordered by notBefore (newest first with PAsDefaultToMostRecent).
    void GetSignaturePolicies(StatusHolder* status, const char* name, const Utils::DateTime& time,
                              std::vector<const PolicyRule*>& candidates) const;
    void GetPolicy(StatusHolder* status, const char* name, const char* version, const Utils::DateTime& time,
                   const PolicyRule** rule) const;
    void GetFromRoot(StatusHolder* status, const char* name, const Utils::DateTime& time, const X509Certificate* root,
                     const PolicyRule** rule) const;
    void GetPolicyFromIdentifier(StatusHolder* status, const char* oid, const Utils::DateTime& time,
                                 const PolicyRule** rule) const;
    // The rule of a signature-policy attribute's identifier, which must
    // describe that rule (-134 otherwise).
    template <typename Attribute>
    void GetPolicyFromAttribute(StatusHolder* status, const Attribute& attribute, const Utils::DateTime& time,
                                const PolicyRule** rule) const;

    bool GetLPAsIgnoreValidity() const { return lpasIgnoreValidity_; }
    void SetLPAsIgnoreValidity(bool value) { lpasIgnoreValidity_ = value; }
    bool GetPAsDefaultToMostRecent() const { return pasDefaultToMostRecent_; }
    void SetPAsDefaultToMostRecent(bool value) { pasDefaultToMostRecent_ = value; }
    bool IsCades() const { return cades_; }

    const LpaCades& GetPolicyList() const { return list_; }

private:
    IcpPoliciesContainer() = default;

    LpaCades list_;
    bool cades_ = true;
    std::atomic<bool> lpasIgnoreValidity_{true};
    std::atomic<bool> pasDefaultToMostRecent_{true};
};

template <typename Attribute>
void IcpPoliciesContainer::GetPolicyFromAttribute(StatusHolder* status, const Attribute& attribute,
                                                  const Utils::DateTime& time, const PolicyRule** rule) const {
    StatusHolder inner;
    GetPolicyFromIdentifier(&inner, attribute.GetPolicyOid().CStr(), time, rule);
    if (StatusInfo::WrapIfFailed(status, &inner, "IcpPoliciesContainer::GetPolicyFromAttribute")) return;
    if (!(*rule)->MatchesPolicyAttribute(attribute)) {
        *rule = nullptr;
        StatusInfo::Create(status, Utils::kPolicyDigestMismatch, __LINE__, "IcpPoliciesContainer::GetPolicyFromAttribute");
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, "IcpPoliciesContainer::GetPolicyFromAttribute");
}
