// Hexadecimal texts of bytes: case, separators, byte order and the empty
// input, with OpenSSL's own reader taking the text back.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace {

// Each int is narrowed to a byte, so values should stay within 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

}  // namespace

TEST(Hex, WritesEachFormExactly) {
    // A zero separator means none. The reversed form takes no separator, so its text is the same
    // whatever the case uses.
    const struct {
        std::vector<uint8_t> bytes;
        char separator;
        const char* upper;
        const char* lower;
        const char* reversed;
    } cases[] = {
        {{}, '\0', "", "", ""},
        {{}, ':', "", "", ""},
        {Bytes({0x00}), '\0', "00", "00", "00"},
        {Bytes({0x0F}), ' ', "0F", "0f", "0F"},
        {Bytes({0xAB, 0x01, 0xFF}), '\0', "AB01FF", "ab01ff", "FF01AB"},
        {Bytes({0xAB, 0x01, 0xFF}), ' ', "AB 01 FF", "ab 01 ff", "FF01AB"},
        {Bytes({0xde, 0xad, 0xbe, 0xef, 0x00, 0x10}), ':', "DE:AD:BE:EF:00:10", "de:ad:be:ef:00:10", "1000EFBEADDE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upper);
        EXPECT_EQ(platform::HexUpper(c.bytes.data(), c.bytes.size(), c.separator), c.upper);
        EXPECT_EQ(platform::HexLower(c.bytes.data(), c.bytes.size(), c.separator), c.lower);
        EXPECT_EQ(platform::HexUpperReversed(c.bytes.data(), c.bytes.size()), c.reversed);
    }
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(platform::HexUpper(nullptr, 0), "");
    EXPECT_EQ(platform::HexUpperReversed(nullptr, 0), "");
}

TEST(Hex, OpenSslReadsBackEveryByteValue) {
    // Every byte value once in order, then 256 more from a fixed seed, 512 bytes in all.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::mt19937 rng(7);
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(rng()));
    for (char separator : {'\0', ':'}) {
        for (bool upper : {true, false}) {
            const std::string text = upper ? platform::HexUpper(all.data(), all.size(), separator)
                                           : platform::HexLower(all.data(), all.size(), separator);
            // Separators stand only between bytes, so 512 bytes give 512 * 3 - 1 = 1535
            // characters, or 1024 without them.
            ASSERT_EQ(text.size(), separator ? all.size() * 3 - 1 : all.size() * 2);
            std::vector<unsigned char> back(all.size());
            size_t got = 0;
            // The reader gets the same separator as the writer and returns 1 on success, with the
            // byte count in got.
            ASSERT_EQ(OPENSSL_hexstr2buf_ex(back.data(), back.size(), &got, text.c_str(), separator), 1)
                << text.substr(0, 40);
            // Cutting to the count makes a short read fail the comparison.
            back.resize(got);
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), all);
        }
    }
}
