// The verification of messages and signers: the RFC 4134 examples signer by
// signer, one-byte corruptions that fail only the touched signer (beside
// Bouncy Castle's verdict per signer), the order of the verdict over the
// step slots, the reference time, the time-stamp mode and the nesting depth
// of tokens, and the policy check of signers held to an ICP-Brasil policy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/attributes/TimeStampTokenAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"
#include "x509/X509Certificate.h"

using testsupport::Pki;
using testsupport::Quote;
using Bytes = std::vector<uint8_t>;

namespace {

const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kAdRb23 = "2.16.76.1.7.1.1.2.3";

int32_t Code(const StatusHolder& s) { return StatusInfo::CodeOf(s); }
int32_t Code(const StatusInfo* s) { return s ? s->GetCode() : -1; }
std::string Text(const StatusHolder& s) { return s ? s->ToString().Str() : "(none)"; }

// A message opened from its bytes.
std::unique_ptr<CmsSignedData> Open(const Bytes& der) {
    auto m = std::make_unique<CmsSignedData>();
    StatusHolder st;
    m->DecodeBuffer(&st, der.data(), (DWORD)der.size());
    EXPECT_TRUE(StatusInfo::IsOk(st)) << Text(st);
    return m;
}

// The signature and attribute checks of one signer, as the platform road
// of the exported verification runs them.
int32_t SignerCheck(CmsSignedData& m, uint32_t index, const Bytes& content = {}) {
    CmsSignedDataVerifier owner(m);
    CmsSignerInfo* signer = m.GetSignerInfos()->At(index);
    if (!signer) return -99999;
    CmsSignerInfoVerifier v(owner, *signer);
    StatusHolder st;
    v.VerifySignature(&st, content.empty() ? Utils::ByteArray() : Utils::ByteArray(content));
    EXPECT_EQ(Code(v.GetSignatureStatus()), Code(st));
    return Code(st);
}

void Flip(Bytes& der, const Bytes& pattern, int occurrence, size_t offset) {
    auto at = der.begin();
    for (int i = 0;; ++i) {
        at = std::search(at, der.end(), pattern.begin(), pattern.end());
        ASSERT_NE(at, der.end()) << "pattern " << testsupport::Hex(pattern) << " #" << occurrence;
        if (i == occurrence) break;
        ++at;
    }
    *(at + (ptrdiff_t)pattern.size() + (ptrdiff_t)offset) ^= 0x01;
}

}  // namespace

// Run-time certificates on the test PKI's keys, with the validity their
// ICP-Brasil type allows around today, and messages made by openssl and by
// the platform over them.
class MessageVerification : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir();
        // One year around now for the A1, two for the A3, the TSA five.
        const std::string san =
            " --san 'email:titular@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:15031980123456789011234567890112345678SSPSP'";
        const std::string validity =
            san + " --eku clientAuth,emailProtection --not-before 20260601000000Z --not-after 20270601000000Z";
        Issue("a1", "--key " + Quote(Pki("a1.key")) + " --policy 2.16.76.1.2.1.99" + validity);
        Issue("a3", "--key " + Quote(Pki("a3.key")) + " --policy 2.16.76.1.2.3.99" + validity);
        Issue("expired", "--key " + Quote(Pki("a1.key")) +
                             " --policy 2.16.76.1.2.1.99 --eku clientAuth,emailProtection" + san +
                             " --not-before 20250601000000Z --not-after 20260601000000Z");
        Issue("s3", "--key " + Quote(Pki("a1.key")) + " --policy 2.16.76.1.2.103.99" + validity);
        Issue("listed", "--key " + Quote(Pki("a1.key")) + " --policy 2.16.76.1.2.1.99 --cdp http://127.0.0.1:9/a.crl" +
                            validity);
        Issue("a1malformed", "--key " + Quote(Pki("a1.key")) +
                                 " --policy 2.16.76.1.2.1.99 --san 'otherName:2.16.76.1.3.1;OCT:123'"
                                 " --eku clientAuth,emailProtection --not-before 20260601000000Z"
                                 " --not-after 20270601000000Z");
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl genrsa -out " + Quote(dir->Path("short.key")) + " 1024", &out), 0) << out;
        Issue("a1short", "--key " + Quote(dir->Path("short.key")) + " --policy 2.16.76.1.2.1.99" + validity);
        Issue("tsa", "--key " + Quote(Pki("company.key")) +
                         " --ku digitalSignature --eku critical,timeStamping --policy 2.16.76.1.2.303.1"
                         " --san email:carimbo@exemplo.com.br --not-before 20260601000000Z --not-after 20270601000000Z");
        testsupport::WriteText(dir->Path("doc.txt"), "documento de teste\n");
        testsupport::WriteText(dir->Path("serial"), "01\n");
        testsupport::WriteText(
            dir->Path("ts.cnf"),
            "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
            "dir = " + dir->dir() + "\nserial = $dir/serial\ncrypto_device = builtin\n"
            "signer_cert = $dir/tsa.pem\nsigner_key = $dir/tsa.key\nsigner_digest = sha256\n"
            "default_policy = 2.16.76.1.2.303.1\ndigests = sha256\n"
            "accuracy = secs:1\nclock_precision_digits = 3\nordering = yes\n"
            "tsa_name = no\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        profile = std::make_unique<testsupport::TempProfile>();
        ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    }
    void TearDown() override { profile.reset(); }

    static void Issue(const std::string& name, const std::string& options) {
        std::string out;
        ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(dir->dir()) + " " + name + " " + options,
                                   &out),
                  0)
            << name << ": " << out;
    }
    static std::string Pem(const std::string& name) { return dir->Path(name + ".pem"); }
    static std::string Key(const std::string& name) { return dir->Path(name + ".key"); }

    // openssl cms over doc.txt by the named signers (a1 signs with the
    // test PKI's a1 key, and so on), the intermediate included.
    static Bytes OpensslSign(const std::string& name, const std::vector<std::string>& signers,
                             const std::string& extra = "") {
        std::string cmd = "openssl cms -sign -binary -nodetach -nosmimecap -md sha256 -outform DER -in " +
                          Quote(dir->Path("doc.txt")) + " -certfile " + Quote(Pki("ca.pem")) + " " + extra;
        for (const auto& s : signers) cmd += " -signer " + Quote(Pem(s)) + " -inkey " + Quote(Key(s));
        cmd += " -out " + Quote(dir->Path(name));
        std::string out;
        EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
        return testsupport::ReadFile(dir->Path(name));
    }

    // A token from openssl's time-stamp authority over the bytes.
    static Bytes MakeToken(const std::string& name, const Bytes& data) {
        testsupport::WriteFile(dir->Path(name + ".data"), data);
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl ts -query -data " + Quote(dir->Path(name + ".data")) +
                                       " -cert -sha256 -out " + Quote(dir->Path(name + ".tsq")) +
                                       " && openssl ts -reply -config " + Quote(dir->Path("ts.cnf")) +
                                       " -queryfile " + Quote(dir->Path(name + ".tsq")) + " -token_out -out " +
                                       Quote(dir->Path(name + ".tok")),
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(dir->Path(name + ".tok"));
    }

    // A platform-made message over a short content by the named run-time
    // certificate (its key taken from `keyFile`), with the given attributes.
    struct Attr {
        const char* oid;
        Bytes value;
    };
    static Bytes PlatformSign(const std::string& cert, const std::string& keyFile, const std::vector<Attr>& signedAttrs,
                              const std::vector<Attr>& unsignedAttrs = {}, const char* hashOid = szOID_NIST_sha256) {
        static int containers = 0;
        std::string container = "verifier-test-" + std::to_string(++containers);
        PCCERT_CONTEXT c = testsupport::CertificateWithKey(dir->Path(cert + ".der"), keyFile, container);
        Bytes caDer = testsupport::ReadFile(Pki("ca.der"));
        PCCERT_CONTEXT ca = CertCreateCertificateContext(kEnc, caDer.data(), (DWORD)caDer.size());
        EXPECT_TRUE(c && ca);
        if (!c || !ca) {
            if (c) CertFreeCertificateContext(c);
            if (ca) CertFreeCertificateContext(ca);
            return {};
        }

        std::vector<CRYPT_ATTR_BLOB> sb(signedAttrs.size()), ub(unsignedAttrs.size());
        std::vector<CRYPT_ATTRIBUTE> sa, ua;
        for (size_t i = 0; i < signedAttrs.size(); ++i) {
            sb[i] = {(DWORD)signedAttrs[i].value.size(), (BYTE*)signedAttrs[i].value.data()};
            sa.push_back({(LPSTR)signedAttrs[i].oid, 1, &sb[i]});
        }
        for (size_t i = 0; i < unsignedAttrs.size(); ++i) {
            ub[i] = {(DWORD)unsignedAttrs[i].value.size(), (BYTE*)unsignedAttrs[i].value.data()};
            ua.push_back({(LPSTR)unsignedAttrs[i].oid, 1, &ub[i]});
        }
        Bytes signedMsg = testsupport::PlatformSignMessage(c, ca, hashOid, sa, ua, "documento de teste\n");
        EXPECT_FALSE(signedMsg.empty()) << "CryptSignMessage " << cert;
        CertFreeCertificateContext(c);
        CertFreeCertificateContext(ca);
        return signedMsg;
    }

    static Bytes EncodedValue(Utils::Encodable& object) {
        StatusHolder st;
        Utils::ByteArray out;
        object.Encode(&st, out);
        EXPECT_TRUE(StatusInfo::IsOk(st)) << Text(st);
        return out.ToVector();
    }
    // UTCTime of 2026-12-18 10:00:00.
    static Bytes SigningTime() { return {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '0', '0', '0', '0', '0', 'Z'}; }
    static Bytes EssV2(const std::string& cert) {
        Bytes der = testsupport::ReadFile(dir->Path(cert + ".der"));
        X509Certificate c;
        StatusHolder st;
        c.DecodeBuffer(&st, der.data(), (DWORD)der.size());
        SigningCertificateAttributeV2 ess;
        ess.SetValuesFromCertificate(&st, c);
        return EncodedValue(ess);
    }
    static Bytes PolicyId(const char* oid) {
        SignaturePolicyAttribute p;
        const PolicyRule* rule = IcpPoliciesContainer::GetInstance().GetPolicyList().Find(oid);
        EXPECT_NE(rule, nullptr) << oid;
        if (rule) rule->FillPolicyAttribute(p);
        return EncodedValue(p);
    }

    static testsupport::TempDir* dir;
    std::unique_ptr<testsupport::TempProfile> profile;
};

testsupport::TempDir* MessageVerification::dir = nullptr;

// Each example's signer checks on the platform road by its index (4.3 over
// its detached content, which it needs). In the whole verification only
// 4.4 has a signing time and so reaches the chain step (Carl's root is not
// trusted here); the others stop at the reference time.
TEST(Rfc4134Verification, EverySignerVerifiesByIndex) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const std::string base = testsupport::SharedData() + "/rfc4134/";
    const Bytes content = testsupport::ReadFile(base + "ExContent.bin");
    struct Case {
        const char* file;
        bool detached;
        uint32_t signers;
        int32_t validity, chain;  // the slots of signer 0 after the whole verification
    } cases[] = {{"4.1.bin", false, 1, -230, -10000}, {"4.2.bin", false, 1, -230, -10000},
                 {"4.3.bin", true, 1, -230, -10000},  {"4.4.bin", false, 1, 1, -311},
                 {"4.5.bin", false, 1, -230, -10000}, {"4.7.bin", false, 1, -230, -10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto m = Open(testsupport::ReadFile(base + c.file));
        ASSERT_EQ(m->GetSignerInfos()->Count(), c.signers);
        for (uint32_t i = 0; i < c.signers; ++i) {
            EXPECT_EQ(SignerCheck(*m, i, c.detached ? content : Bytes()), 1) << "signer " << i;
            if (c.detached) {
                EXPECT_NE(SignerCheck(*m, i), 1) << "signer " << i << " without its content";
            }
        }
        EXPECT_EQ(SignerCheck(*m, c.signers), -99999);

        CmsSignedDataVerifier v(*m);
        Utils::ByteArrayInputStream stream(content.data(), (uint32_t)content.size());
        if (c.detached) v.externalContent = &stream;
        StatusHolder st;
        v.Verify(&st);
        ASSERT_EQ(v.Size(), c.signers);
        const CmsSignerInfoVerifier& s = *v.At(0);
        // Their certificates carry no extended key usage, which decides
        // before the validity; the steps after it ran all the same.
        EXPECT_EQ(Code(s.GetSignatureStatus()), 1) << Text(st);
        EXPECT_EQ(Code(st), X509CertificateVerifier::kNoExtendedKeyUsage) << Text(st);
        EXPECT_EQ(Code(s.GetKeyUsageStatus()), X509CertificateVerifier::kNoExtendedKeyUsage);
        EXPECT_EQ(Code(s.GetValidityStatus()), c.validity);
        EXPECT_EQ(Code(s.GetChainStatus()), c.chain);
        EXPECT_EQ(Code(s.GetRevocationStatus()), CmsVerifierCodes::kStepNotRun);
    }
    std::string out;
    for (const char* f : {"4.1.bin", "4.2.bin", "4.4.bin", "4.5.bin", "4.7.bin"})
        EXPECT_EQ(testsupport::Run("openssl cms -verify -noverify -inform DER -in " + Quote(base + f) + " -out /dev/null",
                                   &out),
                  0)
            << f << out;
}

// Two signers of one message; one byte changed in one signer's signature
// value or signed attributes fails that signer only, the content fails
// both. Bouncy Castle gives the same verdict per signer. The message's
// result is the first failing signer's, and every signer is verified.
TEST_F(MessageVerification, OneByteCorruptionFailsOnlyTheTouchedSigner) {
    const Bytes good = OpensslSign("two.p7s", {"a1", "a3"});
    const Bytes messageDigestOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
    const Bytes signingTimeOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    const Bytes docText = {'d', 'o', 'c', 'u', 'm', 'e', 'n', 't', 'o'};
    auto m0 = Open(good);
    Bytes sig[2];
    for (uint32_t i = 0; i < 2; ++i) {
        const CMSG_CMS_SIGNER_INFO* r = m0->GetSignerInfos()->At(i)->GetRecord();
        ASSERT_NE(r, nullptr);
        sig[i].assign(r->EncryptedHash.pbData, r->EncryptedHash.pbData + r->EncryptedHash.cbData);
    }
    struct Row {
        const char* what;
        Bytes pattern;
        int occurrence;
        size_t offset;  // from the end of the pattern
        bool ok0, ok1;
    } rows[] = {
        {"nothing", {}, 0, 0, true, true},
        {"signature of the first", Bytes(sig[0].begin(), sig[0].begin() + 16), 0, 40, false, true},
        {"signature of the second", Bytes(sig[1].begin(), sig[1].begin() + 16), 0, 40, true, false},
        {"message digest of the first", messageDigestOid, 0, 8, false, true},
        {"message digest of the second", messageDigestOid, 1, 8, true, false},
        {"signing time of the second", signingTimeOid, 1, 6, true, false},
        {"the content", docText, 0, 0, false, false},
    };
    std::vector<testsupport::BcInput> bc;
    for (size_t n = 0; n < std::size(rows); ++n) {
        const Row& r = rows[n];
        SCOPED_TRACE(r.what);
        Bytes der = good;
        if (!r.pattern.empty()) Flip(der, r.pattern, r.occurrence, r.offset);
        std::string path = dir->Path("corrupt" + std::to_string(n) + ".p7s");
        testsupport::WriteFile(path, der);
        bc.push_back({path, ""});
        auto m = Open(der);
        ASSERT_EQ(m->GetSignerInfos()->Count(), 2u);
        EXPECT_EQ(SignerCheck(*m, 0) == 1, r.ok0);
        EXPECT_EQ(SignerCheck(*m, 1) == 1, r.ok1);

        CmsSignedDataVerifier v(*m);
        StatusHolder st;
        v.Verify(&st);
        ASSERT_EQ(v.Size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const bool ok = i == 0 ? r.ok0 : r.ok1;
            EXPECT_EQ(Code(v.At(i)->GetSignatureStatus()) == 1, ok) << "signer " << i;
            // Every step ran for both signers, also after a failed signature.
            EXPECT_NE(Code(v.At(i)->GetChainStatus()), CmsVerifierCodes::kStepNotRun) << "signer " << i;
        }
        const int32_t first = !r.ok0 ? Code(v.At(0)->GetSignatureStatus())
                                     : !r.ok1 ? Code(v.At(1)->GetSignatureStatus()) : 1;
        EXPECT_EQ(Code(st), first) << Text(st);
        if (r.ok0 && r.ok1) {
            EXPECT_EQ(Code(v.At(0)->GetValidityStatus()), 1);
            EXPECT_EQ(Code(v.At(0)->GetKeyUsageStatus()), 1);
        }
    }
    auto results = testsupport::BouncyCastleCheck(bc);
    ASSERT_EQ(results.size(), std::size(rows));
    for (size_t n = 0; n < std::size(rows); ++n) {
        ASSERT_EQ(results[n].signerList.size(), 2u) << rows[n].what;
        EXPECT_EQ(results[n].signerList[0].verified, rows[n].ok0) << rows[n].what;
        EXPECT_EQ(results[n].signerList[1].verified, rows[n].ok1) << rows[n].what;
    }
}

// The verdict's order and the steps a failure skips.
TEST_F(MessageVerification, VerdictOrderAndSkippedSteps) {
    // A bad signature over an expired certificate: the signature decides,
    // although every later step ran.
    Bytes expired = OpensslSign("expired.p7s", {"expired"});
    {
        auto m = Open(expired);
        CmsSignedDataVerifier v(*m);
        StatusHolder st;
        v.Verify(&st);
        EXPECT_EQ(Code(st), -314) << Text(st);
    }
    auto original = Open(expired);
    const CMSG_CMS_SIGNER_INFO* r = original->GetSignerInfos()->At(0)->GetRecord();
    ASSERT_NE(r, nullptr);
    Bytes head(r->EncryptedHash.pbData, r->EncryptedHash.pbData + 16);
    Flip(expired, head, 0, 10);
    {
        auto m = Open(expired);
        CmsSignedDataVerifier v(*m);
        StatusHolder st;
        v.Verify(&st);
        const CmsSignerInfoVerifier& s = *v.At(0);
        EXPECT_LT(Code(s.GetSignatureStatus()), 0);
        EXPECT_EQ(Code(st), Code(s.GetSignatureStatus())) << Text(st);
        EXPECT_EQ(Code(s.GetKeyUsageStatus()), 1);
        EXPECT_EQ(Code(s.GetValidityStatus()), -314);
        EXPECT_NE(Code(s.GetChainStatus()), CmsVerifierCodes::kStepNotRun);
    }
    // No signing time and no token: no reference time; the chain and
    // revocation steps do not run.
    {
        auto m = Open(OpensslSign("noattr.p7s", {"a1"}, "-noattr"));
        CmsSignedDataVerifier v(*m);
        StatusHolder st;
        v.Verify(&st);
        const CmsSignerInfoVerifier& s = *v.At(0);
        EXPECT_EQ(Code(st), -230) << Text(st);
        EXPECT_EQ(Code(s.GetSignatureStatus()), 1);
        EXPECT_EQ(Code(s.GetKeyUsageStatus()), 1);
        EXPECT_EQ(Code(s.GetValidityStatus()), -230);
        EXPECT_EQ(Code(s.GetChainStatus()), CmsVerifierCodes::kStepNotRun);
        EXPECT_EQ(Code(s.GetRevocationStatus()), CmsVerifierCodes::kStepNotRun);
    }
    // Revocation counts only when it is switched on: a certificate whose
    // list cannot be fetched passes with it off.
    {
        auto m = Open(OpensslSign("listed.p7s", {"listed"}));
        CmsSignedDataVerifier v(*m);
        StatusHolder st;
        v.Verify(&st);
        EXPECT_EQ(Code(st), 1) << Text(st);
        EXPECT_EQ(Code(v.At(0)->GetRevocationStatus()), CmsVerifierCodes::kStepNotRun);
        v.GetCertificateVerifier().checkRevocation = true;
        v.Verify(&st);
        EXPECT_LT(Code(st), 0);
        EXPECT_NE(Code(st), CmsVerifierCodes::kStepNotRun);
        EXPECT_EQ(Code(st), Code(v.At(0)->GetRevocationStatus())) << Text(st);
        EXPECT_EQ(Code(v.At(0)->GetChainStatus()), 1);
    }
}

// No signer: nothing fails. A signer without policy attribute has no rule.
TEST_F(MessageVerification, NoSignerAndNoPolicy) {
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl crl2pkcs7 -nocrl -certfile " + Quote(Pem("a1")) + " -outform DER -out " +
                                   Quote(dir->Path("certs.p7b")),
                               &out),
              0)
        << out;
    auto none = Open(testsupport::ReadFile(dir->Path("certs.p7b")));
    CmsSignedDataVerifier v(*none);
    StatusHolder st;
    v.Verify(&st);
    EXPECT_EQ(Code(st), 1) << Text(st);
    EXPECT_EQ(v.Size(), 0u);

    auto m = Open(OpensslSign("plain.p7s", {"a1"}));
    CmsSignedDataVerifier owner(*m);
    CmsSignerInfoVerifier s(owner, *m->GetSignerInfos()->At(0));
    const PolicyRule* rule = reinterpret_cast<const PolicyRule*>(&owner);
    s.GetSignaturePolicy(&st, &rule);
    EXPECT_EQ(Code(st), 1);
    EXPECT_EQ(rule, nullptr);
}

// Unsigned time-stamp tokens: a garbage one fails every run; a real one
// gives its genTime as the reference time, ahead of the signing time; the
// token's own message is verified in time-stamp mode, which the next
// ordinary message turns off again; and at depth 1 a signer that carries a
// token of its own is refused before any check.
TEST_F(MessageVerification, TimeStampTokensAndReferenceTime) {
    const std::vector<Attr> signedAttrs = {{szOID_RSA_signingTime, SigningTime()}};
    Bytes garbage = PlatformSign("a1", Pki("a1.key"), signedAttrs,
                                 {{CmsOids::kTimeStampToken, {0x30, 0x03, 0x02, 0x01, 0x07}}});
    {
        auto m = Open(garbage);
        CmsSignedDataVerifier v(*m);
        StatusHolder first, second;
        v.Verify(&first);
        v.Verify(&second);
        EXPECT_LT(Code(first), 0) << Text(first);
        EXPECT_EQ(Code(second), Code(first)) << Text(second);
        EXPECT_LT(Code(v.At(0)->GetSignatureStatus()), 0);
        EXPECT_NE(SignerCheck(*m, 0), 1);
        EXPECT_NE(SignerCheck(*m, 0), 1);
    }

    // The stamped signature value does not depend on unsigned attributes:
    // sign once, stamp that value, sign again with the token attached.
    Bytes plain = PlatformSign("a1", Pki("a1.key"), signedAttrs);
    auto p = Open(plain);
    const CMSG_CMS_SIGNER_INFO* r = p->GetSignerInfos()->At(0)->GetRecord();
    ASSERT_NE(r, nullptr);
    Bytes token = MakeToken("stamp", Bytes(r->EncryptedHash.pbData, r->EncryptedHash.pbData + r->EncryptedHash.cbData));
    ASSERT_FALSE(token.empty());
    Bytes stamped = PlatformSign("a1", Pki("a1.key"), signedAttrs, {{CmsOids::kTimeStampToken, token}});
    auto m = Open(stamped);
    CmsSignedDataVerifier owner(*m);
    CmsSignerInfoVerifier s(owner, *m->GetSignerInfos()->At(0));
    Utils::DateTime time;
    StatusHolder st;
    s.GetReferenceTime(&st, time);
    ASSERT_EQ(Code(st), 1) << Text(st);
    CmsAttributeCollection* unsignedAttrs = nullptr;
    m->GetSignerInfos()->At(0)->GetUnsignedAttributes(&st, &unsignedAttrs);
    ASSERT_NE(unsignedAttrs, nullptr);
    auto* tokenAttribute = dynamic_cast<TimeStampTokenAttribute*>(unsignedAttrs->Get(CmsOids::kTimeStampToken));
    ASSERT_NE(tokenAttribute, nullptr);
    ASSERT_NE(tokenAttribute->GetTokenInfo(), nullptr);
    EXPECT_EQ(time.GetValue(), tokenAttribute->GetTokenInfo()->genTime.GetValue());
    {
        Utils::DateTime signingTime;
        auto unstamped = Open(plain);
        CmsSignedDataVerifier o(*unstamped);
        CmsSignerInfoVerifier u(o, *unstamped->GetSignerInfos()->At(0));
        u.GetReferenceTime(&st, signingTime);
        ASSERT_EQ(Code(st), 1);
        EXPECT_NE(signingTime.GetValue(), time.GetValue());
        FILETIME ft{};
        SigningTimeAttribute a;
        a.text = "261218100000";
        a.ToFileTime(&st, &ft);
        EXPECT_EQ(signingTime.GetValue(), Utils::DateTime::FromFileTime(ft));
    }

    // The token as a message: time-stamp mode, where the TSA's key usage
    // (digitalSignature alone) passes; an ordinary message afterwards, on
    // the same verifier, is judged under the signer rules again.
    CmsSignedData tokenMessage;
    tokenMessage.DecodeBuffer(&st, token.data(), (DWORD)token.size());
    ASSERT_EQ(Code(st), 1);
    CmsSignedDataVerifier tv(tokenMessage);
    tv.Verify(&st);
    EXPECT_TRUE(tv.GetCertificateVerifier().timeStampMode);
    ASSERT_EQ(tv.Size(), 1u);
    EXPECT_EQ(Code(tv.At(0)->GetKeyUsageStatus()), 1);
    tokenMessage.DecodeBuffer(&st, plain.data(), (DWORD)plain.size());
    ASSERT_EQ(Code(st), 1);
    tv.Verify(&st);
    EXPECT_FALSE(tv.GetCertificateVerifier().timeStampMode);
    EXPECT_EQ(Code(st), 1) << Text(st);

    // Depth: the stamped signer inside a token's verification.
    CmsSignedDataVerifier nested(*m, 1);
    nested.Verify(&st);
    EXPECT_EQ(Code(st), CmsVerifierCodes::kNestedTimeStampToken) << Text(st);
    EXPECT_EQ(Code(nested.At(0)->GetSignatureStatus()), CmsVerifierCodes::kNestedTimeStampToken);
    CmsSignedDataVerifier plainNested(*p, 1);
    plainNested.Verify(&st);
    EXPECT_EQ(Code(st), 1) << Text(st);

    // A token attribute that holds no decoded TSTInfo gives no time (and
    // does not fall back to the signing time).
    tokenAttribute->Clear();
    s.GetReferenceTime(&st, time);
    EXPECT_EQ(Code(st), CmsVerifierCodes::kMissingAttribute) << Text(st);
}

// Signers that carry a signature-policy identifier of the real ICP-Brasil
// list: the attribute's own check inside the signature step, for A1..A4
// signers only, decided from the certificate's type alone.
TEST_F(MessageVerification, PolicyAttributeHoldsTypedSignersToTheirPolicy) {
    const Bytes rb23 = PolicyId(kAdRb23);
    Bytes wrongHash = rb23;
    wrongHash[wrongHash.size() - 40] ^= 0x01;  // inside the policy hash, before the URI
    SignaturePolicyAttribute unknown;
    {
        const PolicyRule* rule = IcpPoliciesContainer::GetInstance().GetPolicyList().Find(kAdRb23);
        ASSERT_NE(rule, nullptr);
        rule->FillPolicyAttribute(unknown);
        unknown.SetPolicyOid("2.16.76.1.7.1.1.9.9");
    }
    const Bytes unknownPolicy = EncodedValue(unknown);
    const Attr time{szOID_RSA_signingTime, SigningTime()};
    struct Row {
        const char* what;
        std::string cert, key;
        std::vector<Attr> attrs;
        const char* hashOid;
        int32_t code;  // 0: any failure
    } rows[] = {
        {"A1 under AD-RB 2.3", "a1", Pki("a1.key"),
         {time, {CmsOids::kSignaturePolicy, rb23}, {CmsOids::kSigningCertificateV2, EssV2("a1")}}, szOID_NIST_sha256, 1},
        {"A3 under AD-RB 2.3", "a3", Pki("a3.key"),
         {time, {CmsOids::kSignaturePolicy, rb23}, {CmsOids::kSigningCertificateV2, EssV2("a3")}}, szOID_NIST_sha256, 1},
        {"a 1024-bit key", "a1short", dir->Path("a1short.key"),
         {time, {CmsOids::kSignaturePolicy, rb23}, {CmsOids::kSigningCertificateV2, EssV2("a1short")}},
         szOID_NIST_sha256, CmsAttributeCodes::kSignatureTooShort},
        {"SHA-1 under 2.3", "a1", Pki("a1.key"),
         {time, {CmsOids::kSignaturePolicy, rb23}, {CmsOids::kSigningCertificateV2, EssV2("a1")}}, szOID_OIWSEC_sha1,
         CmsAttributeCodes::kAlgorithmPairNotAllowed},
        {"no signing-certificate attribute", "a1", Pki("a1.key"), {time, {CmsOids::kSignaturePolicy, rb23}},
         szOID_NIST_sha256, CmsAttributeCodes::kMandatoryAttributeMissing},
        {"malformed holder fields are still held", "a1malformed", Pki("a1.key"),
         {time, {CmsOids::kSignaturePolicy, rb23}}, szOID_NIST_sha256, CmsAttributeCodes::kMandatoryAttributeMissing},
        {"an S3 is not held to the policy", "s3", Pki("a1.key"), {time, {CmsOids::kSignaturePolicy, rb23}},
         szOID_NIST_sha256, 1},
        {"a policy the list lacks", "a3", Pki("a3.key"),
         {time, {CmsOids::kSignaturePolicy, unknownPolicy}, {CmsOids::kSigningCertificateV2, EssV2("a3")}},
         szOID_NIST_sha256, 0},
        {"a wrong policy hash", "a1", Pki("a1.key"),
         {time, {CmsOids::kSignaturePolicy, wrongHash}, {CmsOids::kSigningCertificateV2, EssV2("a1")}},
         szOID_NIST_sha256, Utils::kPolicyDigestMismatch},
        {"AD-RT 2.3 without a token", "a1", Pki("a1.key"),
         {time, {CmsOids::kSignaturePolicy, PolicyId("2.16.76.1.7.1.2.2.3")},
          {CmsOids::kSigningCertificateV2, EssV2("a1")}},
         szOID_NIST_sha256, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes der = PlatformSign(r.cert, r.key, r.attrs, {}, r.hashOid);
        ASSERT_FALSE(der.empty());
        auto m = Open(der);
        CmsSignedDataVerifier owner(*m);
        CmsSignerInfoVerifier v(owner, *m->GetSignerInfos()->At(0));
        StatusHolder st;
        v.VerifySignature(&st, Utils::ByteArray());
        if (r.code)
            EXPECT_EQ(Code(st), r.code) << Text(st);
        else
            EXPECT_LT(Code(st), 0) << Text(st);
        if (r.code == 1) {
            const PolicyRule* rule = nullptr;
            v.GetSignaturePolicy(&st, &rule);
            EXPECT_EQ(Code(st), 1);
            EXPECT_NE(rule, nullptr);
            std::string path = dir->Path("policy.p7s"), out;
            testsupport::WriteFile(path, der);
            EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(path) +
                                           " -CAfile " + Quote(Pki("root.pem")) + " -out /dev/null",
                                       &out),
                      0)
                << out;
        }
    }
}

// Detached content given as a stream: it is read once, and every signer
// is checked against the same bytes (a stream read to its end by the
// first signer would leave nothing for the second).
TEST_F(MessageVerification, DetachedContentStreamServesEverySigner) {
    std::string cmd = "openssl cms -sign -binary -nosmimecap -md sha256 -outform DER -in " +
                      Quote(dir->Path("doc.txt")) + " -certfile " + Quote(Pki("ca.pem"));
    for (const char* s : {"a1", "a3"}) cmd += " -signer " + Quote(Pem(s)) + " -inkey " + Quote(Key(s));
    cmd += " -out " + Quote(dir->Path("detached.p7s"));
    std::string out;
    ASSERT_EQ(testsupport::Run(cmd, &out), 0) << out;
    auto m = Open(testsupport::ReadFile(dir->Path("detached.p7s")));
    const Bytes content = testsupport::ReadFile(dir->Path("doc.txt"));
    for (bool right : {true, false}) {
        Bytes given = content;
        if (!right) given.back() ^= 0x01;
        Utils::ByteArrayInputStream stream(given.data(), (uint32_t)given.size());
        CmsSignedDataVerifier v(*m);
        v.externalContent = &stream;
        StatusHolder st;
        v.Verify(&st);
        ASSERT_EQ(v.Size(), 2u);
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(Code(v.At(i)->GetSignatureStatus()) == 1, right) << "signer " << i << (right ? "" : ", changed");
        EXPECT_EQ(Code(st) == 1, right) << Text(st);
    }
}
