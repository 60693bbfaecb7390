// Chains over the test PKI with its root in a temporary "ROOT" store: the
// verdicts of openssl verify -attime for the same certificates and times.
#include <gtest/gtest.h>

#include <ctime>

#include "X509TestSupport.h"
#include "platform/chain.h"
#include "x509/X509Chain.h"
#include "x509/X509Store.h"

using namespace testsupport;
using x509test::LoadCertificate;

namespace {

// Seconds since 1970 as a FILETIME value.
uint64_t FileTimeOf(time_t t) { return ((uint64_t)t + 11644473600ull) * 10000000ull; }

// Gives noon UTC of a calendar date with a 1-based month: Epoch(2015, 6, 1) sets tm_year 115 and
// tm_mon 5 and returns 1433160000. timegm reads the fields as UTC, so the result does not shift
// with the machine's time zone.
time_t Epoch(int year, int month, int day) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    return timegm(&tm);
}

class X509ChainTest : public ::testing::Test {
protected:
    // Runs before each test. A failed ASSERT here also keeps the test body from running, so the
    // bodies can rely on the stores and files made here.
    void SetUp() override {
        ASSERT_TRUE(AddCertificateToSystemStore("ROOT", Pki("root.der")));
        // The intermediate comes from an additional store, as a message's would.
        extra.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_NE(extra.store, nullptr);
        auto der = ReadFile(Pki("ca.der"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(extra.store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                     CERT_STORE_ADD_NEW, nullptr));
        ASSERT_TRUE(x509test::IssueCert(dir.dir(), "untrusted", "--issuer self"));
        // a1 with one bit of its signature flipped.
        auto a1 = ReadFile(Pki("a1.der"));
        // The signature is the last element of a certificate's DER, so the 20th byte from the end
        // lies inside it. The signed part and the encoding stay intact, which leaves the signature
        // as the only thing wrong.
        a1[a1.size() - 20] ^= 0x01;
        WriteFile(dir.Path("tampered.der"), a1);
        // This only re-encodes the certificate, without checking its signature, so it succeeds for
        // the tampered one too. openssl verify is given the PEM form, the engine the DER form.
        ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -in " + Quote(dir.Path("tampered.der")) + " -out " +
                                   Quote(dir.Path("tampered.pem"))),
                  0);
        ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -in " + Quote(dir.Path("untrusted.der")) + " -out " +
                                   Quote(dir.Path("untrusted.pem"))),
                  0);
    }
    TempProfile profile;
    TempDir dir;
    X509Store extra;
};

TEST_F(X509ChainTest, VerdictsMatchOpensslVerify) {
    const time_t now = time(nullptr);
    struct Row {
        const char* what;
        // The same certificate in both forms; a row whose two files differ would compare verdicts
        // on different certificates.
        std::string der, pem;
        time_t at;
        // Decides for both sides at once whether the intermediate is offered: as -untrusted to
        // openssl and as policy.store to the engine.
        bool withIntermediate;
        DWORD bit;              // the error bit the chain must carry; 0: none
        const char* openssl;    // what openssl verify says; null: OK
    } rows[] = {
        {"valid", Pki("a1.der"), Pki("a1.pem"), now, true, 0, nullptr},
        {"valid company", Pki("company.der"), Pki("company.pem"), now, true, 0, nullptr},
        {"expired", Pki("expired.der"), Pki("expired.pem"), now, true, CERT_TRUST_IS_NOT_TIME_VALID,
         "certificate has expired"},
        // In its own validity, but before its authorities' (they start in 2020).
        {"expired, checked while it was valid", Pki("expired.der"), Pki("expired.pem"), Epoch(2015, 6, 1), true,
         CERT_TRUST_IS_NOT_TIME_VALID, "certificate is not yet valid"},
        {"valid, at a time in the past", Pki("a1.der"), Pki("a1.pem"), Epoch(2026, 1, 15), true, 0, nullptr},
        {"not yet valid", Pki("a1.der"), Pki("a1.pem"), Epoch(2024, 6, 1), true, CERT_TRUST_IS_NOT_TIME_VALID,
         "certificate is not yet valid"},
        {"wrong signature", dir.Path("tampered.der"), dir.Path("tampered.pem"), now, true,
         CERT_TRUST_IS_NOT_SIGNATURE_VALID, "certificate signature failure"},
        {"missing intermediate", Pki("a1.der"), Pki("a1.pem"), now, false, CERT_TRUST_IS_PARTIAL_CHAIN,
         "unable to get local issuer certificate"},
        {"untrusted root", dir.Path("untrusted.der"), dir.Path("untrusted.pem"), now, true,
         CERT_TRUST_IS_UNTRUSTED_ROOT, "self-signed certificate"},
        {"the root itself", Pki("root.der"), Pki("root.pem"), now, false, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out;
        std::string cmd = "openssl verify -attime " + std::to_string((long long)r.at) + " -CAfile " +
                          Quote(Pki("root.pem")) + (r.withIntermediate ? " -untrusted " + Quote(Pki("ca.pem")) : "") +
                          " " + Quote(r.pem);
        int rc = testsupport::Run(cmd, &out);
        if (r.openssl) {
            EXPECT_NE(rc, 0) << out;
            EXPECT_NE(out.find(r.openssl), std::string::npos) << out;
        } else {
            EXPECT_EQ(rc, 0) << out;
        }

        auto cert = LoadCertificate(r.der);
        ASSERT_TRUE(cert);
        X509ChainPolicy policy;
        // The instant given to openssl as -attime, in 100-nanosecond units since 1601: 1433160000
        // becomes 130776336000000000.
        policy.time.SetValue(FileTimeOf(r.at));
        policy.store = r.withIntermediate ? &extra : nullptr;
        X509Chain chain;
        StatusHolder status;
        chain.Build(&status, *cert, policy);
        // Build succeeds for the rejected certificates as well. The verdict is in GetErrorStatus,
        // so an OK status alone does not mean a valid chain.
        ASSERT_TRUE(StatusInfo::IsOk(status));
        ASSERT_NE(chain.chainContext, nullptr);
        DWORD errors = chain.GetErrorStatus();
        EXPECT_EQ(errors == 0, r.openssl == nullptr) << std::hex << errors;
        // Other error bits may be set beside the expected one. Rows with bit 0 must skip this
        // test, since errors & 0 can never be nonzero.
        if (r.bit) {
            EXPECT_NE(errors & r.bit, 0u) << std::hex << errors;
        }
        // Element 0 is the certificate; the last is the root when one was found.
        ASSERT_GE(chain.Size(), 1u);
        EXPECT_EQ(chain.At(0)->GetSubjectName(), cert->GetSubjectName());
        if (!r.openssl) {
            EXPECT_EQ(chain.At(chain.Size() - 1)->GetSubjectName(), LoadCertificate(Pki("root.der"))->GetSubjectName());
            // A valid leaf gives three elements: itself, the intermediate and the root. The root
            // is its own whole chain.
            EXPECT_EQ(chain.Size(), r.der == Pki("root.der") ? 1u : 3u);
        }
    }
}

TEST_F(X509ChainTest, RebuildStartsFromEmptyAndElementsOutliveTheChain) {
    auto a1 = LoadCertificate(Pki("a1.der"));
    auto root = LoadCertificate(Pki("root.der"));
    X509Chain chain;
    EXPECT_EQ(chain.ToString().Length(), 0u);
    // A chain that was never built reports an error rather than 0, so it cannot be mistaken for a
    // valid one.
    EXPECT_EQ(chain.GetErrorStatus(), (DWORD)CERT_TRUST_IS_PARTIAL_CHAIN);
    chain.LoadElements(nullptr);
    EXPECT_EQ(chain.Size(), 0u);

    X509ChainPolicy policy;
    policy.store = &extra;
    // Zero stands for no time set. Taken literally it would be the year 1601, when a1 is not yet
    // valid, yet the build below reports no error.
    EXPECT_EQ(policy.GetTime().GetValue(), 0u);
    StatusHolder status;
    chain.Build(&status, *a1, policy);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    ASSERT_EQ(chain.Size(), 3u);
    EXPECT_EQ(chain.GetErrorStatus(), 0u);
    EXPECT_NE(chain.ToString().Str().find("[2] C=BR, O=ICP-Brasil Teste"), std::string::npos);

    // Built again for the root at the current time: one element, the root.
    chain.Build(&status, *root);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    // Elements added to the earlier three would give 4 here.
    ASSERT_EQ(chain.Size(), 1u);
    EXPECT_EQ(chain.At(0)->GetSubjectName(), root->GetSubjectName());
    EXPECT_EQ(chain.GetErrorStatus(), 0u);

    // An element keeps its own reference on its certificate.
    chain.Build(&status, *a1, policy);
    ASSERT_EQ(chain.Size(), 3u);
    // Ownership of the intermediate's element moves to the caller, so it must still answer after
    // the chain is reset.
    std::unique_ptr<X509Certificate> element = chain.Detach(1);
    chain.Reset();
    EXPECT_EQ(chain.Size(), 0u);
    EXPECT_EQ(element->GetKind(), X509Certificate::kAuthority);
    EXPECT_EQ(element->GetSubjectName(), LoadCertificate(Pki("ca.der"))->GetSubjectName());

    // No certificate: the platform makes no chain.
    X509Certificate empty;
    chain.Build(&status, empty);
    // The status held success from the previous build, so this also shows that a failing Build
    // replaces it. The cause names the platform call that failed.
    EXPECT_EQ(StatusInfo::CodeOf(status), -1);
    EXPECT_STREQ(status->GetCause()->GetWhere(), "CertGetCertificateChain");
    EXPECT_EQ(chain.Size(), 0u);
}

}  // namespace
