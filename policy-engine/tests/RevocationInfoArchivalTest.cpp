// The revocation-archival attribute: what it encodes, read back byte for
// byte and checked with openssl asn1parse over a real OCSP response of the
// test PKI; what it skips and what it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "EncodableTestSupport.h"
#include "asn1/DerSequence.h"
#include "cms/attributes/RevocationInfoArchival.h"
#include "testsupport.h"
#include "utils/ResultCodes.h"

using testsupport::Pki;
using testsupport::Quote;
using Bytes = std::vector<uint8_t>;
using enginetest::Decode;
using enginetest::Encode;
using enginetest::Verifier;

// Runs encodings of the attribute through the openssl tool and back through the engine's decoder.
// One temporary directory serves the whole suite: SetUpTestSuite writes resp.der there once, and
// AsnParse later puts its scratch file beside it. TopFields builds on AsnParse and reduces a
// listing to its outer tags, so a test can compare field order without handling offsets.
class RevocationArchival : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir();
        // A real OCSP response signed by the intermediate for the A1 certificate.
        testsupport::WriteText(dir->Path("index.txt"), "");
        std::string out;
        // The two commands are joined by && because the second answers the req.der that the first
        // one writes. It works from the index file, so no server is contacted. An empty index
        // knows no serial: the certificate's status comes back unknown, while the response itself
        // still counts as successful, which the first test checks.
        int rc = testsupport::Run(
            "openssl ocsp -issuer " + Quote(Pki("ca.pem")) + " -cert " + Quote(Pki("a1.pem")) + " -no_nonce -reqout " +
                Quote(dir->Path("req.der")) + " && openssl ocsp -index " + Quote(dir->Path("index.txt")) +
                " -rsigner " + Quote(Pki("ca.pem")) + " -rkey " + Quote(Pki("ca.key")) + " -CA " +
                Quote(Pki("ca.pem")) + " -reqin " + Quote(dir->Path("req.der")) + " -ndays 1 -respout " +
                Quote(dir->Path("resp.der")),
            &out);
        ASSERT_EQ(rc, 0) << out;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Overwrites parse.der on each call, so calls must not overlap. A refusal by openssl is
    // recorded as a test failure, but the text is still returned and the caller goes on.
    static std::string AsnParse(const Bytes& der) {
        testsupport::WriteFile(dir->Path("parse.der"), der);
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(dir->Path("parse.der")), &out), 0)
            << out;
        return out;
    }
    // The tags of the outer SEQUENCE's elements, in order ("cont [ 1 ]"...).
    static std::vector<std::string> TopFields(const Bytes& der) {
        std::string parsed = AsnParse(der);
        std::vector<std::string> fields;
        // Matches depth 1, constructed, with a one-digit context tag. A line with "d=1  hl=4 l=
        // 300 cons: cont [ 1 ]" yields "cont [ 1 ]"; the outer SEQUENCE at d=0 and the contents of
        // the fields at d=2 and deeper are passed over.
        std::regex re(R"(d=1 +hl= *\d+ l= *\d+ cons: (cont \[ \d \]))");
        for (std::sregex_iterator it(parsed.begin(), parsed.end(), re), end; it != end; ++it)
            fields.push_back((*it)[1]);
        return fields;
    }
    static testsupport::TempDir* dir;
};

testsupport::TempDir* RevocationArchival::dir = nullptr;

TEST_F(RevocationArchival, EncodesOnlyTheListsItHoldsAndReadsThemBack) {
    Bytes crl = testsupport::ReadFile(Pki("ca.crl"));
    Bytes ocsp = testsupport::ReadFile(dir->Path("resp.der"));
    // SEQUENCE { ENUMERATED 3 }: a response that carries a status and no body, five bytes in all.
    Bytes tryLater{0x30, 0x03, 0x0A, 0x01, 0x03};
    Bytes other{0x30, 0x06, 0x06, 0x01, 0x2A, 0x04, 0x01, 0x07};

    // Only OCSP responses: one [1] element.
    RevocationInfoArchival onlyOcsp;
    for (const Bytes* r : {&ocsp, &tryLater}) {
        auto response = std::make_unique<OcspResponse>();
        // Decoding is asserted before release(), so a failure here still frees the object through
        // the unique_ptr.
        ASSERT_EQ(Decode(*response, *r), 1);
        onlyOcsp.ocspResponses.Add(response.release());
    }
    EXPECT_EQ(onlyOcsp.ocspResponses[0]->GetInfo()->dwStatus, (DWORD)OCSP_SUCCESSFUL_RESPONSE);
    EXPECT_EQ(onlyOcsp.ocspResponses[1]->GetInfo()->dwStatus, (DWORD)OCSP_TRY_LATER_RESPONSE);
    Bytes encoded = Encode(onlyOcsp);
    ASSERT_GE(encoded.size(), 4u);
    EXPECT_EQ(TopFields(encoded), std::vector<std::string>{"cont [ 1 ]"});
    // The responses are written back byte for byte.
    Bytes expected{0xA1};
    {
        // Built from the inside out, since a header needs the length of what follows it: the
        // SEQUENCE around both responses, then [1], then the outer SEQUENCE. Lengths take the form
        // 82 hi lo, so 300 bytes give 82 01 2C. DER demands that form from 256 bytes up, which the
        // signed response is relied on to reach.
        Bytes list{0x30};
        size_t n = ocsp.size() + tryLater.size();
        ASSERT_LT(n, 0x10000u);
        list.insert(list.end(), {0x82, (uint8_t)(n >> 8), (uint8_t)n});
        list.insert(list.end(), ocsp.begin(), ocsp.end());
        list.insert(list.end(), tryLater.begin(), tryLater.end());
        expected.insert(expected.end(), {0x82, (uint8_t)(list.size() >> 8), (uint8_t)list.size()});
        expected.insert(expected.end(), list.begin(), list.end());
        Bytes outer{0x30, 0x82, (uint8_t)(expected.size() >> 8), (uint8_t)expected.size()};
        outer.insert(outer.end(), expected.begin(), expected.end());
        expected = outer;
    }
    EXPECT_EQ(encoded, expected);

    // All three lists, then decoded again: same elements, same bytes.
    RevocationInfoArchival all;
    auto list = std::make_unique<X509Crl>();
    ASSERT_EQ(Decode(*list, crl), 1);
    all.crls.Add(list.release());
    auto response = std::make_unique<OcspResponse>();
    ASSERT_EQ(Decode(*response, ocsp), 1);
    all.ocspResponses.Add(response.release());
    auto seq = std::make_unique<DerSequence>();
    ASSERT_EQ(Decode(*seq, other), 1);
    all.others.Add(seq.release());
    Bytes full = Encode(all);
    // The outer tags must appear in ascending order. The extra parentheses keep the commas of the
    // braced list from splitting the macro's arguments.
    EXPECT_EQ(TopFields(full), (std::vector<std::string>{"cont [ 0 ]", "cont [ 1 ]", "cont [ 2 ]"}));

    RevocationInfoArchival back;
    ASSERT_EQ(Decode(back, full), 1);
    ASSERT_EQ(back.crls.Size(), 1u);
    ASSERT_EQ(back.ocspResponses.Size(), 1u);
    ASSERT_EQ(back.others.Size(), 1u);
    EXPECT_EQ(Encode(*back.crls[0]), crl);
    EXPECT_EQ(Encode(*back.ocspResponses[0]), ocsp);
    EXPECT_EQ(Encode(*back.others[0]), other);
    // Encoding the decoded object again also covers the headers around the elements, which the
    // three comparisons above leave out.
    EXPECT_EQ(Encode(back), full);

    // An empty attribute is an empty SEQUENCE; a null length argument is -610.
    RevocationInfoArchival empty;
    EXPECT_EQ(Encode(empty), (Bytes{0x30, 0x00}));
    StatusHolder status;
    empty.EncodeBuffer(&status, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(status), Utils::kNoLengthArgument);
}

TEST_F(RevocationArchival, UnknownFieldsSkippedBadOnesRefusedVerifyAlwaysSucceeds) {
    Bytes tryLater{0x30, 0x03, 0x0A, 0x01, 0x03};
    // [3] { SEQUENCE { NULL } } before [1] { SEQUENCE { tryLater } }.
    Bytes withThird{0x30, 0x10, 0xA3, 0x04, 0x30, 0x02, 0x05, 0x00, 0xA1, 0x07, 0x30, 0x05};
    withThird.insert(withThird.end(), tryLater.begin(), tryLater.end());
    // Corrects the outer length once the response is appended: 12 + 5 = 17 bytes, less the 2
    // header bytes, is 15, so 0x10 becomes 0x0F.
    withThird[1] = (uint8_t)(withThird.size() - 2);
    RevocationInfoArchival a;
    ASSERT_EQ(Decode(a, withThird), 1);
    EXPECT_EQ(a.crls.Size(), 0u);
    EXPECT_EQ(a.ocspResponses.Size(), 1u);
    EXPECT_EQ(a.others.Size(), 0u);

    // ocspKept is the number of responses still in the object after the refused decoding. Decoding
    // does not roll back: in "second response bad" the first response is read before the second
    // fails, so 1 remains. In "length past the end" field [1] claims 9 bytes where 4 follow, and
    // nothing is kept.
    struct Bad {
        const char* name;
        Bytes der;
        uint32_t ocspKept;
    } bad[] = {
        {"not a sequence", {0x31, 0x00}, 0},
        {"crl field with garbage", {0x30, 0x06, 0xA0, 0x04, 0x30, 0x02, 0x05, 0x00}, 0},
        {"field without its list", {0x30, 0x02, 0xA1, 0x00}, 0},
        {"second response bad", {0x30, 0x0E, 0xA1, 0x0C, 0x30, 0x0A, 0x30, 0x03, 0x0A, 0x01, 0x03, 0x30, 0x03, 0x0A,
                                 0x01, 0xFF}, 1},
        {"length past the end", {0x30, 0x06, 0xA1, 0x09, 0x30, 0x05, 0x30, 0x03}, 0},
    };
    for (const auto& b : bad) {
        RevocationInfoArchival r;
        EXPECT_LT(Decode(r, b.der), 0) << b.name;
        EXPECT_EQ(r.ocspResponses.Size(), b.ocspKept) << b.name;
    }

    // A revoked certificate's list is archived, never judged.
    RevocationInfoArchival revoked;
    auto crl = std::make_unique<X509Crl>();
    ASSERT_EQ(Decode(*crl, testsupport::ReadFile(Pki("ca.crl"))), 1);
    revoked.crls.Add(crl.release());
    Verifier verifier;
    StatusHolder status;
    // Called with a verifier and then without one, and 1 is expected both times: the outcome does
    // not depend on having one.
    revoked.Verify(&status, &verifier);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    revoked.Verify(&status, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
}
