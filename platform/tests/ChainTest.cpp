// Certificate chains from the test PKI, each fault made at run time and
// checked against `openssl verify` on the same certificates.
#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/message.h"
#include "platform/winbase.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CHAIN_TEST_HAS_LSAN 1
#endif

using testsupport::Pki;
using testsupport::Quote;


namespace {

void AddToSystemStore(const char* name, const std::string& derPath) {
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore(name, derPath)) << derPath;
}

struct ChainResult {
    BOOL ok = FALSE;
    DWORD error = 0;  // of the whole chain
    std::vector<DWORD> elementErrors;
    std::vector<std::string> subjects;
};

ChainResult BuildChain(const std::vector<uint8_t>& der, HCERTSTORE extra = nullptr, FILETIME* when = nullptr) {
    ChainResult r;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    EXPECT_NE(cert, nullptr);
    if (!cert) return r;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    r.ok = CertGetCertificateChain(nullptr, cert, when, extra, &para, 0, nullptr, &chain);
    if (r.ok) {
        r.error = chain->TrustStatus.dwErrorStatus;
        EXPECT_EQ(chain->cChain, 1u);
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        EXPECT_EQ(simple->TrustStatus.dwErrorStatus, r.error);
        for (DWORD i = 0; i < simple->cElement; ++i) {
            r.elementErrors.push_back(simple->rgpElement[i]->TrustStatus.dwErrorStatus);
            char name[256];
            CertGetNameStringA(simple->rgpElement[i]->pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                               sizeof name);
            r.subjects.push_back(name);
        }
        EXPECT_EQ(simple->rgpElement[0]->pCertContext->cbCertEncoded, der.size());
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(cert);
    return r;
}

std::string OpensslVerify(const std::string& args) {
    std::string out;
    testsupport::Run("openssl verify " + args, &out);
    return out;
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddToSystemStore("ROOT", Pki("root.der"));
        AddToSystemStore("CA", Pki("ca.der"));
    }
    std::string Issue(const std::string& name, const std::string& options) {
        std::string out;
        int rc = testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " --key " + Quote(Pki("company.key")) + " " + options, &out);
        EXPECT_EQ(rc, 0) << out;
        return tmp.Path(name);
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

// The SHA-1 thumbprint, in upper-case hexadecimal, of the first certificate
// of the current user's ROOT store; empty when there is none.
std::string RootThumbprint() {
    HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
    PCCERT_CONTEXT c = root ? CertEnumCertificatesInStore(root, nullptr) : nullptr;
    BYTE hash[20];
    DWORD cb = sizeof hash;
    bool ok = c && CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &cb);
    if (c) CertFreeCertificateContext(c);
    if (root) CertCloseStore(root, 0);
    std::string thumb;
    for (DWORD i = 0; ok && i < cb; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02X", hash[i]);
        thumb += two;
    }
    return thumb;
}

}  // namespace

TEST_F(ChainTest, ValidChainRunsToTheRoot) {
    ChainResult r = BuildChain(testsupport::ReadFile(Pki("a1.der")));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error, 0u);
    ASSERT_EQ(r.subjects.size(), 3u);
    EXPECT_EQ(r.subjects[1], "AC Intermediária de Teste");
    EXPECT_EQ(r.subjects[2], "AC Raiz de Teste");
    EXPECT_NE(OpensslVerify("-CAfile " + Quote(Pki("root.pem")) + " -untrusted " + Quote(Pki("ca.pem")) + " " +
                            Quote(Pki("a1.pem"))).find(": OK"),
              std::string::npos);
}

TEST_F(ChainTest, FaultsSetTheirTrustBits) {
    // Each fault next to what openssl verify says of the same files.
    std::string future = Issue("future", "--not-before 20990101000000Z --not-after 21000101000000Z");
    std::string selfSigned = Issue("selfsigned", "--issuer self");
    // A certificate whose signature was damaged (last byte of the signature).
    auto bad = testsupport::ReadFile(Pki("a1.der"));
    bad.back() ^= 0x01;
    testsupport::WriteFile(tmp.Path("badsig.der"), bad);
    ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -in " + Quote(tmp.Path("badsig.der")) + " -out " + Quote(tmp.Path("badsig.pem"))), 0);
    // A certificate issued by an end entity (a1's key and name as issuer).
    std::string out;
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.dir()) + " && openssl req -new -newkey rsa:2048 -nodes -keyout sub.key -subj /CN=Sub -out sub.csr && "
                  "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature\\n' > ext.cnf && "
                  "openssl x509 -req -in sub.csr -CA " + Quote(Pki("a1.pem")) + " -CAkey " + Quote(Pki("a1.key")) +
                  " -set_serial 77 -days 30 -extfile ext.cnf -out sub.pem && openssl x509 -in sub.pem -outform DER -out sub.der",
                  &out),
              0)
        << out;
    std::string chainFiles = " -CAfile " + Quote(Pki("root.pem")) + " -untrusted " + Quote(Pki("ca.pem"));

    struct Case {
        const char* what;
        std::string der;
        std::string opensslArgs;
        DWORD bit;
        size_t element;  // where the bit is set
        const char* opensslSays;
    } cases[] = {
        {"expired leaf", Pki("expired.der"), chainFiles + " " + Quote(Pki("expired.pem")), CERT_TRUST_IS_NOT_TIME_VALID, 0,
         "certificate has expired"},
        {"not yet valid", future + ".der", chainFiles + " " + Quote(future + ".pem"), CERT_TRUST_IS_NOT_TIME_VALID, 0,
         "certificate is not yet valid"},
        {"wrong signature", tmp.Path("badsig.der"), chainFiles + " " + Quote(tmp.Path("badsig.pem")),
         CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, "certificate signature failure"},
        {"untrusted self-signed root", selfSigned + ".der", chainFiles + " " + Quote(selfSigned + ".pem"),
         CERT_TRUST_IS_UNTRUSTED_ROOT, 0, "self-signed certificate"},
        {"leaf used as CA", tmp.Path("sub.der"),
         chainFiles + " -untrusted " + Quote(Pki("a1.pem")) + " " + Quote(tmp.Path("sub.pem")),
         CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 1, "invalid CA certificate"},
    };
    // The leaf used as CA needs a1 where the chain engine looks for issuers.
    AddToSystemStore("CA", Pki("a1.der"));
    // Each fault is found as well inside a run of chains, where signatures
    // that verified are remembered: the valid chain first, so that its
    // issuers' signatures are remembered when the faulty ones are built.
    PlatformBeginChainRun();
    EXPECT_EQ(BuildChain(testsupport::ReadFile(Pki("a1.der"))).error, 0u);
    std::vector<ChainResult> inRun;
    for (const auto& c : cases) inRun.push_back(BuildChain(testsupport::ReadFile(c.der)));
    PlatformEndChainRun();
    size_t k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChainResult r = BuildChain(testsupport::ReadFile(c.der));
        EXPECT_EQ(inRun[k].error, r.error) << "in a run";
        EXPECT_EQ(inRun[k].elementErrors, r.elementErrors) << "in a run";
        ++k;
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.error & c.bit, c.bit) << std::hex << r.error;
        ASSERT_GT(r.elementErrors.size(), c.element);
        EXPECT_EQ(r.elementErrors[c.element] & c.bit, c.bit) << std::hex << r.elementErrors[c.element];
        std::string says = OpensslVerify(c.opensslArgs);
        EXPECT_NE(says.find(c.opensslSays), std::string::npos) << says;
    }
}

TEST(ChainPartial, MissingIntermediateIsAPartialChain) {
    testsupport::TempProfile profile;
    AddToSystemStore("ROOT", Pki("root.der"));
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    ChainResult r = BuildChain(a1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    EXPECT_EQ(r.subjects.size(), 1u);
    std::string says = OpensslVerify("-CAfile " + Quote(Pki("root.pem")) + " " + Quote(Pki("a1.pem")));
    EXPECT_NE(says.find("unable to get local issuer certificate"), std::string::npos) << says;

    // The same intermediate from an additional store completes it; no
    // network, no other source.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    auto ca = testsupport::ReadFile(Pki("ca.der"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, ca.data(), static_cast<DWORD>(ca.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    r = BuildChain(a1, extra);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.subjects.size(), 3u);
    CertCloseStore(extra, 0);

    // Without the root among the anchors, the root found as an intermediate
    // is reported as an untrusted root, not hidden.
    testsupport::TempProfile bare;
    HCERTSTORE both = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    auto root = testsupport::ReadFile(Pki("root.der"));
    CertAddEncodedCertificateToStore(both, X509_ASN_ENCODING, ca.data(), static_cast<DWORD>(ca.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    CertAddEncodedCertificateToStore(both, X509_ASN_ENCODING, root.data(), static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    r = BuildChain(a1, both);
    EXPECT_EQ(r.subjects.size(), 3u);
    EXPECT_EQ(r.error, static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT));
    CertCloseStore(both, 0);
}

// A signed message with a1 as signer, carrying a1 and the intermediate but
// not the root.
std::vector<uint8_t> SignedByA1(testsupport::TempDir& tmp) {
    testsupport::WriteText(tmp.Path("doc.txt"), "documento");
    std::string out;
    EXPECT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                                   Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(tmp.Path("s.p7s")),
                               &out),
              0)
        << out;
    return testsupport::ReadFile(tmp.Path("s.p7s"));
}

TEST(ChainOwnership, AChainOnAMessageCertificateKeepsNothingAlive) {
    // No trusted root: the chain goes as far as the message's certificates
    // take it, the leaf and the intermediate that the file carries.
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    auto der = SignedByA1(tmp);
    HCRYPTMSG msg = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(msg, der.data(), static_cast<DWORD>(der.size()), TRUE));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, msg);
    ASSERT_NE(store, nullptr);
    DWORD cb = 0;
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &cb));
    std::vector<uint64_t> info((cb + 7) / 8);
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &cb));
    PCCERT_CONTEXT signer =
        CertGetSubjectCertificateFromStore(store, DEFAULT_ENCODING, reinterpret_cast<PCERT_INFO>(info.data()));
    ASSERT_NE(signer, nullptr);
    ASSERT_EQ(signer->hCertStore, store);
    // The store is closed while its certificate is kept, as a caller that
    // only wants the certificate does; the chain still reads the store
    // through the certificate.
    CertCloseStore(store, 0);

    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, signer, nullptr, nullptr, &para, 0, nullptr, &chain));

    // Everything but the chain is closed: the message is gone at once.
    CertFreeCertificateContext(signer);
    CryptMsgClose(msg);
    SetLastError(0);
    EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &cb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "the chain kept the message alive";

    // The chain stands on its own.
    ASSERT_EQ(chain->cChain, 1u);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    ASSERT_EQ(simple->cElement, 2u);
    std::vector<std::string> names;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
        EXPECT_EQ(c->hCertStore, nullptr);
        char name[256];
        CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        names.push_back(name);
    }
    EXPECT_EQ(names[0], "FULANO DE TAL:12345678901");
    EXPECT_EQ(names[1], "AC Intermediária de Teste");
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    EXPECT_EQ(simple->rgpElement[1]->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    EXPECT_EQ(simple->rgpElement[0]->TrustStatus.dwErrorStatus, 0u);
    std::string says = OpensslVerify("-no-CAfile -no-CApath -no-CAstore -untrusted " + Quote(Pki("ca.pem")) + " " +
                                     Quote(Pki("a1.pem")));
    EXPECT_NE(says.find("error 20 at 1 depth"), std::string::npos) << says;  // the same element, the same fault
    CertFreeCertificateChain(chain);
#ifdef CHAIN_TEST_HAS_LSAN
    // Freeing the chain released the last of it: nothing of the message,
    // its store or its certificates is left unreachable.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(ChainStores, ChangesToTheStoresAreSeenByTheNextChain) {
    // The ROOT and CA stores are read once and kept while their folders are
    // unchanged: every change, made here or by another process, shows in the
    // very next chain.
    testsupport::TempProfile profile;
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    EXPECT_EQ(BuildChain(a1).error, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    AddToSystemStore("CA", Pki("ca.der"));
    ChainResult r = BuildChain(a1);
    EXPECT_EQ(r.subjects.size(), 2u);
    EXPECT_EQ(r.error, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    AddToSystemStore("ROOT", Pki("root.der"));
    r = BuildChain(a1);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.subjects.size(), 3u);
    EXPECT_EQ(BuildChain(a1).error, 0u);  // again, from what was kept

    // Removed by another process (the certificate manager).
    std::string out;
    HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(root, nullptr);
    ASSERT_NE(c, nullptr);
    BYTE hash[20];
    DWORD cb = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &cb));
    CertFreeCertificateContext(c);
    CertCloseStore(root, 0);
    std::string thumb;
    for (BYTE b : hash) {
        char two[3];
        snprintf(two, sizeof two, "%02X", b);
        thumb += two;
    }
    ASSERT_EQ(testsupport::Run(Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore") + " remove ROOT " + thumb +
                                   " < /dev/null",
                               &out),
              0)
        << out;
    r = BuildChain(a1);
    EXPECT_EQ(r.error, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    EXPECT_EQ(r.subjects.size(), 2u);
}

// A store folder left unchanged for a while is not read again for every
// chain, and yet a change made then by another process, and one made just
// after it, show in the very next chain.
TEST(ChainStores, AStoreLeftAloneIsStillWatched) {
    testsupport::TempProfile profile;
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    AddToSystemStore("CA", Pki("ca.der"));
    AddToSystemStore("ROOT", Pki("root.der"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(BuildChain(a1).error, 0u);
    EXPECT_EQ(BuildChain(a1).error, 0u);  // from what was kept
    const std::string tool = Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore");
    std::string out;
    ASSERT_EQ(testsupport::Run(tool + " remove ROOT " + RootThumbprint() + " < /dev/null", &out), 0) << out;
    EXPECT_EQ(BuildChain(a1).error, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    AddToSystemStore("ROOT", Pki("root.der"));
    EXPECT_EQ(BuildChain(a1).error, 0u);
}

TEST_F(ChainTest, ReferenceTimeIsHonoured) {
    // expired (2015-2016) is fine in 2015 as far as its own dates go.
    SYSTEMTIME st{2015, 6, 0, 1, 12, 0, 0, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    ChainResult r = BuildChain(testsupport::ReadFile(Pki("expired.der")), nullptr, &ft);
    ASSERT_TRUE(r.ok);
    ASSERT_FALSE(r.elementErrors.empty());
    EXPECT_EQ(r.elementErrors[0] & CERT_TRUST_IS_NOT_TIME_VALID, 0u);
    r = BuildChain(testsupport::ReadFile(Pki("expired.der")));
    EXPECT_NE(r.elementErrors[0] & CERT_TRUST_IS_NOT_TIME_VALID, 0u);
}

TEST_F(ChainTest, CyclicChainIsReported) {
    // X issued by Y and Y issued by X.
    std::string out;
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.dir()) + " && "
                  "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out kx.key 2>/dev/null && "
                  "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ky.key 2>/dev/null && "
                  "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.cnf && "
                  "openssl req -new -key kx.key -subj /CN=Ciclo-X -out x.csr && "
                  "openssl req -new -key ky.key -subj /CN=Ciclo-Y -out y.csr && "
                  "openssl req -x509 -new -key ky.key -subj /CN=Ciclo-Y -days 30 -out yself.pem && "
                  "openssl req -x509 -new -key kx.key -subj /CN=Ciclo-X -days 30 -out xself.pem && "
                  "openssl x509 -req -in x.csr -CA yself.pem -CAkey ky.key -set_serial 1 -days 30 -extfile ca.cnf -out x.pem && "
                  "openssl x509 -req -in y.csr -CA xself.pem -CAkey kx.key -set_serial 2 -days 30 -extfile ca.cnf -out y.pem && "
                  "openssl x509 -in x.pem -outform DER -out x.der && openssl x509 -in y.pem -outform DER -out y.der",
                  &out),
              0)
        << out;
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    auto y = testsupport::ReadFile(tmp.Path("y.der"));
    CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, y.data(), static_cast<DWORD>(y.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    ChainResult r = BuildChain(testsupport::ReadFile(tmp.Path("x.der")), extra);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.error & CERT_TRUST_IS_CYCLIC, 0u) << std::hex << r.error;
    EXPECT_EQ(r.error & CERT_TRUST_IS_PARTIAL_CHAIN, 0u) << std::hex << r.error;
    CertCloseStore(extra, 0);
}

TEST(ChainArguments, RefusedWithoutACertificateOrWithUsages) {
    PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1);
    EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(chain, nullptr);
    auto der = testsupport::ReadFile(Pki("a1.der"));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    LPSTR usage[] = {const_cast<LPSTR>("1.3.6.1.5.5.7.3.4")};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    EXPECT_FALSE(CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CertFreeCertificateContext(cert);
    CertFreeCertificateChain(nullptr);
}

// The one mapping of trust bits to result codes that the library and the
// engine share.
TEST(TrustStatus, FirstBitOfTheTableDecides) {
    struct Case {
        DWORD status;
        int32_t code;
    } cases[] = {
        {0, 1},
        {0x2, 1},                  // not time nested: ignored
        {0x10 | 0x8, -313},        // the signature bit is tested first
        {0x1, -314},     {0x4, -316},     {0x40, -317},    {0x10, -312},   {0x20, -311},
        {0x10000, -310}, {0x20000, -318}, {0x40000, -319}, {0x80000, -319}, {0x100, -320},
        {0x200, -321},   {0x400, -322},   {0x800, -323},   {0x1000, -324}, {0x2000, -325},
        {0x4000, -326},  {0x8000, -327},  {0x1000000, -328}, {0x2000000, -329},
        {0x80, -330},              // a cyclic chain is a failure
        {0x80 | 0x2, -330},
        {0x4000000, -330},         // a bit without a row
        {0x20 | 0x2, -311},
    };
    for (const auto& c : cases) EXPECT_EQ(ChainTrustStatusToResult(c.status), c.code) << std::hex << c.status;
}

// A run of chains reads a certificate's store the first time it meets it and
// builds its later chains on what it read: a change to the store shows in
// the first chain after the outermost run, and at once on other threads.
TEST(ChainRuns, AStoreIsReadOncePerRun) {
    testsupport::TempProfile profile;
    AddToSystemStore("ROOT", Pki("root.der"));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    auto ca = testsupport::ReadFile(Pki("ca.der"));
    PCCERT_CONTEXT leaf = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size()),
                                                 CERT_STORE_ADD_ALWAYS, &leaf));
    auto chainError = [&] {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
        DWORD e = chain ? chain->TrustStatus.dwErrorStatus : ~0u;
        CertFreeCertificateChain(chain);
        return e;
    };
    const DWORD partial = CERT_TRUST_IS_PARTIAL_CHAIN;

    PlatformBeginChainRun();
    EXPECT_EQ(chainError(), partial);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, ca.data(), static_cast<DWORD>(ca.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    PlatformBeginChainRun();
    EXPECT_EQ(chainError(), partial) << "a nested run reads the store again";
    PlatformEndChainRun();
    EXPECT_EQ(chainError(), partial) << "the inner run's end ended the outer one";
    DWORD otherThread = ~0u;
    std::thread([&] { otherThread = chainError(); }).join();
    EXPECT_EQ(otherThread, 0u) << "another thread saw this thread's run";
    PlatformEndChainRun();
    EXPECT_EQ(chainError(), 0u);
    PlatformEndChainRun();  // one end too many is harmless
    EXPECT_EQ(chainError(), 0u);
    CertFreeCertificateContext(leaf);
    CertCloseStore(store, 0);
#ifdef CHAIN_TEST_HAS_LSAN
    // The run let go of the store it held once it ended.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Within a run, a store's certificates are offered to OpenSSL by the names
// that can reach them; every chain must come out as a single call builds it.
// The store mixes good and faulty leaves, an intermediate whose subject
// differs from its leaves' issuer name only in case and spacing (OpenSSL
// compares names in a canonical form), two certificates that issue each
// other, and others that issue nothing.
TEST(ChainRuns, ARunBuildsTheChainsThatSingleCallsBuild) {
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    AddToSystemStore("ROOT", Pki("root.der"));
    std::string out;
    ASSERT_EQ(testsupport::Run(
                  "cd " + Quote(tmp.dir()) + " && "
                  "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
                  "subjectKeyIdentifier=hash\\n' > ca.cnf && "
                  "openssl req -new -utf8 -key " + Quote(Pki("ca.key")) +
                  " -subj '/C=br/O=icp-brasil  teste/OU=ac raiz de teste/CN=ac intermediária de teste' -out cal.csr && "
                  "openssl x509 -req -in cal.csr -CA " + Quote(Pki("root.pem")) + " -CAkey " + Quote(Pki("root.key")) +
                  " -set_serial 4242 -days 30 -extfile ca.cnf -outform DER -out cal.der && "
                  "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out kx.key 2>/dev/null && "
                  "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ky.key 2>/dev/null && "
                  "openssl req -new -key kx.key -subj /CN=Ciclo-X -out x.csr && "
                  "openssl req -new -key ky.key -subj /CN=Ciclo-Y -out y.csr && "
                  "openssl req -x509 -new -key ky.key -subj /CN=Ciclo-Y -days 30 -out yself.pem && "
                  "openssl req -x509 -new -key kx.key -subj /CN=Ciclo-X -days 30 -out xself.pem && "
                  "openssl x509 -req -in x.csr -CA yself.pem -CAkey ky.key -set_serial 1 -days 30 -extfile ca.cnf "
                  "-outform DER -out x.der && "
                  "openssl x509 -req -in y.csr -CA xself.pem -CAkey kx.key -set_serial 2 -days 30 -extfile ca.cnf "
                  "-outform DER -out y.der",
                  &out),
              0)
        << out;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    for (const std::string& path : {Pki("a1.der"), Pki("a3.der"), Pki("company.der"), Pki("expired.der"),
                                    Pki("revoked.der"), Pki("nosig.der"), tmp.Path("cal.der"), tmp.Path("x.der"),
                                    tmp.Path("y.der"), Pki("root.der")}) {
        auto der = testsupport::ReadFile(path);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_ALWAYS, nullptr))
            << path;
    }
    auto chains = [&] {
        std::vector<ChainResult> all;
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
            ChainResult r;
            CERT_CHAIN_PARA para{};
            para.cbSize = sizeof para;
            PCCERT_CHAIN_CONTEXT chain = nullptr;
            r.ok = CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain);
            if (r.ok) {
                r.error = chain->TrustStatus.dwErrorStatus;
                const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
                for (DWORD i = 0; i < simple->cElement; ++i) {
                    r.elementErrors.push_back(simple->rgpElement[i]->TrustStatus.dwErrorStatus);
                    char name[256];
                    CertGetNameStringA(simple->rgpElement[i]->pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                       name, sizeof name);
                    r.subjects.push_back(name);
                }
                CertFreeCertificateChain(chain);
            }
            all.push_back(r);
        }
        return all;
    };
    const std::vector<ChainResult> single = chains();
    PlatformBeginChainRun();
    const std::vector<ChainResult> inRun = chains();
    PlatformEndChainRun();
    ASSERT_EQ(single.size(), 10u);
    ASSERT_EQ(inRun.size(), single.size());
    for (size_t i = 0; i < single.size(); ++i) {
        SCOPED_TRACE(single[i].subjects.empty() ? std::to_string(i) : single[i].subjects[0]);
        EXPECT_EQ(inRun[i].ok, single[i].ok);
        EXPECT_EQ(inRun[i].error, single[i].error);
        EXPECT_EQ(inRun[i].elementErrors, single[i].elementErrors);
        EXPECT_EQ(inRun[i].subjects, single[i].subjects);
    }
    // The leaves of the intermediate reach the root through the differently
    // written name (the intermediate's shorter validity is its only fault),
    // and the pair that issue each other is a cycle.
    EXPECT_EQ(single[0].subjects.size(), 3u);
    EXPECT_EQ(single[0].error, static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED));
    EXPECT_NE(single[7].error & CERT_TRUST_IS_CYCLIC, 0u);
    CertCloseStore(store, 0);
}

// A run reads the system's anchors and issuers at its first chain: a root
// added during the run shows in the first chain after it. The chains of a run
// share their issuers' contexts, and a chain freed after the run's end, or
// after another chain of the run, still holds all of its own.
TEST(ChainRuns, TheSystemStoresAreReadOncePerRun) {
    testsupport::TempProfile profile;
    AddToSystemStore("CA", Pki("ca.der"));
    const auto a1 = testsupport::ReadFile(Pki("a1.der"));
    const auto a3 = testsupport::ReadFile(Pki("a3.der"));
    PCCERT_CONTEXT leaves[2] = {
        CertCreateCertificateContext(X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size())),
        CertCreateCertificateContext(X509_ASN_ENCODING, a3.data(), static_cast<DWORD>(a3.size()))};
    ASSERT_NE(leaves[0], nullptr);
    ASSERT_NE(leaves[1], nullptr);
    auto build = [](PCCERT_CONTEXT leaf) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
        return chain;
    };
    auto issuerName = [](PCCERT_CHAIN_CONTEXT chain) {
        char name[256] = {0};
        if (chain && chain->rgpChain[0]->cElement > 1)
            CertGetNameStringA(chain->rgpChain[0]->rgpElement[1]->pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                               nullptr, name, sizeof name);
        return std::string(name);
    };

    PlatformBeginChainRun();
    PCCERT_CHAIN_CONTEXT first = build(leaves[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
    AddToSystemStore("ROOT", Pki("root.der"));
    PCCERT_CHAIN_CONTEXT second = build(leaves[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN))
        << "a root added during the run was seen by the run";
    EXPECT_EQ(second->rgpChain[0]->cElement, 2u);
    const std::string issuer = issuerName(first);
    EXPECT_FALSE(issuer.empty());
    CertFreeCertificateChain(first);
    EXPECT_EQ(issuerName(second), issuer) << "freeing one chain of the run took the issuer of another";
    PlatformEndChainRun();
    EXPECT_EQ(issuerName(second), issuer) << "the run's end took the issuer of a chain still held";
    CertFreeCertificateChain(second);

    PCCERT_CHAIN_CONTEXT after = build(leaves[0]);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->TrustStatus.dwErrorStatus, 0u);
    EXPECT_EQ(after->rgpChain[0]->cElement, 3u);
    CertFreeCertificateChain(after);
    for (PCCERT_CONTEXT leaf : leaves) CertFreeCertificateContext(leaf);
#ifdef CHAIN_TEST_HAS_LSAN
    // The run let go of the stores and the contexts it kept once it ended.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// The leaf of every chain of a run carries the caller's properties as they
// are when that chain is built, and only those: not what an earlier chain's
// leaf was given, nor what the caller set after.
TEST(ChainRuns, EachLeafCarriesTheCallersPropertiesOfItsTime) {
    testsupport::TempProfile profile;
    const auto a1 = testsupport::ReadFile(Pki("a1.der"));
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size()));
    ASSERT_NE(leaf, nullptr);
    auto build = [&] {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
        return chain;
    };
    auto setName = [](PCCERT_CONTEXT c, const std::u16string& name) {
        CRYPT_DATA_BLOB b{static_cast<DWORD>((name.size() + 1) * 2), (BYTE*)name.c_str()};
        return CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &b) != FALSE;
    };
    auto nameOf = [](PCCERT_CHAIN_CONTEXT chain) {
        if (!chain) return std::u16string(u"(no chain)");
        std::vector<BYTE> value(512);
        DWORD cb = static_cast<DWORD>(value.size());
        if (!CertGetCertificateContextProperty(chain->rgpChain[0]->rgpElement[0]->pCertContext,
                                               CERT_FRIENDLY_NAME_PROP_ID, value.data(), &cb))
            return std::u16string();
        return std::u16string(reinterpret_cast<const char16_t*>(value.data()));
    };

    PlatformBeginChainRun();
    PCCERT_CHAIN_CONTEXT chains[4] = {build()};
    EXPECT_EQ(nameOf(chains[0]), u"");
    ASSERT_TRUE(setName(leaf, u"Primeiro"));
    chains[1] = build();
    EXPECT_EQ(nameOf(chains[1]), u"Primeiro");
    EXPECT_EQ(nameOf(chains[0]), u"") << "a chain's leaf took a property set on the caller's context after it";
    ASSERT_TRUE(setName(chains[1]->rgpChain[0]->rgpElement[0]->pCertContext, u"Do elemento"));
    chains[2] = build();
    EXPECT_EQ(nameOf(chains[2]), u"Primeiro") << "a property set on an earlier chain's leaf showed in a later chain";
    chains[3] = build();
    EXPECT_EQ(nameOf(chains[3]), u"Primeiro");
    PlatformEndChainRun();
    for (PCCERT_CHAIN_CONTEXT c : chains) CertFreeCertificateChain(c);
    CertFreeCertificateContext(leaf);
}

// Within a run, a certificate's signature that verified under an issuer is
// taken as verified only for that same certificate under that same issuer,
// both byte for byte: not for an issuer of the same name and key identifier
// whose key is another, nor for a certificate of the same subject, issuer
// and serial number whose bytes differ. Each chain is also built outside any
// run, for the verdict to compare with.
TEST(ChainRuns, ASignatureRememberedInARunServesOnlyItsOwnPair) {
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    AddToSystemStore("ROOT", Pki("root.der"));
    // An intermediate with the test intermediate's subject and key
    // identifier, issued by the test root, over a key of its own.
    std::string out;
    ASSERT_EQ(testsupport::Run(
                  "cd " + Quote(tmp.dir()) + " && "
                  "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key 2>/dev/null && "
                  "openssl x509 -x509toreq -in " + Quote(Pki("ca.pem")) + " -signkey other.key -out other.csr && "
                  "skid=$(openssl x509 -in " + Quote(Pki("ca.pem")) +
                  " -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' ') && "
                  "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
                  "subjectKeyIdentifier=%s\\nauthorityKeyIdentifier=keyid\\n' \"$skid\" > other.cnf && "
                  "openssl x509 -req -in other.csr -CA " + Quote(Pki("root.pem")) + " -CAkey " + Quote(Pki("root.key")) +
                  " -set_serial 4343 -days 30 -extfile other.cnf -outform DER -out other-ca.der",
                  &out),
              0)
        << out;
    const auto a1 = testsupport::ReadFile(Pki("a1.der"));
    // a1 with one bit of its public key changed: the same subject, issuer
    // and serial number, other bytes.
    std::vector<uint8_t> altered = a1;
    {
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size()));
        ASSERT_NE(c, nullptr);
        const CRYPT_BIT_BLOB& key = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
        ASSERT_GT(key.cbData, 64u);
        const size_t at = static_cast<size_t>(key.pbData + key.cbData / 2 - c->pbCertEncoded);
        CertFreeCertificateContext(c);
        ASSERT_LT(at, altered.size());
        altered[at] ^= 0x01;
    }
    auto storeOf = [](const std::vector<uint8_t>& der) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        EXPECT_TRUE(s && CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                          CERT_STORE_ADD_ALWAYS, nullptr));
        return s;
    };
    HCERTSTORE realCa = storeOf(testsupport::ReadFile(Pki("ca.der")));
    HCERTSTORE otherCa = storeOf(testsupport::ReadFile(tmp.Path("other-ca.der")));
    const DWORD badSignature = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    const struct {
        const char* what;
        const std::vector<uint8_t>& leaf;
        HCERTSTORE issuers;
        DWORD error;  // of the leaf's element
    } cases[] = {
        {"a1 under its intermediate", a1, realCa, 0},
        {"a1 under an intermediate of the same name and key identifier, another key", a1, otherCa, badSignature},
        {"a1's subject and serial number, other bytes", altered, realCa, badSignature},
        {"a1 under its intermediate again", a1, realCa, 0},
        {"the other bytes under the other intermediate", altered, otherCa, badSignature},
    };
    std::vector<ChainResult> alone;
    for (const auto& c : cases) alone.push_back(BuildChain(c.leaf, c.issuers));
    PlatformBeginChainRun();
    std::vector<ChainResult> inRun;
    for (const auto& c : cases) inRun.push_back(BuildChain(c.leaf, c.issuers));
    PlatformEndChainRun();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(alone[i].ok);
        ASSERT_EQ(alone[i].subjects.size(), 3u) << "the chain runs to the root";
        // (The other intermediate's validity does not hold a1's, which is no
        // fault of the chain.)
        const DWORD nested = CERT_TRUST_IS_NOT_TIME_NESTED;
        EXPECT_EQ(alone[i].elementErrors[0] & ~nested, cases[i].error) << std::hex << alone[i].elementErrors[0];
        EXPECT_EQ(alone[i].error & ~nested, cases[i].error) << std::hex << alone[i].error;
        ASSERT_TRUE(inRun[i].ok);
        EXPECT_EQ(inRun[i].subjects, alone[i].subjects);
        EXPECT_EQ(inRun[i].elementErrors, alone[i].elementErrors) << "in a run";
        EXPECT_EQ(inRun[i].error, alone[i].error) << "in a run";
    }
    CertCloseStore(realCa, 0);
    CertCloseStore(otherCa, 0);
}
