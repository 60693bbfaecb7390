// The trust tables as a normal build compiles them: this unit is compiled
// without LUMIDOR_TESTING, so it sees the five real root thumbprints and the
// anchors of the published rules only.
#undef LUMIDOR_TESTING

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/IcpPolicyTables.h"

namespace {

std::vector<std::string> Anchors(size_t rule) {
    std::vector<std::string> v;
    for (size_t k = 0; Policy::kPolicyRuleRows[rule].anchors[k]; ++k) v.push_back(Policy::kPolicyRuleRows[rule].anchors[k]);
    return v;
}

}  // namespace

TEST(PolicyTablesNormalBuild, FiveRealRootsAndThePublishedAnchorsOnly) {
    ASSERT_EQ(Policy::kIcpRootThumbprintCount, 5u);
    const char* expected[] = {
        "6C155ED7271A904A0DC040F0C857FF53BF6DB290", "4ACADAB14B74BF4FBA7BACE64B91801C44B8CC66",
        "A9822E6C6933C63C148C2DCAA44A5CF1AAD2C42E", "705D2B4565C7047A540694A79AF7ABB842BDC161",
        "8EFDCABC93E61E925D4D1DED181A4320A467A139",
    };
    for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(Policy::kIcpRootThumbprintHex[i], expected[i]);

    const std::string v1 = expected[3], v2 = expected[2], v5 = expected[1];
    ASSERT_EQ(Policy::kPolicyRuleCount, 8u);
    EXPECT_EQ(Anchors(0), std::vector<std::string>{v1});
    EXPECT_EQ(Anchors(1), std::vector<std::string>{v1});
    EXPECT_EQ(Anchors(2), std::vector<std::string>{v2});
    EXPECT_EQ(Anchors(3), std::vector<std::string>{v2});
    for (size_t r = 4; r < 8; ++r) EXPECT_EQ(Anchors(r), (std::vector<std::string>{v5, v2})) << r;
}
