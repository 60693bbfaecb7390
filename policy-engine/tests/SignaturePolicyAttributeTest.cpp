// The signature-policy attribute and the ESS signing-certificate attributes:
// their encodings against OpenSSL's parser and the real policy files, their
// decoding of records made elsewhere, and the certificate checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "X509TestSupport.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/ContentAttributes.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/IcpPolicyTables.h"
#include "policy/LpaTable.h"
#include "testsupport.h"
#include "x509/X509Certificate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using policytest::Hex;

using policytest::DecodeValue;
using policytest::EncodeValue;

// Reads two digits per byte and ignores an odd last one: "0A1" gives just 0A. Text that is no hex
// number makes std::stoul throw, which fails the test.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return b;
}

// DER tag-length-value with a short or long length.
Bytes Tlv(uint8_t tag, const Bytes& content) {
    // Picks the shortest length form, as DER requires: 5 bytes give 05, 200 give 81 C8 and 300
    // give 82 01 2C. Content must stay below 65536 bytes, the most that two length bytes can
    // express.
    Bytes b{tag};
    size_t n = content.size();
    if (n < 128) {
        b.push_back((uint8_t)n);
    } else if (n < 256) {
        b.push_back(0x81);
        b.push_back((uint8_t)n);
    } else {
        b.push_back(0x82);
        b.push_back((uint8_t)(n >> 8));
        b.push_back((uint8_t)n);
    }
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
// Joins the parts without a header of its own, so an empty list gives no bytes and Seq({}) becomes
// 30 00.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
Bytes Octets(const Bytes& v) { return Tlv(0x04, v); }
Bytes Ia5(const std::string& s) { return Tlv(0x16, Bytes(s.begin(), s.end())); }
// Encoded identifiers used by the fixtures.
const Bytes kSpUriOid = FromHex("060B2A864886F70D010910050" "1");
// These constants hold the complete element, tag 06 and length included, so they go into Seq as
// they are and must not be wrapped in Tlv again.
const Bytes kUserNoticeOid = FromHex("060B2A864886F70D0109100502");
const Bytes kPolicyOid23 = FromHex("0608604C010701010203");  // 2.16.76.1.7.1.1.2.3
const Bytes kSha256Oid = FromHex("0609608648016503040201");
const Bytes kSha384Oid = FromHex("0609608648016503040202");
const Bytes kSha512Oid = FromHex("0609608648016503040203");
const Bytes kSha1Oid = FromHex("06052B0E03021A");

// `openssl asn1parse` of DER bytes; empty when OpenSSL refuses them.
std::string Asn1Parse(const Bytes& der) {
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's file.
    std::string path = (std::filesystem::temp_directory_path() / ("spattr-" + std::to_string(getpid()) + ".der")).string();
    testsupport::WriteFile(path, der);
    std::string out;
    int rc = testsupport::Run("openssl asn1parse -inform DER -in " + testsupport::Quote(path), &out);
    std::remove(path.c_str());
    return rc == 0 ? out : std::string();
}

// The identifier must be one the policy list holds. The result refers to the rule in place and is
// not a copy.
const PolicyRule& Rule(const char* oid) {
    const PolicyRule* r = IcpPoliciesContainer::GetInstance().GetPolicyList().Find(oid);
    EXPECT_NE(r, nullptr) << oid;
    return *r;
}

// The signPolicyHash that a policy file stores: the OCTET STRING after the
// algorithm and the information in its outer SEQUENCE.
Bytes StoredPolicyHash(const Bytes& file) {
    // Reads the header at `at`, stores the content length in *len and returns the size of the
    // header itself. For 30 82 01 2C the low bits of 82 announce two length bytes, so *len becomes
    // 300 and the result is 4. at() throws on a position past the end of the file.
    auto header = [&](size_t at, size_t* len) {
        uint8_t l = file.at(at + 1);
        if (l < 128) {
            *len = l;
            return (size_t)2;
        }
        size_t n = l & 0x7F, v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | file.at(at + 2 + i);
        *len = v;
        return 2 + n;
    };
    size_t len = 0;
    // Steps into the outer SEQUENCE by moving past its header alone. The loop then passes two
    // inner elements whole, header and content, and so stops at the third.
    size_t at = header(0, &len);
    for (int skip = 0; skip < 2; ++skip) {
        size_t h = header(at, &len);
        at += h + len;
    }
    // Refreshes len for the third element; until here it still holds the length of the last one
    // skipped.
    size_t h = header(at, &len);
    EXPECT_EQ(file.at(at), 0x04);
    return Bytes(file.begin() + (long)(at + h), file.begin() + (long)(at + h + len));
}

// Ties three sources together: the policy table through FillPolicyAttribute, the policy file for
// the hash, and openssl as an outside parser. The expected bytes take their hash from the file, so
// a table entry that drifts from it shows up here.
TEST(SignaturePolicyAttribute, FilledFromTheRuleEncodesWhatTheRealPolicyFileHolds) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const PolicyRule& rule = Rule("2.16.76.1.7.1.1.2.3");
    SignaturePolicyAttribute a;
    rule.FillPolicyAttribute(a);
    Bytes der = EncodeValue(a);
    ASSERT_FALSE(der.empty());

    const std::string file = "PA_AD_RB_v2_3.der";
    Bytes policy = testsupport::ReadFile(testsupport::SharedData() + "/icp-brasil/policies/" + file);
    ASSERT_FALSE(policy.empty());
    const std::string uri = std::string(Policy::kPolicyUriBase) + file;
    // Built independently of the encoder: what CAdES asks for.
    Bytes expected = Seq({kPolicyOid23, Seq({Seq({kSha256Oid}), Octets(StoredPolicyHash(policy))}),
                          Seq({Seq({kSpUriOid, Ia5(uri)})})});
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(Hex(der), Hex(expected));

    std::string parsed = Asn1Parse(der);
    ASSERT_FALSE(parsed.empty()) << "openssl refused the encoding";
    EXPECT_NE(parsed.find("2.16.76.1.7.1.1.2.3"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("sha256"), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find("NULL"), std::string::npos) << "the hash algorithm carries no parameters";
    EXPECT_NE(parsed.find("IA5STRING         :" + uri), std::string::npos) << parsed;

    // Decoded back, it describes the same rule.
    SignaturePolicyAttribute back;
    ASSERT_EQ(DecodeValue(back, der), 1);
    EXPECT_EQ(back.GetPolicyOid(), "2.16.76.1.7.1.1.2.3");
    EXPECT_EQ(back.GetUri().Str(), uri);
    EXPECT_EQ(back.GetHashAlgorithm(), Policy::kSha256);
    EXPECT_EQ(Hex(back.GetHashValue()), Hex(StoredPolicyHash(policy)));
    EXPECT_TRUE(rule.MatchesPolicyAttribute(back));
    // Version 2.2 differs from 2.3 in the last number of the identifier, and the decoded attribute
    // must not match it.
    EXPECT_FALSE(Rule("2.16.76.1.7.1.1.2.2").MatchesPolicyAttribute(back));
}

// An attribute without a URI keeps its qualifier and writes the URI as an empty IA5String, 16 00.
// The decoder makes the opposite case possible too: a record with no qualifiers at all is read as
// an empty URI.
TEST(SignaturePolicyAttribute, EmptyUriStillWritesTheQualifierAndNullLengthIsRefused) {
    SignaturePolicyAttribute a;
    a.SetPolicyOid("2.16.76.1.7.1.1.2.3");
    a.SetHashAlgorithm(Policy::kSha256);
    a.SetHashValue(Utils::ByteArray(FromHex("0102")));
    Bytes der = EncodeValue(a);
    EXPECT_EQ(Hex(der), Hex(Seq({kPolicyOid23, Seq({Seq({kSha256Oid}), Octets({1, 2})}),
                                 Seq({Seq({kSpUriOid, Tlv(0x16, {})})})})));
    EXPECT_FALSE(Asn1Parse(der).empty());
    StatusHolder st;
    a.EncodeBuffer(&st, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), -610);

    // Clear must empty the four values together, so that an object used again carries nothing over
    // from its last record.
    a.Clear();
    EXPECT_TRUE(a.GetPolicyOid().IsEmpty());
    EXPECT_TRUE(a.GetHashAlgorithm().IsEmpty());
    EXPECT_TRUE(a.GetHashValue().IsEmpty());
    EXPECT_TRUE(a.GetUri().IsEmpty());
}

// The table feeds hand-built records to the decoder. Qualifiers may be absent, but a list that is
// present must hold one, and its first entry must be the URI; what follows that entry is not
// looked at. The NULL parameters that the encoder never writes for SHA-256 in these tests are
// still accepted on reading.
TEST(SignaturePolicyAttribute, DecodesTheFormsOfTheStandardAndRefusesOthers) {
    const Bytes hash = Seq({Seq({kSha256Oid}), Octets({0xAA, 0xBB})});
    const Bytes hashNullParams = Seq({Seq({kSha256Oid, Bytes{0x05, 0x00}}), Octets({0xAA, 0xBB})});
    struct Case {
        const char* what;
        Bytes der;
        bool ok;             // decodes with status 1
        int32_t code;        // expected code on failure (0: any failure)
        std::string uri;     // URI when decoded
    } cases[] = {
        {"no qualifiers", Seq({kPolicyOid23, hash}), true, 1, ""},
        {"SPURI", Seq({kPolicyOid23, hash, Seq({Seq({kSpUriOid, Ia5("http://x/p.der")})})}), true, 1,
         "http://x/p.der"},
        {"later qualifiers ignored",
         Seq({kPolicyOid23, hash, Seq({Seq({kSpUriOid, Ia5("u")}), Seq({kUserNoticeOid, Seq({})})})}), true, 1, "u"},
        {"hash algorithm with NULL parameters", Seq({kPolicyOid23, hashNullParams}), true, 1, ""},
        {"first qualifier a user notice", Seq({kPolicyOid23, hash, Seq({Seq({kUserNoticeOid, Seq({})})})}), false,
         -236, ""},
        {"SPURI not an IA5String", Seq({kPolicyOid23, hash, Seq({Seq({kSpUriOid, Tlv(0x0C, {'u'})})})}), false, 0,
         ""},
        {"empty qualifier list", Seq({kPolicyOid23, hash, Seq({})}), false, 0, ""},
        {"policy identifier missing", Seq({hash}), false, 0, ""},
        {"hash value missing", Seq({kPolicyOid23, Seq({Seq({kSha256Oid})})}), false, 0, ""},
        {"hash not an OCTET STRING", Seq({kPolicyOid23, Seq({Seq({kSha256Oid}), Tlv(0x02, {1})})}), false, 0, ""},
        {"not a SEQUENCE", Octets({1, 2, 3}), false, 0, ""},
        {"empty input", Bytes{}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignaturePolicyAttribute a;
        // Set before decoding so that a value left from earlier use would show, both after a
        // failure and after a record that has no URI.
        a.SetUri("left over");
        int32_t code = DecodeValue(a, c.der);
        if (c.ok) {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(a.GetPolicyOid(), "2.16.76.1.7.1.1.2.3");
            EXPECT_EQ(a.GetHashAlgorithm(), Policy::kSha256);
            EXPECT_EQ(Hex(a.GetHashValue()), "AABB");
            EXPECT_EQ(a.GetUri().Str(), c.uri);
        } else {
            EXPECT_NE(code, 1);
            // A code of 0 in the table means that the exact failure is left open; just the user
            // notice in first place is pinned to -236.
            if (c.code) {
                EXPECT_EQ(code, c.code);
            }
            EXPECT_TRUE(a.GetUri().IsEmpty()) << "a failed decoding leaves no old value";
        }
    }
    // Every truncation of a good record fails without reading past its end.
    Bytes good = Seq({kPolicyOid23, hash, Seq({Seq({kSpUriOid, Ia5("http://x/p.der")})})});
    // Runs from the empty input to one byte short of the whole record. The outer length then
    // promises more bytes than are there, so success would mean the decoder trusted it.
    for (size_t n = 0; n < good.size(); ++n) {
        SignaturePolicyAttribute a;
        Bytes cut(good.begin(), good.begin() + (long)n);
        EXPECT_NE(DecodeValue(a, cut), 1) << n;
    }
}

// Separates two failures: -237 when there is no collection to search and -238 when a collection
// lacks a required identifier. An empty list asks for nothing and succeeds even with a null
// collection.
TEST(SignaturePolicyAttribute, VerifyAttributesNamesTheMissingOne) {
    CmsAttributeCollection collection;
    StatusHolder st;
    SigningTimeAttribute time;
    time.text = "261218101500";
    collection.AddCopy(&st, time);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    MessageDigestAttribute digest;
    digest.digest = Utils::ByteArray(FromHex("00"));
    collection.AddCopy(&st, digest);
    ASSERT_TRUE(StatusInfo::IsOk(st));

    // The last case shows that identifiers are compared as text: "9.05" does not find the signing
    // time stored under "9.5", although the numbers are equal.
    struct Case {
        const char* what;
        const CmsAttributeCollection* collection;
        std::vector<const char*> oids;
        int32_t code;
    } cases[] = {
        {"all present", &collection, {CmsOids::kSigningTime, CmsOids::kMessageDigest}, 1},
        {"empty list", &collection, {}, 1},
        {"no collection, empty list", nullptr, {}, 1},
        {"no collection", nullptr, {CmsOids::kSigningTime}, -237},
        {"one missing", &collection, {CmsOids::kSigningTime, CmsOids::kSigningCertificateV2}, -238},
        {"identifier written differently", &collection, {"1.2.840.113549.1.9.05"}, -238},
    };
    for (const Case& c : cases) {
        StatusHolder s;
        SignaturePolicyAttribute::VerifyAttributes(&s, c.collection, c.oids);
        EXPECT_EQ(StatusInfo::CodeOf(s), c.code) << c.what;
    }
}

TEST(SignaturePolicyAttribute, FactoryCreatesThePolicyAndSigningCertificateClasses) {
    EXPECT_NE(dynamic_cast<SignaturePolicyAttribute*>(CmsAttribute::Create("1.2.840.113549.1.9.16.2.15").get()),
              nullptr);
    auto v1 = CmsAttribute::Create("1.2.840.113549.1.9.16.2.12");
    auto v2 = CmsAttribute::Create("1.2.840.113549.1.9.16.2.47");
    ASSERT_NE(dynamic_cast<SigningCertificateAttribute*>(v1.get()), nullptr);
    // This negative check is needed because the version 2 class can be cast to
    // SigningCertificateAttribute as well, as done for v2 below. The cast above alone would not
    // show that the factory chose version 1.
    EXPECT_EQ(dynamic_cast<SigningCertificateAttributeV2*>(v1.get()), nullptr);
    ASSERT_NE(dynamic_cast<SigningCertificateAttributeV2*>(v2.get()), nullptr);
    // A fresh attribute already carries its version's default digest, before anything is decoded
    // into it: SHA-1 for version 1 and SHA-256 for version 2.
    EXPECT_EQ(dynamic_cast<SigningCertificateAttribute*>(v1.get())->GetHashAlgorithm(), (ALG_ID)CALG_SHA1);
    EXPECT_EQ(dynamic_cast<SigningCertificateAttribute*>(v2.get())->GetHashAlgorithm(), (ALG_ID)CALG_SHA_256);
    EXPECT_EQ(v2->GetOid(), "1.2.840.113549.1.9.16.2.47");
}

// The signed attributes of an AD-RB 2.3 signer over the test PKI's A1,
// leaving out one identifier.
std::unique_ptr<CmsAttributeCollection> SignedAttributesWithout(const char* left) {
    // With a null `left` the four attributes are all added. If the certificate cannot be loaded,
    // the failure is recorded and an empty collection comes back, so the caller never receives
    // null.
    auto collection = std::make_unique<CmsAttributeCollection>();
    auto cert = x509test::LoadCertificate(testsupport::Pki("a1.der"));
    EXPECT_NE(cert, nullptr);
    if (!cert) return collection;
    StatusHolder st;
    ContentTypeAttribute type;
    type.text = CmsOids::kData;
    MessageDigestAttribute digest;
    digest.digest = Utils::ByteArray(Bytes(32, 0x5A));
    SignaturePolicyAttribute policy;
    Rule("2.16.76.1.7.1.1.2.3").FillPolicyAttribute(policy);
    SigningCertificateAttributeV2 ess;
    ess.SetValuesFromCertificate(&st, *cert);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
    // The array points to locals that end with this function, so the returned collection relies on
    // AddCopy taking copies.
    CmsAttribute* all[] = {&type, &digest, &policy, &ess};
    for (CmsAttribute* a : all) {
        if (left && a->GetOid() == left) continue;
        collection->AddCopy(&st, *a);
        EXPECT_EQ(StatusInfo::CodeOf(st), 1) << a->GetOid();
    }
    return collection;
}

uint64_t T(const char* text) { return policytest::Time(text).GetValue(); }

// Holds CheckRule to real rules and to one made by hand. The real AD-RB rule covers period,
// algorithms, length and signed attributes; AD-RT adds an unsigned attribute that must be present.
TEST(SignaturePolicyAttribute, RuleChecksOfASignerHeldToItsPolicy) {
    const PolicyRule& rb = Rule("2.16.76.1.7.1.1.2.3");
    const PolicyRule& rt = Rule("2.16.76.1.7.1.2.2.3");
    // The length cases below count on this minimum: signatureLength is in bytes, so 256 stands for
    // 2048 bits, while 255 gives 2040 and falls short.
    ASSERT_EQ(rb.minimumKeyLength, 2048);
    auto full = SignedAttributesWithout(nullptr);
    auto noEss = SignedAttributesWithout(CmsOids::kSigningCertificateV2);
    CmsAttributeCollection emptyUnsigned;

    // A rule of its own, to see a revocation date and a period without end.
    PolicyInfoV2 entry;
    // Just the start of the period is set; the end keeps its default, which must read as no end.
    entry.signingPeriod.notBefore.SetValue(T("20180514000000Z"));
    entry.revocationDate.SetValue(T("20250101000000Z"));
    PolicyRule revoked;
    revoked.policyOid = "2.16.76.1.7.1.1.2.3";
    // The rule keeps a pointer to `entry`, which therefore has to stay alive as long as the rule
    // is used.
    revoked.listEntry = &entry;
    revoked.digestAlgorithms = {Policy::kSha256};
    revoked.signatureAlgorithms = {Policy::kSha256Rsa};
    revoked.minimumKeyLength = 2048;

    using SF = SignaturePolicyAttribute::SignerFacts;
    const SF good{full.get(), nullptr, T("20200101000000Z"), Policy::kSha256, Policy::kSha256Rsa, 256};
    // Copies the good facts and lets the caller alter the copy, so a case shows just what departs
    // from a signer that passes.
    auto with = [&](auto change) {
        SF f = good;
        change(f);
        return f;
    };
    // Limits are inclusive. The first and the last second of the period pass, and one second
    // outside either gives -234. A signature at the very moment of revocation still passes, and
    // one second later gives -235.
    struct Case {
        const char* what;
        const PolicyRule* rule;
        SF facts;
        // -239 stands for digest and signature algorithms that the rule does not allow together,
        // such as SHA-256 with the SHA-512 RSA identifier, and -240 for a signature that is too
        // short. As in VerifyAttributes, a null collection gives -237 and an incomplete one -238.
        int32_t code;
    } cases[] = {
        {"2048-bit signature", &rb, good, 1},
        {"1024-bit signature", &rb, with([](SF& f) { f.signatureLength = 128; }), -240},
        {"one byte short", &rb, with([](SF& f) { f.signatureLength = 255; }), -240},
        {"start of the period", &rb, with([](SF& f) { f.referenceTime = T("20180514000000Z"); }), 1},
        {"before the period", &rb, with([](SF& f) { f.referenceTime = T("20180513235959Z"); }),
         -234},
        {"end of the period", &rb, with([](SF& f) { f.referenceTime = T("20290302000000Z"); }), 1},
        {"after the period", &rb, with([](SF& f) { f.referenceTime = T("20290302000001Z"); }), -234},
        {"SHA-1 under 2.3", &rb, with([](SF& f) { f.digestOid = Policy::kSha1, f.signatureOid = Policy::kSha1Rsa; }),
         -239},
        {"pair mixed", &rb, with([](SF& f) { f.signatureOid = Policy::kSha512Rsa; }), -239},
        {"no signing-certificate-v2", &rb, with([&](SF& f) { f.signedAttributes = noEss.get(); }), -238},
        {"no signed attributes", &rb, with([](SF& f) { f.signedAttributes = nullptr; }), -237},
        {"AD-RT without a token", &rt, with([&](SF& f) { f.unsignedAttributes = &emptyUnsigned; }), -238},
        {"AD-RT without unsigned attributes", &rt, good, -237},
        {"before the revocation", &revoked, with([](SF& f) { f.referenceTime = T("20250101000000Z"); }),
         1},
        {"after the revocation", &revoked,
         with([](SF& f) { f.referenceTime = T("20250101000001Z"); }), -235},
        {"a period without end", &revoked, with([](SF& f) { f.referenceTime = T("20240101000000Z"); }),
         1},
    };
    for (const Case& c : cases) {
        StatusHolder st;
        SignaturePolicyAttribute::CheckRule(&st, *c.rule, c.facts);
        EXPECT_EQ(StatusInfo::CodeOf(st), c.code) << c.what;
    }
}

// ---- ESS signing certificate

class SigningCertificate : public ::testing::Test {
protected:
    // Certificates are issued once for the suite, in a directory named after the process. The
    // order is fixed: "reissued" takes the high.key that issuing "high" leaves behind.
    static void SetUpTestSuite() {
        dir_ = (std::filesystem::temp_directory_path() / ("esscert-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir_);
        // A serial whose top bit is set (DER needs a sign byte), and the same
        // key re-issued under another serial.
        ASSERT_TRUE(x509test::IssueCert(dir_, "high", "--serial 80AB01"));
        ASSERT_TRUE(x509test::IssueCert(dir_, "reissued",
                                        "--serial 80AB02 --key " + testsupport::Quote(dir_ + "/high.key")));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // A failed load is recorded without stopping the test and null is returned, so callers assert
    // the pointer before they use it.
    static std::unique_ptr<X509Certificate> Load(const std::string& path) {
        auto c = x509test::LoadCertificate(path);
        EXPECT_NE(c, nullptr) << path;
        return c;
    }
    // Reduces the check to its code: 1 for a match, -241 for a different hash, -242 for a
    // different issuer or serial.
    static int32_t Check(const SigningCertificateAttribute& a, X509Certificate& cert) {
        StatusHolder st;
        a.CheckCertificate(&st, cert);
        return StatusInfo::CodeOf(st);
    }
    static std::string dir_;
};
std::string SigningCertificate::dir_;

// Takes both versions through the same steps: fill from a certificate, encode, compare with
// hand-built DER, decode and check against the certificate again.
TEST_F(SigningCertificate, EncodesTheCertificateAsOpenSslSeesIt) {
    auto cert = Load(testsupport::Pki("a1.der"));
    ASSERT_NE(cert, nullptr);
    Bytes certDer = testsupport::ReadFile(testsupport::Pki("a1.der"));
    std::string serialText;
    ASSERT_EQ(testsupport::Run("openssl x509 -noout -serial -in " + testsupport::Quote(testsupport::Pki("a1.pem")),
                               &serialText),
              0);

    SigningCertificateAttribute v1;
    SigningCertificateAttributeV2 v2;
    // Runs parallel to `both`, so index 0 pairs version 1 with SHA-1 and index 1 pairs version 2
    // with SHA-256.
    const EVP_MD* mds[] = {EVP_sha1(), EVP_sha256()};
    SigningCertificateAttribute* both[] = {&v1, &v2};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "v1" : "v2");
        SigningCertificateAttribute& a = *both[i];
        StatusHolder st;
        a.SetValuesFromCertificate(&st, *cert);
        ASSERT_EQ(StatusInfo::CodeOf(st), 1);
        // The hash covers the entire certificate as stored in the DER file, signature included,
        // and not just its key or its signed part.
        Bytes hash = policytest::Digest(mds[i], certDer);
        EXPECT_EQ(Hex(a.GetCertificateHash()), Hex(hash));
        Bytes der = EncodeValue(a);
        // ESSCertID{v2} with no hash algorithm and the issuer as a directoryName.
        Bytes issuer = cert->GetIssuerName().ToVector();
        // Takes the four digits after the equals sign: "serial=1001" gives 10 01. The top bit of
        // 10 is clear, so DER needs no sign byte in front. A test certificate with a longer serial
        // would need more digits here.
        Bytes serialDer = FromHex(serialText.substr(serialText.find('=') + 1, 4));  // 1001
        // From the outside in: the attribute value, its list of certificates, one identifier. That
        // holds the hash and then issuer and serial, with the issuer wrapped as general name [4]
        // inside a list of names.
        Bytes expected = Seq({Seq({Seq({Octets(hash), Seq({Seq({Tlv(0xA4, issuer)}), Tlv(0x02, serialDer)})})})});
        EXPECT_EQ(Hex(der), Hex(expected));
        std::string parsed = Asn1Parse(der);
        EXPECT_NE(parsed.find("INTEGER           :1001"), std::string::npos) << parsed;

        // Created through the factory by identifier, so decoding runs in the class a received
        // message would get.
        auto decoded = CmsAttribute::Create(a.GetOid());
        auto* back = dynamic_cast<SigningCertificateAttribute*>(decoded.get());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(DecodeValue(*back, der), 1);
        EXPECT_EQ(Hex(back->GetCertificateHash()), Hex(hash));
        EXPECT_EQ(Hex(back->GetIssuer()), Hex(issuer));
        EXPECT_TRUE(back->GetSerialNumber() == cert->GetSerialNumber());
        EXPECT_EQ(Check(*back, *cert), 1);
    }

    // Without issuer and serial only the hash is written; an empty hash or
    // no length is refused.
    v2.SetIssuer(Utils::ByteArray());
    EXPECT_EQ(Hex(EncodeValue(v2)), Hex(Seq({Seq({Seq({Octets(policytest::Digest(EVP_sha256(), certDer))})})})));
    v2.Clear();
    // After Clear there is no hash, and encoding must yield no bytes and the code -610.
    int32_t code = 0;
    EXPECT_TRUE(EncodeValue(v2, &code).empty());
    EXPECT_EQ(code, -610);
    EXPECT_TRUE(v2.GetIssuer().IsEmpty() && v2.GetSerialNumber().IsEmpty());
}

// The checks run in order: a wrong hash gives -241 whatever the issuer says, and issuer and serial
// count only once the hash has matched.
TEST_F(SigningCertificate, ChecksHashThenIssuerAndSerial) {
    auto a1 = Load(testsupport::Pki("a1.der"));
    auto a3 = Load(testsupport::Pki("a3.der"));
    auto high = Load(dir_ + "/high.der");
    auto reissued = Load(dir_ + "/reissued.der");
    ASSERT_TRUE(a1 && a3 && high && reissued);

    // Builds a record that truly describes the given certificate; the cases below then change one
    // part of it.
    auto recordOf = [](X509Certificate& c) {
        auto a = std::make_unique<SigningCertificateAttributeV2>();
        StatusHolder st;
        a->SetValuesFromCertificate(&st, c);
        EXPECT_EQ(StatusInfo::CodeOf(st), 1);
        return a;
    };
    auto record = recordOf(*high);
    EXPECT_EQ(Check(*record, *high), 1);
    EXPECT_EQ(Check(*record, *a1), -241);
    // The two certificates share a key but not a serial, so their hashes differ. Comparing keys
    // would accept the wrong certificate here.
    EXPECT_EQ(Check(*record, *reissued), -241) << "another certificate, same key";

    // The hash of the re-issued certificate with the first one's issuer and
    // serial: the serial differs.
    auto mixed = recordOf(*reissued);
    // The hash already belongs to the re-issued certificate, so the check gets past it and fails
    // on 80AB01 against 80AB02.
    mixed->SetSerialNumber(high->GetSerialNumber());
    EXPECT_EQ(Check(*mixed, *reissued), -242);
    // Another issuer (a3's issuer is the same CA: use the subject instead).
    auto otherIssuer = recordOf(*a1);
    // The subject is a well-formed name that is not the issuer, so this fails on the comparison
    // and not on decoding.
    otherIssuer->SetIssuer(a1->GetSubjectName());
    EXPECT_EQ(Check(*otherIssuer, *a1), -242);
    // No issuer and serial: the hash alone decides.
    auto hashOnly = recordOf(*a1);
    hashOnly->SetIssuer(Utils::ByteArray());
    hashOnly->SetSerialNumber(Utils::ByteArray());
    EXPECT_EQ(Check(*hashOnly, *a1), 1);
    EXPECT_EQ(Check(*hashOnly, *a3), -241);

    // The top-bit serial survives DER's sign byte: encoded, decoded, compared.
    Bytes der = EncodeValue(*record);
    // DER writes this serial as 02 04 00 80 AB 01. Without the zero byte the number would be
    // negative and openssl would print -7F54FF.
    EXPECT_NE(Asn1Parse(der).find("INTEGER           :80AB01"), std::string::npos);
    SigningCertificateAttributeV2 back;
    ASSERT_EQ(DecodeValue(back, der), 1);
    EXPECT_EQ(Check(back, *high), 1);
}

// Serials are equal when their numbers are, whatever the count of zero bytes at the high end: AB
// 80 00 and AB 80 both mean 0x80AB. Zero written in one byte equals zero in two, but an empty
// serial equals nothing, not even another empty one.
TEST_F(SigningCertificate, SerialsCompareAsIntegers) {
    struct Case {
        Bytes a, b;  // least significant byte first
        bool same;
    } cases[] = {
        {{0xAB, 0x80, 0x00}, {0xAB, 0x80}, true},        // a sign byte on one side only
        {{0x01, 0x10}, {0x01, 0x10, 0x00, 0x00}, true},  // redundant leading zeros
        {{0x01, 0x10}, {0x10, 0x01}, false},             // byte order matters
        {{0x01, 0x10}, {0x01, 0x11}, false},
        {{0x7F, 0x00}, {0x7F}, true},
        {{0xAB, 0x80}, {0xAB, 0x80, 0x01}, false},        // a real top byte is no sign byte
        {{0x00}, {0x00, 0x00}, true},
        {{0x01}, {}, false},
        {{}, {}, false},  // no serial is no match
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SigningCertificateAttribute::SameSerial(Utils::ByteArray(c.a), Utils::ByteArray(c.b)), c.same)
            << Hex(c.a) << " vs " << Hex(c.b);
        // The same pair with its sides swapped, since the padding may be on either side and the
        // answer must not depend on it.
        EXPECT_EQ(SigningCertificateAttribute::SameSerial(Utils::ByteArray(c.b), Utils::ByteArray(c.a)), c.same);
    }
}

// Reading accepts a named digest of SHA-256, SHA-384 or SHA-512, with or without NULL parameters
// in the forms tried here, and falls back to SHA-256 when none is named.
TEST_F(SigningCertificate, AnExplicitV2HashAlgorithmIsUsed) {
    auto cert = Load(testsupport::Pki("a1.der"));
    ASSERT_NE(cert, nullptr);
    Bytes certDer = testsupport::ReadFile(testsupport::Pki("a1.der"));
    // Holds the serial of the a1 certificate, 1001, so that the later check passes on issuer and
    // serial as well as on the hash.
    Bytes issuerSerial =
        Seq({Seq({Tlv(0xA4, cert->GetIssuerName().ToVector())}), Tlv(0x02, FromHex("1001"))});
    struct Case {
        const char* what;
        Bytes algorithm;  // empty: absent
        const EVP_MD* md;
        bool decodes;
    } cases[] = {
        {"absent", {}, EVP_sha256(), true},
        {"SHA-256", Seq({kSha256Oid}), EVP_sha256(), true},
        {"SHA-384 with NULL parameters", Seq({kSha384Oid, Bytes{0x05, 0x00}}), EVP_sha384(), true},
        {"SHA-512", Seq({kSha512Oid}), EVP_sha512(), true},
        {"SHA-1 is not a v2 choice", Seq({kSha1Oid}), EVP_sha1(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes hash = policytest::Digest(c.md, certDer);
        // The algorithm is an optional first element. When it is absent the record starts straight
        // with the hash, so the decoder has to tell them apart by tag.
        Bytes certId = c.algorithm.empty() ? Seq({Octets(hash), issuerSerial})
                                           : Seq({c.algorithm, Octets(hash), issuerSerial});
        Bytes der = Seq({Seq({certId})});
        SigningCertificateAttributeV2 a;
        int32_t code = DecodeValue(a, der);
        if (!c.decodes) {
            EXPECT_NE(code, 1);
            // A refused algorithm must not stay behind in the object, which goes back to the
            // version's default.
            EXPECT_EQ(a.GetHashAlgorithm(), (ALG_ID)CALG_SHA_256);
            continue;
        }
        ASSERT_EQ(code, 1);
        EXPECT_EQ(Hex(a.GetCertificateHash()), Hex(hash));
        // The check hashes the certificate again with the algorithm that was read; under the
        // default, the longer SHA-384 and SHA-512 values could not match.
        EXPECT_EQ(Check(a, *cert), 1);
        // The same hash read under SHA-256 would not match: the check uses the named algorithm.
        a.Clear();
        // Meaningful after the SHA-384 and SHA-512 records: Clear has to restore the default, or
        // the next certificate put into the object would be hashed with the wrong algorithm.
        EXPECT_EQ(a.GetHashAlgorithm(), (ALG_ID)CALG_SHA_256);
        // Version 1 has no algorithm field: a record with one is refused.
        if (!c.algorithm.empty()) {
            SigningCertificateAttribute v1;
            EXPECT_NE(DecodeValue(v1, der), 1);
        }
    }
}

// The messages come from openssl, so the engine reads records that its own encoder had no part in.
// The way leads from the whole message through its one signer to the signed attributes.
TEST_F(SigningCertificate, ReadsTheRecordOfAnOpenSslCadesSignature) {
    auto a1 = Load(testsupport::Pki("a1.der"));
    auto a3 = Load(testsupport::Pki("a3.der"));
    ASSERT_TRUE(a1 && a3);
    testsupport::WriteText(dir_ + "/content.txt", "conteudo assinado\n");
    // OpenSSL omits the algorithm of an ESSCertIDv2 for SHA-256 and names it
    // for the other digests.
    for (const char* md : {"sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(md);
        const std::string out = dir_ + "/cades-" + md + ".p7s";
        std::string log;
        // -cades makes openssl add the signing-certificate attribute, -nodetach keeps the content
        // inside the message, and -binary leaves its line ending as it was written.
        ASSERT_EQ(testsupport::Run("openssl cms -sign -cades -binary -nodetach -outform DER -md " + std::string(md) +
                                       " -in " + testsupport::Quote(dir_ + "/content.txt") + " -signer " +
                                       testsupport::Quote(testsupport::Pki("a1.pem")) + " -inkey " +
                                       testsupport::Quote(testsupport::Pki("a1.key")) + " -out " +
                                       testsupport::Quote(out),
                                   &log),
                  0)
            << log;
        Bytes der = testsupport::ReadFile(out);
        CmsSignedData message;
        StatusHolder st;
        message.DecodeBuffer(&st, der.data(), (DWORD)der.size());
        ASSERT_EQ(StatusInfo::CodeOf(st), 1);
        ASSERT_EQ(message.GetSignerInfos()->Count(), 1u);
        CmsAttributeCollection* attributes = nullptr;
        message.GetSignerInfos()->At(0)->GetSignedAttributes(&st, &attributes);
        ASSERT_EQ(StatusInfo::CodeOf(st), 1);
        ASSERT_NE(attributes, nullptr);
        // The cast gives null both when the attribute is absent and when it was created as another
        // class, so the assertion covers the two together.
        auto* ess = dynamic_cast<SigningCertificateAttributeV2*>(attributes->Get(CmsOids::kSigningCertificateV2));
        ASSERT_NE(ess, nullptr) << "the factory made no v2 attribute";
        const ALG_ID expected = std::string(md) == "sha256" ? CALG_SHA_256
                                : std::string(md) == "sha384" ? CALG_SHA_384
                                                              : CALG_SHA_512;
        EXPECT_EQ(ess->GetHashAlgorithm(), expected);
        EXPECT_EQ(Hex(ess->GetIssuer()), Hex(a1->GetIssuerName()));
        EXPECT_FALSE(ess->GetSerialNumber().IsEmpty());
        EXPECT_EQ(Check(*ess, *a1), 1);
        // The same record against the other test certificate must fail on the hash.
        EXPECT_EQ(Check(*ess, *a3), -241);
    }
}

// Covers two kinds of damage: records cut short at each length, and complete DER whose structure
// is not that of the attribute.
TEST_F(SigningCertificate, MalformedRecordsFailCleanly) {
    auto cert = Load(testsupport::Pki("a1.der"));
    ASSERT_NE(cert, nullptr);
    SigningCertificateAttributeV2 made;
    StatusHolder st;
    made.SetValuesFromCertificate(&st, *cert);
    Bytes good = EncodeValue(made);
    ASSERT_FALSE(good.empty());
    for (size_t n = 0; n < good.size(); ++n) {
        SigningCertificateAttributeV2 a;
        Bytes cut(good.begin(), good.begin() + (long)n);
        EXPECT_NE(DecodeValue(a, cut), 1) << n;
    }
    // Lengths and nesting are correct in these records, so they get past the parsing of tags and
    // lengths and have to be refused for what they hold or lack.
    const Bytes cases[] = {
        Seq({}),                                           // no certificate list
        Seq({Seq({})}),                                    // an empty list
        Seq({Seq({Seq({Tlv(0x02, {1})})})}),               // the hash is not an OCTET STRING
        Seq({Seq({Seq({Octets({1}), Seq({Seq({Tlv(0x86, {'x'})}), Tlv(0x02, {1})})})})}),  // a URI, not a name
        Seq({Seq({Seq({Octets({1}), Seq({Seq({Tlv(0xA4, Seq({}))})})})})}),                // no serial
    };
    for (const Bytes& der : cases) {
        SigningCertificateAttributeV2 a;
        EXPECT_NE(DecodeValue(a, der), 1) << Hex(der);
        // In the last two records the hash itself is readable and the fault comes after it. It
        // must still be gone, so a failed decoding leaves no half-filled record.
        EXPECT_TRUE(a.GetCertificateHash().IsEmpty());
    }
}

// A signer verification that knows the signer's certificate (or not).
struct CertificateVerifier : CmsSignerInfoVerifier {
    explicit CertificateVerifier(std::string path) : path(std::move(path)) {}
    void GetSignerValidity(StatusHolder* status, FILETIME*, FILETIME*) override {
        StatusInfo::Create(status, 1, __LINE__, "test");
    }
    void GetMessageContentType(StatusHolder* status, Utils::SmallString*) override {
        StatusInfo::Create(status, 1, __LINE__, "test");
    }
    void GetSignerCertificate(StatusHolder* status, X509Certificate& certificate) override {
        Bytes der = testsupport::ReadFile(path);
        certificate.DecodeBuffer(status, der.data(), (DWORD)der.size());
    }
    std::string path;
};
// Leaves GetSignerCertificate as the base class has it, which makes this the verification that
// cannot tell the certificate.
struct PlainVerifier : CmsSignerInfoVerifier {
    void GetSignerValidity(StatusHolder* status, FILETIME*, FILETIME*) override {
        StatusInfo::Create(status, 1, __LINE__, "test");
    }
    void GetMessageContentType(StatusHolder* status, Utils::SmallString*) override {
        StatusInfo::Create(status, 1, __LINE__, "test");
    }
};

// Verify gets the certificate from the verifier and then applies the same check as
// CheckCertificate, hence the same -241 for the wrong one. A failure to obtain a certificate has
// to come through as a failure too.
TEST_F(SigningCertificate, VerifyChecksTheSignersCertificate) {
    auto a1 = Load(testsupport::Pki("a1.der"));
    ASSERT_NE(a1, nullptr);
    SigningCertificateAttribute v1;
    StatusHolder st;
    v1.SetValuesFromCertificate(&st, *a1);
    ASSERT_EQ(StatusInfo::CodeOf(st), 1);
    // README.md is a text file, so `broken` hands over bytes that are no certificate.
    CertificateVerifier ofA1(testsupport::Pki("a1.der")), ofA3(testsupport::Pki("a3.der")),
        broken(testsupport::Pki("README.md"));
    PlainVerifier plain;
    struct Case {
        const char* what;
        CmsSignerInfoVerifier* verifier;
        int32_t code;  // 0: any failure
    } cases[] = {
        {"its certificate", &ofA1, 1},
        {"another certificate", &ofA3, -241},
        {"a certificate that does not decode", &broken, 0},
        {"a verification that cannot tell the certificate", &plain, -1},
        {"no verification", nullptr, -610},
    };
    for (const Case& c : cases) {
        StatusHolder s;
        v1.Verify(&s, c.verifier);
        // For a certificate that does not decode, the table leaves the code open and asks just
        // that it is not 1.
        if (c.code)
            EXPECT_EQ(StatusInfo::CodeOf(s), c.code) << c.what;
        else
            EXPECT_NE(StatusInfo::CodeOf(s), 1) << c.what;
    }
}

// Without a verifier there is no signer to hold to the policy, so success is ruled out; which code
// is returned is left open.
TEST(SignaturePolicyAttribute, VerifyWithoutTheSignerVerificationFailsClearly) {
    SignaturePolicyAttribute p;
    StatusHolder st;
    p.Verify(&st, nullptr);
    EXPECT_NE(StatusInfo::CodeOf(st), 1);
}

}  // namespace
