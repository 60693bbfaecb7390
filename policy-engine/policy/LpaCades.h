// The built-in list of signature policies, decoded once, with the eight
// built-in rules linked to their entries and a map from policy identifier
// text (byte order) to rule.
#pragma once

#include <array>
#include <map>
#include <string>

#include "policy/Lpa.h"
#include "policy/PolicyRule.h"

class LpaCades : public LPA {
public:
    // Decodes the built-in list, then builds the rules in table order.
    LpaCades();
    ~LpaCades() override = default;

    // Links the rule to the first entry of the same identifier (none: no
    // link) and enters it in the map, replacing an earlier rule of that text.
    void AddRule(PolicyRule& rule);

    // The rule of exactly this identifier, or null. Never adds to the map.
    const PolicyRule* Find(const std::string& oid) const;
    const std::map<std::string, PolicyRule*>& GetRules() const { return map_; }
    // The eight built-in rules in the order they were built.
    const std::array<PolicyRule, 8>& GetBuiltInRules() const { return rules_; }
    // The status of decoding the built-in list (kept for the log).
    int32_t GetDecodeCode() const { return decodeCode_; }

private:
    std::array<PolicyRule, 8> rules_;
    std::map<std::string, PolicyRule*> map_;
    int32_t decodeCode_ = 0;
};
