// The library's small conversions: hexadecimal and serial texts, object
// identifiers, time texts, big-endian integers and the signing-time attribute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CertTexts.h"
#include "TextHelpers.h"
#include "marsibel/Messages.h"
#include "platform/winbase.h"

namespace {

using Bytes = std::vector<BYTE>;

// Takes ownership of a malloc-allocated text: it is copied and then freed, so an output pointer
// may be passed here only once. Null reads as an empty string, which means an expected "" does not
// tell a null pointer from an empty text.
std::string Take(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// The milliseconds and the day of the week stay zero; the conversion ignores the weekday. Whole
// seconds therefore compare equal in the CompareTime checks.
FILETIME Ft(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

TEST(MessageText, HexAndSerialTexts) {
    char* t = nullptr;
    Bytes b{0x00, 0x0A, 0xFF, 0x5C};
    // The return value is the number of digits, not a status: 4 bytes give 8.
    EXPECT_EQ(BytesToHex((DWORD)b.size(), b.data(), &t), 8);
    EXPECT_EQ(Take(t), "000AFF5C");
    // The platform holds serial numbers least significant byte first.
    Bytes serial{0x2A, 0x00, 0x01};
    DWORD len = 0;
    // Here 1 means success and the digit count comes back through len. The bytes are reversed, so
    // 2A 00 01 becomes 01002A, and the inner zero byte keeps both its digits.
    EXPECT_EQ(GetSerialNumber((DWORD)serial.size(), serial.data(), &t, &len), 1);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(Take(t), "01002A");
    Bytes s2{0x01, 0x02, 0x0A};
    EXPECT_EQ(GetSerialNumber(3, s2.data(), &t, &len), 1);
    EXPECT_EQ(Take(t), "0A0201");
    // Unlike the serial number, the key keeps its byte order: 01 02 gives 0102. The length of 2
    // leaves out the third byte, 0A.
    EXPECT_EQ(GetPubKey(2, s2.data(), &t, &len), 1);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(Take(t), "0102");
    // At this point t still holds the pointer freed by the last Take, so the next Take relies on
    // the call storing a new pointer or null even for zero bytes.
    EXPECT_EQ(BytesToHex(0, nullptr, &t), 0);
    EXPECT_EQ(Take(t), "");
}

TEST(MessageText, ObjectIdentifierTexts) {
    // The expected texts follow from base-128 groups of seven bits. For 2.999 the bytes 88 37 give
    // 8 * 128 + 55 = 1079, and 1079 - 80 = 999 under the first arc 2. In the 64-bit case, 81
    // supplies one bit and the nine bytes after it 63; with BF in its place there are 6 + 63 = 69
    // bits, which no 64-bit integer can hold.
    struct Case {
        const char* name;
        Bytes der;
        DWORD bufSize;
        int32_t result;
        // Null means that the buffer's content is not compared. It is used for the 128-byte
        // buffer, which is refused with -649 although the text has only 20 characters.
        const char* text;
    } cases[] = {
        {"signing time", {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05}, 256, 0,
         "1.2.840.113549.1.9.5"},
        {"buffer of 128 bytes", {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05}, 128, -649, nullptr},
        {"not an identifier", {0x04, 0x01, 0x00}, 256, -677, ""},
        {"first byte 0", {0x00, 0x05}, 256, 0, ""},
        {"2.999: first subidentifier of two bytes", {0x06, 0x02, 0x88, 0x37}, 256, 0, "2.999"},
        {"2.5.4.3", {0x06, 0x03, 0x55, 0x04, 0x03}, 256, 0, "2.5.4.3"},
        {"0.9.2342", {0x06, 0x03, 0x09, 0x92, 0x26}, 256, 0, "0.9.2342"},
        {"arc of 64 bits", {0x06, 0x0B, 0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 256, 0,
         "1.2.18446744073709551615"},
        {"arc of 69 bits", {0x06, 0x0B, 0x2A, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 256, 0,
         "1.2.590295810358705651711"},
        {"arc wider than 32 bits", {0x06, 0x06, 0x2A, 0x90, 0x80, 0x80, 0x80, 0x00}, 256, 0, "1.2.4294967296"},
        {"length past the input", {0x06, 0x09, 0x2A, 0x86, 0x48}, 256, -677, ""},
        {"last arc runs past the content", {0x06, 0x03, 0x2A, 0x86, 0xF7, 0x0D}, 256, -677, ""},
        {"length 1", {0x06, 0x01, 0x2A}, 256, -677, ""},
        {"not minimal", {0x06, 0x03, 0x2A, 0x80, 0x01}, 256, -677, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is filled with x and has no terminator, so an expected empty text passes only
        // if the call itself wrote the NUL.
        std::vector<char> buf(c.bufSize, 'x');
        int32_t r = OidDerToText((DWORD)c.der.size(), c.der.data(), c.bufSize, buf.data());
        EXPECT_EQ(r, c.result);
        if (c.text) {
            EXPECT_STREQ(buf.data(), c.text);
        }
    }
    // No input at all.
    char buf[200] = "x";
    EXPECT_EQ(OidDerToText(0, nullptr, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    // The result is the code of the too-small buffer, although the input is null with a length of
    // 3: the buffer size decides before the input matters.
    EXPECT_EQ(OidDerToText(3, nullptr, 100, buf), -649);
    // A text that does not fit a buffer of 129 bytes.
    Bytes longOid{0x06, 0x7F, 0x2A};
    // The length byte 7F announces 127 content bytes: 2A and these 126 ones. The text would be
    // "1.2" and 126 times ".1", 255 characters in all.
    for (int i = 0; i < 126; ++i) longOid.push_back(0x01);
    char small[129];
    EXPECT_EQ(OidDerToText((DWORD)longOid.size(), longOid.data(), sizeof small, small), -649);
    EXPECT_STREQ(small, "");
}

TEST(MessageText, CompactTimeTextsOfFileTimes) {
    char* t = nullptr;
    // The text keeps two digits of the year, so 1999 gives 99 and 2000 gives 00; the century is
    // lost.
    ASSERT_EQ(FileTimeToUTCCharTime(Ft(1999, 12, 31, 23, 59, 59), &t), 0);
    EXPECT_EQ(Take(t), "991231235959");
    ASSERT_EQ(FileTimeToUTCCharTime(Ft(2000, 1, 1, 0, 0, 0), &t), 0);
    EXPECT_EQ(Take(t), "000101000000");
    ASSERT_EQ(FileTimeToText(Ft(2017, 4, 3, 16, 47, 49), &t), 0);
    EXPECT_EQ(Take(t), "03/04/2017 16:47:49");
    DWORD len = 0;
    // This function and FileTimeToTimeStrEx return 1 on success, where the two conversions above
    // return 0. The length leaves out the terminator: 10 for the date alone, 19 with the time.
    ASSERT_EQ(FileTimeToTimeStr(Ft(2017, 4, 3, 16, 47, 49), &t, &len), 1);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(Take(t), "03/04/2017");
    ASSERT_EQ(FileTimeToTimeStrEx(Ft(2017, 4, 3, 6, 7, 9), &t, &len), 1);
    EXPECT_EQ(Take(t), "03/04/2017 06:07:09");
    EXPECT_EQ(len, 19u);
    // The highest FILETIME lies beyond what the platform can convert to a calendar date, so the
    // conversion must fail. The text pointer is not used afterwards.
    FILETIME huge{0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(FileTimeToUTCCharTime(huge, &t), -423);
}

TEST(MessageText, CompactTimeTextsAreParsedOnlyWhenWhole) {
    FILETIME ft{};
    SYSTEMTIME st{};
    // Two-digit years turn at 70: 69 is read as 2069, 70 as 1970.
    ASSERT_EQ(CharTimeToFileTime("690101000000", &ft), 0);
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wYear, 2069);
    ASSERT_EQ(CharTimeToFileTime("700101000000", &ft), 0);
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wYear, 1970);
    // A single Z after the twelve digits is accepted, while the list below shows that an x in the
    // same place is not.
    ASSERT_EQ(CharTimeToFileTime("170403164749Z", &ft), 0);
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wMonth, 4);
    EXPECT_EQ(st.wDay, 3);
    EXPECT_EQ(st.wHour, 16);
    EXPECT_EQ(st.wSecond, 49);
    // Refused: nothing is read past the text's end.
    for (const char* bad : {"", "12345", "17040316474", "17040316474x", "1704031647 9", "171303164749",
                            "170431250000", "-70403164749"}) {
        // The list covers an empty text, 5 and 11 digits, a wrong thirteenth character, a space
        // among the digits, month 13, 31 April and a leading minus sign, which a lenient number
        // parser would accept.
        EXPECT_EQ(CharTimeToFileTime(bad, &ft), -1) << bad;
        EXPECT_EQ(CompareTime(bad, Ft(2017, 4, 3, 16, 47, 49)), -1) << bad;
    }
    EXPECT_EQ(CharTimeToFileTime(nullptr, &ft), -1);
    EXPECT_EQ(CompareTime(nullptr, ft), -1);
    // A text exactly at the end of its allocation.
    char* exact = static_cast<char*>(std::malloc(5));
    // Five bytes copy the four digits and their NUL, filling the block. A parser that went
    // straight to the later digit positions would read outside it, which a memory checker can
    // report.
    std::memcpy(exact, "1704", 5);
    EXPECT_EQ(CharTimeToFileTime(exact, &ft), -1);
    EXPECT_EQ(FormatCompactTime(exact), "");
    std::free(exact);

    // The sign tells how the file time lies to the text: -1 when it is earlier, 1 when it is
    // later. A refused text gives -1 as well, so -1 alone does not say which of the two happened.
    EXPECT_EQ(CompareTime("170403164749", Ft(2017, 4, 3, 16, 47, 48)), -1);
    EXPECT_EQ(CompareTime("170403164749", Ft(2017, 4, 3, 16, 47, 49)), 0);
    EXPECT_EQ(CompareTime("170403164749", Ft(2017, 4, 3, 16, 47, 50)), 1);
    EXPECT_EQ(FormatCompactTime("170403164749"), "03/04/17   16:47:49");
    EXPECT_EQ(FormatCompactTime(""), "");
    EXPECT_EQ(FormatCompactTime(nullptr), "");
}

TEST(MessageText, BigEndianIntegers) {
    BYTE b[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(_IntToChar(b, 2, 0x1234), 1);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(_CharToInt(b, 2), 0x1234u);
    // A four-byte value in a six-byte field is right-aligned, and the leading bytes are set to
    // zero, replacing the 0x12 0x34 written before.
    EXPECT_EQ(_IntToChar(b, 6, 0xA1B2C3D4), 1);
    EXPECT_EQ(Bytes(b, b + 6), (Bytes{0, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(_CharToInt(b + 2, 4), 0xA1B2C3D4u);
    EXPECT_EQ(_CharToInt(b, 6), 0xA1B2C3D4u);
    EXPECT_EQ(_CharToInt(b + 5, 1), 0xD4u);
    // Null and zero length both give 0, the same result as a stored zero.
    EXPECT_EQ(_CharToInt(nullptr, 2), 0u);
    EXPECT_EQ(_CharToInt(b, 0), 0u);
}

TEST(MessageText, SigningTimeAttribute) {
    CRYPT_ATTRIBUTE a{};
    ASSERT_EQ(_CreateSigningTimeAttr(&a, "170403164749"), 0);
    EXPECT_STREQ(a.pszObjId, "1.2.840.113549.1.9.5");
    ASSERT_EQ(a.cValue, 1u);
    // 15 bytes are the tag 17, the length 0D, twelve digits and the Z: a DER UTCTime with 13
    // content bytes.
    ASSERT_EQ(a.rgValue[0].cbData, 15u);
    // Sixteen bytes are compared, one more than cbData, so the NUL behind the value is checked
    // too. The literal is split after \x0D because the digits that follow would otherwise be taken
    // into the hexadecimal escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.rgValue[0].pbData), 16),
              std::string("\x17\x0D" "170403164749Z\0", 16));
    EXPECT_EQ(_DestroySigningTimeAttr(a), 1);

    // The current UTC time when no text is given.
    char* before = _GetGMTTime();
    ASSERT_TRUE(before);
    EXPECT_EQ(std::strlen(before), 12u);
    EXPECT_TRUE(IsCompactTime(before));
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        CRYPT_ATTRIBUTE now{};
        ASSERT_EQ(_CreateSigningTimeAttr(&now, empty), 0);
        ASSERT_EQ(now.rgValue[0].cbData, 15u);
        EXPECT_EQ(now.rgValue[0].pbData[0], 0x17);
        EXPECT_EQ(now.rgValue[0].pbData[1], 0x0D);
        EXPECT_EQ(now.rgValue[0].pbData[14], 'Z');
        std::string digits(reinterpret_cast<char*>(now.rgValue[0].pbData) + 2, 12);
        // Both texts are twelve digits with the largest unit first, so string order is time order.
        // The reference was taken first and cannot be the later one.
        EXPECT_GE(digits, std::string(before));
        _DestroySigningTimeAttr(now);
    }
    std::free(before);

    // A short or non-digit text is refused and the record left alone.
    for (const char* bad : {"1704", "17040316474", "17040316474x", "2017-04-03 1"}) {
        CRYPT_ATTRIBUTE untouched{};
        // The marker 77 would show a partly filled record. The last text of the list has exactly
        // twelve characters, so it is refused for its characters and not for its length.
        untouched.cValue = 77;
        EXPECT_EQ(_CreateSigningTimeAttr(&untouched, bad), -203) << bad;
        EXPECT_EQ(untouched.cValue, 77u);
    }
}

}  // namespace
