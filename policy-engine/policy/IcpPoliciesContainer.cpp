/*
 * Selects the signature policy that applies to a name, version, identifier or root at a given
 * time. GetPolicy builds an exact OID from name and version and hands it to
 * GetPolicyFromIdentifier, while GetFromRoot collects the policies under a name through
 * GetSignaturePolicies and takes the first that fits the root and the time. Both routes check the
 * list with LpaIsExpired before they look at a rule, and pass the rule through PaIsExpired before
 * they return it. Outcomes travel in the StatusHolder, and an inner failure is wrapped into the
 * caller's status.
 */
#include "policy/IcpPoliciesContainer.h"

#include <algorithm>
#include <cstring>

#include "utils/Constants.h"
#include "utils/ResultCodes.h"
#include "x509/X509Certificate.h"

using namespace Utils;

namespace {

// One policy name with its OID prefix in each family; cades_ selects the column. An empty prefix
// means that the family has no such policy, and the callers then report the name as unknown, as
// happens for AD-RV outside the cades column.
struct NameRow {
    const char* name;
    SmallString cades;
    SmallString other;
};

// The policy names and their identifier prefixes in both families.
const std::vector<NameRow>& NameTable() {
    static const std::vector<NameRow> table = {
        {"AD-RB", "2.16.76.1.7.1.1", "2.16.76.1.7.1.11"},
        {"AD-RT", "2.16.76.1.7.1.2", "2.16.76.1.7.1.12"},
        {"AD-RV", "2.16.76.1.7.1.3", ""},
        {"AD-RC", "2.16.76.1.7.1.4", "2.16.76.1.7.1.13"},
        {"AD-RA", "2.16.76.1.7.1.5", "2.16.76.1.7.1.14"},
    };
    return table;
}

// Each suffix carries its own leading period, as GetPolicy appends it directly to the prefix.
// Version "1.0" maps to ".1", not ".1.0", so a suffix can't be derived from the version text.
const std::vector<std::pair<const char*, SmallString>>& VersionTable() {
    static const std::vector<std::pair<const char*, SmallString>> table = {
        {"1.0", ".1"}, {"1.1", ".1.1"}, {"2.1", ".2.1"}, {"2.2", ".2.2"}, {"2.3", ".2.3"},
    };
    return table;
}

// A null on either side matches nothing, so a null name or version ends as the empty string in the
// lookups below.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

// Calling the accessors builds their static tables now instead of at the first lookup.
void IcpPoliciesContainer::BuildNameTables() {
    NameTable();
    VersionTable();
}

IcpPoliciesContainer& IcpPoliciesContainer::GetInstance() {
    // Created once, by whichever thread comes first; lives until the process ends.
    static IcpPoliciesContainer container;
    return container;
}

// The reference points into a static table or to the shared empty string, so callers may hold it.
// They test IsEmpty() to detect an unknown name.
const SmallString& IcpPoliciesContainer::PolicyNameToOid(const char* name) const {
    for (const NameRow& row : NameTable())
        if (Same(row.name, name)) return cades_ ? row.cades : row.other;
    return Constants::EmptyString();
}

const SmallString& IcpPoliciesContainer::VersionToOidSuffix(const char* version) {
    for (const auto& [text, suffix] : VersionTable())
        if (Same(text, version)) return suffix;
    return Constants::EmptyString();
}

bool IcpPoliciesContainer::IsUnderPrefix(std::string_view oid, std::string_view prefix) {
    if (prefix.empty() || oid.size() < prefix.size() || oid.compare(0, prefix.size(), prefix) != 0) return false;
    // The prefix must end at an arc boundary. 2.16.76.1.7.1.1 covers 2.16.76.1.7.1.1.2.1 but not
    // 2.16.76.1.7.1.11.1, which belongs to the other family.
    return oid.size() == prefix.size() || oid[prefix.size()] == '.';
}

void IcpPoliciesContainer::LpaIsExpired(StatusHolder* status, const DateTime& time) const {
    static const char* kWhere = "IcpPoliciesContainer::LpaIsExpired";
    // A time is required even when lpasIgnoreValidity_ is set, because this test comes before the
    // switch.
    if (!time.IsSet()) return StatusInfo::Create(status, kPolicyNoTime, __LINE__, kWhere);
    if (lpasIgnoreValidity_) return StatusInfo::Create(status, OK, __LINE__, kWhere);
    // A time equal to nextUpdate still passes.
    if (list_.GetNextUpdate() < time) return StatusInfo::Create(status, kPolicyListExpired, __LINE__, kWhere);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// The signing period includes both of its ends. A time outside it is reported as kPolicyNotFound,
// the same code as for a missing rule; only revocation has a code of its own.
void IcpPoliciesContainer::PaIsExpired(StatusHolder* status, const PolicyRule* rule, const DateTime& time) const {
    static const char* kWhere = "IcpPoliciesContainer::PaIsExpired";
    // A rule that no list entry describes has no signing period.
    if (!rule || !rule->listEntry) return StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere);
    if (time < rule->GetNotBefore()) return StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere);
    // An absent notAfter is an open end.
    if (rule->GetNotAfter().IsSet() && time > rule->GetNotAfter())
        return StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere);
    // Revocation takes effect at its exact moment, and an earlier time still passes. The period is
    // tested first, so a time past notAfter gives kPolicyNotFound even for a revoked rule.
    if (rule->GetRevocationDate().IsSet() && time >= rule->GetRevocationDate())
        return StatusInfo::Create(status, kPolicyRevoked, __LINE__, kWhere);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// Filters by name only: the candidates may be outside their period or revoked, so a caller must
// still run PaIsExpired on them, as GetFromRoot does. No match gives an empty vector with status
// OK.
void IcpPoliciesContainer::GetSignaturePolicies(StatusHolder* status, const char* name, const DateTime& time,
                                                std::vector<const PolicyRule*>& candidates) const {
    static const char* kWhere = "IcpPoliciesContainer::GetSignaturePolicies";
    candidates.clear();
    StatusHolder inner;
    LpaIsExpired(&inner, time);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    const SmallString& prefix = PolicyNameToOid(name);
    if (prefix.IsEmpty()) return StatusInfo::Create(status, kPolicyNameUnknown, __LINE__, kWhere);
    for (const auto& [oid, rule] : list_.GetRules())
        if (IsUnderPrefix(oid, prefix.View())) candidates.push_back(rule);
    bool newestFirst = pasDefaultToMostRecent_;
    // The order matters to GetFromRoot, which takes the first fit. Rules with an equal notBefore
    // keep their order from the list, and the strict comparisons give std::stable_sort the
    // ordering it requires in both directions.
    std::stable_sort(candidates.begin(), candidates.end(), [newestFirst](const PolicyRule* a, const PolicyRule* b) {
        return newestFirst ? a->GetNotBefore() > b->GetNotBefore() : a->GetNotBefore() < b->GetNotBefore();
    });
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void IcpPoliciesContainer::GetPolicy(StatusHolder* status, const char* name, const char* version,
                                     const DateTime& time, const PolicyRule** rule) const {
    static const char* kWhere = "IcpPoliciesContainer::GetPolicy";
    if (!rule) return StatusInfo::Create(status, kPolicyMissingArgument, __LINE__, kWhere);
    *rule = nullptr;
    const SmallString& prefix = PolicyNameToOid(name);
    if (prefix.IsEmpty()) return StatusInfo::Create(status, kPolicyNameUnknown, __LINE__, kWhere);
    const SmallString& suffix = VersionToOidSuffix(version);
    if (suffix.IsEmpty()) return StatusInfo::Create(status, kPolicyVersionUnknown, __LINE__, kWhere);
    // In the cades family, "AD-RB" with "2.1" gives 2.16.76.1.7.1.1 + .2.1 = 2.16.76.1.7.1.1.2.1.
    std::string oid = prefix.Str() + suffix.Str();
    StatusHolder inner;
    GetPolicyFromIdentifier(&inner, oid.c_str(), time, rule);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (!*rule) return StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void IcpPoliciesContainer::GetFromRoot(StatusHolder* status, const char* name, const DateTime& time,
                                       const X509Certificate* root, const PolicyRule** rule) const {
    static const char* kWhere = "IcpPoliciesContainer::GetFromRoot";
    if (!rule || !root || root->IsEmpty()) return StatusInfo::Create(status, kPolicyMissingArgument, __LINE__, kWhere);
    *rule = nullptr;
    std::vector<const PolicyRule*> candidates;
    StatusHolder inner;
    GetSignaturePolicies(&inner, name, time, candidates);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    for (const PolicyRule* candidate : candidates) {
        if (!candidate->AcceptsRoot(*root)) continue;
        // Each candidate gets its own holder, so the failure of a skipped one doesn't reach the
        // caller's status. With an older and a newer rule both fitting, pasDefaultToMostRecent_
        // yields the newer, otherwise the older.
        StatusHolder period;
        PaIsExpired(&period, candidate, time);
        if (!StatusInfo::IsOk(period)) continue;
        *rule = candidate;
        return StatusInfo::Create(status, OK, __LINE__, kWhere);
    }
    StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere);
}

void IcpPoliciesContainer::GetPolicyFromIdentifier(StatusHolder* status, const char* oid, const DateTime& time,
                                                   const PolicyRule** rule) const {
    static const char* kWhere = "IcpPoliciesContainer::GetPolicyFromIdentifier";
    if (!rule) return StatusInfo::Create(status, kPolicyMissingArgument, __LINE__, kWhere);
    *rule = nullptr;
    if (!oid || !*oid) return StatusInfo::Create(status, kPolicyNameUnknown, __LINE__, kWhere);
    StatusHolder inner;
    LpaIsExpired(&inner, time);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The identifier is looked up as given, without the prefix matching that GetSignaturePolicies
    // uses.
    const PolicyRule* found = list_.Find(oid);
    if (!found) return StatusInfo::Create(status, kPolicyNotFound, __LINE__, kWhere, oid);
    // The inner holder is used again here; the list check above has passed by this point. The
    // output is set only after this second check, so a rule that is expired or revoked leaves it
    // null.
    PaIsExpired(&inner, found, time);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    *rule = found;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}
