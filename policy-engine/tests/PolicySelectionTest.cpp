// Choosing the signature policy: by name and version, by name and root, by
// identifier; validity of the list and of each policy; both orders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "policy/IcpPoliciesContainer.h"
#include "testsupport.h"
#include "x509/X509Certificate.h"

using policytest::Plus;
using policytest::Time;

namespace {

// One shared instance serves all tests, so a switch set in one test stays set for the next unless
// it is restored.
IcpPoliciesContainer& Container() { return IcpPoliciesContainer::GetInstance(); }

// Restores the switches after each test.
class PolicySelection : public ::testing::Test {
protected:
    // Both switches are true by default, as the first test checks. TearDown also runs after a
    // failed ASSERT, so a test that stops early cannot pass its settings on.
    void TearDown() override {
        Container().SetLPAsIgnoreValidity(true);
        Container().SetPAsDefaultToMostRecent(true);
    }
};

std::unique_ptr<X509Certificate> Cert(const std::string& path) {
    auto cert = std::make_unique<X509Certificate>();
    auto der = testsupport::ReadFile(path);
    StatusHolder status;
    cert->DecodeBuffer(&status, der.data(), (DWORD)der.size());
    return cert;
}

std::string RealRoot(const char* name) { return testsupport::SharedData() + "/icp-brasil/roots/" + name; }

// The identifier chosen, or the failure code as text.
std::string FromRoot(const char* name, const char* time, const X509Certificate& root) {
    // Starts from a non-null value that is never dereferenced on failure. The check below can then
    // tell that the call itself wrote null and did not just leave the variable alone.
    const PolicyRule* rule = reinterpret_cast<const PolicyRule*>(1);
    StatusHolder status;
    Container().GetFromRoot(&status, name, Time(time), &root, &rule);
    if (!StatusInfo::IsOk(status)) {
        EXPECT_EQ(rule, nullptr);
        return std::to_string(StatusInfo::CodeOf(status));
    }
    return rule ? rule->policyOid.Str() : "none";
}

// Works like FromRoot, but takes a DateTime instead of a text, so that cases can pass a time one
// second off a boundary or an unset one.
std::string ByVersion(const char* name, const char* version, const Utils::DateTime& time) {
    const PolicyRule* rule = reinterpret_cast<const PolicyRule*>(1);
    StatusHolder status;
    Container().GetPolicy(&status, name, version, time, &rule);
    if (!StatusInfo::IsOk(status)) {
        EXPECT_EQ(rule, nullptr);
        // The innermost code is the one the log's chain ends with.
        return std::to_string(StatusInfo::CodeOf(status));
    }
    return rule ? rule->policyOid.Str() : "none";
}

}  // namespace

TEST_F(PolicySelection, NamesAndVersionsMapToIdentifierPieces) {
    // An identifier is the name's prefix followed by the version's suffix: AD-RB and 2.1 give
    // 2.16.76.1.7.1.1 + .2.1. Names match exactly, so other letter case or a trailing space gives
    // an empty prefix, as null does.
    struct Case {
        const char* name;
        const char* prefix;
    } names[] = {{"AD-RB", "2.16.76.1.7.1.1"}, {"AD-RT", "2.16.76.1.7.1.2"}, {"AD-RV", "2.16.76.1.7.1.3"},
                 {"AD-RC", "2.16.76.1.7.1.4"}, {"AD-RA", "2.16.76.1.7.1.5"}, {"ad-rb", ""},
                 {"AD-RB ", ""},               {"", ""},                    {nullptr, ""}};
    // The message replaces a null name by text, because streaming a null character pointer is
    // undefined.
    for (const auto& c : names) EXPECT_EQ(Container().PolicyNameToOid(c.name).Str(), c.prefix) << (c.name ? c.name : "null");
    // "2.30" makes sure that a version is compared as a whole and not by its first characters.
    struct V {
        const char* version;
        const char* suffix;
    } versions[] = {{"1.0", ".1"}, {"1.1", ".1.1"}, {"2.1", ".2.1"}, {"2.2", ".2.2"},
                    {"2.3", ".2.3"}, {"3.0", ""},   {"2.30", ""},   {nullptr, ""}};
    for (const auto& v : versions) EXPECT_EQ(IcpPoliciesContainer::VersionToOidSuffix(v.version).Str(), v.suffix);
    EXPECT_TRUE(Container().IsCades());
    EXPECT_TRUE(Container().GetLPAsIgnoreValidity());
    EXPECT_TRUE(Container().GetPAsDefaultToMostRecent());
}

TEST_F(PolicySelection, ByNameAndVersion) {
    const Utils::DateTime& revoked = Time("20170226000000Z");  // AD-RB 2.1's revocation
    // `expected` is an identifier or a status code: -221 unknown name, -222 unknown version, -230
    // unset time, -232 outside the signing period or no rule, -235 revoked. Revocation applies
    // from its very instant, so one second earlier still succeeds, whereas the end of the signing
    // period is itself still valid and fails only one second later.
    struct Case {
        const char* name;
        const char* version;
        Utils::DateTime time;
        const char* expected;
    } cases[] = {
        {"AD-RB", "2.1", Time("20150101000000Z"), "2.16.76.1.7.1.1.2.1"},
        {"AD-RB", "2.1", Plus(revoked, -1), "2.16.76.1.7.1.1.2.1"},
        {"AD-RB", "2.1", Plus(revoked, 0), "-235"},
        {"AD-RB", "2.1", Time("20120306000000Z"), "-232"},  // before its signing period
        {"AD-RT", "2.3", Time("20200101000000Z"), "2.16.76.1.7.1.2.2.3"},
        {"AD-RT", "2.3", Time("20290302000000Z"), "2.16.76.1.7.1.2.2.3"},  // last instant of the period
        {"AD-RT", "2.3", Time("20290302000001Z"), "-232"},
        {"AD-RB", "1.0", Time("20100101000000Z"), "2.16.76.1.7.1.1.1"},
        {"AD-RB", "3.0", Time("20200101000000Z"), "-222"},
        {"ad-rb", "2.1", Time("20200101000000Z"), "-221"},
        {"AD-RB", "2.2", Utils::DateTime(), "-230"},
        {"AD-RV", "1.0", Time("20100101000000Z"), "-232"},  // listed, but no rule
        {"AD-RB", "1.1", Time("20120101000000Z"), "-232"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        EXPECT_EQ(ByVersion(c.name, c.version, c.time), c.expected);
    }
    // No place for the result.
    StatusHolder status;
    // A null result pointer is reported as -610, even though the name, version and time would
    // otherwise select a rule.
    Container().GetPolicy(&status, "AD-RB", "2.1", Time("20150101000000Z"), nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(status), -610);
    // The failed lookups added nothing to the rule map.
    EXPECT_EQ(Container().GetPolicyList().GetRules().size(), 8u);
}

TEST_F(PolicySelection, ByNameAndRootInBothOrders) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    auto v1 = Cert(RealRoot("ac-raiz-v1.der")), v2 = Cert(RealRoot("ac-raiz-v2.der")),
         v5 = Cert(RealRoot("ac-raiz-v5.der")), v10 = Cert(RealRoot("ac-raiz-v10.der")),
         r2001 = Cert(RealRoot("ac-raiz-2001.der"));
    // A rule qualifies when it accepts the root and is in force at the time; the switch then
    // decides between the newest and the oldest. With root v2 on 2018-06-01, 2.1 is already
    // revoked, so the oldest is 2.2 and the newest 2.3. On 2016-06-01, 2.1 still counts and 2.2
    // has begun, so the answers are 2.1 and 2.2.
    struct Case {
        const char* name;
        X509Certificate* root;
        const char* time;
        const char* newest;  // PAsDefaultToMostRecent true
        const char* oldest;  // false
    } cases[] = {
        {"AD-RB", v5.get(), "20180601000000Z", "2.16.76.1.7.1.1.2.3", "2.16.76.1.7.1.1.2.2"},
        {"AD-RB", v5.get(), "20170101000000Z", "2.16.76.1.7.1.1.2.2", "2.16.76.1.7.1.1.2.2"},
        {"AD-RB", v5.get(), "20160101000000Z", "-232", "-232"},
        {"AD-RB", v2.get(), "20180601000000Z", "2.16.76.1.7.1.1.2.3", "2.16.76.1.7.1.1.2.2"},
        {"AD-RB", v2.get(), "20160101000000Z", "2.16.76.1.7.1.1.2.1", "2.16.76.1.7.1.1.2.1"},
        {"AD-RB", v2.get(), "20160601000000Z", "2.16.76.1.7.1.1.2.2", "2.16.76.1.7.1.1.2.1"},
        {"AD-RT", v5.get(), "20200101000000Z", "2.16.76.1.7.1.2.2.3", "2.16.76.1.7.1.2.2.2"},
        {"AD-RT", v2.get(), "20130101000000Z", "2.16.76.1.7.1.2.2.1", "2.16.76.1.7.1.2.2.1"},
        {"AD-RB", v1.get(), "20100101000000Z", "2.16.76.1.7.1.1.1", "2.16.76.1.7.1.1.1"},
        {"AD-RB", v1.get(), "20160101000000Z", "-232", "-232"},  // 1.0 ended on 2014-12-31
        {"AD-RB", v10.get(), "20200101000000Z", "-232", "-232"},
        {"AD-RB", r2001.get(), "20100101000000Z", "-232", "-232"},
        {"AD-RA", v5.get(), "20200101000000Z", "-232", "-232"},  // no AD-RA rules
        {"AD-XX", v5.get(), "20200101000000Z", "-221", "-221"},
        {"AD-RB", v5.get(), "16010101000000Z", "-230", "-230"},  // time 0
    };
    // Runs every case under both settings. Where only one rule qualifies, or none, the two
    // expected values are the same.
    for (bool newest : {true, false}) {
        Container().SetPAsDefaultToMostRecent(newest);
        // A known name without a usable rule gives -232, an unknown name -221. The year 1601 is
        // where FILETIME counting starts, so that time has the value 0 and is refused as unset,
        // with the same -230 as a default DateTime.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + c.time + (newest ? " newest" : " oldest"));
            EXPECT_EQ(FromRoot(c.name, c.time, *c.root), newest ? c.newest : c.oldest);
        }
    }
    // A root without a certificate, or no place for the result.
    X509Certificate empty;
    const PolicyRule* rule = nullptr;
    StatusHolder status;
    // A root that was never decoded gives the same -610 as a missing result pointer, not the -232
    // of a root that no rule accepts.
    Container().GetFromRoot(&status, "AD-RB", Time("20200101000000Z"), &empty, &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), -610);
    Container().GetFromRoot(&status, "AD-RB", Time("20200101000000Z"), v5.get(), nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(status), -610);
}

TEST_F(PolicySelection, TheTestRootChoosesTheVersion2Rules) {
    auto root = Cert(testsupport::Pki("root.der"));
    // The test root anchors 2.1, 2.2 and 2.3 alike; the default of preferring the most recent
    // selects 2.3. This depends on the tables built with LUMIDOR_TESTING.
    EXPECT_EQ(FromRoot("AD-RB", "20260101000000Z", *root), "2.16.76.1.7.1.1.2.3");
    EXPECT_EQ(FromRoot("AD-RT", "20260101000000Z", *root), "2.16.76.1.7.1.2.2.3");
    EXPECT_EQ(FromRoot("AD-RB", "20100101000000Z", *root), "-232");  // only version 1.0 then, not anchored there
}

TEST_F(PolicySelection, CandidatesOfANameInOrder) {
    std::vector<const PolicyRule*> candidates;
    StatusHolder status;
    // Candidates are chosen by name alone. In 2020 the result still holds 1.0, which ended in
    // 2014, and 2.1, revoked in 2017, so a caller has to check the period and the root of each one
    // itself.
    Container().GetSignaturePolicies(&status, "AD-RB", Time("20200101000000Z"), candidates);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    std::vector<std::string> oids;
    for (const PolicyRule* r : candidates) oids.push_back(r->policyOid.Str());
    EXPECT_EQ(oids, (std::vector<std::string>{"2.16.76.1.7.1.1.2.3", "2.16.76.1.7.1.1.2.2", "2.16.76.1.7.1.1.2.1",
                                              "2.16.76.1.7.1.1.1"}));
    Container().SetPAsDefaultToMostRecent(false);
    // The vector still holds the AD-RB rules from the first call. Finding just the four AD-RT
    // rules below shows that the call replaces the contents and does not append.
    Container().GetSignaturePolicies(&status, "AD-RT", Time("20200101000000Z"), candidates);
    oids.clear();
    for (const PolicyRule* r : candidates) oids.push_back(r->policyOid.Str());
    EXPECT_EQ(oids, (std::vector<std::string>{"2.16.76.1.7.1.2.1", "2.16.76.1.7.1.2.2.1", "2.16.76.1.7.1.2.2.2",
                                              "2.16.76.1.7.1.2.2.3"}));
    // A name without rules: success and no candidates.
    Container().GetSignaturePolicies(&status, "AD-RV", Time("20200101000000Z"), candidates);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    EXPECT_TRUE(candidates.empty());
    // Unlike a known name that has no rules, an unknown name is a failure.
    Container().GetSignaturePolicies(&status, "XX", Time("20200101000000Z"), candidates);
    EXPECT_EQ(StatusInfo::CodeOf(status), -221);

    // The prefix matches only at a dot: 2.16.76.1.7.1.1 is not the parent of 2.16.76.1.7.1.11.1.
    struct P {
        const char* key;
        bool under;
    } keys[] = {{"2.16.76.1.7.1.1", true},     {"2.16.76.1.7.1.1.2.3", true}, {"2.16.76.1.7.1.11", false},
                {"2.16.76.1.7.1.11.1", false}, {"2.16.76.1.7.1", false},      {"2.16.76.1.7.1.1x", false}};
    // The prefix itself counts as under it, its parent does not. After the prefix, the key must
    // end or go on with a dot, which is why "...1.1x" and "...1.11" are refused.
    for (const auto& k : keys)
        EXPECT_EQ(IcpPoliciesContainer::IsUnderPrefix(k.key, "2.16.76.1.7.1.1"), k.under) << k.key;
}

TEST_F(PolicySelection, ValidityOfTheListAndOfAPolicy) {
    // The next update of the list. The cases below sit at this instant and one second after it to
    // fix which side of the limit is valid.
    const Utils::DateTime& next = Time("20200809000000Z");
    // With the default, the list's next update is not examined.
    EXPECT_EQ(ByVersion("AD-RB", "2.3", Time("20250101000000Z")), "2.16.76.1.7.1.1.2.3");
    Container().SetLPAsIgnoreValidity(false);
    // The code comes from the list, not from the policy: the same call succeeded just above,
    // before the switch was turned off.
    EXPECT_EQ(ByVersion("AD-RB", "2.3", Time("20250101000000Z")), "-270");
    EXPECT_EQ(ByVersion("AD-RB", "2.3", Plus(next, 1)), "-270");
    EXPECT_EQ(ByVersion("AD-RB", "2.3", next), "2.16.76.1.7.1.1.2.3");  // equal is still valid
    std::vector<const PolicyRule*> candidates;
    StatusHolder status;
    // The candidate query is stopped by an expired list too, although it does not examine the
    // period of each policy.
    Container().GetSignaturePolicies(&status, "AD-RB", Time("20250101000000Z"), candidates);
    EXPECT_EQ(StatusInfo::CodeOf(status), -270);
    // An unset time is an error of its own and is not treated as a date before the next update,
    // which would pass.
    Container().LpaIsExpired(&status, Utils::DateTime());
    EXPECT_EQ(StatusInfo::CodeOf(status), -230);

    // A policy without notAfter has an open end; a rule without list entry no period.
    PolicyInfoV2 open;
    open.signingPeriod.notBefore.SetValue(Time("20200101000000Z").GetValue());
    PolicyRule rule;
    // The rule only points to the entry and does not own it, so `open` has to live as long as
    // `rule` is used.
    rule.listEntry = &open;
    Container().PaIsExpired(&status, &rule, Time("29991231000000Z"));
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    Container().PaIsExpired(&status, &rule, Time("20191231000000Z"));
    EXPECT_EQ(StatusInfo::CodeOf(status), -232);
    // Revocation ends a policy even when its signing period has no end, and here too the instant
    // of revocation already counts as revoked.
    open.revocationDate.SetValue(Time("20300101000000Z").GetValue());
    Container().PaIsExpired(&status, &rule, Time("20300101000000Z"));
    EXPECT_EQ(StatusInfo::CodeOf(status), -235);
    PolicyRule orphan;
    Container().PaIsExpired(&status, &orphan, Time("20200101000000Z"));
    EXPECT_EQ(StatusInfo::CodeOf(status), -232);
}

TEST_F(PolicySelection, ByIdentifierAndByAttribute) {
    const PolicyRule* rule = nullptr;
    StatusHolder status;
    Container().GetPolicyFromIdentifier(&status, "2.16.76.1.7.1.2.2.2", Time("20200101000000Z"), &rule);
    ASSERT_EQ(StatusInfo::CodeOf(status), 1);
    EXPECT_EQ(rule->policyOid, "2.16.76.1.7.1.2.2.2");
    // `rule` still points to the 2.2 rule from the call above, so the null check below shows that
    // a failed lookup resets the result.
    Container().GetPolicyFromIdentifier(&status, "2.16.76.1.7.1.2.2", Time("20200101000000Z"), &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), -232);  // the version 2.0 entry has no rule
    EXPECT_EQ(rule, nullptr);
    // An empty or null identifier is refused with -221, apart from the -232 of an identifier that
    // is listed but has no rule.
    Container().GetPolicyFromIdentifier(&status, "", Time("20200101000000Z"), &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), -221);
    Container().GetPolicyFromIdentifier(&status, nullptr, Time("20200101000000Z"), &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), -221);
    EXPECT_EQ(Container().GetPolicyList().GetRules().size(), 8u);

    const PolicyRule* r7 = Container().GetPolicyList().Find("2.16.76.1.7.1.1.2.3");
    ASSERT_NE(r7, nullptr);
    // No URI is set, and the algorithm is SHA-512 while the hash value is the rule's own SHA-256
    // one. Both are accepted, so identifier and hash value decide the match.
    SignaturePolicyAttribute a;
    a.SetPolicyOid("2.16.76.1.7.1.1.2.3");
    a.SetHashAlgorithm("2.16.840.1.101.3.4.2.3");
    a.SetHashValue(r7->policyHash);
    Container().GetPolicyFromAttribute(&status, a, Time("20200101000000Z"), &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    EXPECT_EQ(rule, r7);
    Utils::ByteArray other = r7->policyHash;
    // One changed bit in the hash is enough for -134, although the identifier still names an
    // existing rule.
    other.Data()[3] ^= 0x40;
    a.SetHashValue(other);
    Container().GetPolicyFromAttribute(&status, a, Time("20200101000000Z"), &rule);
    EXPECT_EQ(StatusInfo::CodeOf(status), -134);
    EXPECT_EQ(rule, nullptr);
    // With the right hash back, the attribute matches again and only the time is left to fail: a
    // matching attribute does not bypass the signing period.
    a.SetHashValue(r7->policyHash);
    Container().GetPolicyFromAttribute(&status, a, Time("20170101000000Z"), &rule);  // before 2.3 began
    EXPECT_EQ(StatusInfo::CodeOf(status), -232);
}
