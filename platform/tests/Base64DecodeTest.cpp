// Base64 decoding in its two forms: the strict one of the platform's string
// functions and the lenient one that skips what is not a digit.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace {

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(Base64Decode, TableOfBothForms) {
    using platform::Base64Form;
    const struct {
        const char* text;
        bool strictOk;
        const char* strict;   // bytes of the strict form when it accepts
        const char* lenient;  // bytes of the lenient form (it always accepts)
    } cases[] = {
        {"", true, "", ""},
        {"Zg==", true, "f", "f"},
        {"Zm8=", true, "fo", "fo"},
        {"Zm9v", true, "foo", "foo"},
        {"Zm9vYg", true, "foob", "foob"},     // padding is optional
        {"Zm9vYmE=", true, "fooba", "fooba"},
        {"Zm9v\r\nYmFy", true, "foobar", "foobar"},
        {" Zm 9v\tYg = = ", true, "foob", "foob"},  // blanks between padding too
        {"Z", false, "", ""},                 // a lone digit: refused, or dropped
        {"Zm9vY", false, "", "foo"},
        {"Zg=", false, "", "f"},              // padding that does not complete the group
        {"Zg===", false, "", "f"},
        {"Zg==Zg==", false, "", "f\x06`"},     // a digit after padding
        {"Zm9v!", false, "", "foo"},          // a character outside the alphabet
        {"Zm-9_v", false, "", "foo"},         // the URL alphabet is not this one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(platform::Base64Decode(c.text, out, Base64Form::Strict), c.strictOk);
        EXPECT_EQ(Text(out), c.strict);
        out = {1, 2, 3};
        EXPECT_TRUE(platform::Base64Decode(c.text, out, Base64Form::SkipOthers));
        EXPECT_EQ(Text(out), c.lenient);
    }
}

TEST(Base64Decode, ReadsWhatOpenSslWritesAcrossChunkBoundaries) {
    std::mt19937 rng(11);
    for (size_t size : {1u, 2u, 3u, 3071u, 3072u, 3073u, 10000u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::string text(4 * ((size + 2) / 3) + 1, '\0');
        text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(size)));
        for (auto form : {platform::Base64Form::Strict, platform::Base64Form::SkipOthers}) {
            std::vector<uint8_t> out;
            ASSERT_TRUE(platform::Base64Decode(text, out, form)) << size;
            EXPECT_EQ(out, data) << size;
        }
    }
}
