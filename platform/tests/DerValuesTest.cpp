// The DER primitive values: one table of object identifiers read and written
// by every part that handles them, the reasons an element cannot be read,
// and the two time forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/codec.h"
#include "platform/dervalues.h"
#include "platform/message.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per octet, so "2a86" gives 2A 86; a last digit without a partner is dropped.
Bytes Hex(const std::string& h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return out;
}

// Adds the tag and length that OpenSSL needs to parse the identifier. OidToText and OidFromText
// work on the bare contents.
Bytes OidElement(const Bytes& contents) {
    der::Writer w;
    w.Add(der::kOid, contents);
    return w.Take();
}

// OpenSSL's reading of an OBJECT IDENTIFIER element (its numeric text for an
// identifier it has no name for).
std::string OpenSslOidText(const Bytes& element) {
    testsupport::TempDir dir;
    std::string path = dir.Path("oid.der");
    testsupport::WriteFile(path, element);
    std::string out;
    // "?" cannot equal any identifier's text, so a failed run shows up as a mismatch in the
    // caller.
    if (testsupport::Run("openssl asn1parse -inform DER -in " + testsupport::Quote(path), &out) != 0) return "?";
    // asn1parse prints the value after the last colon of its line. The newline and spaces behind
    // it are trimmed so that the text compares exactly.
    size_t colon = out.rfind(':');
    std::string text = colon == std::string::npos ? "" : out.substr(colon + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Identifiers as contents and text. `openssl`: OpenSSL names none of them, so
// its text can be compared.
struct OidCase {
    const char* name;
    const char* contents;  // hexadecimal
    const char* text;
    bool openssl;
};

// The first two arcs share one number, 40 times the first plus the second, written in groups of
// seven bits. 4f is 79, so 1.39; 88 37 is 8 * 128 + 55 = 1079, so 2.999. Under 2 the second arc
// has no upper limit of 39: a first number of 2^64 gives 2^64 - 80, the row ending in 1536. In the
// last row 81 7f is 128 + 127 = 255.
const OidCase kOids[] = {
    {"common", "2a864886f70d010905", "1.2.840.113549.1.9.5", false},
    {"first arc 0", "00", "0.0", false},
    {"first arc 1, last second", "4f", "1.39", false},
    {"first arc 2 above 39", "8837", "2.999", false},
    {"first arc 2, first value", "50", "2.0", false},
    {"largest arc in 64 bits", "2a81ffffffffffffffff7f", "1.2.18446744073709551615", true},
    {"first arc wider than 64 bits", "2a82808080808080808000", "1.2.18446744073709551616", true},
    {"UUID under 2.25", "6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d76f", "2.25.329800735698586629295641978511506172911", true},
    {"wide second arc under 2", "82808080808080808000", "2.18446744073709551536", true},
    {"wide arc then small ones", "2a82808080808080808000817f05", "1.2.18446744073709551616.255.5", true},
};

TEST(DerOid, TextBothWaysAndOpenSslAgrees) {
    for (const auto& c : kOids) {
        Bytes contents = Hex(c.contents);
        std::string text;
        ASSERT_EQ(der::OidToText(contents.data(), contents.size(), text), der::Error::None) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        Bytes back;
        ASSERT_EQ(der::OidFromText(c.text, back), der::Error::None) << c.name;
        // Getting the same octets back shows that the writer uses the shortest form, the only one
        // the reader accepts.
        EXPECT_EQ(back, contents) << c.name;
        if (c.openssl) {
            EXPECT_EQ(OpenSslOidText(OidElement(contents)), c.text) << c.name;
        }
    }
    // Every octet an arc of three digits and its dot: the widest text for
    // the contents' length, longer than any identifier of a name.
    Bytes threeDigits(80, 0x7F);
    // The first octet is 127 = 80 + 47, which gives 2.47; the other 79 octets each add ".127".
    std::string expected = "2.47";
    for (size_t i = 1; i < threeDigits.size(); ++i) expected += ".127";
    std::string text;
    ASSERT_EQ(der::OidToText(threeDigits.data(), threeDigits.size(), text), der::Error::None);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(OpenSslOidText(OidElement(threeDigits)), expected);
}

// In 2a8001 the second arc starts with an empty group of seven bits. It would read as 1, just like
// 2a01, and one identifier would have two encodings. In 2a86 the top bit of the last octet
// announces another octet that is not there.
TEST(DerOid, MalformedContentsAndTextsAreRefused) {
    struct {
        const char* name;
        Bytes contents;
        der::Error error;
    } contents[] = {
        {"empty", {}, der::Error::Corrupt},
        {"not minimal", Hex("2a8001"), der::Error::Corrupt},
        {"not minimal first", Hex("8001"), der::Error::Corrupt},
        {"last octet continues", Hex("2a86"), der::Error::Corrupt},
        {"beyond the bound", Bytes(der::kMaxOidContents + 1, 0x01), der::Error::TooLarge},
    };
    for (const auto& c : contents) {
        // Starts non-empty to show that a failed call clears the output and does not leave an old
        // identifier behind. The text direction below is tested the same way.
        std::string text = "left";
        EXPECT_EQ(der::OidToText(c.contents.data(), c.contents.size(), text), c.error) << c.name;
        EXPECT_EQ(text, "") << c.name;
    }
    // Besides stray characters, the list covers the arc rules. The first arc ends at 2, and under
    // 0 and 1 the second ends at 39: 1.40 would encode as 80, which already stands for 2.0.
    // Leading zeros are refused, so each identifier has one text.
    for (const char* bad : {"", "1", "1.", ".1.2", "1..2", "1.2.", "3.1", "1.40", "0.99", "1.02", "01.2", "1.2.a",
                            "1.2 ", "-1.2", "1.2.+3"}) {
        Bytes out{1};
        EXPECT_EQ(der::OidFromText(bad, out), der::Error::BadText) << "\"" << bad << "\"";
        EXPECT_TRUE(out.empty()) << bad;
    }
    // The bound holds both ways: the widest arc that fits reads and writes.
    Bytes widest(der::kMaxOidContents, 0xFF);
    widest[0] = 0x2A;
    widest.back() = 0x7F;
    std::string text;
    ASSERT_EQ(der::OidToText(widest.data(), widest.size(), text), der::Error::None);
    Bytes back;
    ASSERT_EQ(der::OidFromText(text, back), der::Error::None);
    EXPECT_EQ(back, widest);
    // One more digit multiplies the arc by ten and adds one, which takes it past the last octet
    // allowed. In this direction the bound is reported as BadText, whereas OidToText reports
    // TooLarge.
    EXPECT_EQ(der::OidFromText(text + "1", back), der::Error::BadText);
}

// A certificate from OpenSSL with an extension whose identifier has a
// 128-bit arc, and a signed message whose content type has a 65-bit arc.
TEST(DerOid, OneAnswerInTheCodecCertificatesNamesAndMessages) {
    testsupport::TempDir dir;
    const std::string uuidOid = "2.25.329800735698586629295641978511506172918";
    const std::string wideOid = "1.2.3.18446744073709551616.7";
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl req -x509 -key " + testsupport::Quote(testsupport::Pki("a1.key")) +
                                   " -subj /CN=x -days 1 -outform DER -out " + testsupport::Quote(dir.Path("c.der")) +
                                   " -addext " + uuidOid + "=DER:05:00",
                               &out),
              0)
        << out;
    Bytes cert = testsupport::ReadFile(dir.Path("c.der"));
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, cert.data(), (DWORD)cert.size());
    ASSERT_NE(ctx, nullptr) << std::hex << GetLastError();
    bool found = false;
    // OpenSSL may add extensions of its own, so the identifier is searched for at every index.
    for (DWORD i = 0; i < ctx->pCertInfo->cExtension; ++i)
        found |= uuidOid == ctx->pCertInfo->rgExtension[i].pszObjId;
    EXPECT_TRUE(found);
    CertFreeCertificateContext(ctx);

    // The codec, both ways: the same text, and the same bytes back.
    Bytes contents;
    ASSERT_EQ(der::OidFromText(uuidOid, contents), der::Error::None);
    // The extended key usage is a SEQUENCE of identifiers. It is built here by the writer, so the
    // codec's output can be compared with bytes the codec did not make.
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, contents);
    w.End();
    Bytes eku = w.Take();
    CERT_ENHKEY_USAGE* usage = nullptr;
    DWORD size = 0;
    // With the allocation flag the decoder allocates the structure itself and stores its address
    // in usage. The identifier text is part of that one block, so LocalFree may run only after the
    // re-encoding below.
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, eku.data(), (DWORD)eku.size(),
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size))
        << std::hex << GetLastError();
    ASSERT_EQ(usage->cUsageIdentifier, 1u);
    EXPECT_EQ(std::string(usage->rgpszUsageIdentifier[0]), uuidOid);
    DWORD encodedSize = 0;
    // The null buffer asks for the size alone; the second call fills a buffer of that size.
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, usage, nullptr, &encodedSize));
    Bytes encoded(encodedSize);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, usage, encoded.data(), &encodedSize));
    EXPECT_EQ(encoded, eku);
    LocalFree(usage);

    // A name attribute of that type, written by the codec and shown by the
    // name text (which marks an attribute type it has no name for).
    BYTE value[] = {'v'};
    // These structures only point at each other and at uuidOid and value, so all of them have to
    // live until the name is encoded.
    CERT_RDN_ATTR attr{const_cast<char*>(uuidOid.c_str()), CERT_RDN_UTF8_STRING, {1, value}};
    CERT_RDN rdn{1, &attr};
    CERT_NAME_INFO info{1, &rdn};
    DWORD nameSize = 0;
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &info, nullptr, &nameSize));
    Bytes name(nameSize);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &info, name.data(), &nameSize));
    CERT_NAME_BLOB blob{(DWORD)name.size(), name.data()};
    char text[256] = {};
    CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text, sizeof text);
    EXPECT_EQ(std::string(text), "OID." + uuidOid + "=v");

    // The message model: the inner content type.
    testsupport::WriteText(dir.Path("content.txt"), "hi");
    // The content is embedded (-nodetach), and -econtent_type puts the wide identifier inside the
    // signed data, where the parameter read below has to find it.
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -outform DER -in " +
                                   testsupport::Quote(dir.Path("content.txt")) + " -signer " +
                                   testsupport::Quote(testsupport::Pki("a1.pem")) + " -inkey " +
                                   testsupport::Quote(testsupport::Pki("a1.key")) + " -econtent_type " + wideOid +
                                   " -out " + testsupport::Quote(dir.Path("m.der")),
                               &out),
              0)
        << out;
    Bytes msgBytes = testsupport::ReadFile(dir.Path("m.der"));
    // A message type of 0 leaves the kind of message to be read from its own header. The whole
    // message then goes in with one update, marked as the final one.
    HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(msg, msgBytes.data(), (DWORD)msgBytes.size(), TRUE)) << std::hex << GetLastError();
    char type[128] = {};
    // Holds the buffer's capacity going in, and the text's length with its terminator coming out.
    DWORD typeSize = sizeof type;
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_INNER_CONTENT_TYPE_PARAM, 0, type, &typeSize));
    EXPECT_EQ(std::string(type), wideOid);
    CryptMsgClose(msg);
}

// EndOfData means the bytes ran out while what was there was still valid; Corrupt means that no
// further bytes could help. A tag of 0 accepts any element. The wanted tag is compared before the
// contents are measured, so 04 05 is BadTag when a sequence is wanted, although its contents are
// cut as well.
TEST(DerFailure, EndOfDataOrCorruptAndTheOthers) {
    struct {
        const char* name;
        Bytes bytes;
        uint32_t tag;
        der::Error error;
    } cases[] = {
        {"empty", {}, 0, der::Error::EndOfData},
        {"tag only", Hex("30"), 0, der::Error::EndOfData},
        {"contents cut", Hex("300301"), 0, der::Error::EndOfData},
        {"length octets cut", Hex("308201"), 0, der::Error::EndOfData},
        {"high tag cut", Hex("9f81"), 0, der::Error::EndOfData},
        {"other tag", Hex("0400"), der::kSequence, der::Error::BadTag},
        {"other tag, contents cut", Hex("0405"), der::kSequence, der::Error::BadTag},
        {"indefinite in DER", Hex("30800000"), 0, der::Error::Corrupt},
        {"length not minimal", Hex("04810100"), 0, der::Error::Corrupt},
        {"length with a leading zero", Hex("0482000100"), 0, der::Error::Corrupt},
        {"high tag not minimal", Hex("9f801f00"), 0, der::Error::Corrupt},
        {"high tag below 31", Hex("9f0500"), 0, der::Error::Corrupt},
        {"nine length octets", Hex("0489010000000000000000"), 0, der::Error::TooLarge},
        {"indefinite with no end in BER", Hex("30800500"), 0, der::Error::Corrupt},
    };
    for (const auto& c : cases) {
        // The mode is taken from the row's name: only a name containing "BER" is read as BER.
        // Renaming a row can therefore change what it tests.
        bool ber = std::strstr(c.name, "BER") != nullptr;
        der::Reader r(c.bytes.data(), c.bytes.size(), ber);
        der::Reader::Element e;
        EXPECT_EQ(der::ReadElement(r, c.tag, e), c.error) << c.name;
        // A failed read leaves the reader where it was, so a caller can try another tag at the
        // same place.
        EXPECT_EQ(r.size(), c.bytes.size()) << c.name << ": the cursor moved";
    }
    // The codec and the certificate parser give the same numbers.
    for (const auto& c : cases) {
        // Only rows that start with a sequence and want no special tag fit here, since a name and
        // a certificate both begin with 30; with another first octet the failure could be a
        // different one. The BER row can stay, because an indefinite length is Corrupt in DER as
        // well.
        if (c.tag != 0 || c.bytes.empty() || c.bytes[0] != 0x30) continue;
        HRESULT expected = der::ErrorNumber(c.error);
        CERT_NAME_INFO* info = nullptr;
        DWORD size = 0;
        EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, c.bytes.data(), (DWORD)c.bytes.size(),
                                         CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size));
        EXPECT_EQ(GetLastError(), (DWORD)expected) << c.name << " (codec)";
        EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, c.bytes.data(), (DWORD)c.bytes.size()), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)expected) << c.name << " (certificate)";
    }
}

// Header reading without the contents (a download's first bytes).
TEST(DerFailure, HeaderWithoutItsContents) {
    // 82 01 f4 announces 500 bytes of contents, of which three are present. ReadHeader does not
    // mind, while ReadElement would report EndOfData.
    Bytes head = Hex("308201f4020100");
    der::Header h;
    ASSERT_EQ(der::ReadHeader(head.data(), head.size(), false, h), der::Error::None);
    EXPECT_EQ(h.tag, der::kSequence);
    EXPECT_EQ(h.headerSize, 4u);
    EXPECT_EQ(h.length, 500u);
    // The length 5 is spelled with two octets, the first of them zero: Corrupt in DER, accepted as
    // 5 in BER.
    Bytes loose = Hex("30820005");
    EXPECT_EQ(der::ReadHeader(loose.data(), loose.size(), false, h), der::Error::Corrupt);
    ASSERT_EQ(der::ReadHeader(loose.data(), loose.size(), true, h), der::Error::None);
    EXPECT_EQ(h.length, 5u);
    Bytes indefinite = Hex("3080");
    ASSERT_EQ(der::ReadHeader(indefinite.data(), indefinite.size(), true, h), der::Error::None);
    EXPECT_TRUE(h.indefinite);
}

// Ft and Ticks convert between a 64-bit count and the two 32-bit halves of a FILETIME, and each
// undoes the other.
FILETIME Ft(uint64_t ticks) { return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)}; }
uint64_t Ticks(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

TEST(DerTime, BothFormsReadAndWritten) {
    // 2000-02-29 12:34:56 UTC in 100 ns since 1601.
    const uint64_t leapDay = 125963012960000000ull;
    // UTCTime has a two-digit year: 50 to 99 mean 1950 to 1999, and 00 to 49 mean 2000 to 2049. So
    // "50" gives 1950 and "00" gives 2000, a leap year. Half a second is 5000000 units of 100 ns.
    struct {
        const char* text;
        bool generalized;
        bool ok;
        uint64_t ticks;
    } cases[] = {
        {"000229123456Z", false, true, leapDay},
        {"20000229123456Z", true, true, leapDay},
        {"20000229123456.5Z", true, true, leapDay + 5000000},
        {"20000229123456.123456789Z", true, true, leapDay + 1234567},  // below 100 ns dropped
        {"500101000000Z", false, true, 110133216000000000ull},          // 1950
        {"010229000000Z", false, false, 0},                             // 2001 has no 29 February
        {"000229123456", false, false, 0},
        {"0002291234Z", false, false, 0},
        {"000229123460Z", false, false, 0},
        {"20000229123456.50Z", true, false, 0},  // trailing zero
        {"20000229123456.Z", true, false, 0},
        {"20000229123456,5Z", true, false, 0},
        {"16001231235959Z", true, false, 0},  // before FILETIME
        {"2000022912345 Z", true, false, 0},
    };
    for (const auto& c : cases) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.text);
        FILETIME ft{};
        der::Error e = c.generalized ? der::ParseGeneralizedTime(p, std::strlen(c.text), ft)
                                     : der::ParseUtcTime(p, std::strlen(c.text), ft);
        EXPECT_EQ(e == der::Error::None, c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.text;
        std::string back;
        ASSERT_EQ(c.generalized ? der::FormatGeneralizedTime(ft, back) : der::FormatUtcTime(ft, back),
                  der::Error::None);
        // Leaves out the row with nine fraction digits, which is 25 characters long. Its last two
        // digits are lost in reading, so it is written back as .1234567 and cannot match.
        if (std::strlen(c.text) < 25) {
            EXPECT_EQ(back, c.text);
        }
    }
    std::string s;
    EXPECT_EQ(der::FormatUtcTime(Ft(0), s), der::Error::TooLarge);  // 1601 has no UTCTime
    // A count of 2^63 falls far beyond the year 9999, and the format has only four digits for the
    // year.
    EXPECT_EQ(der::FormatGeneralizedTime(Ft(1ull << 63), s), der::Error::TooLarge);
}

// The reader of a genTime as authorities write it: trailing zeros of the
// fraction are the one thing it accepts beyond DER; the value is the same,
// and what it writes back is DER.
TEST(DerTime, GeneralizedTimeWithZerosInItsFraction) {
    const uint64_t leapDay = 125963012960000000ull;  // 2000-02-29 12:34:56 UTC
    struct {
        const char* text;
        bool ok;
        uint64_t ticks;
        // The DER form expected on writing. Trailing zeros go, and when nothing is left of the
        // fraction its point goes too: .120 becomes .12, while .000 disappears.
        const char* written;
    } cases[] = {
        {"20000229123456.50Z", true, leapDay + 5000000, "20000229123456.5Z"},
        {"20000229123456.000Z", true, leapDay, "20000229123456Z"},
        {"20000229123456.120Z", true, leapDay + 1200000, "20000229123456.12Z"},
        {"20000229123456.5Z", true, leapDay + 5000000, "20000229123456.5Z"},
        {"20000229123456Z", true, leapDay, "20000229123456Z"},
        {"20000229123456.Z", false, 0, nullptr},
        {"20000229123456,50Z", false, 0, nullptr},
        {"20000229123456.50", false, 0, nullptr},
        {"20000229123456.5 0Z", false, 0, nullptr},
        {"20010229123456.50Z", false, 0, nullptr},  // no such day
    };
    for (const auto& c : cases) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.text);
        FILETIME ft{};
        // Tested apart from ParseGeneralizedTime, which refuses .50 in the table above. A point
        // without digits, a comma, a missing Z and an impossible day are refused here too.
        der::Error e = der::ParseGeneralizedTimeZerosInFraction(p, std::strlen(c.text), ft);
        EXPECT_EQ(e == der::Error::None, c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.text;
        std::string back;
        ASSERT_EQ(der::FormatGeneralizedTime(ft, back), der::Error::None);
        EXPECT_EQ(back, c.written);
    }
}

}  // namespace
