// The signer's policy steps, the signing generator on both roads (checked
// by openssl cms -verify, openssl asn1parse and Bouncy Castle) and the
// key-provider property routines.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "X509TestSupport.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataGenerator.h"
#include "cms/message/CmsSigner.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/KeyProvInfo.h"
#include "platform/keys.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"
#include "x509/X509Chain.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;
// These dotted identifiers are compared as text with what the signer's getters return, so they
// must stay in exactly this form. A digest of 64 bytes, for example, is expected to give kSha512
// together with kSha512Rsa.
const char* kSha256 = "2.16.840.1.101.3.4.2.1";
const char* kSha512 = "2.16.840.1.101.3.4.2.3";
const char* kSha256Rsa = "1.2.840.113549.1.1.11";
const char* kSha512Rsa = "1.2.840.113549.1.1.13";
const char* kRbUri = "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der";

// The signPolicyHash stored at the end of a policy file: its last OCTET STRING.
std::string StoredPolicyHash(const std::string& path) {
    // The result is compared as hex text, so 32 stored bytes must come back as 64 characters; the
    // caller checks that length before it relies on the value.
    return LastHexDump(path);
}

// Gives each test its own certificate with a private key, a work directory and the trust anchors
// for OpenSSL. The signer is handed raw pointers into this fixture, so the certificates must
// outlive every signer a test makes; being members, they do.
class CmsSignerTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and GoogleTest then skips the test body, so tests may use
    // cert and ca without checking them for null.
    void SetUp() override {
        auto key = x509test::Pkcs8Der(Pki("a1.key"));
        ASSERT_FALSE(key.empty());
        // The container name is what ties the key to the certificate: SetProvInfo below writes the
        // same "signer-a1" into the certificate's key-provider property. Change one without the
        // other and signing no longer finds the key; KeyProvInfoIsReadOrNothingIsLeft also expects
        // this name.
        ASSERT_TRUE(PlatformCreateKeyContainer("signer-a1", 0, key.data(), (DWORD)key.size(), nullptr));
        cert = x509test::LoadCertificate(Pki("a1.der"));
        ASSERT_TRUE(cert);
        ASSERT_TRUE(x509test::SetProvInfo(cert->GetContext(), "signer-a1", PROV_RSA_AES));
        ca = x509test::LoadCertificate(Pki("ca.der"));
        ASSERT_TRUE(ca);
        WriteText(dir.Path("doc.txt"), "documento a assinar\n");
        // Root and intermediate go into one file because many messages here carry the signer's
        // certificate alone, or none. OpenSSL must then find the intermediate in the anchor file
        // to complete the path.
        WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
    }

    // The engine's AD-RB 2.3 rule (its hash and URI are the real ones).
    const PolicyRule* RealRule() {
        // EXPECT is used because the ASSERT macros need a function that returns void. A failed
        // lookup therefore still returns to the caller, which has to test the pointer with
        // ASSERT_NE before using it. The rule comes from the shared container, so a test must
        // neither delete nor change it.
        const PolicyRule* rule = nullptr;
        StatusHolder st;
        IcpPoliciesContainer::GetInstance().GetPolicy(&st, "AD-RB", "2.3", policytest::Time("20261201000000Z"),
                                                      &rule);
        EXPECT_TRUE(StatusInfo::IsOk(st)) << (st ? st->ToString().Str() : "");
        return rule;
    }

    // A rule made here: SHA-256 and SHA-512 with RSA, 2048 bits.
    static void FillRule(PolicyRule& rule, int inclusion, const char* essOid) {
        rule.policyOid = "2.16.76.1.7.1.1.2.3";
        // A filler of the right length for SHA-256, not the hash of a real policy file. Tests that
        // compare against the real policy take RealRule instead.
        rule.policyHash = Utils::ByteArray(Bytes(32, 0x5A));
        rule.digestAlgorithms = {kSha256, kSha512};
        rule.signatureAlgorithms = {kSha256Rsa, kSha512Rsa};
        rule.minimumKeyLength = 2048;
        rule.certificateInclusion = inclusion;
        // The assignment replaces the whole list, so the policy attribute is there once even if a
        // rule is filled twice. A null essOid leaves it as the sole mandatory attribute.
        rule.mandatorySignedAttributes = {CmsOids::kSignaturePolicy};
        if (essOid) rule.mandatorySignedAttributes.push_back(essOid);
    }

    // Puts a fixed signing time into the collection instead of reading the clock. release() gives
    // the attribute up to the collection, so the local pointer must not be used afterwards.
    void AddSigningTime(CmsAttributeCollection& attrs) {
        auto time = std::make_unique<SigningTimeAttribute>();
        time->text = "261218113000";
        attrs.Add(time.release());
    }

    // Turns an attribute into bytes so that a test can tell whether its content changed even
    // though the object itself stayed the same.
    static Bytes Encoded(CmsAttribute* a) {
        StatusHolder st;
        Utils::ByteArray out;
        a->Encode(&st, out);
        return out.ToVector();
    }

    // Returns the exit status of the command, 0 when the signature and the certificate path hold.
    // An empty content name means the message carries its content; a detached one needs the file.
    // With -binary the content is hashed byte for byte, without line-end conversion, and -purpose
    // any leaves out the check of the certificate's intended use.
    int OpenSslVerify(const std::string& path, const std::string& content, std::string* out) {
        std::string cmd = "openssl cms -verify -binary -inform DER -purpose any -in " + Quote(path) + " -CAfile " +
                          Quote(dir.Path("anchors.pem")) + " -out /dev/null";
        if (!content.empty()) cmd += " -content " + Quote(content);
        // The namespace is spelled out because testing::Test has a member named Run of its own,
        // which an unqualified call inside the fixture or a test body would find first.
        return testsupport::Run(cmd, out);
    }

    // Members are destroyed in reverse order, so the certificates go first, then the directory,
    // and the profile last. Keep the profile at the top so that it is in place before anything
    // else and outlives the rest.
    TempProfile profile;
    TempDir dir;
    std::unique_ptr<X509Certificate> cert, ca;
};

TEST_F(CmsSignerTest, WithoutARuleTheCallersAlgorithmsStandAndNothingIsAdded) {
    CmsAttributeCollection attrs;
    AddSigningTime(attrs);
    CmsSigner signer;
    signer.SetCertificate(cert.get());
    signer.SetSignedAttributes(&attrs);
    signer.SetHashAlgorithm("1.3.14.3.2.26");
    signer.SetSignatureAlgorithm("1.2.840.113549.1.1.1");
    // Both rounds share the signer and the attribute collection, so an algorithm or attribute
    // changed by the platform round would still be visible in the second one.
    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform" : "own codec");
        CmsSignedDataGenerator gen(false);
        gen.SetContent(Utils::ByteArray(ReadFile(dir.Path("doc.txt"))));
        gen.SetUsePlatform(platform);
        Utils::ByteArray out;
        StatusHolder st;
        gen.Generate(&st, signer, out);
        ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
        EXPECT_EQ(signer.GetHashAlgorithm(), "1.3.14.3.2.26");
        EXPECT_FALSE(attrs.Has(CmsOids::kSignaturePolicy));
        EXPECT_FALSE(attrs.Has(CmsOids::kSigningCertificateV2));
        EXPECT_EQ(signer.GetCertificateCount(), 0u);
        WriteFile(dir.Path("norule.p7s"), out.ToVector());
        std::string log;
        // No certificate in the message: OpenSSL is given the signer's.
        EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " +
                                       Quote(dir.Path("norule.p7s")) + " -certfile " + Quote(Pki("a1.pem")) +
                                       " -CAfile " + Quote(dir.Path("anchors.pem")) + " -out /dev/null",
                                   &log),
                  0)
            << log;
    }
}

TEST_F(CmsSignerTest, PolicyStepsAndTheirFailures) {
    // Each case on a fresh signer: the key length, the inclusion mode, the
    // content digest's pairing; a failing case adds no attribute.
    struct Case {
        const char* name;
        // Measured against the 2048-bit key of a1. The limit is inclusive: 2048 passes and 2049 is
        // refused.
        int minimumKeyLength;
        // Mode 0 leaves the list empty. Mode 1 puts in the signer's own certificate when none were
        // given, yet keeps a given list of two. Mode 2 adds nothing itself and fails with -610
        // when the list is empty.
        int inclusion;
        bool giveChain;
        // The length alone selects the algorithm, since the bytes are filler: none leaves SHA-256,
        // 64 gives SHA-512. A length of 20 is recognised, but the rule lists no such digest, hence
        // -239; 48 is not accepted as a length and gives -10012.
        size_t digestLength;  // 0: no digest
        int32_t code;          // 1 or the failure
        const char* digest;
        const char* signature;
        // Checked on failures too, which pins the order of the steps. A short key leaves 0
        // although mode 1 would add one, so the key is tested before the inclusion step. Both
        // digest failures leave 1, so the certificate was already in place when they occurred.
        uint32_t certificates;
    } cases[] = {
        {"one bit short", 2049, 1, false, 0, -240, "", "", 0},
        {"exactly the minimum", 2048, 1, false, 0, 1, kSha256, kSha256Rsa, 1},
        {"mode 1 keeps given certificates", 2048, 1, true, 0, 1, kSha256, kSha256Rsa, 2},
        {"mode 2 without certificates", 2048, 2, false, 0, -610, "", "", 0},
        {"mode 2 with certificates", 2048, 2, true, 0, 1, kSha256, kSha256Rsa, 2},
        {"mode 0 adds nothing", 2048, 0, false, 0, 1, kSha256, kSha256Rsa, 0},
        {"SHA-512 digest", 2048, 1, false, 64, 1, kSha512, kSha512Rsa, 1},
        {"SHA-1 digest has no pair", 2048, 1, false, 20, -239, "", "", 1},
        {"48-byte digest", 2048, 1, false, 48, -10012, "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRule rule;
        FillRule(rule, c.inclusion, CmsOids::kSigningCertificateV2);
        // Must follow FillRule, which sets 2048 and would overwrite the length of the case.
        rule.minimumKeyLength = c.minimumKeyLength;
        CmsAttributeCollection attrs;
        CmsSigner signer;
        signer.SetCertificate(cert.get());
        signer.SetSignedAttributes(&attrs);
        signer.SetPolicyRule(&rule);
        // Borrowed contexts: cert and ca still own them, and the array is not to be freed.
        PCCERT_CONTEXT chain[2] = {cert->GetContext(), ca->GetContext()};
        if (c.giveChain) signer.SetCertificates(chain, 2);
        StatusHolder st;
        signer.VerifySignaturePolicy(&st, Utils::ByteArray(Bytes(c.digestLength, 0x11)));
        // Success is reduced to the literal 1 so that one table column can hold both outcomes. For
        // "one bit short" the outer status may be a wrapper, so the comparison below takes the
        // innermost code, -240. The null test covers a holder that has no status.
        const int32_t code = StatusInfo::IsOk(st) ? 1 : StatusInfo::CodeOf(st);
        // The innermost code is the cause of a wrapped failure.
        const int32_t innermost = st ? st->Innermost()->GetCode() : -1;
        EXPECT_EQ(code == 1 ? 1 : innermost, c.code) << (st ? st->ToString().Str() : "");
        EXPECT_EQ(signer.GetCertificateCount(), c.certificates);
        if (c.certificates == 1) {
            // Compares addresses, not contents: the entry has to be the very context of the
            // signing certificate.
            EXPECT_EQ(signer.GetCertificateContexts()[0], cert->GetContext());
        }
        if (c.code == 1) {
            EXPECT_EQ(signer.GetHashAlgorithm(), c.digest);
            EXPECT_EQ(signer.GetSignatureAlgorithm(), c.signature);
            EXPECT_TRUE(attrs.Has(CmsOids::kSignaturePolicy));
            EXPECT_TRUE(attrs.Has(CmsOids::kSigningCertificateV2));
        } else if (c.code == -240 || c.code == -610) {
            EXPECT_TRUE(attrs.IsEmpty()) << "nothing is added before the failing step";
        }
    }
}

TEST_F(CmsSignerTest, SigningCertificateAttributeOfTheRulesKind) {
    // What is already present under the rule's identifier stays; any other
    // kind is replaced by one made from the certificate.
    const Bytes der = ReadFile(Pki("a1.der"));
    // The expected values are computed over the whole DER file with OpenSSL, independently of the
    // engine. A v1 attribute is expected to hold the 20-byte SHA-1 value and a v2 attribute the
    // 32-byte SHA-256 value.
    const Bytes sha1 = policytest::Digest(EVP_sha1(), der), sha256 = policytest::Digest(EVP_sha256(), der);
    {
        SCOPED_TRACE("v1 rule, v1 present: kept");
        PolicyRule rule;
        FillRule(rule, 1, CmsOids::kSigningCertificate);
        CmsAttributeCollection attrs;
        auto present = std::make_unique<SigningCertificateAttribute>();
        // Deliberately not the hash of a1. The attribute survives all the same, which shows that
        // the identifier and type decide, not whether the hash fits the certificate.
        present->SetCertificateHash(Utils::ByteArray(Bytes(20, 0x01)));
        // The address is noted before release() empties the smart pointer; afterwards it serves
        // only to show that the same object is still in the collection.
        CmsAttribute* kept = present.get();
        attrs.Add(present.release());
        CmsSigner signer;
        signer.SetCertificate(cert.get());
        signer.SetSignedAttributes(&attrs);
        signer.SetPolicyRule(&rule);
        StatusHolder st;
        signer.VerifySignaturePolicy(&st, Utils::ByteArray());
        ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
        EXPECT_EQ(attrs.Get(CmsOids::kSigningCertificate), kept);
        EXPECT_FALSE(attrs.Has(CmsOids::kSigningCertificateV2));
    }
    struct Case {
        const char* name;
        const char* ruleOid;
        const char* presentOid;  // an undecoded attribute under this identifier, or null
        // Points at one of the two digests above, which must stay in scope for as long as the
        // table is used.
        const Bytes* hash;
    } cases[] = {
        {"v1 rule, nothing present", CmsOids::kSigningCertificate, nullptr, &sha1},
        {"v2 rule, nothing present", CmsOids::kSigningCertificateV2, nullptr, &sha256},
        {"v2 rule, an undecoded value present", CmsOids::kSigningCertificateV2, CmsOids::kSigningCertificateV2,
         &sha256},
        {"v2 rule, a v1 present", CmsOids::kSigningCertificateV2, CmsOids::kSigningCertificate, &sha256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRule rule;
        FillRule(rule, 1, c.ruleOid);
        CmsAttributeCollection attrs;
        if (c.presentOid) {
            auto u = std::make_unique<UnknownAttribute>(c.presentOid);
            // An empty DER SEQUENCE. The attribute has an identifier the policy step looks for but
            // no decoded form, so an identifier match alone must not count as "already present".
            u->bytes = Utils::ByteArray(Bytes{0x30, 0x00});
            attrs.Add(u.release());
        }
        CmsSigner signer;
        signer.SetCertificate(cert.get());
        signer.SetSignedAttributes(&attrs);
        signer.SetPolicyRule(&rule);
        StatusHolder st;
        signer.VerifySignaturePolicy(&st, Utils::ByteArray());
        ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
        // The cast checks presence and type at once: had the undecoded attribute been left under
        // the rule's identifier, it would yield null. The same base type serves the v1 and v2
        // cases.
        auto* ess = dynamic_cast<SigningCertificateAttribute*>(attrs.Get(c.ruleOid));
        ASSERT_NE(ess, nullptr);
        EXPECT_EQ(ess->GetCertificateHash().ToVector(), *c.hash);
        EXPECT_TRUE(SigningCertificateAttribute::SameSerial(ess->GetSerialNumber(), cert->GetSerialNumber()));
        EXPECT_EQ(ess->GetIssuer().ToVector(), cert->GetIssuerName().ToVector());
    }
}

TEST_F(CmsSignerTest, RealPolicyAttributesAreAddedOnceAcrossAttempts) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const PolicyRule* rule = RealRule();
    ASSERT_NE(rule, nullptr);
    // The rule's hash is the one stored in the real policy file, its URI the
    // one the real policy list gives.
    const std::string stored = StoredPolicyHash(SharedData() + "/icp-brasil/policies/PA_AD_RB_v2_3.der");
    // 32 bytes written as hex. An extraction that found nothing stops the test here instead of
    // failing later in a misleading comparison.
    ASSERT_EQ(stored.size(), 64u);
    std::string lpa;
    // The list is binary, so it is copied byte by byte into a std::string, whose find does not
    // stop at zero bytes as the C string functions would.
    for (uint8_t b : ReadFile(SharedData() + "/icp-brasil/lpa/LPA_CAdES-nextUpdate-20250910.der")) lpa += (char)b;
    ASSERT_NE(lpa.find(kRbUri), std::string::npos);

    CmsAttributeCollection attrs;
    AddSigningTime(attrs);
    CmsSigner signer;
    signer.SetCertificate(cert.get());
    signer.SetSignedAttributes(&attrs);
    // SetPolicyRule takes a non-const pointer, while the container hands out a const one. The rule
    // is shared with later tests, so nothing may be written through this pointer.
    signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
    StatusHolder st;
    signer.VerifySignaturePolicy(&st, Utils::ByteArray());
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    auto* policy = dynamic_cast<SignaturePolicyAttribute*>(attrs.Get(CmsOids::kSignaturePolicy));
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->GetPolicyOid(), "2.16.76.1.7.1.1.2.3");
    EXPECT_EQ(policytest::Hex(policy->GetHashValue()), stored);
    EXPECT_EQ(policy->GetHashAlgorithm(), kSha256);
    EXPECT_EQ(policy->GetUri(), kRbUri);
    ASSERT_NE(dynamic_cast<SigningCertificateAttributeV2*>(attrs.Get(CmsOids::kSigningCertificateV2)), nullptr);

    // The signing export's second attempt finds the first one's attributes
    // and adds nothing.
    const uint32_t size = attrs.Size();
    const Bytes policyBytes = Encoded(policy), essBytes = Encoded(attrs.Get(CmsOids::kSigningCertificateV2));
    // Kept for comparison only. If the second call did replace the attribute, this address would
    // be stale, so it must not be dereferenced.
    CmsAttribute* firstPolicy = policy;
    signer.VerifySignaturePolicy(&st, Utils::ByteArray());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    EXPECT_EQ(attrs.Size(), size);
    EXPECT_EQ(attrs.Get(CmsOids::kSignaturePolicy), firstPolicy);
    EXPECT_EQ(Encoded(attrs.Get(CmsOids::kSignaturePolicy)), policyBytes);
    EXPECT_EQ(Encoded(attrs.Get(CmsOids::kSigningCertificateV2)), essBytes);
    EXPECT_EQ(signer.GetCertificateCount(), 1u);
}

TEST_F(CmsSignerTest, CertificatesFromAChainLeaveOutTheRoot) {
    // Both stores have to be filled before Build, which needs the issuer and the root to reach the
    // three elements expected below. Leaving out the root then gives 2, with the signer first and
    // its issuer second.
    ASSERT_TRUE(AddCertificateToSystemStore("ROOT", Pki("root.der")));
    ASSERT_TRUE(AddCertificateToSystemStore("CA", Pki("ca.der")));
    X509Chain chain;
    StatusHolder st;
    chain.Build(&st, *cert);
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    ASSERT_EQ(chain.Size(), 3u);
    CmsSigner signer;
    signer.SetCertificatesFromChain(&st, chain);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    ASSERT_EQ(signer.GetCertificateCount(), 2u);
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, signer.GetCertificateContexts()[0]->pCertInfo,
                                       cert->GetContext()->pCertInfo));
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, signer.GetCertificateContexts()[1]->pCertInfo,
                                       ca->GetContext()->pCertInfo));
    Utils::GenericVector<X509Certificate> out;
    signer.GetCertificates(out);
    ASSERT_EQ(out.Size(), 2u);
    EXPECT_EQ(out[1]->GetSubjectName().ToVector(), ca->GetSubjectName().ToVector());

    // An empty chain changes nothing.
    X509Chain empty;
    // The status held success until now, so the -610 comes from this call; mode 2 without
    // certificates reports the same code. The two entries set before must survive the refusal.
    signer.SetCertificatesFromChain(&st, empty);
    EXPECT_EQ(StatusInfo::CodeOf(st), -610);
    EXPECT_EQ(signer.GetCertificateCount(), 2u);
}

// ---- the generator ----

TEST_F(CmsSignerTest, GeneratedMessagesVerifyElsewhere) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const PolicyRule* rule = RealRule();
    ASSERT_NE(rule, nullptr);
    const Bytes der = ReadFile(Pki("a1.der"));
    const Bytes content = ReadFile(dir.Path("doc.txt"));
    std::vector<BcInput> bc;
    for (bool platform : {true, false}) {
        for (bool detached : {false, true}) {
            // Gives the four messages different file names, such as own-detached.p7s. They must
            // not overwrite one another, because Bouncy Castle reads them after the loops have
            // ended.
            const std::string label = std::string(platform ? "platform" : "own") + (detached ? "-detached" : "");
            SCOPED_TRACE(label);
            // New collections in each round: the policy step adds to them, so sharing them would
            // let one message start with the attributes of another.
            CmsAttributeCollection attrs, unsignedAttrs;
            AddSigningTime(attrs);
            CmsSigner signer;
            signer.SetCertificate(cert.get());
            signer.SetSignedAttributes(&attrs);
            signer.SetUnsignedAttributes(&unsignedAttrs);
            signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
            CmsSignedDataGenerator gen(detached);
            gen.SetUsePlatform(platform);
            gen.SetContent(Utils::ByteArray(content));
            Utils::ByteArray out;
            StatusHolder st;
            gen.Generate(&st, signer, out);
            ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
            const std::string path = dir.Path(label + ".p7s");
            WriteFile(path, out.ToVector());
            std::string log;
            EXPECT_EQ(OpenSslVerify(path, detached ? dir.Path("doc.txt") : "", &log), 0) << log;
            EXPECT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(path) + " > /dev/null", &log), 0)
                << log;
            // Collected rather than checked at once, so that a single Bouncy Castle call covers
            // the whole batch. An empty second name marks a message that carries its own content.
            bc.push_back({path, detached ? dir.Path("doc.txt") : ""});

            // The signer as the engine reads it back: the real policy's
            // values, the ESS record of its certificate, SHA-256 with RSA,
            // and only its own certificate in the message (inclusion mode 1).
            CmsSignedData message;
            message.DecodeBuffer(&st, out.Data(), out.Length());
            ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
            CmsSignerInfo* si = message.GetSignerInfos()->At(0);
            ASSERT_NE(si, nullptr);
            CmsAttributeCollection* read = nullptr;
            si->GetSignedAttributes(&st, &read);
            ASSERT_TRUE(StatusInfo::IsOk(st) && read);
            auto* policy = dynamic_cast<SignaturePolicyAttribute*>(read->Get(CmsOids::kSignaturePolicy));
            ASSERT_NE(policy, nullptr);
            EXPECT_EQ(policytest::Hex(policy->GetHashValue()), policytest::Hex(rule->policyHash));
            EXPECT_EQ(policy->GetUri(), kRbUri);
            auto* ess = dynamic_cast<SigningCertificateAttributeV2*>(read->Get(CmsOids::kSigningCertificateV2));
            ASSERT_NE(ess, nullptr);
            EXPECT_EQ(ess->GetCertificateHash().ToVector(), policytest::Digest(EVP_sha256(), der));
            EXPECT_TRUE(read->Has("1.2.840.113549.1.9.5"));
            EXPECT_EQ(std::string(si->GetRecord()->HashEncryptionAlgorithm.pszObjId), kSha256Rsa);
            std::string print;
            testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(path), &print);
            // Together with the next line this shows exactly one certificate: the first search
            // must hit, and a second one starting a character later must miss. With no hit at all,
            // npos + 1 wraps to 0, the second search finds nothing either, and this line is the
            // one that reports it.
            EXPECT_EQ(print.find("d.certificate:") == std::string::npos ? 0 : 1, 1) << "one certificate";
            EXPECT_EQ(print.find("d.certificate:", print.find("d.certificate:") + 1), std::string::npos);
        }
    }
    for (const auto& r : BouncyCastleCheck(bc)) {
        EXPECT_TRUE(r.AllVerified()) << r.error;
        EXPECT_EQ(r.certs, 1);
    }
}

TEST_F(CmsSignerTest, TheSecondAttemptOfTheExportFindsOneSetOfAttributes) {
    // The signing export calls Generate on the platform, then again on the
    // own codec with the same signer and the same out bytes: the second
    // message carries one policy and one ESS attribute, no left-over
    // messageDigest or contentType, and verifies.
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const PolicyRule* rule = RealRule();
    ASSERT_NE(rule, nullptr);
    CmsAttributeCollection attrs;
    AddSigningTime(attrs);
    CmsSigner signer;
    signer.SetCertificate(cert.get());
    signer.SetSignedAttributes(&attrs);
    signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
    CmsSignedDataGenerator gen(false);
    gen.SetContent(Utils::ByteArray(ReadFile(dir.Path("doc.txt"))));
    Utils::ByteArray out;
    StatusHolder st;
    gen.Generate(&st, signer, out);
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    // Taken after the first call, not before, because that call is the one that may add the policy
    // and certificate attributes. From here on the number has to stand still.
    const uint32_t size = attrs.Size();
    gen.SetUsePlatform(false);
    // out still holds the first message when it is passed in again. What is written to the file
    // below must be the new message alone, with nothing of the old one before or after it.
    gen.Generate(&st, signer, out);
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    EXPECT_EQ(attrs.Size(), size);
    WriteFile(dir.Path("second.p7s"), out.ToVector());
    std::string log;
    EXPECT_EQ(OpenSslVerify(dir.Path("second.p7s"), "", &log), 0) << log;
    std::string print;
    testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("second.p7s")), &print);
    // The printout also has a contentType line for the message itself, so that entry includes the
    // identifier to match the signed attribute alone.
    for (const char* name : {"id-smime-aa-ets-sigPolicyId", "id-smime-aa-signingCertificateV2", "messageDigest",
                             "contentType (1.2.840.113549.1.9.3)"}) {
        size_t first = print.find(name);
        EXPECT_NE(first, std::string::npos) << name;
        // If the first search missed, first + 1 wraps to 0 and this check passes; the EXPECT_NE
        // above is what reports a missing attribute.
        EXPECT_EQ(print.find(name, first + 1), std::string::npos) << name << " appears once";
    }
}

TEST_F(CmsSignerTest, EveryFailureEmptiesTheOutBytes) {
    // The out bytes hold a message from an earlier call (as the export's
    // array does on its retry); a failure must not leave it there.
    PolicyRule rule;
    FillRule(rule, 1, CmsOids::kSigningCertificateV2);
    auto keyless = x509test::LoadCertificate(Pki("a3.der"));  // no key property
    ASSERT_TRUE(keyless);
    struct Case {
        const char* name;
        bool detached, platform, emptyContent, useKeyless;
        // A digest is accepted only for a detached message: 32 bytes with detached false give
        // -206, the code also used for missing content. With detached true the length itself is
        // judged, and 48 gives -10012.
        size_t digestLength;
        int32_t code;  // innermost; 0: any failure
    } cases[] = {
        {"platform, no content", false, true, true, false, 0, -206},
        {"digest but not detached", false, false, false, false, 32, -206},
        {"digest of 48 bytes", true, false, false, false, 48, -10012},
        {"own codec, no content", false, false, true, false, 0, -206},
        {"key too short for the rule", false, true, false, false, 0, -240},
        {"platform, no key", false, true, false, true, 0, 0},
        {"own codec, no key", false, false, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name selects the limit: only the "too short" case asks for 4096 bits from the
        // 2048-bit key. Renaming that case would put it back to 2048, and it would no longer fail.
        // The value is set in each round because the rule is shared by the whole loop.
        rule.minimumKeyLength = std::string(c.name).find("too short") != std::string::npos ? 4096 : 2048;
        CmsAttributeCollection attrs;
        CmsSigner signer;
        signer.SetCertificate(c.useKeyless ? keyless.get() : cert.get());
        signer.SetSignedAttributes(&attrs);
        signer.SetPolicyRule(&rule);
        CmsSignedDataGenerator gen(c.detached);
        gen.SetUsePlatform(c.platform);
        if (!c.emptyContent) gen.SetContent(Utils::ByteArray(ReadFile(dir.Path("doc.txt"))));
        if (c.digestLength) gen.SetContentDigest(Utils::ByteArray(Bytes(c.digestLength, 0x22)));
        // Five bytes of well-formed DER stand for the earlier message. The array has to start
        // non-empty, or the IsEmpty check at the end would prove nothing.
        Utils::ByteArray out(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
        StatusHolder st;
        gen.Generate(&st, signer, out);
        // Fatal, because the lines after it read the innermost code from the status and need a
        // failure to be there. A code of 0 in the table skips that comparison, as for the two
        // cases without a key.
        ASSERT_FALSE(StatusInfo::IsOk(st));
        if (c.code) {
            EXPECT_EQ(st->Innermost()->GetCode(), c.code) << st->ToString().Str();
        }
        EXPECT_TRUE(out.IsEmpty());
    }
}

TEST_F(CmsSignerTest, AGivenDigestIsSignedDetachedOnTheOwnCodec) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const PolicyRule* rule = RealRule();
    ASSERT_NE(rule, nullptr);
    const Bytes content = ReadFile(dir.Path("doc.txt"));
    // The signer is given no algorithm, so the length must decide: 32 bytes lead to SHA-256 and 64
    // to SHA-512, both listed by the rule.
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha512()}) {
        SCOPED_TRACE(EVP_MD_get0_name(md));
        CmsAttributeCollection attrs;
        CmsSigner signer;
        signer.SetCertificate(cert.get());
        signer.SetSignedAttributes(&attrs);
        signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
        CmsSignedDataGenerator gen(true);
        // SetContent is not called, so the generator sees the hash alone. OpenSSL later hashes
        // doc.txt itself, and verification succeeds only if the signed digest is that of the file.
        gen.SetContentDigest(Utils::ByteArray(policytest::Digest(md, content)));
        Utils::ByteArray out;
        StatusHolder st;
        gen.Generate(&st, signer, out);
        ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
        // The test never switched the platform off; supplying a digest has moved the generator to
        // its own codec.
        EXPECT_FALSE(gen.GetUsePlatform());
        EXPECT_EQ(signer.GetHashAlgorithm(), md == EVP_sha256() ? kSha256 : kSha512);
        WriteFile(dir.Path("digest.p7s"), out.ToVector());
        std::string log;
        EXPECT_EQ(OpenSslVerify(dir.Path("digest.p7s"), dir.Path("doc.txt"), &log), 0) << log;
    }
}

// ---- the key-provider property ----

TEST_F(CmsSignerTest, KeyProvInfoIsReadOrNothingIsLeft) {
    // A non-null marker that points nowhere. It shows whether the routine wrote to the pointer at
    // all, and it must never be read or freed.
    CRYPT_KEY_PROV_INFO* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(1);
    EXPECT_TRUE(GetKeyProvInfo(cert->GetContext(), &info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::u16string(info->pwszContainerName), u"signer-a1");
    EXPECT_EQ(info->dwProvType, (DWORD)PROV_RSA_AES);
    // The caller frees the block. Its strings are read through it, so the checks on them have to
    // come first.
    LocalFree(info);

    auto bare = x509test::LoadCertificate(Pki("a3.der"));
    info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(1);
    EXPECT_FALSE(GetKeyProvInfo(bare->GetContext(), &info));
    EXPECT_EQ(info, nullptr) << "a failed read hands out no block";
    info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(1);
    EXPECT_FALSE(GetKeyProvInfo(nullptr, &info));
    EXPECT_EQ(info, nullptr);
    // With no place for the result the call reports false instead of writing through null.
    EXPECT_FALSE(GetKeyProvInfo(cert->GetContext(), nullptr));
}

TEST_F(CmsSignerTest, PatchKeyProvInfoRewritesOnlyTheEnhancedProvider) {
    const std::u16string replacement = u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
    struct Case {
        // The rows fix the match as whole-name and case-insensitive: other casing is patched,
        // while a trailing space or a missing last digit is not.
        std::u16string name;
        bool patched;
    } cases[] = {
        {u"Microsoft Enhanced Cryptographic Provider v1.0", true},
        {u"MICROSOFT ENHANCED CRYPTOGRAPHIC PROVIDER V1.0", true},
        {u"microsoft enhanced cryptographic provider v1.0", true},
        {u"Microsoft Enhanced Cryptographic Provider v1.0 ", false},
        {u"Microsoft Enhanced Cryptographic Provider v1.", false},
        {u"Microsoft Enhanced RSA and AES Cryptographic Provider", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        // Loaded anew in each round because the property is attached to the context, and a name
        // patched in one case would otherwise carry over into the next.
        auto target = x509test::LoadCertificate(Pki("a1.der"));
        std::u16string container = u"patched";
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        // The structure wants writable strings and the table entry is const, so a local copy is
        // passed; c.name stays intact for the comparison below.
        std::u16string name = c.name;
        info.pwszProvName = name.data();
        info.dwProvType = 1;
        info.dwKeySpec = AT_SIGNATURE;
        info.dwFlags = 0;
        ASSERT_TRUE(CertSetCertificateContextProperty(target->GetContext(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        {
            // The given name need live only for the call.
            std::u16string given = replacement;
            // True is expected for the unpatched names as well, so the result says that the
            // property could be handled, not that the name was replaced.
            EXPECT_TRUE(PatchKeyProvInfo(target->GetContext(), given.c_str()));
            // Overwrites the buffer with x before the property is read back. Had only the pointer
            // been kept, the comparison below would not find the replacement name.
            given.assign(given.size(), u'x');
        }
        CRYPT_KEY_PROV_INFO* read = nullptr;
        ASSERT_TRUE(GetKeyProvInfo(target->GetContext(), &read));
        EXPECT_EQ(std::u16string(read->pwszProvName), c.patched ? replacement : c.name);
        // The provider type has to change along with the name, from 1 to 24, and stay 1 when the
        // name is left alone. Container and key spec must come through unchanged in both cases, or
        // the certificate would lose its key.
        EXPECT_EQ(read->dwProvType, c.patched ? 24u : 1u);
        EXPECT_EQ(std::u16string(read->pwszContainerName), container);
        EXPECT_EQ(read->dwKeySpec, (DWORD)AT_SIGNATURE);
        LocalFree(read);
    }
    EXPECT_FALSE(PatchKeyProvInfo(nullptr, replacement.c_str()));
    auto bare = x509test::LoadCertificate(Pki("a3.der"));
    // Here the context is valid but has no key-provider property, so there is nothing to rewrite
    // and the call reports false, as it does for a null context.
    EXPECT_FALSE(PatchKeyProvInfo(bare->GetContext(), replacement.c_str()));
}

}  // namespace
