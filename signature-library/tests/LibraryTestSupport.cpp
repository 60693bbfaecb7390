/*
 * Builds the fixtures that tests work on (certificates, store entries, revocation lists, imported
 * keys) by running shell commands and calling OpenSSL directly, then reads signer lists back into
 * plain records through the library's own calls. Most helpers report trouble as a non-fatal test
 * failure or an empty result, so a test goes on after one and has to check what it got. The
 * download proxy and the download sleep function are settings shared by the whole process; the two
 * guard classes replace them on construction and put the earlier value back on destruction, so
 * nested guards must end in reverse order.
 */
#include "LibraryTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "Download.h"
#include "SignerFixtures.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/openssl.h"
#include "platform/store.h"
#include "testsupport.h"

namespace libtest {

// The output is always collected locally, so the failure message can show it even when the caller
// passes no `out`. The check does not stop the test; the exit status is returned as well.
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
    // `name` and `options` reach the shell unquoted: the options have to split into several
    // arguments, so a caller quotes any value in them that holds spaces, and `name` must be a
    // single shell word.
    Sh(Quote(testsupport::Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " " + options);
    return tmp.Path(name);
}

std::vector<uint8_t> MakeList(const std::string& issuerPem, const std::string& keyPath, long thisOffset,
                              long nextOffset, const std::vector<std::string>& revokedPems, long revokedOffset,
                              int reason) {
    testsupport::X509Ptr issuer = testsupport::ReadCert(issuerPem);
    testsupport::KeyPtr key = testsupport::ReadKey(keyPath);
    std::vector<uint8_t> out;
    // An issuer or key that cannot be read gives an empty vector, not a half-made list.
    if (!issuer || !key) return out;
    platform::ossl::X509CrlPtr crl(X509_CRL_new());
    // The encoded value 1 means version 2, which a list needs to carry entry extensions such as
    // the reason code.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get()));
    const time_t now = time(nullptr);
    // One time object serves every date below: the setters copy it, so it can be overwritten
    // between calls and is freed once at the end.
    ASN1_TIME* t = ASN1_TIME_set(nullptr, now + thisOffset);
    X509_CRL_set1_lastUpdate(crl.get(), t);
    ASN1_TIME_set(t, now + nextOffset);
    X509_CRL_set1_nextUpdate(crl.get(), t);
    for (const auto& pem : revokedPems) {
        testsupport::X509Ptr c = testsupport::ReadCert(pem);
        // A certificate that cannot be read is left out, and the list is still made with the
        // others.
        if (!c) continue;
        X509_REVOKED* r = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(c.get()));
        ASN1_TIME_set(t, now + revokedOffset);
        X509_REVOKED_set_revocationDate(r, t);
        // Reason 0 is written as an extension too; only a negative value leaves the extension out.
        if (reason >= 0) {
            ASN1_ENUMERATED* code = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(code, reason);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, code, 0, 0);
            ASN1_ENUMERATED_free(code);
        }
        // The list takes ownership of the entry here, so it must not be freed separately.
        X509_CRL_add0_revoked(crl.get(), r);
    }
    ASN1_TIME_free(t);
    // Sorting puts the entries in serial number order. It has to come before signing, since the
    // signature covers the entries as they are encoded.
    X509_CRL_sort(crl.get());
    X509_CRL_sign(crl.get(), key.get(), EVP_sha256());
    // With a null pointer the encoder allocates the buffer itself, which is why it is released
    // with OPENSSL_free after the copy. A failed encoding leaves the result empty.
    unsigned char* der = nullptr;
    int n = i2d_X509_CRL(crl.get(), &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::string IssueRootList(const testsupport::TempDir& tmp) {
    using testsupport::Quote;
    const std::string path = tmp.Path("root.crl");
    Sh(Quote(testsupport::Pki("issue-cert.sh")) + " --crl " + Quote(path) + " --issuer root");
    return path;
}

// The settings are saved in the initializer, before the body replaces them.
DownloadsThrough::DownloadsThrough(const testsupport::HttpServer& proxy) : saved_(Asn1oid::Proxy()) {
    Asn1oid::SetProxy(true, "127.0.0.1", std::to_string(proxy.port()));
}

DownloadsThrough::~DownloadsThrough() { Asn1oid::SetProxy(saved_.enabled, saved_.host, saved_.port); }

std::string CertStoreTool() { return std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"; }

std::string EngineLogFile(const testsupport::TempProfile& profile) {
    return profile.Path("home/.local/share/Ovik/Pelorin.txt");
}

bool PrepareEngineLog(const testsupport::TempProfile& profile) {
    std::filesystem::create_directories(profile.Path("home/.local/share/Ovik"));
    testsupport::WriteText(EngineLogFile(profile), "");
    // RTLD_NOLOAD only asks whether the library is already in the process and never loads it, so a
    // null handle means the engine's load is still to come.
    return !dlopen((std::string(LUMIDOR_APP_DIR) + "/libpelorin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
}

int ImportTestRoot(std::string* out) {
    using testsupport::Quote;
    // Uses Run and not Sh, so a non-zero exit status is left for the caller to judge. Input from
    // /dev/null gives any prompt an immediate end of file.
    return testsupport::Run(Quote(CertStoreTool()) + " import-root " + Quote(testsupport::Pki("root.pem")) +
                                " < /dev/null",
                            out);
}

namespace {

// The list of a message that loaded (a test failure otherwise): false when
// it did not load.
bool BuildSignerList(const std::vector<uint8_t>& message, uint32_t verifyFlags, uint32_t crlFlags,
                     const std::vector<uint8_t>* content, int32_t* result, std::vector<ListedSigner>& out) {
    HCRYPTMSG h = nullptr;
    EXPECT_EQ(_SignedDataLoad(&h, message.data(), (DWORD)message.size()), 0);
    // The expectation above does not end the function, so a null handle has to be turned away
    // here.
    if (!h) return false;
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    // The pointer, not the size, selects the detached call: an empty `content` vector is still
    // checked as detached content.
    const int32_t r = content ? _BuildSignerInfoListDetached(h, content->data(), (int32_t)content->size(), verifyFlags,
                                                             crlFlags, 0, &list, &count)
                              : _BuildSignerInfoList(h, verifyFlags, crlFlags, 0, &list, &count);
    if (result) *result = r;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    // The texts are copied into strings here because they belong to the list, which is freed just
    // below.
    for (int32_t i = 0; list && i < count; ++i)
        out.push_back({list[i].iSignatureStatus, list[i].iChainStatus, list[i].iCrlStatus, text(list[i].aszStatusText),
                       text(list[i].aszHolderName)});
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    return true;
}

}  // namespace

std::vector<ListedSigner> ListSigners(const std::vector<uint8_t>& message, uint32_t verifyFlags, uint32_t crlFlags,
                                      const std::vector<uint8_t>* content, int32_t* result) {
    std::vector<ListedSigner> out;
    // A message that does not load gives an empty vector and leaves `result` unwritten.
    BuildSignerList(message, verifyFlags, crlFlags, content, result, out);
    return out;
}

ListedSigner ListOneSigner(const std::vector<uint8_t>& message, uint32_t verifyFlags, uint32_t crlFlags,
                           const std::vector<uint8_t>* content, int32_t* result) {
    std::vector<ListedSigner> signers;
    // Returns early so that a failed load is not reported a second time as a wrong signer count.
    if (!BuildSignerList(message, verifyFlags, crlFlags, content, result, signers)) return {};
    EXPECT_EQ(signers.size(), 1u);
    return signers.size() == 1 ? signers[0] : ListedSigner{};
}

PCCERT_CONTEXT FromMy(const std::string& subjectText) {
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    if (!my) return nullptr;
    PCCERT_CONTEXT c = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                  subjectText.c_str(), nullptr);
    // The context found stays valid after its store is closed; the caller owns it and frees it.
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
    // `name` is the file stem above and the subject text searched for here, so it must occur in
    // the certificate's subject.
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
    // The function captures `this`, so the object must stay in place until the destructor removes
    // it. A requested wait of 5000 ms is recorded as 5000 but sleeps only `realMs`.
    old = marsibel::SetNetSleepForTests([this, realMs](std::chrono::milliseconds ms) {
        {
            // The lock covers only the recording, so readers and other waiting threads are not
            // held up during the sleep.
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
    // A wait counts as a poll by its length alone: waits of 1 ms above or below kDownloadPollMs go
    // to LongWaits instead.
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
