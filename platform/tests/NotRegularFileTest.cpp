// A named pipe (or any file that is not a regular file) planted under the name
// of a certificate, its properties or a key makes no program wait for ever:
// it is skipped and reported, and what else is there still works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "KeySignSupport.h"
#include "platform/keys.h"
#include "platform/registry.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Runs `body` in a child process; its exit code, or -1 when it did not end
// within the time (the child is then killed).
int InChild(const std::function<int()>& body, int seconds = 20) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

int CountCertificates(const char* storeName) {
    HCERTSTORE s = CertOpenSystemStoreA(0, storeName);
    if (!s) return 100;
    int n = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s, c)) != nullptr;) ++n;
    CertCloseStore(s, 0);
    return n;
}

}  // namespace

TEST(NotRegularFile, PipesInAStoreFolderAreSkippedWithoutWaiting) {
    TempProfile profile;
    // One real certificate through the layer, then pipes named like a second
    // certificate and like the first one's properties.
    PCCERT_CONTEXT a1 = keytest::LoadCert(Pki("a1.der"));
    ASSERT_NE(a1, nullptr);
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(my, a1, CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(my, 0);
    CertFreeCertificateContext(a1);
    const std::string folder = profile.Path("home/.local/share/lumidor/certstores/MY");
    std::string props;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".props") props = e.path().string();
    ASSERT_FALSE(props.empty());
    fs::remove(props);
    ASSERT_EQ(mkfifo(props.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/0123456789ABCDEF0123456789ABCDEF01234567.cer").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/0123456789ABCDEF0123456789ABCDEF01234567.crl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/89ABCDEF0123456789ABCDEF0123456789ABCDEF.crl").c_str(), 0600), 0);

    EXPECT_EQ(InChild([] { return CountCertificates("MY"); }), 1);
    EXPECT_EQ(InChild([] {
                  HCERTSTORE s = CertOpenSystemStoreA(0, "MY");
                  int n = 0;
                  for (PCCRL_CONTEXT c = nullptr; s && (c = CertEnumCRLsInStore(s, c)) != nullptr;) ++n;
                  if (s) CertCloseStore(s, 0);
                  return s ? n : 100;
              }),
              0);
    // The certificate manager lists what is there, and says what it skipped.
    std::string out;
    EXPECT_EQ(testsupport::Run("timeout 20 " + Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore") + " list 2>&1 </dev/null",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("FULANO DE TAL"), std::string::npos) << out;
    EXPECT_NE(out.find("0123456789ABCDEF0123456789ABCDEF01234567.cer is not a regular file; skipped"),
              std::string::npos)
        << out;
}

TEST(NotRegularFile, APipeInPlaceOfAKeyIsRefusedWithoutWaiting) {
    TempProfile profile;
    PCCERT_CONTEXT cert = keytest::CertWithKey("a1", "c1");
    ASSERT_NE(cert, nullptr);
    const std::string key = profile.Path("home/.local/share/lumidor/keys/c1/key.p8");
    ASSERT_TRUE(fs::remove(key));
    ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
    EXPECT_EQ(InChild([&] {
                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
                  DWORD spec = 0;
                  BOOL free = FALSE;
                  if (CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec, &free))
                      return 1;
                  return GetLastError() == (DWORD)NTE_BAD_DATA ? 0 : 2;
              }),
              0);
    // A device in its place fares the same.
    ASSERT_TRUE(fs::remove(key));
    fs::create_symlink("/dev/zero", key);
    EXPECT_EQ(InChild([&] {
                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
                  DWORD spec = 0;
                  BOOL free = FALSE;
                  return CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec,
                                                           &free)
                             ? 1
                             : 0;
              }),
              0);
    CertFreeCertificateContext(cert);
}

TEST(NotRegularFile, APipeInPlaceOfTheRegistryHiveIsNotWaitedOn) {
    TempProfile profile;
    char path[4096];
    ASSERT_TRUE(RegGetHivePathA(HKEY_CURRENT_USER, path, sizeof path));
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mkfifo(path, 0600), 0);
    EXPECT_EQ(InChild([] {
                  HKEY h = nullptr;
                  return RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &h) == ERROR_CANTREAD ? 0 : 1;
              }),
              0);
}
