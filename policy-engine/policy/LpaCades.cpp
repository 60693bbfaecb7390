/*
 * Joins two built-in sources, the decoded policy list and the table of rules, into rules that can
 * be looked up by identifier. The constructor must decode first, because AddRule searches the
 * decoded entries for each rule's dates and URI. Map and links hold plain pointers into this
 * object, so they last only as long as it and its entries do.
 */
#include "policy/LpaCades.h"

#include "policy/IcpPolicyTables.h"
#include "policy/LpaTable.h"


LpaCades::LpaCades() {
    const std::vector<uint8_t>& der = Policy::BuiltInLpaDer();
    StatusHolder status;
    DecodeBuffer(&status, der.data(), (DWORD)der.size());
    // A decoding failure is only recorded; the rules are still built, and one that finds no entry
    // has no signing period.
    decodeCode_ = StatusInfo::CodeOf(status);

    // rules_ has exactly eight places, so a ninth table row would be written past its end.
    static_assert(Policy::kPolicyRuleCount == 8);
    for (size_t i = 0; i < Policy::kPolicyRuleCount; ++i) {
        const Policy::PolicyRuleRow& row = Policy::kPolicyRuleRows[i];
        PolicyRule& rule = rules_[i];
        rule.policyOid = row.policyOid;
        rule.policyHash = Utils::ByteArray::FromHex(row.policyHashHex);
        rule.SetPolicyHashAlgorithm(row.policyHashAlgorithm);
        // The digest list's null ends both lists, which keeps their indexes paired: in AD-RB 2.2,
        // index 1 holds kSha512 and kSha512Rsa.
        for (size_t k = 0; row.digestAlgorithms[k]; ++k) {
            rule.digestAlgorithms.push_back(row.digestAlgorithms[k]);
            rule.signatureAlgorithms.push_back(row.signatureAlgorithms[k]);
        }
        for (size_t k = 0; row.anchors[k]; ++k) rule.trustAnchors.push_back(Utils::ByteArray::FromHex(row.anchors[k]));
        rule.minimumKeyLength = row.minimumKeyLength;
        rule.certificateInclusion = row.certificateInclusion;
        for (size_t k = 0; row.mandatorySigned[k]; ++k) rule.mandatorySignedAttributes.push_back(row.mandatorySigned[k]);
        for (size_t k = 0; row.mandatoryUnsigned[k]; ++k)
            rule.mandatoryUnsignedAttributes.push_back(row.mandatoryUnsigned[k]);
        AddRule(rule);
    }
}

void LpaCades::AddRule(PolicyRule& rule) {
    rule.listEntry = nullptr;
    for (const PolicyInfoV2* entry : entries) {
        if (entry->policyOID == rule.policyOid) {
            rule.listEntry = entry;
            break;
        }
    }
    map_[rule.policyOid.Str()] = &rule;
}

const PolicyRule* LpaCades::Find(const std::string& oid) const {
    auto it = map_.find(oid);
    return it == map_.end() ? nullptr : it->second;
}
