// The ICP-Brasil identifier tables: certificate types by policy OID, holder
// field layouts with their length rules, and the entity-data names.
#include "IcpIdentifiers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The prefixes end in a dot, so a whole arc has to match: 2.16.76.1.2.1.99 is A1, while
// 2.16.76.1.2.10.1 and the bare 2.16.76.1.2.1 have no type. Nothing needs to follow the dot, as
// 2.16.76.1.2.1. shows. No match gives an empty string, not an error.
TEST(IcpCertificateType, FromPolicyOidByPrefixInTableOrder) {
    struct Case {
        const char* oid;
        const char* type;
    } cases[] = {
        {"2.16.76.1.2.3.8", "A3"},     {"2.16.76.1.2.303.1", "T3"},  {"2.16.76.1.2.304.7", "T4"},
        {"2.16.76.1.2.1.99", "A1"},    {"2.16.76.1.2.2.1", "A2"},    {"2.16.76.1.2.4.5", "A4"},
        {"2.16.76.1.2.101.1", "S1"},   {"2.16.76.1.2.102.3", "S2"},  {"2.16.76.1.2.103.1", "S3"},
        {"2.16.76.1.2.104.2", "S4"},   {"2.16.76.1.2.201.1", "AC"},  {"2.16.76.1.2.1.", "A1"},
        {"2.16.76.1.2.5.1", ""},       {"2.16.76.1.2.1", ""},        {"2.16.76.1.2.10.1", ""},
        {"2.16.76.1.2.3", ""},         {"2.16.76.1.2.30.1", ""},     {"2.16.76.1.2.1010.1", ""},
        {"2.16.76.1.3.1", ""},         {"", ""},                     {"1.2.3.4", ""},
        {"2.16.76.1.2.301.1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Icp::CertificateTypeFromPolicy(c.oid), c.type) << c.oid;
}

TEST(IcpCertificateType, PrefixTableKeepsItsOrder) {
    const auto& t = Icp::CertificateTypePrefixes();
    // The size is asserted first so that t[7] exists. Adding or moving a prefix means updating
    // these positions too.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_STREQ(t.front().prefix, "2.16.76.1.2.101.");
    EXPECT_STREQ(t[7].prefix, "2.16.76.1.2.1.");
    EXPECT_STREQ(t.back().type, "A4");
}

TEST(IcpCertificateType, LastTypedPolicyInEncodingOrderWins) {
    EXPECT_EQ(Icp::CertificateTypeFromPolicies({"2.16.76.1.2.1.5", "2.16.76.1.2.3.8"}), "A3");
    EXPECT_EQ(Icp::CertificateTypeFromPolicies({"2.16.76.1.2.3.8", "2.16.76.1.2.1.5"}), "A1");
    // A policy without a type is skipped and does not clear the type found before it, so A3
    // survives the unknown 1.2.3.4.
    EXPECT_EQ(Icp::CertificateTypeFromPolicies({"2.16.76.1.2.3.8", "1.2.3.4"}), "A3");
    EXPECT_EQ(Icp::CertificateTypeFromPolicies({"1.2.3.4"}), "");
    EXPECT_EQ(Icp::CertificateTypeFromPolicies({}), "");
}

// The cases sit on both sides of the limits: 30 to 55 characters for 2.16.76.1.3.1 and
// 2.16.76.1.3.4, 19 to 41 for 2.16.76.1.3.5, and up to 10 for 2.16.76.1.3.9. The failure code
// tells which field is wrong, not whether it is too short or too long: 29 and 56 both give -254
// for the first.
TEST(IcpHolderFields, LengthRulesAndFailureCodes) {
    struct Case {
        const char* typeId;
        size_t length;
        int expected;
    } cases[] = {
        {"2.16.76.1.3.1", 29, -254}, {"2.16.76.1.3.1", 30, 0},    {"2.16.76.1.3.1", 55, 0},
        {"2.16.76.1.3.1", 56, -254}, {"2.16.76.1.3.4", 29, -258}, {"2.16.76.1.3.4", 56, -258},
        {"2.16.76.1.3.4", 40, 0},    {"2.16.76.1.3.5", 18, -255}, {"2.16.76.1.3.5", 19, 0},
        {"2.16.76.1.3.5", 41, 0},    {"2.16.76.1.3.5", 42, -255}, {"2.16.76.1.3.3", 14, 0},
        {"2.16.76.1.3.3", 13, -260}, {"2.16.76.1.3.3", 15, -260}, {"2.16.76.1.3.6", 12, 0},
        {"2.16.76.1.3.6", 11, -256}, {"2.16.76.1.3.7", 13, -259}, {"2.16.76.1.3.7", 12, 0},
        {"2.16.76.1.3.9", 10, 0},    {"2.16.76.1.3.9", 11, -257}, {"2.16.76.1.3.9", 0, 0},
        {"2.16.76.1.3.2", 0, 0},     {"2.16.76.1.3.2", 300, 0},   {"2.16.76.1.3.8", 500, 0},
        {"2.16.76.1.4.2.1.1", 90, 0},
    };
    for (const auto& c : cases) {
        const Icp::HolderFieldLayout* layout = Icp::FindHolderLayout(c.typeId);
        ASSERT_NE(layout, nullptr) << c.typeId;
        EXPECT_EQ(Icp::CheckHolderFieldLength(*layout, std::string(c.length, '1')), c.expected)
            << c.typeId << " length " << c.length;
    }
}

TEST(IcpHolderFields, LengthCountsCharactersNotBytes) {
    // 19 characters of which the city holds a two-byte "ã": still 19 + 6.
    const auto* voter = Icp::FindHolderLayout("2.16.76.1.3.5");
    ASSERT_NE(voter, nullptr);
    std::string value = "1234567890120451234" + std::string("São Paulo SP");
    // The text is 32 bytes long, because ã takes two, but counts as 31 characters.
    EXPECT_EQ(Icp::CharLength(value), 31u);
    EXPECT_EQ(Icp::CheckHolderFieldLength(*voter, value), 0);
    EXPECT_EQ(Icp::HolderFieldPart(*voter, value, Icp::kVoterCity), "São Paulo SP");
    // 41 characters in 42 bytes is accepted.
    std::string longest = "1234567890120451234" + std::string("ã") + std::string(21, 'x');
    EXPECT_EQ(longest.size(), 42u);
    // Counted in bytes, this value would be refused with -255, as 42 characters are in the table
    // above.
    EXPECT_EQ(Icp::CheckHolderFieldLength(*voter, longest), 0);
}

TEST(IcpHolderFields, LookupByTypeId) {
    EXPECT_EQ(Icp::FindHolderLayout("2.16.76.1.3.10"), nullptr);
    EXPECT_EQ(Icp::FindHolderLayout("2.16.76.1.3"), nullptr);
    // Identifiers under 2.16.76.1.3 must match exactly; a longer one does not inherit the layout
    // of its parent.
    EXPECT_EQ(Icp::FindHolderLayout("2.16.76.1.3.1.1"), nullptr);
    // Entity data is matched by prefix instead, but something has to follow the final dot.
    EXPECT_EQ(Icp::FindHolderLayout("2.16.76.1.4."), nullptr);
    EXPECT_EQ(Icp::FindHolderLayout("2.16.76.1.4"), nullptr);
    const auto* entity = Icp::FindHolderLayout("2.16.76.1.4.9.9");
    ASSERT_NE(entity, nullptr);
    // All entity identifiers share one layout, so its typeId is the prefix and not the identifier
    // that was looked up. Keep the original identifier if it is needed later.
    EXPECT_STREQ(entity->typeId, Icp::kEntityDataPrefix);
    EXPECT_TRUE(Icp::IsEntityData("2.16.76.1.4.1"));
    EXPECT_FALSE(Icp::IsEntityData("2.16.76.1.3.1"));
}

TEST(IcpHolderFields, PersonalDataLayout) {
    const auto* layout = Icp::FindHolderLayout("2.16.76.1.3.1");
    ASSERT_NE(layout, nullptr);
    const std::string exact = "01021980" "12345678909" "10987654321";  // 30, RG empty
    ASSERT_EQ(exact.size(), 30u);
    auto parts = Icp::SplitHolderField(*layout, exact);
    // An empty rg still gets its part, so the parts can be indexed by position whatever the
    // value's length.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].value, "01021980");
    EXPECT_EQ(parts[1].value, "12345678909");
    EXPECT_EQ(parts[2].value, "10987654321");
    EXPECT_EQ(parts[3].name, Icp::kRg);
    EXPECT_EQ(parts[3].value, "");
    EXPECT_EQ(Icp::HolderFieldPart(*layout, exact + "123456789SSPSP", Icp::kRg), "123456789SSPSP");
}

TEST(IcpHolderFields, CutsNeverReadPastAShortValue) {
    const auto* layout = Icp::FindHolderLayout("2.16.76.1.3.1");
    ASSERT_NE(layout, nullptr);
    // Splitting does not apply the length check, which would refuse 10 characters. The first 8
    // fill the birth date, the other 2 go to the next part, and the rest stay empty.
    auto parts = Icp::SplitHolderField(*layout, "0102198012");
    EXPECT_EQ(parts[0].value, "01021980");
    EXPECT_EQ(parts[1].value, "12");
    EXPECT_EQ(parts[2].value, "");
    EXPECT_EQ(parts[3].value, "");
    EXPECT_EQ(Icp::Cut("", 0, 8), "");
    // A start beyond the end gives an empty string, where std::string::substr would throw.
    EXPECT_EQ(Icp::Cut("abc", 5, 2), "");
    EXPECT_EQ(Icp::Cut("abc", 1, Icp::kToEnd), "bc");
    // A truncated multi-byte sequence at the end is never run past.
    std::string broken = "ab\xC3";
    EXPECT_EQ(Icp::Cut(broken, 2, 5), "\xC3");
    // The lone lead byte counts as one character, so counting and cutting agree on broken text.
    EXPECT_EQ(Icp::CharLength(broken), 3u);
    // A cut never splits a character.
    EXPECT_EQ(Icp::Cut("aéb", 1, 1), "é");
}

TEST(IcpEntityData, DisplayNames) {
    EXPECT_STREQ(Icp::EntityDataDisplayName("2.16.76.1.4.2.1.1"), "Número de registro do advogado");
    EXPECT_STREQ(Icp::EntityDataDisplayName("2.16.76.1.4.1.1.1"), "Número de registro do corretor associado");
    EXPECT_STREQ(Icp::EntityDataDisplayName("2.16.76.1.4.1"), "Entidades Sindicais");
    EXPECT_STREQ(Icp::EntityDataDisplayName("2.16.76.1.4.2.1"), "OAB");
    // An identifier without a name gives null even under the entity prefix, so callers must test
    // the result before printing it.
    EXPECT_EQ(Icp::EntityDataDisplayName("2.16.76.1.4.3"), nullptr);
    EXPECT_EQ(Icp::EntityDataNames().size(), 6u);
}

}  // namespace
