// The typed CMS attributes and their collection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/ContentAttributes.h"
#include "cms/attributes/DescriptiveAttributes.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "platform/winbase.h"

namespace {

using Bytes = std::vector<uint8_t>;

using policytest::DecodeValue;
using policytest::EncodeValue;

// Exercises the typed CMS attributes: which class an identifier gets, how values decode and
// encode, how an attribute is checked against its signer, and how a collection takes in and gives
// out platform records. Values mostly travel as DER bytes through DecodeValue and EncodeValue, and
// outcomes are read as codes from a StatusHolder that is reused from call to call, so each code
// has to be read before the next call. Utc and Ft build the expected times, one as an encoded
// element and the other as a FILETIME.
Bytes Utc(const char* twelve) {
    Bytes b(15, 0);
    // 0x17 is the DER tag of UTCTime and 0x0D its length: twelve digits plus the Z make 13 bytes,
    // 15 with the header. The loop copies twelve characters without looking for an end, so the
    // text must have at least that many.
    b[0] = 0x17;
    b[1] = 0x0D;
    for (int i = 0; i < 12; ++i) b[2 + i] = (uint8_t)twelve[i];
    b[14] = 'Z';
    return b;
}

// Converts without any time-zone shift, so the parts are taken as UTC. The conversion's result is
// not looked at, so pass real dates only.
FILETIME Ft(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

TEST(CmsAttributeTest, FactoryPicksTheClassByExactIdentifier) {
    struct Case {
        const char* oid;
        // The class is tested by dynamic_cast because the identifier alone would not tell a typed
        // attribute from an UnknownAttribute holding the same text. A leading zero or space is
        // enough to miss the typed class, since identifiers are compared as text and not as
        // numbers.
        bool (*is)(CmsAttribute*);
    } cases[] = {
        {"1.2.840.113549.1.9.3", [](CmsAttribute* a) { return dynamic_cast<ContentTypeAttribute*>(a) != nullptr; }},
        {"1.2.840.113549.1.9.4", [](CmsAttribute* a) { return dynamic_cast<MessageDigestAttribute*>(a) != nullptr; }},
        {"1.2.840.113549.1.9.5", [](CmsAttribute* a) { return dynamic_cast<SigningTimeAttribute*>(a) != nullptr; }},
        {"1.2.840.113549.1.9.16.2.16",
         [](CmsAttribute* a) { return dynamic_cast<CommitmentTypeAttribute*>(a) != nullptr; }},
        {"1.2.840.113549.1.9.20", [](CmsAttribute* a) { return dynamic_cast<FriendlyNameAttribute*>(a) != nullptr; }},
        {"1.2.840.113549.1.9.13",
         [](CmsAttribute* a) { return dynamic_cast<SignerDescriptionAttribute*>(a) != nullptr; }},
        {"01.2.840.113549.1.9.3", [](CmsAttribute* a) { return dynamic_cast<UnknownAttribute*>(a) != nullptr; }},
        {" 1.2.840.113549.1.9.4", [](CmsAttribute* a) { return dynamic_cast<UnknownAttribute*>(a) != nullptr; }},
    };
    for (const auto& c : cases) {
        auto a = CmsAttribute::Create(c.oid);
        EXPECT_TRUE(c.is(a.get())) << c.oid;
    }
    // An unknown identifier keeps its own copy of the text.
    std::string oid = "1.3.6.1.4.1.19705.1";
    auto a = CmsAttribute::Create(oid.c_str());
    // Overwrites the characters with the same number of others, so an attribute that had only kept
    // the pointer would now read as a row of x.
    oid.assign(oid.size(), 'x');
    EXPECT_EQ(a->GetOid(), "1.3.6.1.4.1.19705.1");
}

TEST(CmsAttributeTest, UnknownValueKeptAndSmallBufferRefused) {
    UnknownAttribute a("1.2.3.4");
    Bytes v{0x0C, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(DecodeValue(a, v), 1);
    EXPECT_EQ(EncodeValue(a), v);
    StatusHolder st;
    a.Verify(&st, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
    // Three bytes for a value of five: the call fails with -211 but sets the length to 5, so a
    // caller can allocate that much and try again. With no length pointer at all the code is -610.
    BYTE small[3];
    DWORD len = sizeof small;
    a.EncodeBuffer(&st, small, &len);
    EXPECT_EQ(StatusInfo::CodeOf(st), -211);
    EXPECT_EQ(len, v.size()) << "the length needed";
    a.EncodeBuffer(&st, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), -610);
}

TEST(CmsAttributeTest, SigningTimeTexts) {
    struct Case {
        // Twelve digits carry a two-digit year: 50 to 99 mean 19xx and 00 to 49 mean 20xx.
        // Fourteen digits carry the full year, which must still fit a UTCTime, so 2050 fails with
        // -211. A wrong length or a character that is no digit gives -204, a thirteenth month
        // -213, and an empty text -610.
        const char* text;
        int32_t code;
        const char* utc;  // the UTCTime digits written
    } cases[] = {
        {"491231235959", 1, "491231235959"},   {"500101000000", 1, "500101000000"},
        {"20491231235959", 1, "491231235959"}, {"19500101000000", 1, "500101000000"},
        {"2612181015", -204, nullptr},         {"261318101500", -213, nullptr},
        {"26121810150Z", -204, nullptr},       {" 61218101500", -204, nullptr},
        {"20501231235959", -211, nullptr},     {"", -610, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SigningTimeAttribute a;
        a.text = c.text;
        int32_t code = 0;
        Bytes enc = EncodeValue(a, &code);
        EXPECT_EQ(code, c.code);
        if (c.utc) {
            EXPECT_EQ(enc, Utc(c.utc));
        }
    }
    // Decoding gives the 12-digit text that reads back as the same time.
    SigningTimeAttribute a;
    ASSERT_EQ(DecodeValue(a, Utc("491231235959")), 1);
    EXPECT_EQ(a.text, "491231235959");
    StatusHolder st;
    FILETIME ft{};
    a.ToFileTime(&st, &ft);
    // The two-digit year 49 must come back as 2049; the decoding of 50 further down is the other
    // side of the turn, 1950.
    FILETIME expect = Ft(2049, 12, 31, 23, 59, 59);
    EXPECT_EQ(ft.dwLowDateTime, expect.dwLowDateTime);
    EXPECT_EQ(ft.dwHighDateTime, expect.dwHighDateTime);
    ASSERT_EQ(DecodeValue(a, Utc("500101000000")), 1);
    EXPECT_EQ(a.text, "500101000000");
    // A GeneralizedTime decodes as the platform reads it: inside 1950-2049
    // to the same 12 digits as a UTCTime, beyond to 14; what is written
    // stays a UTCTime.
    struct {
        // Fractions of a second are dropped. The last row needs all fourteen digits, because "50"
        // would read back as 1950.
        const char* der;
        const char* text;
    } generalized[] = {
        {"20261218100000Z", "261218100000"},
        {"20261218100000.5Z", "261218100000"},
        {"20500101000000Z", "20500101000000"},
    };
    for (const auto& g : generalized) {
        SCOPED_TRACE(g.der);
        // A single length byte is enough while the text stays under 128 characters; these have 15
        // or 17.
        Bytes gt{0x18, (uint8_t)strlen(g.der)};
        gt.insert(gt.end(), g.der, g.der + strlen(g.der));
        ASSERT_EQ(DecodeValue(a, gt), 1);
        EXPECT_EQ(a.text, g.text);
    }
    // Decodes a time inside the range again, because the loop leaves the attribute at 2050, which
    // cannot be written as a UTCTime.
    ASSERT_EQ(DecodeValue(a, {0x18, 0x0F, '2', '0', '2', '6', '1', '2', '1', '8', '1', '0', '0', '0', '0', '0', 'Z'}), 1);
    Utils::ByteArray written;
    a.Encode(&st, written);
    EXPECT_EQ(written.ToVector(), Utc("261218100000"));
    // What the platform refuses stays refused (not DER: a trailing zero).
    Bytes notDer{0x18, 0x11, '2', '0', '2', '6', '1', '2', '1', '8', '1', '0', '0', '0', '0', '0', '.', '0', 'Z'};
    EXPECT_LT(DecodeValue(a, notDer), 0);
    // The first second after the UTCTime range, and below it the last second before. ToString
    // refuses both with -214 instead of giving a text whose year would be misread.
    a.ToString(&st, Ft(2050, 1, 1, 0, 0, 0));
    EXPECT_EQ(StatusInfo::CodeOf(st), -214);
    a.ToString(&st, Ft(1949, 12, 31, 23, 59, 59));
    EXPECT_EQ(StatusInfo::CodeOf(st), -214);
}

TEST(CmsAttributeTest, SigningTimeWithinTheCertificatesValidity) {
    SigningTimeAttribute a;
    a.text = "261218101500";
    // The attribute's time equals at, and before is one second earlier, so the checks fall exactly
    // on the edge of the validity.
    FILETIME at = Ft(2026, 12, 18, 10, 15, 0), before = Ft(2026, 12, 18, 10, 14, 59);
    StatusHolder st;
    a.CheckWithin(&st, before, at);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1) << "NotAfter itself is within";
    a.CheckWithin(&st, Ft(2020, 1, 1, 0, 0, 0), before);
    EXPECT_EQ(StatusInfo::CodeOf(st), -314) << "one second after NotAfter";
    // A validity that starts one second after the signing time gives the same -314 as one that has
    // already ended.
    a.CheckWithin(&st, Ft(2026, 12, 18, 10, 15, 1), Ft(2030, 1, 1, 0, 0, 0));
    EXPECT_EQ(StatusInfo::CodeOf(st), -314);

    // Through a verifier.
    struct Verifier : CmsSignerInfoVerifier {
        // These have no initial value and must be set before Verify asks for them. The struct
        // answers the two questions the attributes put to a signer, its validity and the message's
        // content type, and sets status 1 in each as a successful verifier would.
        FILETIME nb, na;
        void GetSignerValidity(StatusHolder* s, FILETIME* b, FILETIME* e) override {
            *b = nb, *e = na;
            StatusInfo::Create(s, 1, __LINE__, "test");
        }
        void GetMessageContentType(StatusHolder* s, Utils::SmallString* t) override {
            *t = "1.2.840.113549.1.7.1";
            StatusInfo::Create(s, 1, __LINE__, "test");
        }
    } v;
    // The validity runs from 10:14:59 to 10:15:00, so the signing time of 10:15:00 is its last
    // valid second.
    v.nb = before, v.na = at;
    a.Verify(&st, &v);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
    ContentTypeAttribute ct;
    ct.text = "1.2.840.113549.1.7.1";
    ct.Verify(&st, &v);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
    // Signed data instead of data: a content type that is well formed but differs from the
    // message's own fails with -243.
    ct.text = "1.2.840.113549.1.7.2";
    ct.Verify(&st, &v);
    EXPECT_EQ(StatusInfo::CodeOf(st), -243);
}

TEST(CmsAttributeTest, OctetTextAndCommitmentValues) {
    FriendlyNameAttribute fn;
    EXPECT_EQ(DecodeValue(fn, {0x04, 0x03, 'J', 'o', 'a'}), 1);
    EXPECT_EQ(fn.text, "Joa");
    EXPECT_EQ(EncodeValue(fn), (Bytes{0x04, 0x03, 'J', 'o', 'a'}));
    // Decoded directly, a BMPString is refused with -212. A collection treats the same value
    // differently and keeps it raw, as the next test shows.
    EXPECT_EQ(DecodeValue(fn, {0x1E, 0x02, 0x00, 'J'}), -212);
    SignerDescriptionAttribute sd;
    sd.text = "Diretor";
    // Seven letters plus the tag and length bytes.
    EXPECT_EQ(EncodeValue(sd).size(), 9u);

    // A commitment type with a qualifier decodes to its identifier alone.
    Bytes oid{0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x06, 0x01};
    // The identifier element takes 13 bytes and the empty SEQUENCE standing for a qualifier 2, so
    // the outer length is 15. Encoding again gives the identifier alone, 15 bytes in all instead
    // of 17: the qualifier is lost on the way.
    Bytes withQualifier{0x30, (uint8_t)(oid.size() + 2)};
    withQualifier.insert(withQualifier.end(), oid.begin(), oid.end());
    withQualifier.insert(withQualifier.end(), {0x30, 0x00});
    CommitmentTypeAttribute c;
    ASSERT_EQ(DecodeValue(c, withQualifier), 1);
    EXPECT_EQ(c.text, "1.2.840.113549.1.9.16.6.1");
    Bytes plain{0x30, (uint8_t)oid.size()};
    plain.insert(plain.end(), oid.begin(), oid.end());
    EXPECT_EQ(EncodeValue(c), plain);
}

TEST(CmsAttributeTest, CollectionFromPlatformRecords) {
    Bytes time = Utc("261218101500"), digest{0x04, 0x02, 0xAB, 0xCD}, bmp{0x1E, 0x02, 0x00, 'J'};
    Bytes token1{0x30, 0x01, 0x01}, token2{0x30, 0x01, 0x02};
    // The blobs point into the vectors above without copying, so those vectors must stay alive and
    // unchanged while the records are in use.
    CRYPT_ATTR_BLOB tb{(DWORD)time.size(), time.data()}, db{(DWORD)digest.size(), digest.data()},
        bb{(DWORD)bmp.size(), bmp.data()}, k1{(DWORD)token1.size(), token1.data()},
        k2{(DWORD)token2.size(), token2.data()};
    CRYPT_ATTR_BLOB two[2] = {tb, tb};
    struct Case {
        const char* what;
        std::vector<CRYPT_ATTRIBUTE> records;
        // Repeats are judged by this flag: two signed attributes of one kind fail with -113, while
        // among unsigned ones the first is kept and the second dropped without an error.
        bool signedAttrs;
        int32_t code;
        // What the collection holds afterwards, on failure too. Two signing times leave it empty,
        // but a record with two values leaves the message digest that came before it, so a failed
        // call does not always mean an empty collection.
        uint32_t size;
    } cases[] = {
        {"signingTime and messageDigest",
         {{(LPSTR)"1.2.840.113549.1.9.5", 1, &tb}, {(LPSTR)"1.2.840.113549.1.9.4", 1, &db}}, true, 1, 2},
        {"two signingTime", {{(LPSTR)"1.2.840.113549.1.9.5", 1, &tb}, {(LPSTR)"1.2.840.113549.1.9.5", 1, &tb}}, true,
         -113, 0},
        {"two values", {{(LPSTR)"1.2.840.113549.1.9.4", 1, &db}, {(LPSTR)"1.2.840.113549.1.9.5", 2, two}}, true, -113,
         1},
        {"a friendly name as BMPString kept raw", {{(LPSTR)"1.2.840.113549.1.9.20", 1, &bb}}, true, 1, 1},
        {"a signing time that does not decode", {{(LPSTR)"1.2.840.113549.1.9.5", 1, &db}}, true, -212, 0},
        {"two unknown unsigned values: the first kept",
         {{(LPSTR)"1.3.6.1.4.1.19705.2", 1, &k1}, {(LPSTR)"1.3.6.1.4.1.19705.2", 1, &k2}}, false, 1, 1},
        {"a time-stamp token that is no signed message", {{(LPSTR)"1.2.840.113549.1.9.16.2.14", 1, &k1}}, false,
         -102, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CmsAttributeCollection col;
        StatusHolder st;
        col.SetCryptAttributes(&st, c.records.data(), (DWORD)c.records.size(), c.signedAttrs);
        // Any code that is not negative counts as 1 here, so a row tells only success from a
        // particular failure.
        EXPECT_EQ(StatusInfo::CodeOf(st) < 0 ? StatusInfo::CodeOf(st) : 1, c.code);
        EXPECT_EQ(col.Size(), c.size);
    }
    CmsAttributeCollection col;
    StatusHolder st;
    std::vector<CRYPT_ATTRIBUTE> recs = {{(LPSTR)"1.3.6.1.4.1.19705.2", 1, &k1},
                                         {(LPSTR)"1.3.6.1.4.1.19705.2", 1, &k2},
                                         {(LPSTR)"1.2.840.113549.1.9.20", 1, &bb}};
    col.SetCryptAttributes(&st, recs.data(), 3, false);
    auto* kept = dynamic_cast<UnknownAttribute*>(col.Get("1.3.6.1.4.1.19705.2"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->bytes.ToVector(), token1);
    // The identifier normally gets a FriendlyNameAttribute, but this value does not decode as one,
    // so it is held as an UnknownAttribute with its bytes untouched.
    auto* raw = dynamic_cast<UnknownAttribute*>(col.Get("1.2.840.113549.1.9.20"));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->bytes.ToVector(), bmp);

    // Records out and back in give the same values.
    CRYPT_ATTRIBUTE* out = nullptr;
    DWORD n = 0;
    col.GetCryptAttributes(&st, &out, &n);
    // Three records went in, but the repeated identifier was stored once. The order is kept, so
    // the first record out carries token1.
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Bytes(out[0].rgValue[0].pbData, out[0].rgValue[0].pbData + out[0].rgValue[0].cbData), token1);

    // AddCopy: an independent copy replaces one of the same identifier; a
    // failed encoding changes nothing.
    SigningTimeAttribute t;
    t.text = "261218101500";
    col.AddCopy(&st, t);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    // Changing the original after AddCopy must not reach the stored attribute, which keeps its
    // 2026 time.
    t.text = "270101000000";
    EXPECT_EQ(dynamic_cast<SigningTimeAttribute*>(col.Get("1.2.840.113549.1.9.5"))->text, "261218101500");
    SigningTimeAttribute bad;
    // Two digits are neither of the accepted lengths, so encoding fails with -204 and the earlier
    // signing time has to survive.
    bad.text = "26";
    col.AddCopy(&st, bad);
    EXPECT_EQ(StatusInfo::CodeOf(st), -204);
    EXPECT_EQ(dynamic_cast<SigningTimeAttribute*>(col.Get("1.2.840.113549.1.9.5"))->text, "261218101500");
}

}  // namespace
