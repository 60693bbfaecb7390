#include "LibraryTestSupport.h"

#include <thread>

#include "Download.h"
#include "testsupport.h"

namespace libtest {

int Sh(const std::string& cmd, std::string* out) {
    std::string o;
    int rc = testsupport::Run(cmd, &o);
    if (out) *out = o;
    EXPECT_EQ(rc, 0) << cmd << "\n" << o;
    return rc;
}

void AddToSystemStore(const char* name, const std::string& derPath) {
    EXPECT_TRUE(testsupport::AddCertificateToSystemStore(name, derPath)) << derPath;
}

void TrustTestPki() {
    AddToSystemStore("ROOT", testsupport::Pki("root.der"));
    AddToSystemStore("CA", testsupport::Pki("ca.der"));
}

std::string IssueCert(const testsupport::TempDir& tmp, const std::string& name, const std::string& options) {
    using testsupport::Quote;
    Sh(Quote(testsupport::Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " " + options);
    return tmp.Path(name);
}

std::string CertStoreTool() { return std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"; }

PCCERT_CONTEXT FromMy(const std::string& subjectText) {
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    if (!my) return nullptr;
    PCCERT_CONTEXT c = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                  subjectText.c_str(), nullptr);
    CertCloseStore(my, 0);
    return c;
}

PCCERT_CONTEXT ImportToMy(const testsupport::TempDir& tmp, const std::string& name, const std::string& keyFile,
                          const std::string& pem) {
    using testsupport::Quote;
    Sh("openssl pkcs12 -export -in " + Quote(pem) + " -inkey " + Quote(keyFile) + " -passout pass:segredo -out " +
       Quote(tmp.Path(name + ".p12")));
    testsupport::WriteText(tmp.Path("pass"), "segredo\n");
    Sh(Quote(CertStoreTool()) + " import " + Quote(tmp.Path(name + ".p12")) + " --password-file " +
       Quote(tmp.Path("pass")) + " < /dev/null");
    return FromMy(name);
}

PCCERT_CONTEXT Load(const std::string& path) {
    auto der = testsupport::ReadFile(path);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

PCCRL_CONTEXT LoadCrl(const std::vector<uint8_t>& der) {
    return CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

FastClock::FastClock(int realMs) {
    old = marsibel::SetNetSleepForTests([this, realMs](std::chrono::milliseconds ms) {
        {
            std::lock_guard<std::mutex> lock(m);
            waits.push_back(ms.count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
    });
}

FastClock::~FastClock() { marsibel::SetNetSleepForTests(old); }

std::vector<long long> FastClock::Waits() {
    std::lock_guard<std::mutex> lock(m);
    return waits;
}

size_t FastClock::Polls() {
    std::lock_guard<std::mutex> lock(m);
    size_t n = 0;
    for (auto w : waits) n += w == marsibel::kDownloadPollMs;
    return n;
}

std::vector<long long> FastClock::LongWaits() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<long long> out;
    for (auto w : waits)
        if (w != marsibel::kDownloadPollMs) out.push_back(w);
    return out;
}

}  // namespace libtest
