// Base64 text to bytes (checked against `openssl base64 -d`), the
// application-data folder and path appending.
#include "platform/shell.h"
#include "platform/strings.h"

#include "platform/winbase.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testsupport::Quote;

namespace {

// Runs the call twice, as a caller would: without a buffer to learn the size, then into a buffer
// of just that size. A refused size query ends the helper with an empty vector and the last error,
// so form and skip keep the caller's values; only the second call can write them.
std::vector<uint8_t> Decode(const std::string& text, DWORD flags, BOOL* ok, DWORD* error = nullptr,
                            DWORD* form = nullptr, DWORD* skip = nullptr) {
    DWORD size = 0;
    *ok = CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, nullptr, &size, nullptr, nullptr);
    if (!*ok) {
        if (error) *error = GetLastError();
        return {};
    }
    std::vector<uint8_t> out(size);
    // Goes in as the room available and comes back as the bytes written, so a size query that
    // guessed too high shows up as a difference from size.
    DWORD exact = size;
    *ok = CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, out.data(), &exact, skip, form);
    EXPECT_TRUE(*ok);
    EXPECT_EQ(exact, size);  // the size query is exact
    return out;
}

}  // namespace

// The fixed seed gives the same bytes on every run, so a failing length can be repeated.
TEST(StringToBinary, MatchesOpenSslOnRandomDataInEveryForm) {
    testsupport::TempDir dir;
    std::mt19937 rng(12);
    // Lengths 1, 2 and 3 end in two, one and no padding characters. 48 bytes make 64 digits, one
    // full openssl line, so 47 and 49 stand on either side of the line break; 57 bytes make 76
    // digits, a line of 64 and one of 12.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 47u, 48u, 49u, 57u, 1000u, 4099u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        testsupport::WriteFile(dir.Path("in.bin"), data);
        // openssl writes 64-character lines; the PEM form adds marker lines and CR LF.
        ASSERT_EQ(testsupport::Run("openssl base64 -e -in " + Quote(dir.Path("in.bin")) + " -out " + Quote(dir.Path("b64"))), 0);
        std::string b64 = testsupport::ReadText(dir.Path("b64"));
        std::string crlf;
        for (char c : b64) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::string pem = "-----BEGIN X509 CRL-----\r\n" + crlf + "-----END X509 CRL-----\r\n";
        std::string oneLine;
        for (char c : b64)
            if (c != '\n') oneLine += c;
        // What openssl itself decodes from its text.
        testsupport::WriteText(dir.Path("b64"), b64);
        // Openssl must give back the input from its own text first; after that a mismatch below
        // can only come from CryptStringToBinaryA.
        ASSERT_EQ(testsupport::Run("openssl base64 -d -in " + Quote(dir.Path("b64")) + " -out " + Quote(dir.Path("out.bin"))), 0);
        ASSERT_EQ(testsupport::ReadFile(dir.Path("out.bin")), data);

        BOOL ok = FALSE;
        // 99 is neither expected form, so the checks pass only if the call really writes these.
        // CRYPT_STRING_BASE64HEADER is 0, and a zero start would hide a form that was never set.
        DWORD form = 99, skip = 99;
        EXPECT_EQ(Decode(b64, CRYPT_STRING_BASE64, &ok), data);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Decode(crlf, CRYPT_STRING_BASE64_ANY, &ok, nullptr, &form), data);
        EXPECT_TRUE(ok);
        EXPECT_EQ(form, CRYPT_STRING_BASE64);
        EXPECT_EQ(Decode(oneLine, CRYPT_STRING_BASE64_ANY, &ok), data);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Decode(pem, CRYPT_STRING_BASE64_ANY, &ok, nullptr, &form, &skip), data);
        EXPECT_TRUE(ok);
        EXPECT_EQ(form, CRYPT_STRING_BASE64HEADER);
        // The skip count is the 24 characters of the BEGIN line, without the CR LF after it.
        EXPECT_EQ(skip, std::strlen("-----BEGIN X509 CRL-----"));
        EXPECT_EQ(Decode(pem, CRYPT_STRING_BASE64HEADER, &ok), data);
        EXPECT_TRUE(ok);
    }
}

// Decode returns on a failed size query, so each case shows that the text is checked in full even
// when no buffer is given.
TEST(StringToBinary, RefusesWhatIsNotBase64) {
    struct Case {
        const char* text;
        DWORD flags;
    } cases[] = {
        {"QUJD*", CRYPT_STRING_BASE64_ANY},                          // a character outside the alphabet
        {"QUJDR", CRYPT_STRING_BASE64_ANY},                          // one digit left over
        {"QQ==QQ==", CRYPT_STRING_BASE64_ANY},                       // digits after padding
        {"QUJDRA===", CRYPT_STRING_BASE64_ANY},                      // too much padding
        {"-----BEGIN X-----\nQUJD\n-----END Y-----\n", CRYPT_STRING_BASE64_ANY},  // markers that do not pair
        {"QUJD", CRYPT_STRING_BASE64HEADER},                         // the header form needs markers
        {"-----BEGIN X-----\nQUJD\n-----END X-----\n", CRYPT_STRING_BASE64},  // markers are not Base64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both start at the opposite of what is expected, so the call has to change them.
        BOOL ok = TRUE;
        DWORD error = 0;
        Decode(c.text, c.flags, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    // Unpadded and blank-riddled Base64 of "ABCD".
    BOOL ok = FALSE;
    std::vector<uint8_t> abcd = {'A', 'B', 'C', 'D'};
    // Six digits carry 36 bits: QUJD gives "ABC", and RA gives "D" with four bits to spare. The
    // padding may therefore be left out, while the single digit left over in "QUJDR" holds only
    // six bits and is refused.
    EXPECT_EQ(Decode("QUJDRA", CRYPT_STRING_BASE64_ANY, &ok), abcd);
    EXPECT_EQ(Decode(" Q U\tJ\r\nD R A = = \r\n", CRYPT_STRING_BASE64_ANY, &ok), abcd);

    // A short buffer: ERROR_MORE_DATA and the size, nothing written past it.
    uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
    // The call is told of two bytes although the array has three and the text needs four; the
    // third byte stands guard behind the stated room.
    DWORD size = 2;
    // A length of 0 means the text runs up to its NUL. The first byte must also stay 0xEE, so a
    // short buffer receives nothing at all, not the part that would fit.
    EXPECT_FALSE(CryptStringToBinaryA("QUJDRA==", 0, CRYPT_STRING_BASE64_ANY, buf, &size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[2], 0xEE);
    // Unknown forms and missing arguments.
    EXPECT_FALSE(CryptStringToBinaryA("QQ==", 0, 4 /* hex */, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptStringToBinaryA("QQ==", 0, CRYPT_STRING_BASE64, nullptr, nullptr, nullptr, nullptr));
    // Only the given number of characters is read.
    size = 0;
    // The first eight characters are complete Base64. Reading on into "garbage" would meet digits
    // after padding, which is refused, so success proves the limit is kept.
    EXPECT_TRUE(CryptStringToBinaryA("QUJDRA==garbage", 8, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(size, 4u);
}

// XDG_DATA_HOME must be set once the profile exists, because its value is copied into a
// std::string, which cannot be built from a null pointer.
TEST(ShellFolders, AppDataIsTheXdgDataFolder) {
    testsupport::TempProfile profile;
    char path[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), profile.Path("home/.local/share"));

    // Without XDG_DATA_HOME: $HOME/.local/share.
    std::string saved = std::getenv("XDG_DATA_HOME");
    // The variable belongs to the whole process, so the saved copy is put back as soon as the
    // fallback to HOME has been checked.
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), profile.Path("home") + "/.local/share");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);

    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005 /* documents */, nullptr, 0, path), E_INVALIDARG);
    // Any non-null token is refused: the folder is given for the current user alone.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, reinterpret_cast<HANDLE>(1), 0, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
    // A folder too long for MAX_PATH is refused, never cut.
    setenv("XDG_DATA_HOME", ("/" + std::string(300, 'd')).c_str(), 1);
    // The folder has 301 characters, more than MAX_PATH (260) can hold. This gives E_FAIL, apart
    // from the E_INVALIDARG of wrong arguments.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), E_FAIL);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The table covers a separator that is missing, one already at the end of the base, one at the
// start of the addition, and an empty side, where none is added.
TEST(ShellFolders, PathAppendJoinsWithOneSeparatorAndNeverOverflows) {
    struct Case {
        const char* base;
        const char* more;
        const char* result;
    } cases[] = {
        {"/home/u/.local/share", "Ovik", "/home/u/.local/share/Ovik"},
        {"/home/u/.local/share/", "Ovik", "/home/u/.local/share/Ovik"},
        {"/data", "/Pelorin.txt", "/data/Pelorin.txt"},
        {"/data", "", "/data"},
        {"", "Ovik", "Ovik"},
    };
    for (const auto& c : cases) {
        char path[MAX_PATH] = {};
        std::strcpy(path, c.base);
        EXPECT_TRUE(PathAppendA(path, c.more));
        EXPECT_STREQ(path, c.result);
    }
    char path[MAX_PATH] = {};
    // 250 characters, one separator and eight more make 259, and the NUL fills the last of the 260
    // places. One character more must fail.
    std::string base(250, 'p');
    std::strcpy(path, base.c_str());
    EXPECT_TRUE(PathAppendA(path, "12345678"));  // 259 characters and the NUL
    EXPECT_EQ(std::strlen(path), 259u);
    // The append above changed path, so the base is written again before the failing case.
    std::strcpy(path, base.c_str());
    EXPECT_FALSE(PathAppendA(path, "123456789"));  // 260 would not leave room for the NUL
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // A refused append leaves the path as it was, with no separator added.
    EXPECT_EQ(std::string(path), base);
}
