// The steps that the engine's exports share, on the engine's objects: the
// trust test of a signer's chain, the choice of the signature policy, the
// reference time of a new signature, and the structured-exception text.
#include <gtest/gtest.h>

#include <string>

#include "api/EngineRoads.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"
#include "utils/SeException.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"

using testsupport::Pki;

namespace {

// Checks the engine's shared steps directly, without going through an export. The fixture trusts
// the test root and puts the intermediate authority in the user's CA store, so that chains can be
// built from a leaf certificate alone. The policy test depends on the trust step, because
// IsChainTrusted also fills the chain whose root the policy choice uses. The tests of the
// reference time and of the exception text need no certificates and run without the fixture.
class EngineRoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string out;
        ASSERT_EQ(testsupport::Run(Tool() + " import-root " + testsupport::Quote(Pki("root.pem")) + " < /dev/null",
                                   &out),
                  0)
            << out;
        HCERTSTORE ca = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "CA");
        ASSERT_NE(ca, nullptr);
        auto bytes = testsupport::ReadFile(Pki("ca.der"));
        // Replacing an existing entry means that a certificate already in the store is no error.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(ca, X509_ASN_ENCODING, bytes.data(), (DWORD)bytes.size(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(ca, 0);
    }
    static std::string Tool() { return testsupport::Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"); }

    // A failed ASSERT leaves only this helper, so the calling test goes on with a certificate that
    // was not decoded.
    static void Load(const std::string& path, X509Certificate& c) {
        StatusHolder s;
        auto der = testsupport::ReadFile(path);
        c.DecodeBuffer(&s, der.data(), (DWORD)der.size());
        ASSERT_TRUE(StatusInfo::IsOk(s)) << path;
    }

    testsupport::TempProfile profile;
};

TEST_F(EngineRoadsTest, ChainTrustNeedsABuiltChainWithoutAnyErrorBit) {
    // The expired certificate fails although its root is trusted, and the root itself passes as
    // its own chain.
    struct Case {
        const char* cert;
        bool trusted;
    } cases[] = {{"a1.der", true}, {"a3.der", true}, {"expired.der", false}, {"root.der", true}};
    for (const Case& c : cases) {
        X509Certificate cert;
        Load(Pki(c.cert), cert);
        X509Chain chain;
        EXPECT_EQ(EngineRoads::IsChainTrusted(cert, chain), c.trusted) << c.cert;
        // Holds for the refused certificate too: the chain is filled in even when the answer is
        // false.
        EXPECT_GE(chain.Size(), 1u) << c.cert;
    }
    // A self-signed certificate outside the trusted roots.
    testsupport::TempDir tmp;
    // Issued by itself and never imported, so nothing in the profile makes it trusted.
    ASSERT_EQ(testsupport::Run(testsupport::Quote(Pki("issue-cert.sh")) + " " + testsupport::Quote(tmp.dir()) +
                               " alheio --issuer self"),
              0);
    X509Certificate self;
    Load(tmp.Path("alheio.der"), self);
    X509Chain chain;
    EXPECT_FALSE(EngineRoads::IsChainTrusted(self, chain));
}

TEST_F(EngineRoadsTest, PolicyByNameAndVersionByRootOrNone) {
    X509Certificate a1;
    Load(Pki("a1.der"), a1);
    X509Chain chain;
    ASSERT_TRUE(EngineRoads::IsChainTrusted(a1, chain));
    Utils::DateTime now;
    now.SetToSystemTime();
    struct Case {
        const char* name;
        const char* version;
        int32_t result;
        const char* oid;  // null: no rule
    } cases[] = {
        {nullptr, nullptr, 1, nullptr},
        {"", "2.3", 1, nullptr},
        {"AD-RB", "2.3", 1, "2.16.76.1.7.1.1.2.3"},
        {"AD-RB", "2.2", 1, "2.16.76.1.7.1.1.2.2"},
        {"AD-RT", "2.3", 1, "2.16.76.1.7.1.2.2.3"},
        {"AD-RB", "9.9", -220, nullptr},
        {"AD-XX", "2.3", -220, nullptr},
        {"ad-rb", "2.3", -220, nullptr},
    };
    for (const Case& c : cases) {
        // Starts from a non-null marker, so the null check below proves that the function cleared
        // the pointer itself, both when no policy is asked for and when the lookup fails with
        // -220.
        const PolicyRule* rule = reinterpret_cast<const PolicyRule*>(0x1);
        EXPECT_EQ(EngineRoads::GetSignaturePolicy(c.name, c.version, now, chain, &rule), c.result)
            << (c.name ? c.name : "(null)") << " " << (c.version ? c.version : "(null)");
        if (c.oid) {
            ASSERT_NE(rule, nullptr);
            EXPECT_EQ(rule->GetPolicyOid().Str(), c.oid);
        } else {
            EXPECT_EQ(rule, nullptr);
        }
    }
    // By name alone: the newest policy of the name that the chain's root takes.
    const PolicyRule* newest = nullptr;
    // An empty version leaves the choice to the chain's root and the time given.
    ASSERT_EQ(EngineRoads::GetSignaturePolicy("AD-RB", "", now, chain, &newest), 1);
    ASSERT_NE(newest, nullptr);
    EXPECT_TRUE(IcpPoliciesContainer::IsUnderPrefix(newest->GetPolicyOid().View(), "2.16.76.1.7.1.1"));
    const PolicyRule* v23 = nullptr;
    ASSERT_EQ(EngineRoads::GetSignaturePolicy("AD-RB", "2.3", now, chain, &v23), 1);
    // Compares start dates instead of expecting a fixed version, so a newer policy of the same
    // name does not break the test.
    EXPECT_GE(newest->GetNotBefore(), v23->GetNotBefore());
    // A chain without elements has no root to choose by.
    X509Chain empty;
    const PolicyRule* none = nullptr;
    // The name is one that succeeds above, so the failure comes from the chain that was never
    // built.
    EXPECT_EQ(EngineRoads::GetSignaturePolicy("AD-RB", nullptr, now, empty, &none), -220);
}

TEST(EngineRoads, ReferenceTimeIsAReadableSigningTimeElseNow) {
    auto collectionWith = [](const char* text, CmsAttributeCollection& c) {
        SigningTimeAttribute st;
        st.text = text;
        StatusHolder s;
        // The attribute is local to this lambda, so the collection needs a copy of its own for the
        // reads that follow.
        c.AddCopy(&s, st);
        return StatusInfo::IsOk(s);
    };
    Utils::DateTime before;
    before.SetToSystemTime();
    CmsAttributeCollection empty;
    Utils::DateTime now = EngineRoads::GetReferenceTimeOrNow(&empty);
    // Not strictly greater, because the clock may not have moved between the two readings. A null
    // collection must behave like an empty one.
    EXPECT_GE(now, before);
    EXPECT_GE(EngineRoads::GetReferenceTimeOrNow(nullptr), before);

    CmsAttributeCollection withTime;
    // Read in pairs as year, month, day, hour, minute and second: 20 01 02 03 04 05 becomes 2
    // January 2020, 03:04:05. A two-digit year below 50 belongs to the 2000s.
    ASSERT_TRUE(collectionWith("200102030405", withTime));
    Utils::DateTime t = EngineRoads::GetReferenceTimeOrNow(&withTime);
    SYSTEMTIME st{};
    FILETIME ft = t.GetFileTime();
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2020);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wHour, 3);
    EXPECT_EQ(st.wMinute, 4);
    EXPECT_EQ(st.wSecond, 5);
}

TEST(EngineRoads, SeExceptionTextAndCopy) {
    try {
        // Has to throw; a normal return reaches FAIL.
        EngineRoads::TranslateSeException(0xC0000005u, nullptr);
        FAIL();
    } catch (const SeException& e) {
        EXPECT_STREQ(e.what(), "SE Code=0xc0000005.");
        EXPECT_EQ(e.GetCode(), 0xC0000005u);
        SeException copy(e);
        EXPECT_STREQ(copy.what(), "SE Code=0xc0000005.");
        // The pointers must differ, so the copy keeps its own text and does not depend on the
        // original staying alive.
        EXPECT_NE(copy.what(), e.what());
    }
    EXPECT_FALSE(EngineRoads::IsWindowsXp());
}

}  // namespace
