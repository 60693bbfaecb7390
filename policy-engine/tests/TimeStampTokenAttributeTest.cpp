// Time-stamp tokens made at run time by openssl's time-stamp authority over
// a TSA certificate of the test PKI, read back here and compared with
// openssl's own reading.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>

#include "BcTimeStamp.h"
#include "EncodableTestSupport.h"
#include "X509Fixtures.h"
#include "cms/attributes/CmsAttribute.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/RevocationInfoArchival.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/attributes/TimeStampTokenAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"
#include "utils/ResultCodes.h"

using testsupport::Pki;
using testsupport::Quote;
using Bytes = std::vector<uint8_t>;
using enginetest::Decode;
using enginetest::Encode;
using enginetest::ToBytes;
using enginetest::Verifier;

namespace {

constexpr const char* kT3 = "2.16.76.1.2.303.1";

// A big-endian magnitude in openssl's "0x..." form (upper case, no leading zeros).
std::string OpensslHex(const Bytes& bigEndian) {
    std::string h;
    for (uint8_t b : bigEndian) {
        char t[3];
        snprintf(t, sizeof t, "%02X", b);
        h += t;
    }
    size_t nz = h.find_first_not_of('0');
    h = nz == std::string::npos ? "00" : h.substr(nz);
    if (h.size() % 2) h = "0" + h;
    return "0x" + h;
}

// The FILETIME value of openssl's "Mon DD HH:MM:SS[.fff] YYYY GMT".
uint64_t ParseOpensslTime(const std::string& text) {
    std::smatch m;
    std::regex re(R"((\w{3}) +(\d+) (\d\d):(\d\d):(\d\d)(\.(\d+))? (\d{4}) GMT)");
    if (!std::regex_search(text, m, re)) return 0;
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    tm.tm_mon = (int)(months.find(m[1].str()) / 3);
    tm.tm_mday = std::stoi(m[2]);
    tm.tm_hour = std::stoi(m[3]);
    tm.tm_min = std::stoi(m[4]);
    tm.tm_sec = std::stoi(m[5]);
    tm.tm_year = std::stoi(m[8]) - 1900;
    uint64_t ticks = ((uint64_t)timegm(&tm) + 11644473600ULL) * 10000000ULL;
    if (m[7].matched) {
        std::string f = (m[7].str() + "0000000").substr(0, 7);
        ticks += std::stoull(f);
    }
    return ticks;
}

std::string Field(const std::string& text, const std::string& name) {
    size_t at = text.find(name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// The time NotBefore/NotAfter form of issue-cert.sh, `days` from now.
static std::string IssueTime(int days) {
    time_t t = time(nullptr) + (time_t)days * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return text;
}

// One TSA for the whole suite: a certificate from the test PKI's
// intermediate with critical extended key usage timeStamping, the T3 policy
// and a validity a T3 certificate may have, and openssl time-stamp
// configurations with millisecond precision that put the intermediate
// into the token: ts.cnf names the authority's certificate by ESS v2 with
// SHA-256, ts-sha512.cnf by ESS v2 with SHA-512, ts-sha1.cnf by ESS v1.
class TimeStampToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir();
        std::string out;
        int rc = testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(dir->dir()) + " tsa --key " +
                                      Quote(Pki("company.key")) +
                                      " --ku digitalSignature --eku critical,timeStamping --policy " + kT3 +
                                      " --san email:carimbo@exemplo.com.br --not-before " + IssueTime(-1) +
                                      " --not-after " + IssueTime(700),
                                  &out);
        ASSERT_EQ(rc, 0) << out;
        testsupport::WriteText(dir->Path("serial"), "01\n");
        for (const char* alg : {"sha256", "sha512", "sha1"}) {
            testsupport::WriteText(
                dir->Path(std::string(alg) == "sha256" ? "ts.cnf" : std::string("ts-") + alg + ".cnf"),
                "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                "dir = " + dir->dir() + "\nserial = $dir/serial\ncrypto_device = builtin\n"
                "signer_cert = $dir/tsa.pem\nsigner_key = $dir/tsa.key\nsigner_digest = sha256\n"
                "certs = " + Pki("ca.pem") + "\n"
                "default_policy = " + kT3 + "\nother_policies = 1.2.3.4\ndigests = sha1, sha256, sha512\n"
                "accuracy = secs:1, millisecs:500, microsecs:100\nclock_precision_digits = 3\nordering = yes\n"
                "tsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = " + alg + "\n");
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // A token over the file's bytes; `extra` goes to the query (-no_nonce, -sha512...).
    static Bytes MakeToken(const std::string& name, const Bytes& data, const std::string& extra = "-sha256",
                           const std::string& config = "ts.cnf") {
        testsupport::WriteFile(dir->Path(name + ".data"), data);
        std::string out;
        int rc = testsupport::Run("openssl ts -query -data " + Quote(dir->Path(name + ".data")) + " -cert " + extra +
                                      " -out " + Quote(dir->Path(name + ".tsq")) + " && openssl ts -reply -config " +
                                      Quote(dir->Path(config)) + " -queryfile " + Quote(dir->Path(name + ".tsq")) +
                                      " -token_out -out " + Quote(dir->Path(name + ".tok")),
                                  &out);
        EXPECT_EQ(rc, 0) << out;
        return testsupport::ReadFile(dir->Path(name + ".tok"));
    }

    static std::string TokenText(const std::string& name) {
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl ts -reply -token_in -in " + Quote(dir->Path(name + ".tok")) + " -text",
                                   &out),
                  0)
            << out;
        return out;
    }

    // A signed message over the file with openssl cms: the content type as
    // given (empty: id-data), one or two signers, the intermediate among the
    // certificates; no signing-certificate attribute.
    static Bytes CmsSign(const std::string& name, const std::string& contentFile, const std::string& contentType,
                         bool twoSigners) {
        std::string cmd = "openssl cms -sign -binary -nodetach -nosmimecap -outform DER -in " + Quote(contentFile) +
                          " -signer " + Quote(dir->Path("tsa.pem")) + " -inkey " + Quote(dir->Path("tsa.key")) +
                          " -certfile " + Quote(Pki("ca.pem"));
        if (twoSigners) cmd += " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key"));
        if (!contentType.empty()) cmd += " -econtent_type " + contentType;
        cmd += " -out " + Quote(dir->Path(name));
        std::string out;
        EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
        return testsupport::ReadFile(dir->Path(name));
    }

    static testsupport::TempDir* dir;
};

testsupport::TempDir* TimeStampToken::dir = nullptr;

TEST_F(TimeStampToken, DecodedFieldsAgreeWithOpenssl) {
    struct Case {
        const char* name;
        const char* query;
        const char* hashOid;
        const char* hashName;
    } cases[] = {
        {"sha256", "-sha256", "2.16.840.1.101.3.4.2.1", "sha256"},
        {"sha512_nononce", "-sha512 -no_nonce", "2.16.840.1.101.3.4.2.3", "sha512"},
        {"sha1_policy", "-sha1 -tspolicy 1.2.3.4", "1.3.14.3.2.26", "sha1"},
    };
    int withFraction = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature(256);
        for (size_t i = 0; i < signature.size(); ++i) signature[i] = (uint8_t)(i * 7 + c.name[0]);
        Bytes token = MakeToken(c.name, signature, c.query);
        std::string text = TokenText(c.name);

        TimeStampTokenAttribute attribute;
        ASSERT_EQ(Decode(attribute, token), 1);
        TimeStampTokenInfo* info = attribute.GetTokenInfo();
        ASSERT_NE(info, nullptr);

        Utils::DateTime genTime;
        StatusHolder status;
        attribute.GetGenTime(&status, &genTime);
        ASSERT_EQ(StatusInfo::CodeOf(status), 1);
        uint64_t expected = ParseOpensslTime(Field(text, "Time stamp"));
        ASSERT_NE(expected, 0u) << text;
        EXPECT_EQ(genTime.GetValue(), expected) << Field(text, "Time stamp");
        if (expected % 10000000ULL) ++withFraction;

        Bytes serial = ToBytes(info->serialNumber.value);
        std::reverse(serial.begin(), serial.end());
        EXPECT_EQ(OpensslHex(serial), Field(text, "Serial number"));
        EXPECT_EQ(std::string(info->policy.text.CStr()), Field(text, "Policy OID"));
        EXPECT_EQ(std::string(info->messageImprint.hashAlgorithm.GetAlgorithm().CStr()), c.hashOid);
        EXPECT_EQ(Field(text, "Hash Algorithm"), c.hashName);
        Bytes version = ToBytes(info->version.value);
        EXPECT_EQ(version, Bytes{1});

        // The imprint is the hash of the stamped bytes: the right bytes pass,
        // one changed byte gives -245.
        attribute.CheckImprint(&status, Utils::ByteArray(signature.data(), (uint32_t)signature.size()));
        EXPECT_EQ(StatusInfo::CodeOf(status), 1);
        signature[0] ^= 1;
        attribute.CheckImprint(&status, Utils::ByteArray(signature.data(), (uint32_t)signature.size()));
        EXPECT_EQ(StatusInfo::CodeOf(status), CmsAttributeCodes::kTokenImprintMismatch);
        attribute.CheckSignerCount(&status);
        EXPECT_EQ(StatusInfo::CodeOf(status), 1);
        // Through Verify: another signature gives -245; the stamped one
        // passes the imprint and the token's own verification (its
        // authority under the test root).
        Verifier verifier;
        verifier.signature = signature;
        attribute.Verify(&status, &verifier);
        EXPECT_EQ(StatusInfo::CodeOf(status), CmsAttributeCodes::kTokenImprintMismatch);
        verifier.signature[0] ^= 1;
        {
            testsupport::TempProfile profile;
            ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
            attribute.Verify(&status, &verifier);
            EXPECT_EQ(StatusInfo::CodeOf(status), 1);
        }

        // Accuracy, ordering, nonce and tsa are kept in order; the accuracy
        // reads as openssl reads it.
        const Utils::ByteArray* accuracy = info->FindRemaining(0x30);
        ASSERT_NE(accuracy, nullptr);
        TimeStampAccuracy acc;
        acc.Decode(&status, *accuracy);
        ASSERT_EQ(StatusInfo::CodeOf(status), 1);
        EXPECT_EQ(Field(text, "Accuracy"), "0x01 seconds, 0x01F4 millis, 0x64 micros");
        EXPECT_EQ(acc.seconds, 1u);
        EXPECT_EQ(acc.millis, 500u);
        EXPECT_EQ(acc.micros, 100u);
        ASSERT_NE(info->FindRemaining(0x01), nullptr);
        EXPECT_EQ(Field(text, "Ordering"), "yes");
        EXPECT_NE(info->FindRemaining(0xA0), nullptr);  // tsa
        const Utils::ByteArray* nonce = info->FindRemaining(0x02);
        if (std::string(c.query).find("-no_nonce") != std::string::npos) {
            EXPECT_EQ(nonce, nullptr);
            EXPECT_EQ(Field(text, "Nonce"), "unspecified");
        } else {
            ASSERT_NE(nonce, nullptr);
            ASSERT_GE(nonce->Length(), 3u);
            Bytes value(nonce->Data() + 2, nonce->Data() + nonce->Length());
            EXPECT_EQ(OpensslHex(value), Field(text, "Nonce"));
        }

        // The TSTInfo re-encodes as received, and the attribute gives back the token.
        Utils::ByteArray content;
        attribute.GetToken().GetContent(&status, content);
        ASSERT_EQ(StatusInfo::CodeOf(status), 1);
        EXPECT_EQ(Encode(*info), ToBytes(content));
        EXPECT_EQ(Encode(attribute), token);
    }
    // The authority writes milliseconds; a whole second on every token is
    // a one-in-a-billion chance, so the fraction was really compared.
    EXPECT_GT(withFraction, 0);
}

TEST_F(TimeStampToken, OnlyAnEncapsulatedTstInfoIsAToken) {
    Bytes token = MakeToken("inner", Bytes(64, 0x5A));
    TimeStampTokenAttribute original;
    ASSERT_EQ(Decode(original, token), 1);
    Utils::ByteArray tstInfo;
    StatusHolder status;
    original.GetToken().GetContent(&status, tstInfo);
    testsupport::WriteFile(dir->Path("tstinfo.der"), ToBytes(tstInfo));
    // A signer's own key over the same TSTInfo, once as id-ct-TSTInfo and once
    // wrapped as id-data: only the first reads as a token.
    Bytes asTstInfo = CmsSign("as-tstinfo.p7", dir->Path("tstinfo.der"), "1.2.840.113549.1.9.16.1.4", false);
    Bytes asData = CmsSign("as-data.p7", dir->Path("tstinfo.der"), "", false);
    TimeStampTokenAttribute a;
    EXPECT_EQ(Decode(a, asTstInfo), 1);
    EXPECT_EQ(Decode(a, asData), CmsAttributeCodes::kContentTypeMismatch);
    EXPECT_EQ(a.GetTokenInfo(), nullptr);
    Utils::DateTime t;
    a.GetGenTime(&status, &t);
    EXPECT_EQ(StatusInfo::CodeOf(status), Utils::kNoLengthArgument);

    // Content under id-ct-TSTInfo that is no TSTInfo is refused too.
    struct Bad {
        const char* name;
        Bytes content;
    } bad[] = {
        {"not-a-sequence", {0x04, 0x01, 0x00}},
        {"four-elements", {0x30, 0x0B, 0x02, 0x01, 0x01, 0x06, 0x01, 0x2A, 0x30, 0x00, 0x02, 0x01, 0x01}},
        {"imprint-one-element", {0x30, 0x12, 0x02, 0x01, 0x01, 0x06, 0x01, 0x2A, 0x30, 0x02, 0x05, 0x00, 0x02,
                                 0x01, 0x01, 0x18, 0x03, 0x31, 0x32, 0x33}},
    };
    for (const auto& b : bad) {
        testsupport::WriteFile(dir->Path(std::string(b.name) + ".der"), b.content);
        Bytes message = CmsSign(std::string(b.name) + ".p7", dir->Path(std::string(b.name) + ".der"),
                                "1.2.840.113549.1.9.16.1.4", false);
        EXPECT_LT(Decode(a, message), 0) << b.name;
        EXPECT_EQ(a.GetTokenInfo(), nullptr) << b.name;
    }
}

TEST_F(TimeStampToken, SignerCountAndUndecodedAttribute) {
    Bytes token = MakeToken("two", Bytes(32, 0x11));
    TimeStampTokenAttribute original;
    ASSERT_EQ(Decode(original, token), 1);
    Utils::ByteArray tstInfo;
    StatusHolder status;
    original.GetToken().GetContent(&status, tstInfo);
    testsupport::WriteFile(dir->Path("two-tstinfo.der"), ToBytes(tstInfo));
    Bytes twoSigners = CmsSign("two.p7", dir->Path("two-tstinfo.der"), "1.2.840.113549.1.9.16.1.4", true);

    Verifier verifier;
    TimeStampTokenAttribute a;
    ASSERT_EQ(Decode(a, twoSigners), 1);
    a.CheckSignerCount(&status);
    EXPECT_EQ(StatusInfo::CodeOf(status), CmsAttributeCodes::kTokenSignerCount);
    a.Verify(&status, &verifier);
    EXPECT_EQ(StatusInfo::CodeOf(status), CmsAttributeCodes::kTokenSignerCount);

    // Never decoded, cleared, or fed garbage: no TSTInfo, and every reader says -610.
    TimeStampTokenAttribute empty;
    TimeStampTokenAttribute cleared;
    ASSERT_EQ(Decode(cleared, token), 1);
    cleared.Clear();
    TimeStampTokenAttribute garbage;
    Bytes truncated(token.begin(), token.begin() + token.size() / 2);
    EXPECT_LT(Decode(garbage, truncated), 0);
    EXPECT_LT(Decode(garbage, Bytes{}), 0);
    EXPECT_LT(Decode(garbage, Bytes{0x30, 0x80, 0x00, 0x00}), 0);
    for (TimeStampTokenAttribute* t : {&empty, &cleared, &garbage}) {
        EXPECT_EQ(t->GetTokenInfo(), nullptr);
        t->Verify(&status, &verifier);
        EXPECT_EQ(StatusInfo::CodeOf(status), Utils::kNoLengthArgument);
        Utils::DateTime time;
        t->GetGenTime(&status, &time);
        EXPECT_EQ(StatusInfo::CodeOf(status), Utils::kNoLengthArgument);
        t->CheckImprint(&status, Utils::ByteArray());
        EXPECT_EQ(StatusInfo::CodeOf(status), Utils::kNoLengthArgument);
        int32_t code = 0;
        Encode(*t, &code);
        EXPECT_LT(code, 0);
    }
    // Every cut of the TSTInfo and of the token is refused, never read past its end.
    Bytes info = ToBytes(tstInfo);
    for (size_t n = 0; n < info.size(); ++n) {
        TimeStampTokenInfo cut;
        EXPECT_LT(Decode(cut, Bytes(info.begin(), info.begin() + n)), 0) << n;
        EXPECT_FALSE(cut.IsDecoded());
    }
    for (size_t n = 0; n < token.size(); n += 13) {
        TimeStampTokenAttribute cut;
        EXPECT_LT(Decode(cut, Bytes(token.begin(), token.begin() + n)), 0) << n;
        EXPECT_EQ(cut.GetTokenInfo(), nullptr);
    }
    TimeStampTokenInfo never;
    int32_t code = 0;
    Encode(never, &code);
    EXPECT_EQ(code, Utils::kGenericFailure);
}

TEST_F(TimeStampToken, SignersUnsignedAttributesGiveTheDecodedToken) {
    Bytes token = MakeToken("collection", Bytes(16, 0x42));
    CRYPT_ATTR_BLOB value{(DWORD)token.size(), token.data()};
    CRYPT_ATTRIBUTE record{(LPSTR)"1.2.840.113549.1.9.16.2.14", 1, &value};
    CmsAttributeCollection collection;
    StatusHolder status;
    collection.SetCryptAttributes(&status, &record, 1, false);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    auto* attribute = dynamic_cast<TimeStampTokenAttribute*>(collection.Get(CmsOids::kTimeStampToken));
    ASSERT_NE(attribute, nullptr);
    ASSERT_NE(attribute->GetTokenInfo(), nullptr);
    EXPECT_EQ(std::string(attribute->GetTokenInfo()->policy.text.CStr()), kT3);
    // Written back into a record, the value is the token as received.
    CRYPT_ATTRIBUTE* out = nullptr;
    DWORD n = 0;
    collection.GetCryptAttributes(&status, &out, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(Bytes(out[0].rgValue[0].pbData, out[0].rgValue[0].pbData + out[0].rgValue[0].cbData), token);
}

TEST_F(TimeStampToken, BouncyCastleReadsTheSameSignersAndSignatures) {
    // Bouncy Castle verifies each message's signatures; our reading agrees on
    // the number of signers, and the id-data wrapping is refused here although
    // its signature is sound: the refusal is the content-type rule.
    Bytes token = MakeToken("bc", Bytes(48, 0x33), "-sha512");
    TimeStampTokenAttribute original;
    ASSERT_EQ(Decode(original, token), 1);
    Utils::ByteArray tstInfo;
    StatusHolder status;
    original.GetToken().GetContent(&status, tstInfo);
    testsupport::WriteFile(dir->Path("bc-tstinfo.der"), ToBytes(tstInfo));
    CmsSign("bc-two.p7", dir->Path("bc-tstinfo.der"), "1.2.840.113549.1.9.16.1.4", true);
    CmsSign("bc-data.p7", dir->Path("bc-tstinfo.der"), "", false);
    struct Case {
        std::string file;
        int signers;
        int32_t decode;
        int32_t count;
    } cases[] = {
        {dir->Path("bc.tok"), 1, 1, 1},
        {dir->Path("bc-two.p7"), 2, 1, CmsAttributeCodes::kTokenSignerCount},
        {dir->Path("bc-data.p7"), 1, CmsAttributeCodes::kContentTypeMismatch, 0},
    };
    std::vector<testsupport::BcInput> inputs;
    for (const auto& c : cases) inputs.push_back({c.file, ""});
    auto bc = testsupport::BouncyCastleCheck(inputs);
    ASSERT_EQ(bc.size(), inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(bc[k].read) << bc[k].error;
        EXPECT_EQ(bc[k].signers, c.signers);
        EXPECT_TRUE(bc[k].AllVerified());
        TimeStampTokenAttribute a;
        EXPECT_EQ(Decode(a, testsupport::ReadFile(c.file)), c.decode);
        if (c.decode != 1) continue;
        a.CheckSignerCount(&status);
        EXPECT_EQ(StatusInfo::CodeOf(status), c.count);
    }
}

TEST(TimeStampAccuracyTest, MalformedAccuracyRefused) {
    struct Case {
        const char* name;
        Bytes der;
        int32_t code;
    } cases[] = {
        {"empty sequence", {0x30, 0x00}, 1},
        {"millis only", {0x30, 0x03, 0x80, 0x01, 0x05}, 1},
        {"millis 1000", {0x30, 0x04, 0x80, 0x02, 0x03, 0xE8}, -1},
        {"millis 0", {0x30, 0x03, 0x80, 0x01, 0x00}, -1},
        {"out of order", {0x30, 0x06, 0x80, 0x01, 0x05, 0x02, 0x01, 0x01}, -1},
        {"negative seconds", {0x30, 0x03, 0x02, 0x01, 0xFF}, -1},
        {"unknown field", {0x30, 0x03, 0x82, 0x01, 0x05}, -1},
        {"not a sequence", {0x31, 0x00}, -1},
    };
    for (const auto& c : cases) {
        TimeStampAccuracy acc;
        StatusHolder status;
        acc.Decode(&status, Utils::ByteArray(c.der.data(), (uint32_t)c.der.size()));
        int32_t code = StatusInfo::CodeOf(status);
        if (c.code == 1)
            EXPECT_EQ(code, 1) << c.name;
        else
            EXPECT_LT(code, 0) << c.name;
    }
}

TEST(CmsAttributeFactoryTest, TimeStampAndArchivalClasses) {
    auto token = CmsAttribute::Create("1.2.840.113549.1.9.16.2.14");
    EXPECT_NE(dynamic_cast<TimeStampTokenAttribute*>(token.get()), nullptr);
    auto archival = CmsAttribute::Create("1.2.840.113583.1.1.8");
    EXPECT_NE(dynamic_cast<RevocationInfoArchival*>(archival.get()), nullptr);
    EXPECT_NE(dynamic_cast<UnknownAttribute*>(CmsAttribute::Create("1.2.840.113583.1.1.9").get()), nullptr);
}

// ---- Signers that carry a signature time-stamp token

namespace {

// OpenSSL's CMS objects, for making signers and attaching tokens to them
// independently of the engine.
struct OsslFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Ossl = std::unique_ptr<T, OsslFree>;

Ossl<X509> OsslCert(const std::string& pem) {
    Ossl<BIO> b(BIO_new_file(pem.c_str(), "r"));
    return Ossl<X509>(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

Ossl<EVP_PKEY> OsslKey(const std::string& pem) {
    Ossl<BIO> b(BIO_new_file(pem.c_str(), "r"));
    return Ossl<EVP_PKEY>(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

Ossl<CMS_ContentInfo> OsslRead(const Bytes& der) {
    const unsigned char* p = der.data();
    return Ossl<CMS_ContentInfo>(d2i_CMS_ContentInfo(nullptr, &p, (long)der.size()));
}

Bytes OsslWrite(CMS_ContentInfo* cms) {
    unsigned char* out = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &out);
    Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
}

CMS_SignerInfo* OsslSigner(CMS_ContentInfo* cms, int index) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    return signers && index < sk_CMS_SignerInfo_num(signers) ? sk_CMS_SignerInfo_value(signers, index) : nullptr;
}

// The signature value of signer `index`: what its token stamps.
Bytes SignatureValue(const Bytes& message, int index) {
    auto cms = OsslRead(message);
    CMS_SignerInfo* si = cms ? OsslSigner(cms.get(), index) : nullptr;
    if (!si) return {};
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    return Bytes(sig->data, sig->data + sig->length);
}

// The message with `token` appended to signer `index`'s unsigned attributes
// as a signature time-stamp token.
Bytes AttachToken(const Bytes& message, int index, const Bytes& token) {
    auto cms = OsslRead(message);
    CMS_SignerInfo* si = cms ? OsslSigner(cms.get(), index) : nullptr;
    if (!si) return {};
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    int ok = CMS_unsigned_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, token.data(), (int)token.size());
    ASN1_OBJECT_free(oid);
    return ok ? OsslWrite(cms.get()) : Bytes{};
}

// A token whose signer's signed attributes lost the one of `removeOid`
// (when given) and gained one of `addOid` with the DER value `addValue`
// (when given), signed again with the authority's key over the resulting
// attributes (DER SET OF order), so that its signature stays sound.
Bytes EditSignedAttributes(const Bytes& token, const char* removeOid, const char* addOid, const Bytes& addValue,
                           const std::string& keyPem) {
    auto cms = OsslRead(token);
    CMS_SignerInfo* si = cms ? OsslSigner(cms.get(), 0) : nullptr;
    auto key = OsslKey(keyPem);
    if (!si || !key) return {};
    if (removeOid) {
        ASN1_OBJECT* object = OBJ_txt2obj(removeOid, 1);
        int at = CMS_signed_get_attr_by_OBJ(si, object, -1);
        ASN1_OBJECT_free(object);
        if (at < 0) return {};
        X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, at));
    }
    if (addOid) {
        ASN1_OBJECT* object = OBJ_txt2obj(addOid, 1);
        int ok = CMS_signed_add1_attr_by_OBJ(si, object, V_ASN1_SEQUENCE, addValue.data(), (int)addValue.size());
        ASN1_OBJECT_free(object);
        if (!ok) return {};
    }
    std::vector<Bytes> records;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char* out = nullptr;
        int n = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &out);
        if (n <= 0) return {};
        records.emplace_back(out, out + n);
        OPENSSL_free(out);
    }
    std::sort(records.begin(), records.end(), [](const Bytes& a, const Bytes& b) {
        size_t n = std::max(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
            if (x != y) return x < y;
        }
        return false;
    });
    Bytes body;
    for (const Bytes& r : records) body.insert(body.end(), r.begin(), r.end());
    Bytes set{0x31};
    if (body.size() < 0x80) {
        set.push_back((uint8_t)body.size());
    } else if (body.size() < 0x100) {
        set.push_back(0x81);
        set.push_back((uint8_t)body.size());
    } else {
        set.push_back(0x82);
        set.push_back((uint8_t)(body.size() >> 8));
        set.push_back((uint8_t)body.size());
    }
    set.insert(set.end(), body.begin(), body.end());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    Bytes signature;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, set.data(), set.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(ctx, signature.data(), &length, set.data(), set.size()) != 1) signature.clear();
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (signature.empty()) return {};
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data(), (int)signature.size());
    return OsslWrite(cms.get());
}

// Milliseconds since 1970 of a DateTime value (file-time ticks).
int64_t UnixMillis(uint64_t ticks) { return (int64_t)((ticks - 116444736000000000ULL) / 10000ULL); }

constexpr const char* kAdRt23 = "2.16.76.1.7.1.2.2.3";

}  // namespace

// Signers of the test PKI with realistic validity for their types (the
// committed a1 and a3 run fifteen years, which the policy refuses), signed
// by OpenSSL under the AD-RT 2.3 policy; tokens from the suite's authority
// over their signature values, attached by OpenSSL as unsigned attributes.
class TimeStampedSigner : public TimeStampToken {
protected:
    static void SetUpTestSuite() {
        TimeStampToken::SetUpTestSuite();
        const std::string san = "email:titular@exemplo.com.br";
        struct Holder {
            const char* name;
            const char* key;
            const char* policy;
        } holders[] = {{"a1rt", "a1.key", "2.16.76.1.2.1.99"}, {"a3rt", "a3.key", "2.16.76.1.2.3.99"}};
        for (const auto& h : holders) {
            std::string out;
            int rc = testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(dir->dir()) + " " + h.name +
                                          " --key " + Quote(Pki(h.key)) + " --policy " + h.policy + " --san " +
                                          Quote(san) + " --eku clientAuth,emailProtection --not-before " +
                                          IssueTime(-1) + " --not-after " + IssueTime(300),
                                      &out);
            ASSERT_EQ(rc, 0) << out;
        }
    }

    // `content` signed by each named holder (a1rt, a3rt) with signed content
    // type, message digest, signing time, ESS signing-certificate v2 and the
    // AD-RT 2.3 policy identifier, RSA with SHA-256 (OpenSSL names it
    // rsaEncryption), the intermediate among the certificates.
    static Bytes SignCades(const Bytes& content, const std::vector<std::string>& holders) {
        const PolicyRule* rule = IcpPoliciesContainer::GetInstance().GetPolicyList().Find(kAdRt23);
        EXPECT_NE(rule, nullptr);
        if (!rule) return {};
        SignaturePolicyAttribute policy;
        rule->FillPolicyAttribute(policy);
        Bytes policyValue = Encode(policy);

        auto ca = OsslCert(Pki("ca.pem"));
        STACK_OF(X509)* certs = sk_X509_new_null();
        sk_X509_push(certs, ca.get());
        const unsigned flags = CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
        Ossl<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, certs, nullptr, flags));
        sk_X509_free(certs);
        EXPECT_NE(cms, nullptr);
        if (!cms) return {};
        std::vector<Ossl<X509>> keep;
        for (const std::string& h : holders) {
            auto cert = OsslCert(dir->Path(h + ".pem"));
            auto key = OsslKey(Pki(h.substr(0, 2) + ".key"));
            CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(),
                                                 CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES);
            EXPECT_NE(si, nullptr) << h;
            if (!si) return {};
            ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.15", 1);
            EXPECT_EQ(CMS_signed_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, policyValue.data(), (int)policyValue.size()),
                      1);
            ASN1_OBJECT_free(oid);
            keep.push_back(std::move(cert));
        }
        Ossl<BIO> in(BIO_new_mem_buf(content.data(), (int)content.size()));
        EXPECT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
        return OsslWrite(cms.get());
    }

    // A token from the authority `config` (ts.cnf, ts-sha512.cnf, ts-sha1.cnf)
    // over the bytes.
    static Bytes Stamp(const std::string& name, const Bytes& stamped, const std::string& config = "ts.cnf") {
        return MakeToken(name, stamped, "-sha256", config);
    }

    // The engine's verification of the whole message; `referenceTimes` gets
    // each signer's reference time (0 where it has none).
    static int32_t VerifyMessage(const Bytes& message, std::vector<uint64_t>* referenceTimes = nullptr) {
        CmsSignedData data;
        if (Decode(data, message) != 1) return 0;
        CmsSignedDataVerifier verifier(data);
        StatusHolder status;
        verifier.Verify(&status);
        if (referenceTimes) {
            referenceTimes->clear();
            for (uint32_t i = 0; i < verifier.Size(); ++i) {
                Utils::DateTime at;
                StatusHolder st;
                verifier.At(i)->GetReferenceTime(&st, at);
                referenceTimes->push_back(StatusInfo::IsOk(st) ? at.GetValue() : 0);
            }
        }
        return StatusInfo::CodeOf(status);
    }
};

TEST_F(TimeStampedSigner, TokensOnSignersUnderAdRtAgreeWithBouncyCastle) {
    testsupport::TempProfile profile;
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    const Bytes content = {'c', 'o', 'n', 't', 'e', 'u', 'd', 'o', ' ', 'a', 's', 's', 'i', 'n', 'a', 'd', 'o'};
    const std::string tsaKey = dir->Path("tsa.key");

    // The TSTInfo of a real token over `stamped`, in a file, for tokens that
    // the authority's key signs through openssl cms.
    auto tstInfoFile = [&](const std::string& name, const Bytes& stamped) {
        TimeStampTokenAttribute t;
        EXPECT_EQ(Decode(t, Stamp(name + "-src", stamped)), 1);
        Utils::ByteArray info;
        StatusHolder st;
        t.GetToken().GetContent(&st, info);
        testsupport::WriteFile(dir->Path(name + ".tstinfo"), ToBytes(info));
        return dir->Path(name + ".tstinfo");
    };

    struct Row {
        std::string what;
        Bytes message;
        int32_t code;
        // Bouncy Castle's view of signer 0's token (no token: null).
        bool bcValid;
        const char* bcImprint;
    };
    std::vector<Row> rows;
    {
        Bytes m = SignCades(content, {"a1rt"});
        rows.push_back({"A1, a token over its signature", AttachToken(m, 0, Stamp("a1", SignatureValue(m, 0))), 1,
                        true, "match"});
    }
    // The rule is applied: without its token the same signer fails.
    rows.push_back({"A1 under AD-RT without a token", SignCades(content, {"a1rt"}),
                    CmsAttributeCodes::kMandatoryAttributeMissing, false, nullptr});
    {
        Bytes m = SignCades(content, {"a3rt"});
        rows.push_back({"A3, a token naming its authority by ESS v2 SHA-512",
                        AttachToken(m, 0, Stamp("a3-512", SignatureValue(m, 0), "ts-sha512.cnf")), 1, true, "match"});
    }
    {
        Bytes m = SignCades(content, {"a1rt"});
        rows.push_back({"A1, a token naming its authority by ESS v1",
                        AttachToken(m, 0, Stamp("a1-v1", SignatureValue(m, 0), "ts-sha1.cnf")), 1, true, "match"});
    }
    {
        // Without the signing time, the token's signer is judged at genTime.
        Bytes m = SignCades(content, {"a1rt"});
        Bytes token =
            EditSignedAttributes(Stamp("a1-nost", SignatureValue(m, 0)), "1.2.840.113549.1.9.5", nullptr, {}, tsaKey);
        ASSERT_FALSE(token.empty());
        rows.push_back({"a token whose signer has no signing time", AttachToken(m, 0, token), 1, true, "match"});
    }
    {
        // Signer 0 carries the token made for signer 1; signer 1 its own.
        Bytes m = SignCades(content, {"a1rt", "a3rt"});
        Bytes other = Stamp("other", SignatureValue(m, 1));
        m = AttachToken(m, 1, other);
        rows.push_back({"a token made for another signer's signature", AttachToken(m, 0, other),
                        CmsAttributeCodes::kTokenImprintMismatch, true, "mismatch"});
    }
    {
        Bytes m = SignCades(content, {"a1rt"});
        Bytes two = CmsSign("two-signers.p7", tstInfoFile("two", SignatureValue(m, 0)), CmsOids::kTstInfo, true);
        rows.push_back({"a token with two signers", AttachToken(m, 0, two), CmsAttributeCodes::kTokenSignerCount,
                        false, "-"});
    }
    {
        Bytes m = SignCades(content, {"a1rt"});
        Bytes wrapped = CmsSign("wrapped.p7", tstInfoFile("wrapped", SignatureValue(m, 0)), "", false);
        rows.push_back({"a TSTInfo wrapped as id-data", AttachToken(m, 0, wrapped),
                        CmsAttributeCodes::kContentTypeMismatch, false, "-"});
    }
    {
        // openssl cms without -cades writes no signing-certificate attribute.
        Bytes m = SignCades(content, {"a1rt"});
        Bytes noEss = CmsSign("no-ess.p7", tstInfoFile("no-ess", SignatureValue(m, 0)), CmsOids::kTstInfo, false);
        rows.push_back({"a token whose signer names no signing certificate", AttachToken(m, 0, noEss),
                        CmsAttributeCodes::kTokenSignerNoEssCertificate, false, "-"});
    }
    {
        // The authority's ESS v2 record replaced by one of the signer's own
        // certificate: the token's attribute check refuses it.
        Bytes m = SignCades(content, {"a1rt"});
        auto context = x509test::LoadCert(dir->Path("a1rt.der"));
        ASSERT_NE(context, nullptr);
        X509Certificate other(context.get());
        SigningCertificateAttributeV2 ess;
        StatusHolder st;
        ess.SetValuesFromCertificate(&st, other);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        Bytes token = EditSignedAttributes(Stamp("other-ess", SignatureValue(m, 0)), "1.2.840.113549.1.9.16.2.47",
                                           "1.2.840.113549.1.9.16.2.47", Encode(ess), tsaKey);
        ASSERT_FALSE(token.empty());
        rows.push_back({"a token whose ESS record names another certificate", AttachToken(m, 0, token),
                        CmsAttributeCodes::kCertificateHashMismatch, false, "match"});
    }
    {
        // The token's signer carries a token over its own signature.
        Bytes m = SignCades(content, {"a1rt"});
        Bytes token = Stamp("outer", SignatureValue(m, 0));
        Bytes nested = AttachToken(token, 0, Stamp("inner-of-outer", SignatureValue(token, 0)));
        ASSERT_FALSE(nested.empty());
        rows.push_back({"a token inside the token", AttachToken(m, 0, nested),
                        CmsVerifierCodes::kNestedTimeStampToken, true, "match"});
    }
    {
        // The same with the inner token among the token signer's signed
        // attributes: refused by its depth before its imprint (which cannot
        // match a signature over itself) is looked at.
        Bytes m = SignCades(content, {"a1rt"});
        Bytes token = Stamp("outer-signed", SignatureValue(m, 0));
        Bytes nested = EditSignedAttributes(token, nullptr, "1.2.840.113549.1.9.16.2.14",
                                            Stamp("inner-signed", SignatureValue(token, 0)), tsaKey);
        ASSERT_FALSE(nested.empty());
        rows.push_back({"a token among the token signer's signed attributes", AttachToken(m, 0, nested),
                        CmsVerifierCodes::kNestedTimeStampToken, true, "match"});
    }

    std::vector<std::string> files;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_FALSE(rows[i].message.empty()) << rows[i].what;
        files.push_back(dir->Path("signed-" + std::to_string(i) + ".p7s"));
        testsupport::WriteFile(files.back(), rows[i].message);
    }
    auto bc = testsupport::BouncyCastleTimeStampCheck(dir->Path("tsa.pem"), files);
    ASSERT_EQ(bc.size(), rows.size());

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.what);
        std::vector<uint64_t> referenceTimes;
        EXPECT_EQ(VerifyMessage(r.message, &referenceTimes), r.code);

        ASSERT_TRUE(bc[i].read) << bc[i].error;
        if (!r.bcImprint) {
            EXPECT_TRUE(bc[i].stamps.empty());
            continue;
        }
        ASSERT_FALSE(bc[i].stamps.empty());
        const testsupport::BcStamp& stamp = bc[i].stamps[0];
        EXPECT_EQ(stamp.index, "0.0");
        EXPECT_EQ(stamp.valid, r.bcValid) << stamp.reason;
        EXPECT_EQ(stamp.imprint, r.bcImprint) << stamp.reason;
        if (r.code != 1) continue;
        // The signer's reference time is the token's genTime, to the
        // millisecond, as Bouncy Castle reads it.
        ASSERT_EQ(referenceTimes.size(), 1u);
        ASSERT_NE(referenceTimes[0], 0u);
        EXPECT_EQ(UnixMillis(referenceTimes[0]), stamp.genTimeMillis);
        CmsSignedData data;
        ASSERT_EQ(Decode(data, r.message), 1);
        CmsAttributeCollection* unsignedAttributes = nullptr;
        StatusHolder status;
        data.GetSignerInfos()->At(0)->GetUnsignedAttributes(&status, &unsignedAttributes);
        ASSERT_TRUE(StatusInfo::IsOk(status));
        auto* token = dynamic_cast<TimeStampTokenAttribute*>(unsignedAttributes->Get(CmsOids::kTimeStampToken));
        ASSERT_NE(token, nullptr);
        Utils::DateTime genTime;
        token->GetGenTime(&status, &genTime);
        EXPECT_EQ(referenceTimes[0], genTime.GetValue());
    }
    // The other signer of the two-signer message keeps its own, sound token.
    size_t two = 0;
    while (two < rows.size() && rows[two].what != "a token made for another signer's signature") ++two;
    ASSERT_LT(two, rows.size());
    ASSERT_EQ(bc[two].stamps.size(), 2u);
    EXPECT_EQ(bc[two].stamps[1].index, "1.0");
    EXPECT_EQ(bc[two].stamps[1].imprint, "match");
}
