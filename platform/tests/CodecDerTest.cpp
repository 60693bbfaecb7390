// The structure codec on hand-made DER: strictness (truncations, wrong tags,
// lengths, non-minimal forms), size queries, the ERROR_MORE_DATA path,
// values of the simple types, times, and encoding errors.
#include <gtest/gtest.h>

#include <ctime>

#include "CodecTestSupport.h"

using namespace codectest;

namespace {

// One DER input and the outcome expected for it. The table of these feeds two tests: CodecCase
// runs each row whole, and EveryTruncationFails takes the rows with error 0 and cuts them at each
// length. A new valid row is therefore also a set of truncation checks, with nothing more to
// write.
struct Case {
    // Becomes the test's name once CaseName has replaced the characters that are not letters or
    // digits, so two names must still differ after that: "a b" and "a-b" would collide.
    const char* name;
    // Passed unchanged to the codec. It can be a numeric constant or an identifier string such as
    // szOID_CRL_NUMBER, and the table uses both.
    StructType type;
    // Tag, length and contents in hex. Spaces only group the bytes for the reader, so "0602 8001"
    // is the four bytes 06 02 80 01.
    const char* hex;
    HRESULT error;  // 0: decodes, and re-encodes to the same bytes
};

// The errors follow a pattern: EOD when data or a required field runs out, BADTAG for an
// unexpected element, CORRUPT for a broken DER or structure rule, LARGE for a size or value beyond
// the supported range. For example, 9F 1F holds tag number 31, the smallest that needs the long
// form; 9F 80 1F pads the same number and is CORRUPT. In key usage, 07 80 declares seven unused
// bits and leaves one used; 07 81 sets an unused bit and is refused. Valid rows must be canonical,
// because re-encoding has to give the same bytes.
const Case kCases[] = {
    // Element framing.
    {"octet string", X509_OCTET_STRING, "04 03 010203", 0},
    {"empty octet string", X509_OCTET_STRING, "04 00", 0},
    {"header only", X509_OCTET_STRING, "04", CRYPT_E_ASN1_EOD},
    {"length past the end", X509_OCTET_STRING, "04 04 010203", CRYPT_E_ASN1_EOD},
    {"long length past the end", X509_OCTET_STRING, "04 81 90 0102", CRYPT_E_ASN1_EOD},
    {"length bytes cut", X509_OCTET_STRING, "04 82 01", CRYPT_E_ASN1_EOD},
    {"trailing byte", X509_OCTET_STRING, "04 03 010203 00", CRYPT_E_ASN1_CORRUPT},
    {"wrong tag", X509_OCTET_STRING, "02 01 01", CRYPT_E_ASN1_BADTAG},
    {"constructed octet string", X509_OCTET_STRING, "24 03 04 01 01", CRYPT_E_ASN1_BADTAG},
    {"non-minimal length", X509_OCTET_STRING, "04 81 03 010203", CRYPT_E_ASN1_CORRUPT},
    {"length with a leading zero", X509_OCTET_STRING, "04 82 0003 010203", CRYPT_E_ASN1_CORRUPT},
    {"indefinite length", X509_SEQUENCE_OF_ANY, "30 80 04 01 01 00 00", CRYPT_E_ASN1_CORRUPT},
    {"nine length bytes", X509_OCTET_STRING, "04 89 000000000000000001 00", CRYPT_E_ASN1_LARGE},
    {"inner length past its container", X509_SEQUENCE_OF_ANY, "30 03 04 02 01", CRYPT_E_ASN1_EOD},
    {"sequence of any", X509_SEQUENCE_OF_ANY, "30 08 04 01 01 A0 03 02 01 05", 0},
    {"empty sequence of any", X509_SEQUENCE_OF_ANY, "30 00", 0},
    {"high tag number element", X509_SEQUENCE_OF_ANY, "30 04 9F 1F 01 00", 0},
    {"universal high tag number 48 is no SEQUENCE", X509_SEQUENCE_OF_ANY, "1F 30 00", CRYPT_E_ASN1_BADTAG},
    {"universal high tag number 49 is no SET", structtype::X509_NAME, "30 04 1F 31 01 00", CRYPT_E_ASN1_BADTAG},
    {"high tag number not minimal", X509_SEQUENCE_OF_ANY, "30 05 9F 80 1F 01 00", CRYPT_E_ASN1_CORRUPT},
    // INTEGER.
    {"integer zero", X509_MULTI_BYTE_INTEGER, "02 01 00", 0},
    {"integer 128", X509_MULTI_BYTE_INTEGER, "02 02 0080", 0},
    {"integer -1", X509_MULTI_BYTE_INTEGER, "02 01 FF", 0},
    {"integer empty", X509_MULTI_BYTE_INTEGER, "02 00", CRYPT_E_ASN1_CORRUPT},
    {"integer leading zero", X509_MULTI_BYTE_INTEGER, "02 02 0001", CRYPT_E_ASN1_CORRUPT},
    {"integer leading FF", X509_MULTI_BYTE_INTEGER, "02 02 FF80", CRYPT_E_ASN1_CORRUPT},
    {"crl number", szOID_CRL_NUMBER, "02 04 7FFFFFFF", 0},
    {"crl number past 32 bits", szOID_CRL_NUMBER, "02 05 0080000000", CRYPT_E_ASN1_LARGE},
    {"reason code", X509_CRL_REASON_CODE, "0A 01 01", 0},
    {"reason code as integer", X509_CRL_REASON_CODE, "02 01 01", CRYPT_E_ASN1_BADTAG},
    // BOOLEAN and basic constraints.
    {"basic constraints CA", X509_BASIC_CONSTRAINTS2, "30 03 0101FF", 0},
    {"basic constraints CA path 0", X509_BASIC_CONSTRAINTS2, "30 06 0101FF 020100", 0},
    {"basic constraints empty", X509_BASIC_CONSTRAINTS2, "30 00", 0},
    {"basic constraints explicit FALSE", X509_BASIC_CONSTRAINTS2, "30 03 010100", CRYPT_E_ASN1_CORRUPT},
    {"boolean not 00 or FF", X509_BASIC_CONSTRAINTS2, "30 03 010101", CRYPT_E_ASN1_CORRUPT},
    {"negative path length", X509_BASIC_CONSTRAINTS2, "30 06 0101FF 0201FF", CRYPT_E_ASN1_CORRUPT},
    {"fields out of order", X509_BASIC_CONSTRAINTS2, "30 06 020101 0101FF", CRYPT_E_ASN1_CORRUPT},
    // BIT STRING.
    {"key usage", X509_KEY_USAGE, "03 02 0780", 0},
    {"key usage two bytes", X509_KEY_USAGE, "03 03 07 8680", 0},
    {"key usage padding bit set", X509_KEY_USAGE, "03 02 0781", CRYPT_E_ASN1_CORRUPT},
    {"key usage 8 unused bits", X509_KEY_USAGE, "03 02 0880", CRYPT_E_ASN1_CORRUPT},
    {"bit string empty with unused bits", X509_KEY_USAGE, "03 01 01", CRYPT_E_ASN1_CORRUPT},
    {"bit string no contents", X509_KEY_USAGE, "03 00", CRYPT_E_ASN1_CORRUPT},
    {"bits", X509_BITS, "03 04 04 0102F0", 0},
    {"bits, empty", X509_BITS, "03 01 00", 0},
    // OBJECT IDENTIFIER.
    {"usage identifiers", X509_ENHANCED_KEY_USAGE, "30 14 06082B06010505070302 06082B06010505070308", 0},
    {"identifier with 0x80 start", X509_ENHANCED_KEY_USAGE, "30 04 0602 8001", CRYPT_E_ASN1_CORRUPT},
    {"identifier ending mid-arc", X509_ENHANCED_KEY_USAGE, "30 04 0602 2B86", CRYPT_E_ASN1_CORRUPT},
    {"empty identifier", X509_ENHANCED_KEY_USAGE, "30 02 0600", CRYPT_E_ASN1_CORRUPT},
    {"arc past 64 bits", X509_ENHANCED_KEY_USAGE, "30 0D 060B 2B 82808080808080808000", 0},
    // Times.
    {"UTCTime", PKCS_UTC_TIME, "17 0D 3530303130313030303030305A", 0},
    {"UTCTime without seconds", PKCS_UTC_TIME, "17 0B 353030313031303030305A", CRYPT_E_ASN1_CORRUPT},
    {"UTCTime with offset", PKCS_UTC_TIME, "17 11 3530303130313030303030302B30313030", CRYPT_E_ASN1_CORRUPT},
    {"UTCTime month 13", PKCS_UTC_TIME, "17 0D 3530313330313030303030305A", CRYPT_E_ASN1_CORRUPT},
    {"UTCTime 29 February 2001", PKCS_UTC_TIME, "17 0D 3031303232393030303030305A", CRYPT_E_ASN1_CORRUPT},
    {"UTCTime second 60", PKCS_UTC_TIME, "17 0D 3530303130313030303036305A", CRYPT_E_ASN1_CORRUPT},
    {"UTCTime with a letter", PKCS_UTC_TIME, "17 0D 35303031303130303030305A5A", CRYPT_E_ASN1_CORRUPT},
    {"GeneralizedTime as UTC time", PKCS_UTC_TIME, "18 0F 32303530303130313030303030305A", CRYPT_E_ASN1_BADTAG},
    {"GeneralizedTime", X509_CHOICE_OF_TIME, "18 0F 32303530303130313030303030305A", 0},
    {"GeneralizedTime fraction", X509_CHOICE_OF_TIME, "18 11 32303530303130313030303030302E355A", 0},
    {"GeneralizedTime fraction trailing 0", X509_CHOICE_OF_TIME, "18 12 32303530303130313030303030302E35305A", CRYPT_E_ASN1_CORRUPT},
    {"GeneralizedTime dot alone", X509_CHOICE_OF_TIME, "18 10 32303530303130313030303030302E5A", CRYPT_E_ASN1_CORRUPT},
    {"GeneralizedTime comma", X509_CHOICE_OF_TIME, "18 11 32303530303130313030303030302C355A", CRYPT_E_ASN1_CORRUPT},
    {"GeneralizedTime local", X509_CHOICE_OF_TIME, "18 0E 3230353030313031303030303030", CRYPT_E_ASN1_CORRUPT},
    {"GeneralizedTime before 1601", X509_CHOICE_OF_TIME, "18 0F 31353030303130313030303030305A", CRYPT_E_ASN1_CORRUPT},
    {"time of other type", X509_CHOICE_OF_TIME, "04 01 00", CRYPT_E_ASN1_BADTAG},
    // Names and strings.
    {"empty name", X509_NAME, "30 00", 0},
    {"name", X509_NAME, "30 19 310B3009 0603550406 13024252 310A3008 0603550403 0C0141", 0},
    {"multi-valued RDN", X509_NAME, "30 16 3114 3008 0603550403 0C0141 3008 060355040A 130142", 0},
    {"empty RDN", X509_NAME, "30 02 3100", CRYPT_E_ASN1_CORRUPT},
    {"attribute without value", X509_NAME, "30 09 3107 3005 0603550403", CRYPT_E_ASN1_EOD},
    {"attribute with two values", X509_NAME, "30 0F 310D 300B 0603550403 0C0141 0C0142", CRYPT_E_ASN1_CORRUPT},
    {"name value not a string", X509_NAME, "30 0E 310C 300A 0603550403 0203010001", 0},
    {"RDN as SEQUENCE", X509_NAME, "30 0C 300A 3008 0603550403 0C0141", CRYPT_E_ASN1_BADTAG},
    {"odd BMPString", X509_NAME, "30 0E 310C 300A 0603550403 1E03004100", CRYPT_E_ASN1_CORRUPT},
    {"any string IA5", X509_ANY_STRING, "16 03 616263", 0},
    {"any string BMP", X509_ANY_STRING, "1E 04 00610062", 0},
    {"any string encoded blob", X509_ANY_STRING, "30 03 020101", 0},
    // General names.
    {"rfc822 and dns", X509_ALTERNATE_NAME, "30 0A 8103612E62 8203632E64", 0},
    {"rfc822 with NUL", X509_ALTERNATE_NAME, "30 05 8103610062", CRYPT_E_ASN1_CORRUPT},
    {"x400 address", X509_ALTERNATE_NAME, "30 02 A300", CRYPT_E_ASN1_BADTAG},
    {"other name", X509_ALTERNATE_NAME, "30 11 A00F 0605600104 0301 A006 0404 31323334", 0},
    {"other name two values", X509_ALTERNATE_NAME, "30 14 A012 0605600104 0301 A009 0401 31 0404 31323334", CRYPT_E_ASN1_CORRUPT},
    {"other name without [0]", X509_ALTERNATE_NAME, "30 0D A00B 0605600104 0301 0402 3132", CRYPT_E_ASN1_BADTAG},
    {"directory name", X509_ALTERNATE_NAME, "30 0F A40D 300B 3109 3007 0603550403 0C00", 0},
    {"directory name not a name", X509_ALTERNATE_NAME, "30 05 A403 040100", CRYPT_E_ASN1_BADTAG},
    {"ip and registered id", X509_ALTERNATE_NAME, "30 0B 87047F000001 8803 2A0304", 0},
    // Extensions with optional parts.
    {"authority key id, key only", X509_AUTHORITY_KEY_ID2, "30 06 8004 01020304", 0},
    {"authority key id, issuer and serial", X509_AUTHORITY_KEY_ID2, "30 0B A106 8204612E6263 820101", 0},
    {"authority key id, empty issuer", X509_AUTHORITY_KEY_ID2, "30 02 A100", CRYPT_E_ASN1_CORRUPT},
    {"authority key id, empty key", X509_AUTHORITY_KEY_ID2, "30 02 8000", CRYPT_E_ASN1_CORRUPT},
    {"authority key id, fields out of order", X509_AUTHORITY_KEY_ID2, "30 09 820101 8004 01020304", CRYPT_E_ASN1_CORRUPT},
    {"distribution point, full name", X509_CRL_DIST_POINTS, "30 0D 300B A009 A007 8605 687474703A", 0},
    {"distribution point, relative name", X509_CRL_DIST_POINTS, "30 11 300F A00D A10B 3009 0603550403 0C024344", 0},
    {"distribution point, reasons and issuer", X509_CRL_DIST_POINTS, "30 0D 300B 8102 0560 A205 8203612E62", 0},
    {"distribution point, empty reasons", X509_CRL_DIST_POINTS, "30 05 3003 810100", CRYPT_E_ASN1_CORRUPT},
    {"distribution point, bad choice", X509_CRL_DIST_POINTS, "30 06 3004 A002 A200", CRYPT_E_ASN1_BADTAG},
    {"policies with qualifiers", X509_CERT_POLICIES, "30 1C 301A 0606 6001 0201 0163 3010 300E 0608 2B06010505070201 1602 6869", 0},
    {"policy without qualifiers", X509_CERT_POLICIES, "30 0A 3008 0606 600102010163", 0},
    {"policy with empty qualifiers", X509_CERT_POLICIES, "30 0C 300A 0606 600102010163 3000", CRYPT_E_ASN1_CORRUPT},
    {"access description", X509_AUTHORITY_INFO_ACCESS, "30 13 3011 0608 2B06010505073001 8605 687474703A", 0},
    {"access description without location", X509_AUTHORITY_INFO_ACCESS, "30 0C 300A 0608 2B06010505073001", CRYPT_E_ASN1_EOD},
    // Containers.
    {"content info", PKCS_CONTENT_INFO, "30 11 0609 2A864886F70D010701 A004 0402 3C61", 0},
    {"content info without content", PKCS_CONTENT_INFO, "30 0B 0609 2A864886F70D010701", 0},
    {"content info, content not [0]", PKCS_CONTENT_INFO, "30 0F 0609 2A864886F70D010701 0402 3C61", CRYPT_E_ASN1_BADTAG},
    {"ocsp status only", OCSP_RESPONSE, "30 03 0A0106", 0},
    {"ocsp with bytes", OCSP_RESPONSE, "30 14 0A0100 A00F 300D 0609 2B0601050507300101 0400", 0},
    {"ocsp negative status", OCSP_RESPONSE, "30 03 0A01FF", CRYPT_E_ASN1_CORRUPT},
};

// Holds no state of its own. It exists to carry the row, so that each one runs and is reported as
// a separate test.
class CodecCase : public ::testing::TestWithParam<Case> {};

// Valid rows are handed to ExpectRoundTrip and end there. Failing rows go through the decoder
// twice, first by way of the Decode helper and then with a buffer already supplied, since a caller
// may skip the size query.
TEST_P(CodecCase, DecodesOrFailsWithItsError) {
    const Case& c = GetParam();
    std::vector<uint8_t> in = Hex(c.hex);
    if (c.error == 0) {
        ExpectRoundTrip(c.type, in);
        return;
    }
    Decoded d = Decode(c.type, in);
    EXPECT_FALSE(d.ok);
    // HRESULT is signed and the last error is an unsigned DWORD, hence the cast: without it the
    // comparison would mix signs.
    EXPECT_EQ(d.error, (DWORD)c.error) << std::hex << "got 0x" << d.error;
    // The caller's buffer path reports the same error as the size query.
    std::vector<uint64_t> block(512);
    // The size goes in as the buffer's capacity in bytes, 512 * 8 = 4096, not as an element count.
    // Elements of uint64_t keep the block aligned for structures that contain pointers.
    DWORD size = sizeof(uint64_t) * block.size();
    // The Decode call above may have left the very code that is expected here. Clearing it means
    // the check below can pass only if this call sets the error itself.
    SetLastError(0);
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, c.type, in.data(), (DWORD)in.size(), 0,
                                   block.data(), &size));
    EXPECT_EQ(GetLastError(), (DWORD)c.error);
}

// googletest accepts only letters, digits and underscores in a parameterized test's name, and
// requires the names to be unique. "integer -1" becomes "integer__1", one underscore for each
// replaced character.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string s;
    // isalnum is undefined for negative values other than EOF, and plain char may be signed, so
    // each character is converted to unsigned char first.
    for (const char* p = info.param.name; *p; ++p) s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}

// Tests appear as Der/CodecCase.DecodesOrFailsWithItsError/octet_string, which is the form to use
// in a test filter.
INSTANTIATE_TEST_SUITE_P(Der, CodecCase, ::testing::ValuesIn(kCases), CaseName);

// Every truncation of valid inputs fails cleanly (no over-read under ASan).
TEST(CodecDer, EveryTruncationFails) {
    for (const Case& c : kCases) {
        // A row that is already invalid could fail for its own reason and would prove nothing
        // about the cut.
        if (c.error) continue;
        std::vector<uint8_t> in = Hex(c.hex);
        // Starts at zero bytes and stops one short of the full length, which would decode. The
        // five bytes of "04 03 010203" give five cuts, of 0 to 4 bytes.
        for (size_t n = 0; n < in.size(); ++n) {
            // The prefix is copied so that its allocation ends where the data ends. Passing the
            // full vector with a shorter length would hide an over-read, because the bytes past
            // the cut would still be valid memory.
            std::vector<uint8_t> cut(in.begin(), in.begin() + n);
            DWORD size = 0;
            // data() of an empty vector may or may not be null, so the zero-length cut passes null
            // explicitly. The error code is not compared here, only the failure.
            EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, c.type, cut.empty() ? nullptr : cut.data(),
                                           (DWORD)n, 0, nullptr, &size))
                << c.name << " cut to " << n;
        }
    }
}

// Converts Unix seconds to a FILETIME, which counts 100 ns units from 1601; the constant is the
// distance from 1601 to 1970 in those units. The sum is done in signed arithmetic because times
// before 1970 are negative: 1950 is -631152000 s, which gives 110133216000000000. The result must
// not fall before 1601, where it would wrap when made unsigned.
FILETIME FromUnix(int64_t t, uint64_t extra100ns = 0) {
    uint64_t v = (uint64_t)(t * 10000000 + 116444736000000000LL) + extra100ns;
    // The first cast keeps the low 32 bits and the shift supplies the high ones; Ticks puts them
    // back together.
    return FILETIME{(DWORD)v, (DWORD)(v >> 32)};
}

// Takes the calendar year and a month from 1 to 12, and converts them to the offsets struct tm
// wants. timegm reads the fields as UTC, so the expected values do not depend on the machine's
// time zone as they would with mktime.
int64_t Unix(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& f) { return ((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime; }

TEST(CodecTime, DecodesToFileTime) {
    // The rows fix the edges of the rules. A two-digit year from 50 up belongs to the 1900s and
    // one up to 49 to the 2000s. The fraction is in 100 ns units, so .05 s is 500000, and digits
    // after the seventh are dropped: .123456789 gives 1234567. The date rows include 29 February
    // in 2000 and 2024.
    struct {
        StructType type;
        const char* text;
        uint8_t tag;
        int64_t unix;
        uint64_t frac;
    } cases[] = {
        {PKCS_UTC_TIME, "500101000000Z", 0x17, Unix(1950, 1, 1, 0, 0, 0), 0},
        {PKCS_UTC_TIME, "491231235959Z", 0x17, Unix(2049, 12, 31, 23, 59, 59), 0},
        {PKCS_UTC_TIME, "000229120000Z", 0x17, Unix(2000, 2, 29, 12, 0, 0), 0},
        {X509_CHOICE_OF_TIME, "20500101000000Z", 0x18, Unix(2050, 1, 1, 0, 0, 0), 0},
        {X509_CHOICE_OF_TIME, "16010101000000Z", 0x18, 0, 0},
        {X509_CHOICE_OF_TIME, "20240229235959.1234567Z", 0x18, Unix(2024, 2, 29, 23, 59, 59), 1234567},
        {X509_CHOICE_OF_TIME, "20240229235959.123456789Z", 0x18, Unix(2024, 2, 29, 23, 59, 59), 1234567},
        {X509_CHOICE_OF_TIME, "21000301000000.05Z", 0x18, Unix(2100, 3, 1, 0, 0, 0), 500000},
    };
    for (auto& c : cases) {
        std::string text = c.text;
        // Builds the header by hand with a one-byte length, which holds for texts under 128
        // characters; the longest here has 25.
        std::vector<uint8_t> in{c.tag, (uint8_t)text.size()};
        in.insert(in.end(), text.begin(), text.end());
        Decoded d = Decode(c.type, in);
        // Stops the test on failure, because the result is dereferenced below.
        ASSERT_TRUE(d.ok) << text;
        // The 1601 row is the FILETIME origin and must give zero ticks. Its unix field of 0 is
        // just a filler: passed to FromUnix, it would mean 1970.
        uint64_t expect = text == "16010101000000Z" ? 0 : Ticks(FromUnix(c.unix, c.frac));
        EXPECT_EQ(Ticks(*d.as<FILETIME>()), expect) << text;
    }
}

TEST(CodecTime, EncodesTheStandardForm) {
    // PKCS_UTC_TIME covers 1950 to 2049, refuses years outside, and drops a fraction: half a
    // second past 09:08:07 is lost. X509_CHOICE_OF_TIME uses UTCTime for whole seconds in that
    // range, and GeneralizedTime otherwise, so a fraction alone forces the longer form. Trailing
    // zeros of the fraction are removed: 1200000 units is .1200000 s, written .12.
    // szOID_INVALIDITY_DATE gets GeneralizedTime even for 2010. A FILETIME with the top bit set is
    // refused.
    struct {
        StructType type;
        FILETIME ft;
        const char* expect;  // null: refused
    } cases[] = {
        {PKCS_UTC_TIME, FromUnix(Unix(1950, 1, 1, 0, 0, 0)), "500101000000Z"},
        {PKCS_UTC_TIME, FromUnix(Unix(2049, 12, 31, 23, 59, 59)), "491231235959Z"},
        {PKCS_UTC_TIME, FromUnix(Unix(2050, 1, 1, 0, 0, 0)), nullptr},
        {PKCS_UTC_TIME, FromUnix(Unix(1949, 12, 31, 23, 59, 59)), nullptr},
        {PKCS_UTC_TIME, FromUnix(Unix(2026, 12, 18, 9, 8, 7), 5000000), "261218090807Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(2049, 12, 31, 23, 59, 59)), "491231235959Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(2050, 1, 1, 0, 0, 0)), "20500101000000Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(1949, 12, 31, 23, 59, 59)), "19491231235959Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(2050, 1, 1, 0, 0, 0), 1200000), "20500101000000.12Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(2010, 1, 5, 0, 0, 0), 5000000), "20100105000000.5Z"},
        {X509_CHOICE_OF_TIME, FromUnix(Unix(2010, 1, 5, 0, 0, 0), 1), "20100105000000.0000001Z"},
        {szOID_INVALIDITY_DATE, FromUnix(Unix(2010, 1, 5, 0, 0, 0)), "20100105000000Z"},
        {X509_CHOICE_OF_TIME, FILETIME{0, 0}, "16010101000000Z"},
        {X509_CHOICE_OF_TIME, FILETIME{0, 0x80000000u}, nullptr},
    };
    for (auto& c : cases) {
        DWORD err = 0;
        std::vector<uint8_t> out = Encode(c.type, &c.ft, &err);
        if (!c.expect) {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(err, (DWORD)CRYPT_E_BAD_ENCODE);
            continue;
        }
        // Guards the begin() + 2 below, which skips the tag byte and the single length byte.
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(std::string(out.begin() + 2, out.end()), c.expect);
        // The length of the text tells the two forms apart: YYMMDDHHMMSSZ has 13 characters, while
        // GeneralizedTime has at least 15 because of its four-digit year.
        EXPECT_EQ(out[0], strlen(c.expect) == 13 ? 0x17 : 0x18);
    }
}

TEST(CodecInteger, BlobsAreLittleEndianTwosComplement) {
    // The blob has its least significant byte first and DER its most significant, so encoding
    // reverses the bytes and trims them to the shortest form that keeps the sign. {80} alone is
    // -128, while {80, 00} is 128 and must keep the zero. An empty blob counts as zero, and {00,
    // 00, 01} is 65536, where the zeros are part of the value.
    struct {
        std::vector<uint8_t> le;
        const char* der;
    } cases[] = {
        {{}, "020100"},
        {{0x00}, "020100"},
        {{0x80}, "020180"},             // -128
        {{0x80, 0x00}, "02020080"},     // 128
        {{0xFF, 0xFF}, "0201FF"},       // -1 with a redundant sign byte
        {{0x01, 0x00, 0x00}, "020101"}, // 1 with redundant zero bytes
        {{0x00, 0x00, 0x01}, "0203010000"},
    };
    for (auto& c : cases) {
        // The empty row passes a null pointer with a count of zero, so this also checks that the
        // encoder accepts that pair.
        CRYPT_INTEGER_BLOB b{(DWORD)c.le.size(), c.le.empty() ? nullptr : c.le.data()};
        EXPECT_EQ(ToHex(Encode(X509_MULTI_BYTE_INTEGER, &b)), ToHex(Hex(c.der)));
    }
    // 00FF01 is 65281. Its leading zero must survive as the last byte of the blob, since without
    // it FF would be the top byte and the number would read as negative.
    Decoded d = Decode(X509_MULTI_BYTE_INTEGER, Hex("0203 00FF01"));
    ASSERT_TRUE(d.ok);
    auto* blob = d.as<CRYPT_INTEGER_BLOB>();
    EXPECT_EQ(ToHex(blob->pbData, blob->cbData), "01FF00");

    // -129 is the first negative value that does not fit in one byte, as -128 is 80. It needs FF
    // 7F, and decoding must then extend the sign from 16 bits to the full int.
    int v = -129;
    EXPECT_EQ(ToHex(Encode(szOID_CRL_NUMBER, &v)), "0202FF7F");
    v = 7;
    // The same int input gives tag 0A, ENUMERATED, instead of 02: the structure type decides the
    // tag, not the C type.
    EXPECT_EQ(ToHex(Encode(X509_CRL_REASON_CODE, &v)), "0A0107");
    Decoded n = Decode(szOID_CRL_NUMBER, Hex("0202FF7F"));
    ASSERT_TRUE(n.ok);
    EXPECT_EQ(*n.as<int>(), -129);
}

TEST(CodecEncode, RefusesMalformedStructures) {
    // Wraps one identifier in a usage list and returns both the hex and the error, so that the
    // checks below can look at whichever one matters. The array and structure are locals, which is
    // enough because they are needed only during the Encode call.
    auto usage = [](const char* oid) {
        LPSTR ids[1] = {const_cast<LPSTR>(oid)};
        CTL_USAGE u{1, ids};
        DWORD err = 0;
        std::vector<uint8_t> out = Encode(X509_ENHANCED_KEY_USAGE, &u, &err);
        return std::make_pair(ToHex(out), err);
    };
    // The first two arcs share one number, 1 * 40 + 2 = 42 = 2A. Later arcs are in base 128 with
    // the high bit set on all but the last byte: 840 = 6 * 128 + 72 gives 86 48, and 113549 gives
    // 86 F7 0D.
    EXPECT_EQ(usage("1.2.840.113549").first, "300806062A864886F70D");
    // Under first arc 2 the second may exceed 39, so the combined number can take more than one
    // byte: 2 * 40 + 999 = 1079 = 8 * 128 + 55, which gives 88 37.
    EXPECT_EQ(usage("2.999.3").first, "30050603883703");
    // Each entry breaks one rule of the dotted form: at least two arcs, a first arc of 0 to 2, a
    // second below 40 when the first is 0 or 1, no leading zeros, no empty arcs, and digits only.
    for (const char* bad : {"", "1", "3.1.2", "1.40.1", "0.40", "1.02.3", "1..2.3", "1.2.3.", "1.2.a", ".1.2"})
        EXPECT_EQ(usage(bad).second, (DWORD)CRYPT_E_OID_FORMAT) << bad;

    DWORD size = 0;
    // Claims two identifiers but has no array. The encoder must report a bad argument, not follow
    // the null pointer, and must do so even for a size query.
    CTL_USAGE broken{2, nullptr};
    EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &broken, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);

    // A SEQUENCE OF ANY element must be one complete element.
    BYTE two[] = {0x05, 0x00, 0x05, 0x00};
    // The blob holds two complete NULL elements, 05 00 twice. Written out as one element, they
    // would give the sequence more members than the caller's count of 1.
    CRYPT_DER_BLOB elem{sizeof two, two};
    CRYPT_SEQUENCE_OF_ANY seq{1, &elem};
    EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, X509_SEQUENCE_OF_ANY, &seq, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_BAD_ENCODE);
    // seq points to elem, so shortening elem is enough to change what seq encodes: the first NULL
    // alone.
    elem.cbData = 2;
    EXPECT_EQ(ToHex(Encode(X509_SEQUENCE_OF_ANY, &seq)), "30020500");

    // A wide name with a character outside one byte.
    WCHAR url[] = {u'h', 0x263A, 0};
    CERT_ALT_NAME_ENTRY e{};
    // The choice tells the encoder which member of the union to read, so it must match the member
    // set on the next line.
    e.dwAltNameChoice = CERT_ALT_NAME_URL;
    e.pwszURL = url;
    CERT_ALT_NAME_INFO alt{1, &e};
    EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, &alt, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_INVALID_IA5_STRING);

    // Key usage: padding bits are cleared.
    BYTE ku = 0x87;
    // 0x87 is 1000 0111, and seven unused bits leave just the top one, so 0x80 is written.
    // Encoding the byte as given would produce 0781, which the decoder refuses in the table above.
    CRYPT_BIT_BLOB bits{1, &ku, 7};
    EXPECT_EQ(ToHex(Encode(X509_KEY_USAGE, &bits)), "03020780");
}

TEST(CodecApi, ArgumentsAndUnknownTypes) {
    std::vector<uint8_t> in = Hex("0401AA");
    DWORD size = 0;
    // An unknown number and an unknown identifier string take different forms of StructType but
    // must end in the same lookup error. The input is valid DER, so the failure can come only from
    // the type.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, (uintptr_t)999, in.data(), 3, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, "1.2.3.4", in.data(), 3, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // With no output buffer, the size is the call's only result, so a null size pointer leaves
    // nothing to return and is an argument error.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, in.data(), 3, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    // A valid pointer with length 0 is empty input and fails as truncated data. The next call has
    // a null pointer with length 3, a contradiction between the arguments, and fails as such.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, in.data(), 0, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ASN1_EOD);
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, nullptr, 3, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    // PKCS_7_ASN_ENCODING alone is accepted (the workflow attribute is read so).
    EXPECT_TRUE(CryptDecodeObject(PKCS_7_ASN_ENCODING, X509_OCTET_STRING, in.data(), 3, 0, nullptr, &size));
    EXPECT_FALSE(CryptDecodeObject(0, X509_OCTET_STRING, in.data(), 3, 0, nullptr, &size));

    // The allocating forms, with the caller's allocator.
    static int allocs = 0;
    CRYPT_DECODE_PARA para{sizeof para, [](size_t n) -> void* { ++allocs; return malloc(n); }, free};
    CRYPT_DATA_BLOB* blob = nullptr;
    // With the allocate flag the output argument is the address of a pointer, which the call sets
    // to the new block. The count of one below shows that the structure and its bytes share a
    // single block.
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OCTET_STRING, in.data(), 3,
                                    CRYPT_DECODE_ALLOC_FLAG, &para, &blob, &size));
    EXPECT_EQ(allocs, 1);
    ASSERT_EQ(blob->cbData, 1u);
    EXPECT_EQ(blob->pbData[0], 0xAA);
    // The block came from malloc through para, so free is its match, and it releases the contents
    // along with the structure.
    free(blob);
    BYTE* enc = nullptr;
    // Points at the third byte of in, the AA, without copying it, so in must stay alive and
    // unchanged until the encoding is done.
    CRYPT_DATA_BLOB value{1, in.data() + 2};
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_OCTET_STRING, &value, CRYPT_ENCODE_ALLOC_FLAG,
                                    nullptr, &enc, &size));
    EXPECT_EQ(ToHex(enc, size), "0401AA");
    // No allocator was passed this time, so the block comes from the API's default one and must go
    // back through LocalFree, not free.
    LocalFree(enc);
}

}  // namespace
