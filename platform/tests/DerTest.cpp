/*
 * Checks how DER and BER elements are split, nested, joined and written, on small byte strings
 * built in place. A reader is strict DER unless its third argument asks for BER, and reading a
 * container hands back a second reader limited to that container's contents. The writer's output
 * is fed through the reader again, so the two must agree on lengths and integers.
 */
#include <gtest/gtest.h>

#include "platform/der.h"

namespace {

std::vector<uint8_t> B(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(DerReader, RejectsMalformedLengths) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool derOk;
        bool berOk;
    } cases[] = {
        {"short form", B({0x04, 0x01, 0xAA}), true, true},
        {"length past end", B({0x04, 0x02, 0xAA}), false, false},
        {"long form for a short length", B({0x04, 0x81, 0x01, 0xAA}), false, true},
        {"leading zero length octet", B({0x04, 0x82, 0x00, 0x01, 0xAA}), false, true},
        {"indefinite primitive", B({0x04, 0x80, 0x00, 0x00}), false, false},
        {"indefinite constructed", B({0x30, 0x80, 0x05, 0x00, 0x00, 0x00}), false, true},
        {"indefinite without end", B({0x30, 0x80, 0x05, 0x00}), false, false},
        {"huge length", B({0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, false},
        {"empty", B({}), false, false},
        {"tag only", B({0x30}), false, false},
        {"high tag not minimal", B({0x9F, 0x80, 0x01, 0x00}), false, false},
        {"high tag below 31", B({0x9F, 0x05, 0x00}), false, false},
        {"high tag", B({0x9F, 0x1F, 0x00}), true, true},
    };
    for (const auto& c : cases) {
        for (bool ber : {false, true}) {
            der::Reader r(c.bytes.data(), c.bytes.size(), ber);
            der::Reader::Element e;
            // A row passes only if one element takes up the whole input; leftover bytes count as a
            // failure.
            bool ok = r.Next(e) && r.empty();
            EXPECT_EQ(ok, ber ? c.berOk : c.derOk) << c.name << (ber ? " (BER)" : " (DER)");
        }
    }
}

TEST(DerReader, ContentsAreBoundedByTheirContainer) {
    // SEQUENCE { OCTET STRING claiming 5 bytes inside a 3-byte sequence }
    auto bytes = B({0x30, 0x03, 0x04, 0x05, 0xAA, 0xBB, 0xCC, 0xDD});
    der::Reader r(bytes.data(), bytes.size());
    der::Reader seq;
    ASSERT_TRUE(r.Read(der::kSequence, seq));
    der::Reader os;
    // The sequence holds 04 05 AA, so one byte is left where five are claimed. BB CC DD lie
    // outside it and do not stop the outer read.
    EXPECT_FALSE(seq.Read(der::kOctetString, os));
}

TEST(DerReader, JoinsConstructedStringsInBer) {
    // An outer string of indefinite length holds "ab", then a nested constructed string with "c",
    // then the 00 00 that ends the outer one.
    auto bytes = B({0x24, 0x80, 0x04, 0x02, 'a', 'b', 0x24, 0x03, 0x04, 0x01, 'c', 0x00, 0x00});
    der::Reader r(bytes.data(), bytes.size(), true);
    std::vector<uint8_t> s;
    ASSERT_TRUE(r.ReadString(der::kOctetString, s));
    EXPECT_EQ(std::string(s.begin(), s.end()), "abc");
    EXPECT_TRUE(r.empty());
}

TEST(DerWriter, WritesLengthsAfterContents) {
    der::Writer w;
    w.Begin(der::kSequence);
    w.Uint(0);
    // 128 needs a leading zero octet (02 02 00 80), since 80 alone would be negative.
    w.Uint(128);
    std::vector<uint8_t> big(300, 0x11);
    w.Add(der::kOctetString, big);
    w.End();
    auto out = w.Take();
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], 0x30);
    // The contents are 3 + 4 + 304 = 311 bytes, too many for a one-octet length, so the header is
    // 30 82 01 37. The length is known only at End.
    EXPECT_EQ(out[1], 0x82);
    der::Reader r(out.data(), out.size());
    der::Reader seq;
    ASSERT_TRUE(r.Read(der::kSequence, seq));
    uint64_t a = 1, b = 0;
    ASSERT_TRUE(seq.ReadUint64(a));
    ASSERT_TRUE(seq.ReadUint64(b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 128u);
    std::vector<uint8_t> got;
    ASSERT_TRUE(seq.ReadString(der::kOctetString, got));
    EXPECT_EQ(got, big);
}

}  // namespace
