// CAdES-BES signatures made by Bouncy Castle (testing/bc/CadesSign.java)
// over run-time A1 and A3 certificates of the test PKI, verified whole by
// the engine: the AD-RB 2.3 signatures with the real policy's hash and URI
// give 1, and each variant fails with its own code. OpenSSL and Bouncy
// Castle accept every one of them as a signature, so each failure is the
// policy's or the signing-certificate record's alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "platform/message.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kAdRb23 = "2.16.76.1.7.1.1.2.3";
constexpr const char* kAdRt23 = "2.16.76.1.7.1.2.2.3";
// AD-RV 2.3: in the policy list, but the engine has no rule for it.
constexpr const char* kAdRv23 = "2.16.76.1.7.1.3.2.3";
constexpr int32_t kMalformedCnpj = -260;
constexpr const char* kAdRv23ListDigest = "E98BC76B0149E632CD639DE76682EE72D97F927C255C28B04A3DBCFEC632285F";

const PolicyRule* Rule(const char* oid) { return IcpPoliciesContainer::GetInstance().GetPolicyList().Find(oid); }

// The signPolicyHash stored at the end of a real policy file.
std::string StoredPolicyHash(const std::string& file) {
    return LastHexDump(SharedData() + "/icp-brasil/policies/" + file);
}

class CadesPolicyVariants : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        // Validities that an A1 and an A3 may have, around the signing time.
        const std::string person =
            " --san 'email:titular@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:15031980123456789011234567890112345678SSPSP'"
            " --eku clientAuth,emailProtection";
        const std::string year = " --not-before 20260601000000Z --not-after 20270601000000Z";
        Issue("a1", "--key " + Quote(Pki("a1.key")) + " --policy 2.16.76.1.2.1.99" + person + year);
        Issue("a3", "--key " + Quote(Pki("a3.key")) + " --policy 2.16.76.1.2.3.99" + person +
                        " --not-before 20260601000000Z --not-after 20280601000000Z");
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl genrsa -out " + Quote(dir->Path("short.key")) + " 1024", &out), 0) << out;
        Issue("a1short", "--key " + Quote(dir->Path("short.key")) + " --policy 2.16.76.1.2.1.99" + person + year);
        // Valid when AD-RB 2.3's signing period has ended (2029-03-02).
        Issue("a1late", "--key " + Quote(Pki("a1.key")) + " --policy 2.16.76.1.2.1.99" + person +
                            " --not-before 20290101000000Z --not-after 20300101000000Z");
        // A legal person's A3 whose CNPJ has 4 digits instead of 14.
        Issue("a3cnpj", "--key " + Quote(Pki("a3.key")) + " --policy 2.16.76.1.2.3.99"
                        " --san 'email:empresa@exemplo.com.br,otherName:2.16.76.1.3.4;OCT:"
                        "201119701112223334400000000000223344556677889SSP RJ,otherName:2.16.76.1.3.2;OCT:MARIA DA SILVA,"
                        "otherName:2.16.76.1.3.3;OCT:1234,otherName:2.16.76.1.3.7;OCT:998877665544'"
                        " --eku clientAuth,emailProtection" + year);
        ASSERT_EQ(testsupport::Run("openssl pkcs12 -export -in " + Quote(dir->Path("a1.pem")) + " -inkey " +
                                       Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) +
                                       " -passout pass:segredo -out " + Quote(dir->Path("a1.p12")),
                                   &out),
                  0)
            << out;
        WriteText(dir->Path("doc.txt"), "contrato de prestação de serviços\n");
        WriteText(dir->Path("anchors.pem"), ReadText(Pki("root.pem")));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
        profile = std::make_unique<TempProfile>();
        ASSERT_TRUE(AddCertificateToSystemStore("ROOT", Pki("root.der")));
    }
    void TearDown() override { profile.reset(); }

    static void Issue(const std::string& name, const std::string& options) {
        std::string out;
        ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(dir->dir()) + " " + name + " " + options, &out), 0)
            << name << ": " << out;
    }

    // The whole verification of a message's only signer by the engine.
    static int32_t EngineVerify(const Bytes& der, std::string* trace) {
        CmsSignedData message;
        StatusHolder st;
        message.DecodeBuffer(&st, der.data(), (DWORD)der.size());
        if (!StatusInfo::IsOk(st)) {
            *trace = st->ToString().Str();
            return -99999;
        }
        CmsSignedDataVerifier verifier(message);
        verifier.Verify(&st);
        *trace = st ? st->ToString().Str() : "(none)";
        return StatusInfo::CodeOf(st);
    }

    static TempDir* dir;
    std::unique_ptr<TempProfile> profile;
};

TempDir* CadesPolicyVariants::dir = nullptr;

TEST_F(CadesPolicyVariants, RealPolicySignaturesVerifyAndEachVariantFailsWithItsCode) {
    const PolicyRule* rb = Rule(kAdRb23);
    const PolicyRule* rt = Rule(kAdRt23);
    ASSERT_TRUE(rb && rt);
    ASSERT_EQ(Rule(kAdRv23), nullptr);
    // The hashes the signatures quote are the real files' own.
    const std::string rbHash = StoredPolicyHash("PA_AD_RB_v2_3.der"), rtHash = StoredPolicyHash("PA_AD_RT_v2_3.der");
    ASSERT_EQ(rbHash, policytest::Hex(rb->policyHash));
    ASSERT_EQ(rtHash, policytest::Hex(rt->policyHash));
    const std::string rbUri = rb->GetPolicyUri().Str(), rtUri = rt->GetPolicyUri().Str();
    ASSERT_EQ(rbUri, "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der");
    std::string wrongHash = rbHash;
    wrongHash[10] = wrongHash[10] == '0' ? '1' : '0';

    using Args = std::vector<std::string>;
    struct Row {
        const char* name;
        std::string cert;
        Args options;
        int32_t code;  // 0: a failure of any code (never 1)
    } rows[] = {
        {"A1 under AD-RB 2.3", "a1", {}, 1},
        {"A3 under AD-RB 2.3", "a3", {}, 1},
        {"A3, detached", "a3", {"--detached"}, 1},
        {"A1 from a PKCS #12 file", "a1", {"--p12", dir->Path("a1.p12"), "--pass", "segredo"}, 1},
        {"wrong policy hash", "a1", {"--policy-hash", wrongHash}, Utils::kPolicyDigestMismatch},
        {"URI of AD-RT 2.3", "a1", {"--policy-uri", rtUri}, Utils::kPolicyDigestMismatch},
        {"a policy without a rule", "a1",
         {"--policy-oid", kAdRv23, "--policy-hash", kAdRv23ListDigest, "--policy-uri",
          "http://politicas.icpbrasil.gov.br/PA_AD_RV_v2_3.der"},
         Utils::kPolicyNotFound},
        {"SHA-1 under 2.3", "a1", {"--sha1"}, CmsAttributeCodes::kAlgorithmPairNotAllowed},
        {"a 1024-bit key", "a1short", {}, CmsAttributeCodes::kSignatureTooShort},
        // A signing time after the policies' signing period lies ahead of
        // today: it is not trusted as the reference time, so no rule is
        // looked up at it.
        {"signing time in the future, after the signing period", "a1late", {"--signing-time", "20290601120000Z"},
         CmsAttributeCodes::kFutureSigningTime},
        {"ESS hash of another certificate", "a1", {"--ess-cert", dir->Path("a3.pem")},
         CmsAttributeCodes::kCertificateHashMismatch},
        {"wrong ESS serial", "a1", {"--ess-serial", "7A7A7A"}, CmsAttributeCodes::kIssuerSerialMismatch},
        // Held to the strict ICP-Brasil rules by its type: the holder field's code.
        {"malformed CNPJ on an A3", "a3cnpj", {}, kMalformedCnpj},
        {"AD-RT 2.3 without a token", "a1",
         {"--policy-oid", kAdRt23, "--policy-hash", rtHash, "--policy-uri", rtUri},
         CmsAttributeCodes::kMandatoryAttributeMissing},
    };

    // Every signature in one run of the signer.
    Args args;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        if (i) args.push_back("--then");
        Args base = {"--cert", dir->Path(r.cert + ".pem"), "--key",
                     r.cert == "a1short" ? dir->Path("short.key") : Pki(r.cert == "a3" || r.cert == "a3cnpj" ? "a3.key" : "a1.key"),
                     "--chain", Pki("ca.pem"), "--in", dir->Path("doc.txt"), "--out", dir->Path(std::to_string(i) + ".p7s"),
                     "--signing-time", "20261218100000Z", "--policy-oid", kAdRb23, "--policy-hash", rbHash,
                     "--policy-uri", rbUri};
        // Later options replace earlier ones of the same name.
        base.insert(base.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), base.begin(), base.end());
    }
    std::string out;
    ASSERT_EQ(BouncyCastleSign(args, &out), 0) << out;

    std::vector<BcInput> bc;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const std::string path = dir->Path(std::to_string(i) + ".p7s");
        const bool detached = r.options.size() == 1 && r.options[0] == "--detached";
        bc.push_back({path, detached ? dir->Path("doc.txt") : ""});
        std::string log;
        // OpenSSL judges the late certificate at its signing time.
        const std::string attime = r.cert == "a1late" ? " -attime 1875009600" : "";
        EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(path) + " -CAfile " +
                          Quote(dir->Path("anchors.pem")) + (detached ? " -content " + Quote(dir->Path("doc.txt")) : "") +
                          attime + " -out /dev/null",
                      &log),
                  0)
            << log;

        Bytes der = ReadFile(path);
        std::string trace;
        int32_t code;
        if (detached) {
            CmsSignedData message;
            StatusHolder st;
            message.DecodeBuffer(&st, der.data(), (DWORD)der.size());
            ASSERT_TRUE(StatusInfo::IsOk(st));
            const Bytes content = ReadFile(dir->Path("doc.txt"));
            Utils::ByteArrayInputStream stream(content.data(), (uint32_t)content.size());
            CmsSignedDataVerifier verifier(message);
            verifier.externalContent = &stream;
            verifier.Verify(&st);
            trace = st ? st->ToString().Str() : "(none)";
            code = StatusInfo::CodeOf(st);
        } else {
            code = EngineVerify(der, &trace);
        }
        if (r.code)
            EXPECT_EQ(code, r.code) << trace;
        else
            EXPECT_LT(code, 0) << trace;
        if (getenv("CADES_VARIANTS_TRACE")) printf("%-45s %d\n%s\n", r.name, code, trace.c_str());
    }
    auto results = BouncyCastleCheck(bc);
    ASSERT_EQ(results.size(), bc.size());
    for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i].AllVerified()) << rows[i].name << results[i].error;
}

}  // namespace

// The signer's co-signing option (used by the end-to-end tests of the
// signing exports): an A3 added to an A1's signature; both verify.
TEST_F(CadesPolicyVariants, ACoSignatureByBouncyCastleKeepsBothSigners) {
    const PolicyRule* rb = Rule(kAdRb23);
    ASSERT_NE(rb, nullptr);
    const std::string hash = policytest::Hex(rb->policyHash), uri = rb->GetPolicyUri().Str();
    const std::vector<std::string> policy = {"--policy-oid", kAdRb23, "--policy-hash", hash, "--policy-uri", uri,
                                             "--signing-time", "20261218100000Z"};
    std::vector<std::string> args = {"--cert", dir->Path("a1.pem"), "--key", Pki("a1.key"), "--chain", Pki("ca.pem"),
                                     "--in", dir->Path("doc.txt"), "--out", dir->Path("first.p7s")};
    args.insert(args.end(), policy.begin(), policy.end());
    args.insert(args.end(), {"--then", "--cert", dir->Path("a3.pem"), "--key", Pki("a3.key"), "--cosign",
                             dir->Path("first.p7s"), "--out", dir->Path("both.p7s")});
    args.insert(args.end(), policy.begin(), policy.end());
    std::string out;
    ASSERT_EQ(BouncyCastleSign(args, &out), 0) << out;

    const Bytes der = ReadFile(dir->Path("both.p7s"));
    CmsSignedData message;
    StatusHolder st;
    message.DecodeBuffer(&st, der.data(), (DWORD)der.size());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    CmsSignedDataVerifier verifier(message);
    verifier.Verify(&st);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1) << st->ToString().Str();
    EXPECT_EQ(verifier.Size(), 2u);
    // The first signature's signer is carried over byte for byte (Bouncy
    // Castle writes the signers as a DER-sorted SET: at either place).
    CmsSignedData first;
    const Bytes firstDer = ReadFile(dir->Path("first.p7s"));
    first.DecodeBuffer(&st, firstDer.data(), (DWORD)firstDer.size());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    auto encodedSigner = [](CmsSignedData& m, DWORD index) {
        DWORD cb = 0;
        CryptMsgGetParam(m.GetHandle(), CMSG_ENCODED_SIGNER, index, nullptr, &cb);
        Bytes el(cb);
        CryptMsgGetParam(m.GetHandle(), CMSG_ENCODED_SIGNER, index, el.data(), &cb);
        return el;
    };
    const Bytes kept = encodedSigner(first, 0);
    EXPECT_TRUE(encodedSigner(message, 0) == kept || encodedSigner(message, 1) == kept);
    auto r = BouncyCastleCheck(dir->Path("both.p7s"));
    EXPECT_TRUE(r.AllVerified()) << r.error;
    EXPECT_EQ(r.signers, 2);
    EXPECT_EQ(r.certs, 3);
}
