// The small text codecs of the platform that the programs above it share:
// hexadecimal digits to bytes, bytes to Base64 (with the line breaks of the
// library's encoder) and the text forms of a time. OpenSSL's own writers and
// the C library's strftime are the oracles.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "platform/winbase.h"

// Refusals are checked against the table alone; accepted texts are also compared with OpenSSL's
// reader.
TEST(TextForms, HexDecodeTakesPairsOfEitherCaseAndRefusesTheRest) {
    const struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", true, {}},
        {"00", true, {0x00}},
        {"aB01fF", true, {0xAB, 0x01, 0xFF}},
        {"6C155ED7271A904A0DC040F0C857FF53BF6DB290", true,
         {0x6C, 0x15, 0x5E, 0xD7, 0x27, 0x1A, 0x90, 0x4A, 0x0D, 0xC0, 0x40, 0xF0, 0xC8, 0x57, 0xFF, 0x53, 0xBF, 0x6D,
          0xB2, 0x90}},
        {"0", false, {}},      // odd count
        {"abc", false, {}},    // odd count
        {"0g", false, {}},     // not a digit
        {"0 ", false, {}},     // a blank is not a digit
        {"G0", false, {}},
        {"00:11", false, {}},  // no separators
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stale byte shows that HexDecode replaces the vector instead of appending to it, and
        // that a refusal leaves it empty.
        std::vector<uint8_t> out{0x55};
        EXPECT_EQ(platform::HexDecode(c.text, out), c.ok);
        EXPECT_EQ(out, c.bytes);
        // OpenSSL's reader takes colons between pairs, which HexDecode refuses, so it can be the
        // oracle for accepted texts only.
        if (!c.ok || !*c.text) continue;
        long n = 0;
        unsigned char* oracle = OPENSSL_hexstr2buf(c.text, &n);
        ASSERT_NE(oracle, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(oracle, oracle + n), out);
        // The buffer was allocated by OpenSSL and has to go back through its own free function.
        OPENSSL_free(oracle);
    }
    // Every value of a byte is tried. Where char is signed, 128 to 255 arrive as negative values,
    // so HexDigitValue must not use its argument directly as a table index.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool digit = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        // A negative result is the mark of a character that is no digit; 0 is a valid value, so
        // callers must compare with >= 0.
        EXPECT_EQ(platform::HexDigitValue(ch) >= 0, digit) << c;
        if (digit) {
            EXPECT_EQ(platform::HexDigitValue(ch), OPENSSL_hexchar2int(static_cast<unsigned char>(ch))) << c;
        }
    }
}

// Short known answers come first, then random data against EVP_EncodeBlock, and last the way back
// through Base64Decode.
TEST(TextForms, Base64EncodeMatchesOpenSslAndBreaksLinesWhereAsked) {
    // Null is accepted together with a length of 0 and gives empty text.
    EXPECT_EQ(platform::Base64Encode(nullptr, 0), "");
    EXPECT_EQ(platform::Base64Encode("f", 1), "Zg==");
    EXPECT_EQ(platform::Base64Encode("fo", 2), "Zm8=");
    EXPECT_EQ(platform::Base64Encode("foo", 3), "Zm9v");
    // The third argument is the line length in characters: six bytes make eight digits, hence two
    // lines of four with CR LF between them and none at the end.
    EXPECT_EQ(platform::Base64Encode("foobar", 6, 4), "Zm9v\r\nYmFy");
    EXPECT_EQ(platform::Base64Encode("foob", 4, 4), "Zm9v\r\nYg==");
    std::mt19937 random(7);
    // Both 56 and 57 bytes make 76 digits, exactly one full line; 58 make 80, which leaves four
    // for a second line; 114 make 152, two full lines where a break after the last would show.
    for (size_t size : {1u, 2u, 56u, 57u, 58u, 114u, 1000u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        // Four digits for each started group of three bytes, plus one place for the NUL that
        // EVP_EncodeBlock writes. Its return value leaves the NUL out, so for 58 bytes the string
        // starts at 81 and is cut to 80.
        std::string oracle(4 * ((size + 2) / 3) + 1, '\0');
        oracle.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(oracle.data()), data.data(), (int)size));
        EXPECT_EQ(platform::Base64Encode(data.data(), size), oracle) << size;
        // Lines of 76 characters, CR LF between them and none after the last.
        std::string lines;
        for (size_t i = 0; i < oracle.size(); i += 76) lines += (i ? "\r\n" : "") + oracle.substr(i, 76);
        EXPECT_EQ(platform::Base64Encode(data.data(), size, 76), lines) << size;
        std::vector<uint8_t> back;
        // Even the strict form has to accept the encoder's own line breaks.
        EXPECT_TRUE(platform::Base64Decode(lines, back, platform::Base64Form::Strict));
        EXPECT_EQ(back, data);
    }
}

// The instants lie on edges: the second before a leap day, a leap day itself, the turn from 2049
// to 2050, times before 1970 and the first instant of FILETIME. 1950 and 2050 give the same
// two-digit text, so that form alone does not tell the century.
TEST(TextForms, TimeTextWritesEachFormAsStrftimeDoes) {
    const struct {
        int64_t unixSeconds;
        const char* twoDigit;
        const char* fourDigit;
        const char* date;
        const char* dateAndTime;
    } cases[] = {
        {0, "700101000000", "19700101000000", "01/01/1970", "01/01/1970 00:00:00"},
        {951782399, "000228235959", "20000228235959", "28/02/2000", "28/02/2000 23:59:59"},
        {1709210096, "240229123456", "20240229123456", "29/02/2024", "29/02/2024 12:34:56"},
        {2524607999, "491231235959", "20491231235959", "31/12/2049", "31/12/2049 23:59:59"},
        {2524608000, "500101000000", "20500101000000", "01/01/2050", "01/01/2050 00:00:00"},
        {-631152000, "500101000000", "19500101000000", "01/01/1950", "01/01/1950 00:00:00"},
        {-11644473600, "010101000000", "16010101000000", "01/01/1601", "01/01/1601 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fourDigit);
        const FILETIME ft = platform::UnixTimeToFileTime(c.unixSeconds);
        EXPECT_EQ(platform::TimeText(ft, platform::TimeTextForm::TwoDigitYear), c.twoDigit);
        EXPECT_EQ(platform::TimeText(ft, platform::TimeTextForm::FourDigitYear), c.fourDigit);
        EXPECT_EQ(platform::TimeText(ft, platform::TimeTextForm::Date), c.date);
        EXPECT_EQ(platform::TimeText(ft, platform::TimeTextForm::DateAndTime), c.dateAndTime);
        const time_t t = static_cast<time_t>(c.unixSeconds);
        struct tm tmv {};
        // gmtime_r works in UTC, so the time zone of the machine does not matter.
        ASSERT_NE(gmtime_r(&t, &tmv), nullptr);
        char buf[64];
        // These two comparisons test the table, not TimeText: the expected texts are themselves
        // confirmed by the C library.
        strftime(buf, sizeof buf, "%y%m%d%H%M%S", &tmv);
        EXPECT_STREQ(buf, c.twoDigit);
        strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tmv);
        EXPECT_STREQ(buf, c.dateAndTime);
    }
    // A FILETIME without a SYSTEMTIME gives no text.
    const FILETIME beyond{0xFFFFFFFFu, 0xFFFFFFFFu};
    // With all bits set the value lies above the signed 64-bit range that FileTimeToSystemTime
    // accepts; the failure reaches the caller as an empty string.
    EXPECT_EQ(platform::TimeText(beyond, platform::TimeTextForm::Date), "");
}
