// The certificate verifier's validity and key-usage rules over certificates
// issued at run time from the test PKI, with OpenSSL's view of the
// time-stamp purpose beside ours.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrlFixtures.h"
#include "X509Fixtures.h"
#include "platform/winbase.h"
#include "x509/AtributosDoCertificado.h"
#include "policy/PolicyRule.h"
#include "utils/Algorithms.h"
#include "x509/X509Certificate.h"
#include "HttpServer.h"
#include "x509/X509Chain.h"
#include "x509/X509Crl.h"
#include "x509/X509Store.h"
#include "x509/X509CertificateVerifier.h"

using testsupport::Pki;
using testsupport::Quote;

namespace {

// An e-mail address is enough of an alternative name to keep the "no alternative name" result,
// -248, out of rows that are about something else.
constexpr const char* kSan = "email:titular@exemplo.com.br";
// The arc after 2.16.76.1.2 selects the certificate type: 1 is A1, 3 is A3, 102 is S2, 303 is T3,
// 304 is T4 and 201 is an authority.
constexpr const char* kA1 = "2.16.76.1.2.1.99";
constexpr const char* kA3 = "2.16.76.1.2.3.99";
constexpr const char* kS2 = "2.16.76.1.2.102.1";
constexpr const char* kT3 = "2.16.76.1.2.303.1";
constexpr const char* kT4 = "2.16.76.1.2.304.1";
constexpr const char* kAc = "2.16.76.1.2.201.1";

// Certificates issued once for the whole suite (each issue costs a few
// openssl runs); all share one committed key.
class CertificateVerifier : public ::testing::Test {
protected:
    // The directory lives as long as the suite, not a single test, so certificates issued by one
    // test can be reused by another. The teardown clears the pointer so that it does not dangle.
    static void SetUpTestSuite() { dir = new testsupport::TempDir(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // The certificate NAME issued with the options, made on first use.
    static std::string Issue(const std::string& name, const std::string& options) {
        // The name alone is the key of this cache: the options count on the first call and are
        // ignored after it. Two different certificates must never share a name, and a call with
        // empty options works just after a full call has made the file.
        std::string path = dir->Path(name + ".der");
        if (!testsupport::FileExists(path)) {
            std::string out;
            int rc = testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(dir->dir()) + " " + name + " --key " +
                                          Quote(Pki("company.key")) + " " + options,
                                      &out);
            // A failed issue is reported with the script's output, but the path is returned all
            // the same; loading it then fails in the caller.
            EXPECT_EQ(rc, 0) << name << ": " << out;
        }
        return path;
    }

    // The PEM copy lies beside the DER file after Issue has run. The openssl commands read this
    // one and the engine reads the DER.
    static std::string Pem(const std::string& name) { return dir->Path(name + ".pem"); }

    // Runs just the key-usage step, with a new verifier for each call so that no mode carries
    // over. The defaults mean a signer's certificate under strict rules. A certificate that does
    // not load gives 0, which no table expects, so it cannot pass for a result.
    static int32_t KeyUsage(const std::string& path, bool timeStamp, bool ca = false, bool strict = true) {
        auto context = x509test::LoadCert(path);
        EXPECT_NE(context, nullptr) << path;
        if (!context) return 0;
        X509Certificate certificate(context.get());
        X509CertificateVerifier verifier;
        verifier.timeStampMode = timeStamp;
        verifier.caMode = ca;
        verifier.strictIcpRules = strict;
        StatusHolder status;
        verifier.VerifyKeyUsage(&status, certificate);
        return StatusInfo::CodeOf(status);
    }

    // Runs just the validity step at a given time, in the verifier's default modes apart from the
    // strictness.
    static int32_t Validity(const std::string& path, const Utils::DateTime& at, bool strict = true) {
        auto context = x509test::LoadCert(path);
        EXPECT_NE(context, nullptr) << path;
        if (!context) return 0;
        X509Certificate certificate(context.get());
        X509CertificateVerifier verifier;
        verifier.strictIcpRules = strict;
        StatusHolder status;
        verifier.VerifyValidity(&status, certificate, at);
        return StatusInfo::CodeOf(status);
    }

    static testsupport::TempDir* dir;
};
testsupport::TempDir* CertificateVerifier::dir = nullptr;

// The parts are taken as UTC, as SystemTimeToFileTime does, and left-out parts mean midnight.
// Milliseconds stay zero, so the result falls exactly on a second and can be compared with the
// bounds in a certificate.
Utils::DateTime At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return Utils::DateTime(ft);
}

// Builds the arguments for Issue. A key usage of "none" becomes --no-ku, while an empty extended
// key usage leaves its option out. The extra text is appended as it stands and so must start with
// a space.
std::string Options(const char* policy, const std::string& ku, const std::string& eku, const std::string& extra = "") {
    std::string o = std::string("--policy ") + policy + " --san " + Quote(kSan);
    o += ku == "none" ? std::string(" --no-ku") : " --ku " + Quote(ku);
    if (!eku.empty()) o += " --eku " + Quote(eku);
    return o + extra;
}

}  // namespace

TEST_F(CertificateVerifier, SignerKeyUsageTable) {
    const std::string ds = "digitalSignature", nr = "nonRepudiation", ke = "keyEncipherment";
    // Each certificate is judged twice. Switching the strict rules off changes four results to
    // success: the two types that are not for signers (-168), the missing policy (-247) and the
    // missing alternative name (-248). The failures of key usage, extended key usage and basic
    // constraints stay the same in both columns.
    struct Case {
        const char* name;
        std::string options;
        // In key-usage bits, digitalSignature is 0x80, nonRepudiation 0x40 and keyEncipherment
        // 0x20. The passing rows have all three, 0xE0. The A3 row has 0xA0 and gets a code of its
        // own, -166, while 0x80, 0xC0 and combinations with a further bit give -843.
        int32_t strict;     // strict ICP-Brasil rules
        int32_t lenient;    // strict rules off
    } cases[] = {
        {"signer_ok", Options(kA1, ds + "," + nr + "," + ke, "clientAuth,emailProtection"), 1, 1},
        {"signer_a3_no_nr", Options(kA3, ds + "," + ke, "clientAuth"), -166, -166},
        {"signer_no_ku", Options(kA1, "none", "clientAuth"), -161, -161},
        {"signer_no_eku", Options(kA1, ds + "," + nr + "," + ke, ""), -162, -162},
        {"signer_decipher_only", Options(kA1, ds + "," + nr + "," + ke + ",decipherOnly", "clientAuth"), -843, -843},
        {"signer_ds_only", Options(kA1, ds, "clientAuth"), -843, -843},
        {"signer_ds_nr", Options(kA1, ds + "," + nr, "clientAuth"), -843, -843},
        {"signer_data_encipherment", Options(kA1, ds + "," + nr + "," + ke + ",dataEncipherment", "clientAuth"), -843,
         -843},
        {"signer_is_ca",
         Options(kA1, ds + "," + nr + "," + ke, "clientAuth", " --ext " + Quote("basicConstraints = critical,CA:true")),
         -164, -164},
        {"signer_no_client_auth", Options(kA1, ds + "," + nr + "," + ke, "emailProtection"), -167, -167},
        {"signer_time_stamping", Options(kA1, ds + "," + nr + "," + ke, "clientAuth,timeStamping"), -171, -171},
        {"signer_s2", Options(kS2, ds + "," + nr + "," + ke, "clientAuth"), -168, 1},
        {"signer_t3", Options(kT3, ds + "," + nr + "," + ke, "clientAuth"), -168, 1},
        {"signer_no_policy", Options("none", ds + "," + nr + "," + ke, "clientAuth"), -247, 1},
        {"signer_no_san", std::string("--policy ") + kA1 + " --eku clientAuth", -248, 1},
    };
    for (const auto& c : cases) {
        // Options always adds an alternative name, which is why the "signer_no_san" row writes its
        // arguments by hand.
        std::string path = Issue(c.name, c.options);
        EXPECT_EQ(KeyUsage(path, false), c.strict) << c.name;
        EXPECT_EQ(KeyUsage(path, false, false, false), c.lenient) << c.name << " (lenient)";
    }
}

TEST_F(CertificateVerifier, TimeStampKeyUsageTableAgreesWithOpenSsl) {
    // Code -171 appears here and in the signer table for opposite reasons: a signer's certificate
    // must not have the timeStamping purpose, and a time-stamp certificate must have it.
    struct Case {
        const char* name;
        std::string options;
        int32_t code;
        // Kept apart from our code because two rows differ. With keyEncipherment added we accept
        // and OpenSSL does not; an A1 certificate passes for OpenSSL, which knows nothing of the
        // ICP-Brasil types, and gets -172 from us.
        bool openSslTimeStamp;  // openssl x509 -purpose: "Time Stamp signing : Yes"
    } cases[] = {
        // A time-stamp key with digitalSignature alone, or with
        // nonRepudiation: what RFC 3161 tools issue and accept.
        {"tsa_t3_ds", Options(kT3, "digitalSignature", "critical,timeStamping"), 1, true},
        {"tsa_t4_ds_nr", Options(kT4, "digitalSignature,nonRepudiation", "critical,timeStamping"), 1, true},
        {"tsa_t3_ds_ke", Options(kT3, "digitalSignature,keyEncipherment", "critical,timeStamping"), 1, false},
        {"tsa_t3_not_critical", Options(kT3, "digitalSignature", "timeStamping"), -169, false},
        {"tsa_t3_two_purposes", Options(kT3, "digitalSignature", "critical,timeStamping,clientAuth"), -170, false},
        {"tsa_t3_client_auth", Options(kT3, "digitalSignature", "critical,clientAuth"), -171, false},
        {"tsa_a1_type", Options(kA1, "digitalSignature", "critical,timeStamping"), -172, true},
        {"tsa_t3_cert_sign", Options(kT3, "digitalSignature,keyCertSign", "critical,timeStamping"), -843, false},
        {"tsa_t3_key_encipherment_only", Options(kT3, "keyEncipherment", "critical,timeStamping"), -843, false},
    };
    for (const auto& c : cases) {
        std::string path = Issue(c.name, c.options);
        EXPECT_EQ(KeyUsage(path, true), c.code) << c.name;
        std::string out;
        // The command itself must succeed, otherwise an empty output would read as "No" and agree
        // with the false rows by accident.
        ASSERT_EQ(testsupport::Run("openssl x509 -noout -purpose -in " + Quote(Pem(c.name)), &out), 0) << out;
        bool yes = out.find("Time Stamp signing : Yes") != std::string::npos;
        EXPECT_EQ(yes, c.openSslTimeStamp) << c.name << "\n" << out;
    }
    // The signer rule keeps its two forms: 0x80 is no signer's key usage.
    EXPECT_EQ(KeyUsage(Issue("tsa_t3_ds", ""), false), -843);
}

TEST_F(CertificateVerifier, AuthorityKeyUsageTable) {
    // In authority mode each missing extension has its own code: -174 without key usage, -175
    // without basic constraints. The last row has the right key-usage bits but cA false and gets
    // -177, so the bits do not stand in for the flag.
    struct Case {
        const char* name;
        std::string path;
        int32_t code;
    } cases[] = {
        {"the intermediate", Pki("ca.der"), 1},
        {"the root", Pki("root.der"), 1},
        {"an end entity", Pki("a1.der"), -176},
        {"no key usage", Issue("ca_no_ku", Options(kAc, "none", "")), -174},
        {"no basic constraints", Issue("ca_no_bc", "--policy none --ku keyCertSign,cRLSign --no-bc"), -175},
        {"keyCertSign without cA",
         Issue("ca_not_ca", "--policy none --ku keyCertSign,cRLSign --ext " + Quote("basicConstraints = CA:false")),
         -177},
    };
    // The second argument leaves the time-stamp mode off and the third turns the authority mode
    // on; strict rules stay on by default.
    for (const auto& c : cases) EXPECT_EQ(KeyUsage(c.path, false, true), c.code) << c.name;
}

TEST_F(CertificateVerifier, ValidityAndTheMaximumOfEachType) {
    // Issues one certificate with exact bounds. Leaving out the last argument gives the usual
    // alternative name, while an empty string gives a certificate without one.
    auto issue = [](const std::string& name, const char* policy, const char* from, const char* to,
                    const std::string& san = std::string(" --san ") + Quote(kSan)) {
        return Issue(name, std::string("--policy ") + policy + san + " --not-before " + from + " --not-after " + to);
    };
    // The rows are built from top to bottom, and this order matters: "v_a1_year" is issued by the
    // first row, and the later rows that ask for it with empty dates get that same file.
    struct Case {
        const char* what;
        std::string path;
        Utils::DateTime at;
        // 1 is valid, -314 means that the time lies outside the certificate's own bounds, -253
        // that the period is longer than its type allows, and -168 that the type is not accepted
        // here. Both bounds are inclusive, so the -314 rows lie one second outside them.
        int32_t code;
    } cases[] = {
        {"A1, exactly one year", issue("v_a1_year", kA1, "20240301000000Z", "20250301000000Z"), At(2024, 6, 1), 1},
        {"A1, a day more", issue("v_a1_day", kA1, "20240301000000Z", "20250302000000Z"), At(2024, 6, 1), -253},
        {"A1, one second more", issue("v_a1_sec", kA1, "20240301000000Z", "20250301000001Z"), At(2024, 6, 1), -253},
        // Issued on 29 February: the year after ends on 28 February.
        {"A1 of 29 February, to 28 February",
         issue("v_a1_leap", kA1, "20240229120000Z", "20250228120000Z"), At(2024, 6, 1), 1},
        {"A1 of 29 February, to 1 March", issue("v_a1_leap_over", kA1, "20240229120000Z", "20250301000000Z"),
         At(2024, 6, 1), -253},
        {"A3 of 29 February, five years", issue("v_a3_leap", kA3, "20240229120000Z", "20290228120000Z"),
         At(2025, 1, 1), 1},
        {"A3 of 29 February, a second more", issue("v_a3_leap_over", kA3, "20240229120000Z", "20290228120001Z"),
         At(2025, 1, 1), -253},
        {"T4, six years", issue("v_t4", kT4, "20240101000000Z", "20300101000000Z"), At(2025, 1, 1), 1},
        {"S2, three years", issue("v_s2", kS2, "20240101000000Z", "20270101000000Z"), At(2025, 1, 1), -253},
        {"at NotBefore", issue("v_a1_year", kA1, "", ""), At(2024, 3, 1), 1},
        {"at NotAfter", issue("v_a1_year", kA1, "", ""), At(2025, 3, 1), 1},
        {"before NotBefore", issue("v_a1_year", kA1, "", ""), At(2024, 2, 29, 23, 59, 59), -314},
        {"after NotAfter", issue("v_a1_year", kA1, "", ""), At(2025, 3, 1, 0, 0, 1), -314},
        // The committed A1 runs for fifteen years: beyond what an A1 may.
        {"the committed A1", Pki("a1.der"), At(2026, 1, 1), -253},
        {"the expired one, after", Pki("expired.der"), At(2016, 1, 1, 0, 0, 1), -314},
        {"the expired one, at NotAfter", Pki("expired.der"), At(2016, 1, 1), 1},
        {"no ICP-Brasil data, many years", issue("v_none", "none", "20200101000000Z", "20400101000000Z"),
         At(2025, 1, 1), 1},
        {"AC type", issue("v_ac", kAc, "20200101000000Z", "20300101000000Z"), At(2025, 1, 1), -168},
        // The type alone decides: holder fields that break their rules, or no
        // alternative name at all, do not free an A1 from its one year.
        {"A1 with a malformed CNPJ, three years",
         issue("v_a1_bad_cnpj", kA1, "20240101000000Z", "20270101000000Z",
               std::string(" --san ") + Quote("otherName:2.16.76.1.3.3;OCT:123")),
         At(2025, 1, 1), -253},
        {"A1 without alternative name, three years",
         issue("v_a1_no_san", kA1, "20240101000000Z", "20270101000000Z", ""), At(2025, 1, 1), -253},
    };
    for (const auto& c : cases) EXPECT_EQ(Validity(c.path, c.at), c.code) << c.what;
    // The authority type is refused by the strict rules alone; with them off, the same ten-year
    // certificate is valid.
    EXPECT_EQ(Validity(issue("v_ac", kAc, "", ""), At(2025, 1, 1), false), 1);
    // Those two really are malformed for the holder-field reader.
    for (const char* name : {"v_a1_bad_cnpj", "v_a1_no_san"}) {
        // The file is taken straight from the directory because the table above has issued it.
        auto context = x509test::LoadCert(dir->Path(std::string(name) + ".der"));
        ASSERT_NE(context, nullptr);
        X509Certificate certificate(context.get());
        StatusHolder status;
        std::unique_ptr<AtributosDoCertificado> icp;
        AtributosDoCertificado::GetInstance(&status, certificate, &icp);
        // The reader fails and yet hands over an object with the type filled in. The period rule
        // depends on that: if a failure left the object empty, a broken holder field would lift
        // the one-year limit.
        EXPECT_FALSE(StatusInfo::IsOk(status)) << name;
        EXPECT_EQ(icp->type.Str(), "A1") << name;
    }
}

TEST_F(CertificateVerifier, ValidityPeriodCauseOfAFailure) {
    // The period runs from 29 February 2024 to 1 January 2026, and the time asked about lies
    // inside it. The failure can therefore come from the length of the period and not from the
    // time.
    auto context = x509test::LoadCert(Issue("p_a1", std::string("--policy ") + kA1 + " --san " + Quote(kSan) +
                                                        " --not-before 20240229000000Z --not-after 20260101000000Z"));
    ASSERT_NE(context, nullptr);
    X509Certificate certificate(context.get());
    X509CertificateVerifier verifier;
    StatusHolder status;
    verifier.VerifyValidity(&status, certificate, At(2025, 1, 1));
    ASSERT_EQ(StatusInfo::CodeOf(status), -253);
    ASSERT_NE(status->GetCause(), nullptr);
    // The outer status carries the same code as its cause, so a caller may look at the top alone
    // and still learn the reason.
    EXPECT_EQ(status->GetCause()->GetCode(), -253);
    // Counted from 29 February 2024, one year ends on 28 February 2025, before the certificate
    // does. Four and eight years end in 2028 and 2032, well after it. The status is reused, so a
    // success must also overwrite the failure from the round before.
    for (int years : {1, 4, 8}) {
        verifier.VerifyValidityPeriod(&status, certificate, years);
        EXPECT_EQ(StatusInfo::CodeOf(status), years == 1 ? -253 : 1) << years;
    }
}

namespace {

// SHA-1 over the complete DER file, the form in which a rule lists its trust anchors.
Utils::ByteArray Sha1Of(const std::string& derPath) {
    auto der = testsupport::ReadFile(derPath);
    StatusHolder status;
    Utils::ByteArray out;
    Utils::Algorithms::ComputeHash(&status, CALG_SHA1, der.data(), (DWORD)der.size(), out);
    EXPECT_TRUE(StatusInfo::IsOk(status));
    return out;
}

}  // namespace

// The chain step at the reference time, with the message's certificates as
// the additional store, beside `openssl verify -attime` over the same files.
TEST_F(CertificateVerifier, ChainAndTrustedRootAgreeWithOpensslVerify) {
    testsupport::TempProfile profile;
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    // Three roots with different standing: the test root is trusted by the platform and accepted
    // by the strict rules, otherRoot is trusted by the platform alone, and this self-signed
    // certificate is trusted by neither.
    std::string self = Issue("chain_self", "--issuer self --policy none");
    std::string otherRoot = Issue("chain_other_root", "--issuer self --ca --policy none");
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", otherRoot));
    // An end entity of the other (platform-trusted, not built-in) root.
    X509Store messageStore;
    // This store stands for the certificates carried in a message. It holds the intermediate,
    // which a1 needs to reach its root; the row with emptyStore shows the result without it, -310.
    messageStore.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(messageStore.store, nullptr);
    auto ca = testsupport::ReadFile(Pki("ca.der"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(messageStore.store, X509_ASN_ENCODING, ca.data(), (DWORD)ca.size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    X509Store emptyStore;
    emptyStore.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);

    // Each rule accepts exactly one root. Neither is used to widen trust: they show when a rule's
    // own list decides and when it is passed over.
    PolicyRule acceptsTestRoot, acceptsAnother;
    acceptsTestRoot.trustAnchors.push_back(Sha1Of(Pki("root.der")));
    acceptsAnother.trustAnchors.push_back(Sha1Of(otherRoot));

    struct Row {
        const char* what;
        std::string cert;
        // OpenSSL gets its root from here and not from the platform's store, so the anchor of each
        // row has to be the one that its chain ends in.
        std::string anchor;        // the root openssl trusts
        Utils::DateTime at;
        X509Store* store;
        // Null means that no rule applies and the built-in roots decide. A rule's anchors count
        // for a signer's certificate with an ICP-Brasil type, where a root not listed gives -233.
        const PolicyRule* rule;
        // For time stamps the rule's anchors are passed over in both directions: a1 passes
        // although the rule does not list its root, and otherRoot gets -173 although the rule does
        // list it.
        bool timeStamp;
        int32_t code;
        // OpenSSL knows neither the rule nor the built-in roots, so it still accepts the rows with
        // -233, -315 and -173. In the remaining rows both sides agree.
        bool opensslOk;
    } rows[] = {
        {"valid", Pki("a1.der"), Pki("root.pem"), At(2026, 1, 1), &messageStore, nullptr, false, 1, true},
        {"valid, a rule with the root", Pki("a1.der"), Pki("root.pem"), At(2026, 1, 1), &messageStore,
         &acceptsTestRoot, false, 1, true},
        {"valid, a rule without the root", Pki("a1.der"), Pki("root.pem"), At(2026, 1, 1), &messageStore,
         &acceptsAnother, false, -233, true},
        {"a time stamp under a rule: built-in roots", Pki("a1.der"), Pki("root.pem"), At(2026, 1, 1), &messageStore,
         &acceptsAnother, true, 1, true},
        {"no ICP-Brasil type: the rule's roots do not apply", Pki("ca.der"), Pki("root.pem"), At(2026, 1, 1),
         &messageStore, &acceptsAnother, false, 1, true},
        {"expired at the time", Pki("expired.der"), Pki("root.pem"), At(2026, 1, 1), &messageStore, nullptr, false,
         -314, false},
        {"before its validity", Pki("a1.der"), Pki("root.pem"), At(2024, 6, 1), &messageStore, nullptr, false, -314,
         false},
        {"self-signed, not trusted", self, Pki("root.pem"), At(2026, 1, 1), &messageStore,
         nullptr, false, -311, false},
        {"the intermediate missing", Pki("a1.der"), Pki("root.pem"), At(2026, 1, 1), &emptyStore, nullptr, false,
         -310, false},
        {"a trusted root that is not built in", otherRoot, otherRoot.substr(0, otherRoot.size() - 4) + ".pem",
         At(2026, 1, 1), &messageStore, nullptr, false, -315, true},
        {"the same, as a time stamp under a rule", otherRoot, otherRoot.substr(0, otherRoot.size() - 4) + ".pem",
         At(2026, 1, 1), &messageStore, &acceptsAnother, true, -173, true},
    };
    for (const auto& r : rows) {
        auto context = x509test::LoadCert(r.cert);
        ASSERT_NE(context, nullptr) << r.what;
        X509Certificate certificate(context.get());
        X509CertificateVerifier verifier;
        verifier.timeStampMode = r.timeStamp;
        X509Chain chain;
        StatusHolder status;
        // The chain is judged at the time of the row and not at the present time, which is what
        // lets the test give fixed results whenever it runs.
        verifier.VerifyChain(&status, certificate, chain, r.store, &r.at, r.rule);
        EXPECT_EQ(StatusInfo::CodeOf(status), r.code) << r.what;

        FILETIME ft = r.at.GetFileTime();
        // FILETIME counts 100-nanosecond steps from 1601. Taking away the steps up to 1970 and
        // dividing by ten million gives Unix seconds: 1 January 2026 is 134116992000000000 and
        // becomes 1767225600.
        long long unixTime = (long long)((Utils::DateTime::FromFileTime(ft) - 116444736000000000ULL) / 10000000ULL);
        // Drops the four characters ".der" and takes the PEM copy of the same name.
        std::string pem = r.cert.substr(0, r.cert.size() - 4) + ".pem";
        std::string cmd = "openssl verify -attime " + std::to_string(unixTime) + " -CAfile " + Quote(r.anchor);
        // The intermediate is given to OpenSSL just when our verifier has it too; otherwise the
        // row with the missing intermediate would compare two different situations.
        if (r.store == &messageStore) cmd += " -untrusted " + Quote(Pki("ca.pem"));
        cmd += " " + Quote(pem);
        std::string out;
        EXPECT_EQ(testsupport::Run(cmd, &out) == 0, r.opensslOk) << r.what << "\n" << out;
    }
    // Strict rules off: any root the platform trusts.
    auto context = x509test::LoadCert(otherRoot);
    X509Certificate certificate(context.get());
    X509CertificateVerifier verifier;
    verifier.strictIcpRules = false;
    X509Chain chain;
    StatusHolder status;
    Utils::DateTime at = At(2026, 1, 1);
    // The same root gave -315 in the table under strict rules.
    verifier.VerifyChain(&status, certificate, chain, &messageStore, &at, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
}

// The revocation step over lists served by the local server, beside
// `openssl verify -crl_check_all` with the same list at the same time.
TEST_F(CertificateVerifier, RevocationAgreesWithOpensslAndFetchesOnlyForTrustedChains) {
    testsupport::TempProfile profile;
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    testsupport::HttpServer server;
    ASSERT_TRUE(server.running());
    // The certificates contain the server's address, and Issue caches by name alone. The port in
    // the name keeps a file made for another server from being reused with dead addresses.
    auto issue = [&](const std::string& name, const std::vector<std::string>& paths, const std::string& more = "") {
        // Issued directly by the root, so the chain has two elements and a single list, the
        // root's, decides about the certificate.
        std::string options = "--issuer root --policy none" + more;
        // Several distribution points are written in the given order; "wrong_right" needs the
        // unsuitable list to come first.
        for (const auto& p : paths) options += " --cdp " + Quote(server.Url(p));
        return Issue("rev_" + std::to_string(server.port()) + "_" + name, options);
    };
    std::string ok = issue("ok", {"/root-empty.crl"});
    std::string revoked = issue("revoked", {"/root-revoked.crl"});
    std::string shortList = issue("short", {"/root-short.crl"});
    std::string wrongThenRight = issue("wrong_right", {"/ca.crl", "/root-empty.crl"});
    std::string wrongOnly = issue("wrong", {"/ca.crl"});
    std::string noPoints = issue("none", {});
    std::string html = issue("html", {"/page.html"});
    std::string missing = issue("missing", {"/404.crl"});
    std::string rootListed = issue("root_listed", {"/root-self-listed.crl"});
    std::string scoped = issue("scoped", {"/root-scoped.crl"});
    std::string criticalEntry = issue("critical_entry", {"/root-critical-entry.crl"});
    // Its distribution point works and serves a good list, so a request made for this untrusted
    // chain would show up in the server's count at the end.
    std::string untrusted = Issue("rev_" + std::to_string(server.port()) + "_self",
                                  "--issuer self --policy none --cdp " + Quote(server.Url("/root-empty.crl")));
    auto pemOf = [](const std::string& der) { return der.substr(0, der.size() - 4) + ".pem"; };
    // Makes a list under the given file name and returns its path. A PEM copy with ".pem" added to
    // the full name is what OpenSSL reads further down.
    auto crl = [&](const std::string& name, const std::string& options) {
        std::string out;
        EXPECT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(dir->Path(name)) + " " + options,
                                   &out),
                  0)
            << out;
        return dir->Path(name);
    };
    std::string empty = crl("root-empty.crl", "--issuer root");
    // The certificate must already exist, since its PEM file names the entry to revoke. This is
    // why the certificates are issued before the lists, although they refer to them.
    std::string listed = crl("root-revoked.crl", "--issuer root --revoke " + Quote(pemOf(revoked)));
    // Valid for one hour, so that a time two hours ahead falls after its nextUpdate.
    std::string expiring = crl("root-short.crl", "--issuer root --hours 1");
    std::string selfListed = crl("root-self-listed.crl", "--issuer root --revoke " + Quote(Pki("root.pem")));
    // Another distribution point's list, and a list with an unknown critical
    // extension on an entry (of another certificate): neither is evidence.
    std::string otherScope = crl("root-scoped.crl", "--issuer root --crl-ext " +
                                                        Quote("issuingDistributionPoint = critical,@idp") +
                                                        " --crl-ext '[idp]' --crl-ext " +
                                                        Quote("fullname = URI:" + server.Url("/elsewhere.crl")));
    std::string unknownEntry = dir->Path("root-critical-entry.crl");
    {
        testsupport::CrlPlan plan;
        plan.issuerPem = Pki("root.pem");
        plan.keyPem = Pki("root.key");
        // The unknown extension is marked critical. A reader that does not understand it may not
        // rely on the list, even for a certificate that the entry does not name.
        plan.entries = {{Pki("ca.pem"), -3600, {{"1.2.3.4", true, {0x05, 0x00}}}}};
        ASSERT_TRUE(testsupport::WriteCrl(testsupport::MakeCrl(plan), unknownEntry));
    }
    // Maps each path to the file or text it returns. "/404.crl" has no entry on purpose of its
    // row, and "/ca.crl" returns the intermediate's list, which is the wrong issuer for
    // certificates issued by the root.
    server.SetScript(std::string("{") +                                                     //
                     R"("/root-empty.crl": {"body_file": ")" + empty + R"("},)" +            //
                     R"("/root-revoked.crl": {"body_file": ")" + listed + R"("},)" +         //
                     R"("/root-short.crl": {"body_file": ")" + expiring + R"("},)" +         //
                     R"("/page.html": {"body": "<html>nada</html>"},)" +                       //
                     R"("/root-self-listed.crl": {"body_file": ")" + selfListed + R"("},)" + //
                     R"("/root-scoped.crl": {"body_file": ")" + otherScope + R"("},)" +      //
                     R"("/root-critical-entry.crl": {"body_file": ")" + unknownEntry + R"("},)" + //
                     R"("/ca.crl": {"body_file": ")" + Pki("ca.crl") + R"("}})");

    // Taken after the lists were made, so that they have already begun when the rows with the
    // present time are judged.
    Utils::DateTime now;
    now.SetToSystemTime();
    // One hour in steps of 100 nanoseconds: 3600 times ten million.
    const uint64_t hour = 36000000000ULL;
    Utils::DateTime inTwoHours(now.GetValue() + 2 * hour), inOneHour(now.GetValue() + hour);
    Utils::DateTime earlier(now.GetValue() - 24 * hour);
    // Code 1 means not revoked at the given time. A revoked certificate gives -302 and a revoked
    // root -308; a list past its nextUpdate gives -810, and having no usable list gives -811.
    // Without a distribution point the result is -178, with a body that is no list -123, and with
    // nothing served -109.
    struct Row {
        const char* what;
        std::string cert;
        // The revoked certificate is judged at two times: one hour after now it fails, and 24
        // hours before now it passes, because a revocation counts from its own date and not
        // backwards.
        Utils::DateTime at;
        int32_t code;
        std::string opensslList;  // empty: OpenSSL has no view at that time
        bool opensslOk;
    } rows[] = {
        {"listed nowhere", ok, Utils::DateTime(now.GetValue()), 1, empty, true},
        {"revoked before the time", revoked, Utils::DateTime(inOneHour.GetValue()), -302, listed, false},
        // The list itself starts now: OpenSSL judges no earlier time with it.
        {"revoked after the time", revoked, Utils::DateTime(earlier.GetValue()), 1, "", false},
        {"the list past its nextUpdate", shortList, Utils::DateTime(inTwoHours.GetValue()), -810, expiring, false},
        {"another issuer's list, then the right one", wrongThenRight, Utils::DateTime(now.GetValue()), 1, empty,
         true},
        {"only another issuer's list", wrongOnly, Utils::DateTime(now.GetValue()), -811, "", false},
        // OpenSSL: "different CRL scope", "unhandled critical CRL extension".
        {"only another point's list", scoped, Utils::DateTime(now.GetValue()), -811, otherScope, false},
        {"an unknown critical extension on an entry", criticalEntry, Utils::DateTime(now.GetValue()), -811,
         unknownEntry, false},
        // The root on its own list (OpenSSL: revoked at depth 1).
        {"the root listed by itself", rootListed, Utils::DateTime(inOneHour.GetValue()), -308, selfListed, false},
        {"no distribution points", noPoints, Utils::DateTime(now.GetValue()), -178, "", false},
        {"a page that is no list", html, Utils::DateTime(now.GetValue()), -123, "", false},
        {"nothing at the point", missing, Utils::DateTime(now.GetValue()), -109, "", false},
    };
    for (const auto& r : rows) {
        auto context = x509test::LoadCert(r.cert);
        ASSERT_NE(context, nullptr) << r.what;
        X509Certificate certificate(context.get());
        X509Chain chain;
        StatusHolder status;
        // The chain must be good before the revocation step is run, because a failed chain ends
        // that step before anything is fetched, as the end of this test shows.
        chain.Build(&status, certificate);
        ASSERT_TRUE(StatusInfo::IsOk(status)) << r.what;
        X509CertificateVerifier verifier;
        // Has to be switched on here; with it off the step returns -10000 and leaves the server
        // alone.
        verifier.checkRevocation = true;
        verifier.retriever.SetWaits(2000, 5000);
        std::vector<std::unique_ptr<X509Crl>> lists;
        verifier.VerifyRevocation(&status, chain, r.at, lists);
        EXPECT_EQ(StatusInfo::CodeOf(status), r.code) << r.what;
        // One list per element below the root once fetched; none kept after
        // a failed fetch.
        bool fetchFailed = r.code == -178 || r.code == -123 || r.code == -109 || r.code == -811;
        EXPECT_EQ(lists.size(), fetchFailed ? 0u : 1u) << r.what;
        // Without a list to hand to OpenSSL, the row checks our code alone and its opensslOk has
        // no effect.
        if (r.opensslList.empty()) continue;
        long long unixTime =
            (long long)((r.at.GetValue() - 116444736000000000ULL) / 10000000ULL);
        std::string out;
        // With -crl_check_all OpenSSL also looks up the root on the list, which is why the list
        // that revokes its own issuer fails there as it does with us.
        int rc = testsupport::Run("openssl verify -attime " + std::to_string(unixTime) +
                                      " -crl_check_all -CAfile " + Quote(Pki("root.pem")) + " -CRLfile " +
                                      Quote(r.opensslList + ".pem") + " " + Quote(pemOf(r.cert)),
                                  &out);
        EXPECT_EQ(rc == 0, r.opensslOk) << r.what << "\n" << out;
    }

    // No request for a chain that failed, nor with revocation checking off.
    size_t before = server.Requests().size();
    for (bool on : {true, false}) {
        // Each run has one reason not to fetch: checking is on but the chain is untrusted, or the
        // chain is good but checking is off. Both certificates name a list that the server does
        // serve.
        auto context = x509test::LoadCert(on ? untrusted : ok);
        X509Certificate certificate(context.get());
        X509Chain chain;
        StatusHolder status;
        // The status of this build is not checked, since the self-signed certificate is meant to
        // fail; the revocation step must report that failure, -311, from the chain it receives.
        chain.Build(&status, certificate);
        X509CertificateVerifier verifier;
        verifier.checkRevocation = on;
        std::vector<std::unique_ptr<X509Crl>> lists;
        verifier.VerifyRevocation(&status, chain, now, lists);
        EXPECT_EQ(StatusInfo::CodeOf(status), on ? -311 : -10000);
        EXPECT_TRUE(lists.empty());
    }
    EXPECT_EQ(server.Requests().size(), before);
}
