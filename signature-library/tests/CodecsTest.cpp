// Base64, SHA-1, the 3DES pair and password decoding, checked against the
// base64, sha1sum and openssl commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PasswordKey.h"
#include "marsibel/Codecs.h"
#include "platform/registry.h"
#include "testsupport.h"

namespace {

// The standard fixes the sequence mt19937 gives for a seed, so a failing case comes back with the
// same bytes on every run.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Lower case matches what sha1sum prints, so digests compare as plain text.
std::string HexLower(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string Encode(const std::vector<uint8_t>& data) {
    char* text = nullptr;
    // The length starts at 99 so that a call which leaves it unwritten shows up, above all for
    // empty input, where 0 is expected.
    uint32_t len = 99;
    const int32_t r = _Base64EncodeData(data.data(), static_cast<uint32_t>(data.size()), &text, &len);
    EXPECT_EQ(r, static_cast<int32_t>(len));
    EXPECT_NE(text, nullptr);
    std::string s(text, len);
    // The terminator lies just past the reported length and is not counted in it.
    EXPECT_EQ(text[len], '\0');
    std::free(text);
    return s;
}

std::vector<uint8_t> Decode(const std::string& text) {
    uint8_t* data = nullptr;
    uint32_t len = 99;
    const int32_t r = _Base64DecodeData(text.data(), static_cast<uint32_t>(text.size()), &data, &len);
    EXPECT_EQ(r, static_cast<int32_t>(len));
    EXPECT_NE(data, nullptr);
    std::vector<uint8_t> v(data, data + len);
    // The decoder also adds one zero byte after the data, so even an empty result is an allocated
    // buffer that must be freed.
    EXPECT_EQ(data[len], 0);
    std::free(data);
    return v;
}

// Both directions share one signature, so a single helper serves them. The key goes with its real
// length, which lets tests pass short and overlong keys.
std::vector<uint8_t> Cipher(bool encipher, const std::vector<uint8_t>& in, const std::string& key) {
    uint8_t* out = nullptr;
    uint32_t len = 99;
    (encipher ? _Encrypt3DES : _Decrypt3DES)(in.data(), static_cast<uint32_t>(in.size()),
                                             reinterpret_cast<const uint8_t*>(key.data()),
                                             static_cast<uint32_t>(key.size()), &out, &len);
    EXPECT_NE(out, nullptr);
    std::vector<uint8_t> v(out, out + len);
    EXPECT_EQ(out[len], 0);
    std::free(out);
    return v;
}

}  // namespace

TEST(Base64, MatchesTheBase64CommandWithCrLfLines) {
    testsupport::TempDir dir;
    // A line of 76 characters holds 57 bytes, so the sizes lie around one line (56 to 58) and two
    // (113 to 115). The sizes 0 to 4 go through every padding.
    for (size_t n : {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 1000, 4096}) {
        const auto data = Random(n, static_cast<unsigned>(n));
        testsupport::WriteFile(dir.Path("in"), data);
        std::string out;
        ASSERT_EQ(testsupport::Run("base64 -w 76 " + testsupport::Quote(dir.Path("in")), &out), 0);
        std::string expected;
        for (char c : out) {
            if (c == '\n') expected += "\r\n";
            else expected += c;
        }
        // The command ends its last line with a newline and the encoder does not, so the trailing
        // CR LF is dropped before comparing.
        while (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, "\r\n") == 0)
            expected.resize(expected.size() - 2);
        const std::string got = Encode(data);
        EXPECT_EQ(got, expected) << n << " bytes";
        EXPECT_EQ(Decode(got), data) << n << " bytes";
    }
}

TEST(Base64, LineEdgesAndEmptyInput) {
    const std::string one = Encode(std::vector<uint8_t>(57, 0xAB));
    // 57 bytes are 19 groups of three, and 19 * 4 = 76 characters: a full line with no break after
    // it.
    EXPECT_EQ(one.size(), 76u);
    EXPECT_EQ(one.find('\r'), std::string::npos);
    const std::string two = Encode(std::vector<uint8_t>(58, 0xAB));
    // The 58th byte opens a second line: 76 characters, CR LF, and one group of four. 0xAB splits
    // into the values 42 ("q") and 48 ("w"), then two padding signs.
    ASSERT_EQ(two.size(), 76u + 2 + 4);
    EXPECT_EQ(two.substr(76, 2), "\r\n");
    EXPECT_EQ(two.substr(78), "qw==");

    char* text = nullptr;
    uint32_t len = 5;
    // Null data counts as empty whatever length is given, and the caller still receives an
    // allocated empty string to free.
    EXPECT_EQ(_Base64EncodeData(nullptr, 10, &text, &len), 0);
    EXPECT_EQ(len, 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
    EXPECT_EQ(_Base64EncodeData(nullptr, 0, nullptr, nullptr), 0);  // no out parameters: nothing written
}

TEST(Base64, DecoderSkipsEverythingOutsideTheAlphabet) {
    const std::vector<uint8_t> data = {'L', 'u', 'm', 'i', 'd', 'o', 'r', '!'};
    EXPECT_EQ(Decode("THVt aWRv\r\ncg\t==!"), Decode("THVtaWRvcg"));
    EXPECT_EQ(Decode(Encode(data)), data);
    EXPECT_EQ(Decode(" T H V t\naW Rv\r\nciE = ="), data);
    EXPECT_TRUE(Decode("====\r\n\r\n=").empty());
    // Each character carries 6 bits: four give 24 and three bytes, three give 18 and two bytes,
    // two give 12 and one byte. Bits left over are dropped, as are the 6 of a lone character.
    EXPECT_EQ(Decode("QUJD"), (std::vector<uint8_t>{'A', 'B', 'C'}));
    EXPECT_EQ(Decode("QUI"), (std::vector<uint8_t>{'A', 'B'}));  // three characters: two bytes
    EXPECT_EQ(Decode("QQ"), (std::vector<uint8_t>{'A'}));        // two: one byte
    EXPECT_EQ(Decode("QUJDR"), (std::vector<uint8_t>{'A', 'B', 'C'}));  // a lone character: nothing
    uint8_t* out = nullptr;
    uint32_t len = 7;
    EXPECT_EQ(_Base64DecodeData(nullptr, 100, &out, &len), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    std::free(out);
}

TEST(HashData, MatchesSha1sum) {
    // One profile serves all the sizes, so the loop runs both the call that creates the key
    // container and those that find it.
    testsupport::TempProfile profile;
    for (size_t n : {0, 3, 64, 100000}) {
        const auto data = Random(n, 11);
        testsupport::WriteFile(profile.Path("in"), data);
        std::string out;
        ASSERT_EQ(testsupport::Run("sha1sum " + testsupport::Quote(profile.Path("in")), &out), 0);
        uint8_t digest[20] = {};
        ASSERT_EQ(_HashData(data.data(), static_cast<uint32_t>(n), digest), 1);  // first call creates the container,
        EXPECT_EQ(HexLower(digest, 20), out.substr(0, 40)) << n;                 // later calls open it
    }
}

TEST(HashData, NoDataForANonzeroLengthIsRefused) {
    testsupport::TempProfile profile;
    // The 7 is a marker: a refused call must leave the caller's buffer as it was.
    uint8_t digest[20] = {7};
    EXPECT_EQ(_HashData(nullptr, 100, digest), -203);
    EXPECT_EQ(digest[0], 7);
    ASSERT_EQ(_HashData(nullptr, 0, digest), 1);  // the digest of nothing
    EXPECT_EQ(HexLower(digest, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(TripleDes, MatchesOpensslOverTheZeroPaddedInput) {
    testsupport::TempDir dir;
    const std::string key = "0123456789ABCDEF";  // only the first 8 bytes count
    // The same eight bytes are given to openssl three times, so its triple DES amounts to single
    // DES with that key.
    const std::string k1 = HexLower(reinterpret_cast<const uint8_t*>(key.data()), 8);
    struct Case {
        // Input that is not empty grows to the next multiple of 8 above its length, so at least
        // one zero byte is added: 7 becomes 8, but 8 becomes 16. Empty input stays empty.
        size_t in, out;
    } cases[] = {{0, 0}, {3, 8}, {7, 8}, {8, 16}, {9, 16}, {16, 24}, {1000, 1008}, {20000, 20008}};
    for (const auto& c : cases) {
        const auto data = Random(c.in, static_cast<unsigned>(c.in) + 3);
        const auto enc = Cipher(true, data, key);
        ASSERT_EQ(enc.size(), c.out) << c.in;
        if (c.in == 0) continue;
        std::vector<uint8_t> padded = data;
        // The padding is done here, and -nopad stops openssl from adding a block of its own.
        padded.resize(c.out, 0);
        testsupport::WriteFile(dir.Path("plain"), padded);
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl enc -des-ede3-cbc -nopad -K " + k1 + k1 + k1 +
                                       " -iv 0000000000000000 -in " + testsupport::Quote(dir.Path("plain")) +
                                       " -out " + testsupport::Quote(dir.Path("cipher")),
                                   &out),
                  0)
            << out;
        EXPECT_EQ(enc, testsupport::ReadFile(dir.Path("cipher"))) << c.in;
        // Deciphering keeps the length and gives the padded input back.
        EXPECT_EQ(Cipher(false, enc, key), padded) << c.in;
    }
    // Deciphering adds no extra block: 16 bytes stay 16, and 13 are only rounded up to 16.
    EXPECT_EQ(Cipher(false, Random(16, 1), key).size(), 16u);
    EXPECT_EQ(Cipher(false, Random(13, 1), key).size(), 16u);
}

TEST(TripleDes, ShortKeysAreZeroFilledAndSecondHalfIsIgnored) {
    const auto data = Random(24, 5);
    // The explicit length 8 keeps the zero bytes in the string. Without it the string would end at
    // "abc" and both sides would be the same call.
    EXPECT_EQ(Cipher(true, data, std::string("abc")), Cipher(true, data, std::string("abc\0\0\0\0\0", 8)));
    EXPECT_EQ(Cipher(true, data, "12345678AAAAAAAA"), Cipher(true, data, "12345678BBBBBBBB"));
    // "7" (0x37) and "8" (0x38) differ in more than the lowest bit, so this change of the seventh
    // byte must show. "8" and "9" (0x39) below differ in that bit alone.
    EXPECT_NE(Cipher(true, data, "12345678"), Cipher(true, data, "12345688"));
    // DES ignores the low (parity) bit of each key byte.
    EXPECT_EQ(Cipher(true, data, "12345678"), Cipher(true, data, "12345679"));
    uint8_t* out = nullptr;
    uint32_t len = 3;
    _Encrypt3DES(data.data(), 24, nullptr, 0, &out, &len);  // no key: eight zero bytes
    EXPECT_EQ(len, 32u);
    std::free(out);
}

TEST(DecodePassword, NeedsTheDeploymentKeyFromTheMachineSettings) {
    testsupport::TempProfile profile;
    const std::string key = "K3y-0f-16-chars!";
    const std::string secret = "senha secreta";
    // The stored form of a password is built in reverse of its decoding: enciphered first, then
    // written as Base64.
    const auto enc = Cipher(true, std::vector<uint8_t>(secret.begin(), secret.end()), key);
    const std::string text = Encode(enc);

    // Failure is reported as an empty string, not as null, so the result is released in the same
    // way in every case.
    char* p = _DecodePassword(text.c_str());  // no key deployed
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    _FreeDecodedPassword(p);

    TRegistry machine;
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(marsibel::kMachineSettingsKey, true));
    machine.WriteInteger(marsibel::kPasswordKeyValue, 1234);  // wrong type: no key
    p = _DecodePassword(text.c_str());
    EXPECT_STREQ(p, "");
    _FreeDecodedPassword(p);

    // The string replaces the number under the same name, and the same text now decodes. The
    // setting is therefore read again on each call, not kept from the first failure.
    machine.WriteString(marsibel::kPasswordKeyValue, key);
    p = _DecodePassword(text.c_str());
    ASSERT_NE(p, nullptr);
    // The 13 characters were enciphered as 16 bytes. Reading the result as a C string stops at the
    // first of the three padding zeros, so the password comes back without them.
    EXPECT_EQ(std::string(p), secret);
    _FreeDecodedPassword(p);
    _FreeDecodedPassword(nullptr);
    // A null text gives an empty string even with a valid key in place.
    p = _DecodePassword(nullptr);
    EXPECT_STREQ(p, "");
    _FreeDecodedPassword(p);
}
