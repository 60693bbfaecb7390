/*
 * Checks the conversion of object identifiers between dotted text and DER, first with fixed cases
 * and then against OpenSSL on random identifiers. Two helpers call the codec with buffers filled
 * with a marker byte, so a result that was never written cannot pass for a real one. Both
 * directions return 0 on success, -677 for input they do not accept and -649 for an output that is
 * null or too small. The random test feeds the DER made from the text back into the other
 * direction and expects the same text.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <random>
#include <string>
#include <vector>

#include "asn1/OidCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the bytes written, or none on refusal. The codec reports no length, so it is taken from
// the DER itself.
Bytes TextToDer(const char* text, DWORD capacity, int* rc) {
    Bytes out(capacity + 1, 0xEE);
    *rc = OidTextToDer(text, capacity, out.data());
    // Refusals before anything is read (no text, no room at all) write nothing.
    if (*rc != 0) {
        if (text && capacity >= 3) {
            EXPECT_EQ(out[0], 0) << text;
        }
        return {};
    }
    // The second byte is the contents length in the short form: 6 for 1.2.840.113549, so 8 bytes
    // are kept.
    out.resize(2u + out[1]);
    return out;
}

// The buffer starts full of 'X', so the empty text expected after a refusal must really have been
// written.
std::string DerToText(const Bytes& in, DWORD capacity, int* rc) {
    std::string out(capacity + 1, 'X');
    *rc = OidDerToText(in.data(), (DWORD)in.size(), out.data(), capacity);
    if (*rc != 0) {
        EXPECT_EQ(out[0], '\0');
    }
    return std::string(out.c_str());
}

// The first two arcs share one number, 40 * first + second: 2.999 is 1079, or 8 * 128 + 55,
// written 88 37. Below first arc 2 the second may not exceed 39. The text needs at least three
// arcs, without leading zeros, and 2^64 - 1 is the largest arc taken. Capacity counts tag and
// length too, so 1.2.840.113549 needs exactly 8.
TEST(OidTextToDer, Cases) {
    struct Case {
        const char* text;
        DWORD capacity;
        int rc;
        Bytes der;
    } cases[] = {
        {"1.2.840.113549", 128, 0, {0x06, 0x06, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
        {"2.5.29.14", 128, 0, {0x06, 0x03, 0x55, 0x1D, 0x0E}},
        {"1.2.840.113549.1.7.1", 128, 0, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}},
        {"0.0.0", 128, 0, {0x06, 0x02, 0x00, 0x00}},
        // First arc 2 takes any second arc, by the X.690 rule.
        {"2.999.3", 128, 0, {0x06, 0x03, 0x88, 0x37, 0x03}},
        {"2.100.3", 128, 0, {0x06, 0x03, 0x81, 0x34, 0x03}},
        {"2.39.1", 128, 0, {0x06, 0x02, 0x77, 0x01}},
        // Arcs beyond 32 bits are written exactly.
        {"1.2.4294967295", 128, 0, {0x06, 0x06, 0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"1.2.4294967296", 128, 0, {0x06, 0x06, 0x2A, 0x90, 0x80, 0x80, 0x80, 0x00}},
        {"1.2.18446744073709551615", 128, 0,
         {0x06, 0x0B, 0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"1.2.18446744073709551616", 128, -677, {}},
        {"1.2", 128, -677, {}},
        {"3.1.2", 128, -677, {}},
        {"1.40.1", 128, -677, {}},
        {"0.40.1", 128, -677, {}},
        {"1.02.3", 128, -677, {}},
        {"1..2.3", 128, -677, {}},
        {"1.2.3.", 128, -677, {}},
        {"1.2.a", 128, -677, {}},
        {"1.2.3a", 128, -677, {}},
        {".1.2.3", 128, -677, {}},
        {"", 128, -677, {}},
        {"1.2.840.113549", 7, -649, {}},
        {"1.2.840.113549", 8, 0, {0x06, 0x06, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
        {"1.2.3", 2, -649, {}},
    };
    for (const auto& c : cases) {
        int rc = 1;
        Bytes der = TextToDer(c.text, c.capacity, &rc);
        EXPECT_EQ(rc, c.rc) << c.text << " cap " << c.capacity;
        EXPECT_EQ(der, c.der) << c.text;
    }
    int rc = 1;
    TextToDer(nullptr, 128, &rc);
    EXPECT_EQ(rc, -677);
    EXPECT_EQ(OidTextToDer("1.2.3", 128, nullptr), -649);
}

// 1.2 takes one byte and each ".1" one more, so 126 of them make 127, the most a single length
// byte can state. The next is refused although 200 bytes of room are given.
TEST(OidTextToDer, ShortLengthFormOnly) {
    std::string text = "1.2";
    for (int i = 0; i < 126; ++i) text += ".1";  // 127 contents bytes
    int rc = 1;
    Bytes der = TextToDer(text.c_str(), 200, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(der.size(), 129u);
    text += ".1";  // 128 contents bytes would need the long form
    TextToDer(text.c_str(), 200, &rc);
    EXPECT_EQ(rc, -649);
}

// The lower limit is two contents bytes, not three arcs: 88 37 alone gives "2.999", while 2A alone
// is refused. Empty input and a leading zero byte count as no identifier and give empty text with
// code 0.
TEST(OidDerToText, Cases) {
    struct Case {
        const char* name;
        Bytes der;
        int rc;
        const char* text;
    } cases[] = {
        {"ski", {0x06, 0x03, 0x55, 0x1D, 0x0E}, 0, "2.5.29.14"},
        {"first subidentifier 1079 is 2.999", {0x06, 0x02, 0x88, 0x37}, 0, "2.999"},
        {"2.100.3", {0x06, 0x03, 0x81, 0x34, 0x03}, 0, "2.100.3"},
        {"0.39", {0x06, 0x02, 0x27, 0x01}, 0, "0.39.1"},
        {"1.0", {0x06, 0x02, 0x28, 0x01}, 0, "1.0.1"},
        {"64-bit arc", {0x06, 0x0B, 0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0,
         "1.2.18446744073709551615"},
        {"arc wider than 64 bits", {0x06, 0x0B, 0x2A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         -677, ""},
        {"one contents byte", {0x06, 0x01, 0x2A}, -677, ""},
        {"not an identifier", {0x04, 0x01, 0x00}, -677, ""},
        {"empty input", {}, 0, ""},
        {"first byte 0", {0x00, 0x05}, 0, ""},
        {"length beyond the input", {0x06, 0x05, 0x2A, 0x03}, -677, ""},
        {"length short of the input", {0x06, 0x02, 0x2A, 0x03, 0x04}, -677, ""},
        {"run past the contents", {0x06, 0x02, 0x2A, 0x83}, -677, ""},
        {"non-minimal subidentifier", {0x06, 0x03, 0x2A, 0x80, 0x01}, -677, ""},
        {"tag only", {0x06}, -677, ""},
        {"long length form", {0x06, 0x81, 0x02, 0x2A, 0x03}, -677, ""},
    };
    for (const auto& c : cases) {
        int rc = 1;
        std::string text = DerToText(c.der, 129, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    char small[8];
    Bytes der = {0x06, 0x03, 0x55, 0x1D, 0x0E};
    EXPECT_EQ(OidDerToText(der.data(), 5, nullptr, 10), -649);
    // "2.5" leaves 5 of 8 free: fewer than 8 before the next arc.
    EXPECT_EQ(OidDerToText(der.data(), 5, small, sizeof small), -649);
    EXPECT_EQ(small[0], '\0');
    // Before each arc after the first two, 8 characters must be free.
    char tight[13];
    // After "2.5.29", six characters, 13 leaves 7 free and 14 leaves 8, so only the larger buffer
    // is accepted, even though the finished text needs just 10 with its terminator.
    EXPECT_EQ(OidDerToText(der.data(), 5, tight, sizeof tight), -649);
    char exact[14];
    EXPECT_EQ(OidDerToText(der.data(), 5, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "2.5.29.14");
}

// Both directions agree with OpenSSL's own object codec on random identifiers.
TEST(OidCodec, AgreesWithOpenSsl) {
    // The fixed seed gives the same identifiers on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261218);
    for (int i = 0; i < 2000; ++i) {
        unsigned first = (unsigned)(rng() % 3);
        // Keeps within the codec's own rule: up to 39 under first arcs 0 and 1, and freely larger
        // under 2.
        uint64_t second = first < 2 ? rng() % 40 : rng() % 100000;
        std::string text = std::to_string(first) + "." + std::to_string(second);
        // One to eight further arcs, so the text has the three arcs needed. The contents stay
        // within 3 + 8 * 10 = 83 bytes, which fits both the short length form and the capacity of
        // 128.
        int arcs = 1 + (int)(rng() % 8);
        for (int k = 0; k < arcs; ++k) {
            uint64_t v = rng();
            // Mixes arc sizes, since plain 64-bit random numbers would hardly ever give the short
            // encodings of one or two bytes.
            switch (rng() % 4) {
                case 0: v %= 128; break;
                case 1: v %= 1u << 14; break;
                case 2: v %= 1ull << 32; break;
                default: v >>= rng() % 40; break;
            }
            text += "." + std::to_string(v);
        }
        int rc = 1;
        Bytes ours = TextToDer(text.c_str(), 128, &rc);
        ASSERT_EQ(rc, 0) << text;
        // The 1 tells OpenSSL to take the text as numbers only, not as a registered name.
        ASN1_OBJECT* obj = OBJ_txt2obj(text.c_str(), 1);
        ASSERT_NE(obj, nullptr) << text;
        // A null pointer makes i2d_ASN1_OBJECT allocate the buffer, which is then freed with
        // OPENSSL_free.
        unsigned char* der = nullptr;
        int n = i2d_ASN1_OBJECT(obj, &der);
        ASSERT_GT(n, 0);
        EXPECT_EQ(ours, Bytes(der, der + n)) << text;
        OPENSSL_free(der);
        ASN1_OBJECT_free(obj);

        // The longest text is 7 characters plus eight arcs of up to 21 with their dots, 175 in
        // all, so 400 also leaves the 8 free characters asked for before each arc.
        std::string back = DerToText(ours, 400, &rc);
        EXPECT_EQ(rc, 0) << text;
        EXPECT_EQ(back, text);
    }
}

}  // namespace
