// System stores and key folders shared with other processes and other users:
// an addition sees what another writer put in the folder since it was read,
// the writers' lock is shared with other processes, and a folder or file
// that is not the user's own or that others can write is not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/keys.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Pki;
using testsupport::Quote;

namespace {

std::string StoreFolder(const char* name) {
    return std::string(getenv("XDG_DATA_HOME")) + "/lumidor/certstores/" + name;
}

std::string KeyFolder() { return std::string(getenv("XDG_DATA_HOME")) + "/lumidor/keys"; }

int CountCerts(HCERTSTORE s) {
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) ++n;
    return n;
}

int CountCerts(const char* store) {
    HCERTSTORE s = CertOpenSystemStoreA(0, store);
    EXPECT_NE(s, nullptr);
    if (!s) return -1;
    int n = CountCerts(s);
    CertCloseStore(s, 0);
    return n;
}

std::string Skipped(const char* store) {
    HCERTSTORE s = CertOpenSystemStoreA(0, store);
    char* text = s ? PlatformStoreSkippedEntries(s) : nullptr;
    std::string out = text ? text : "";
    free(text);
    if (s) CertCloseStore(s, 0);
    return out;
}

bool AddDer(HCERTSTORE s, const std::vector<uint8_t>& der, DWORD disposition) {
    return CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(), disposition,
                                            nullptr) != FALSE;
}

// The trust error of a1's chain as the system stores make it.
DWORD ChainError() {
    auto der = testsupport::ReadFile(Pki("a1.der"));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD error = 0xFFFFFFFF;
    if (cert && CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain)) {
        error = chain->TrustStatus.dwErrorStatus;
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(cert);
    return error;
}

class StoreFolderTrust : public ::testing::Test {
protected:
    testsupport::TempProfile profile;
};

// Two stores opened on one folder before either adds: the second addition
// of the same certificate finds the first one's file, as another process's
// would.
TEST_F(StoreFolderTrust, AnAdditionSeesWhatAnotherWriterAddedSinceTheStoreWasRead) {
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    HCERTSTORE first = CertOpenSystemStoreA(0, "MY");
    HCERTSTORE second = CertOpenSystemStoreA(0, "MY");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(AddDer(first, a1, CERT_STORE_ADD_NEW));
    EXPECT_FALSE(AddDer(second, a1, CERT_STORE_ADD_NEW));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_EXISTS);
    EXPECT_EQ(CountCerts(second), 1) << "the store now shows what it found";
    // Using the existing one is not an addition either.
    EXPECT_TRUE(AddDer(second, a1, CERT_STORE_ADD_USE_EXISTING));
    EXPECT_EQ(CountCerts("MY"), 1);
    CertCloseStore(first, 0);
    CertCloseStore(second, 0);
}

// The lock that PlatformLockSystemStore takes is the one that every writer
// takes: this thread's own writes nest inside its hold, another process's
// import waits for it.
TEST_F(StoreFolderTrust, TheWritersLockIsSharedWithOtherProcesses) {
    testsupport::TempDir dir;
    const std::string done = dir.Path("done");
    ASSERT_TRUE(PlatformLockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, "MY"));
    std::thread other([&] {
        testsupport::Run(Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore") + " import " +
                         Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")) +
                         " --no-protect < /dev/null > /dev/null 2>&1; touch " + Quote(done));
    });
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_TRUE(AddDer(my, testsupport::ReadFile(Pki("a3.der")), CERT_STORE_ADD_NEW));
    CertCloseStore(my, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(done)) << "the import did not wait for the lock";
    EXPECT_EQ(CountCerts("MY"), 1);
    EXPECT_TRUE(PlatformUnlockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, "MY"));
    other.join();
    EXPECT_TRUE(fs::exists(done));
    EXPECT_EQ(CountCerts("MY"), 2);
}

// A thread holding the lock adds to a store handle that another thread is
// adding to as well (and so waits for the lock): neither waits on the other.
TEST_F(StoreFolderTrust, AHolderAndAnotherThreadOnOneHandleBothFinish) {
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    ASSERT_TRUE(PlatformLockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, "MY"));
    auto waiting = std::async(std::launch::async,
                              [&] { return AddDer(my, testsupport::ReadFile(Pki("a3.der")), CERT_STORE_ADD_NEW); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Were they to wait on each other, they would for ever: a watchdog ends
    // the program instead.
    std::promise<void> finished;
    std::thread watchdog([f = finished.get_future()]() mutable {
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "the lock holder's addition waits on the other thread\n");
            std::abort();
        }
    });
    const bool added = AddDer(my, testsupport::ReadFile(Pki("a1.der")), CERT_STORE_ADD_NEW);
    finished.set_value();
    watchdog.join();
    EXPECT_TRUE(added);
    EXPECT_TRUE(PlatformUnlockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, "MY"));
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(CountCerts("MY"), 2);
    CertCloseStore(my, 0);
}

// A store folder, or a file in it, that others can write is not read: not
// by the store, not by the chain's anchors; writes into such a folder are
// refused. A folder of another owner is not read either.
TEST_F(StoreFolderTrust, FoldersAndFilesOthersCanWriteAreNotRead) {
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
    ASSERT_TRUE(testsupport::AddCertificateToSystemStore("CA", Pki("ca.der")));
    const std::string root = StoreFolder("ROOT");
    std::string rootFile;
    for (auto& e : fs::directory_iterator(root))
        if (e.path().extension() == ".cer") rootFile = e.path().string();
    ASSERT_FALSE(rootFile.empty());

    // The folders above the store, up to the home folder, are checked as
    // OpenSSH checks the path of a key: any of them that others can write
    // lets them put another folder in the store's place.
    const std::string certstores = fs::path(root).parent_path().string();
    const std::string lumidor = fs::path(certstores).parent_path().string();
    const std::string data = getenv("XDG_DATA_HOME");
    const std::string home = getenv("HOME");
    auto above = [&](const std::string& p) {
        return root + ": outros usuários têm permissão de gravar na pasta " + p + ", que a contém";
    };
    struct Case {
        const char* name;
        std::string path;
        mode_t mode, back;
        std::string reason;  // what the skipped line says
    } cases[] = {
        {"group-writable folder", root, 0770, 0700, root + ": outros usuários têm permissão de gravar"},
        {"world-writable folder", root, 0703, 0700, root + ": outros usuários têm permissão de gravar"},
        {"group-writable certificate file", rootFile, 0620, 0600,
         rootFile + ": outros usuários têm permissão de gravar"},
        {"world-writable certstores folder", certstores, 0777, 0700, above(certstores)},
        {"group-writable lumidor folder", lumidor, 0770, 0700, above(lumidor)},
        {"world-writable data home", data, 0777, 0755, above(data)},
        {"world-writable home", home, 0777, 0755, above(home)},
        // root's sticky folders, as /tmp is: others cannot move what is inside.
        {"sticky world-writable lumidor folder", lumidor, 01777, 0700, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before {};
        ASSERT_EQ(stat(c.path.c_str(), &before), 0);
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        const bool sticky = (c.mode & S_ISVTX) != 0;
        if (sticky && geteuid() != 0) {
            // The user's own sticky folder is still one that others can write.
            EXPECT_EQ(CountCerts("ROOT"), 0);
            ASSERT_EQ(chmod(c.path.c_str(), c.back), 0);
            continue;
        }
        if (sticky) {
            EXPECT_EQ(CountCerts("ROOT"), 1);
            EXPECT_EQ(Skipped("ROOT"), "");
            ASSERT_EQ(chmod(c.path.c_str(), c.back), 0);
            continue;
        }
        EXPECT_EQ(CountCerts("ROOT"), 0);
        std::string skipped = Skipped("ROOT");
        EXPECT_NE(skipped.find(c.reason), std::string::npos) << skipped;
        EXPECT_EQ(ChainError(), (DWORD)CERT_TRUST_IS_PARTIAL_CHAIN) << "the planted root is no anchor";
        if (c.path == root) {
            HCERTSTORE s = CertOpenSystemStoreA(0, "ROOT");
            EXPECT_FALSE(AddDer(s, testsupport::ReadFile(Pki("ca.der")), CERT_STORE_ADD_NEW));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
            CertCloseStore(s, 0);
            EXPECT_FALSE(PlatformLockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, "ROOT"));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        }
        ASSERT_EQ(chmod(c.path.c_str(), c.back), 0);
    }
    // Put right, it is read again.
    EXPECT_EQ(CountCerts("ROOT"), 1);
    EXPECT_EQ(Skipped("ROOT"), "");

    // ROOT as a symbolic link: a link counts as its owner's. The user's own
    // link to a private folder is followed; another user's is not.
    const std::string elsewhere = profile.Path("elsewhere");
    fs::create_directories(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(rename(root.c_str(), (elsewhere + "/ROOT").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere + "/ROOT").c_str(), root.c_str()), 0);
    EXPECT_EQ(CountCerts("ROOT"), 1);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(root.c_str(), 4321, 4321), 0);
        EXPECT_EQ(CountCerts("ROOT"), 0);
        EXPECT_NE(Skipped("ROOT").find(root + ": é um link de outro usuário"), std::string::npos) << Skipped("ROOT");
        ASSERT_EQ(lchown(root.c_str(), 0, 0), 0);
        EXPECT_EQ(CountCerts("ROOT"), 1);
    }
    // A link of the user's to a folder that others can write is not enough.
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    EXPECT_EQ(CountCerts("ROOT"), 0);
    EXPECT_NE(Skipped("ROOT").find("outros usuários têm permissão de gravar na pasta " + elsewhere),
              std::string::npos)
        << Skipped("ROOT");
    ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
    EXPECT_EQ(CountCerts("ROOT"), 1);
    // Back in its place for what follows.
    ASSERT_EQ(unlink(root.c_str()), 0);
    ASSERT_EQ(rename((elsewhere + "/ROOT").c_str(), root.c_str()), 0);
    EXPECT_EQ(CountCerts("ROOT"), 1);

    if (geteuid() != 0) {
        std::printf("[ SKIPPED  ] a folder of another owner: giving it away needs root\n");
        return;
    }
    ASSERT_EQ(chown(root.c_str(), 4321, 4321), 0);
    EXPECT_EQ(CountCerts("ROOT"), 0);
    EXPECT_NE(Skipped("ROOT").find(root + ": pertence a outro usuário"), std::string::npos);
    ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(lumidor.c_str(), 4321, 4321), 0);
    EXPECT_EQ(CountCerts("ROOT"), 0);
    EXPECT_NE(Skipped("ROOT").find(root + ": a pasta " + lumidor + ", que a contém, pertence a outro usuário"),
              std::string::npos)
        << Skipped("ROOT");
    ASSERT_EQ(chown(lumidor.c_str(), 0, 0), 0);
}

// The machine's stores belong to root: root's folders are read there, and a
// writable one is refused as the user's is.
TEST_F(StoreFolderTrust, MachineStoresMayBeRoots) {
    const std::string folder = std::string(getenv("LUMIDOR_MACHINE_ROOT")) + "/var/lib/lumidor/certstores/ROOT";
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    ASSERT_NE(s, nullptr) << GetLastError();
    ASSERT_TRUE(AddDer(s, testsupport::ReadFile(Pki("root.der")), CERT_STORE_ADD_NEW));
    CertCloseStore(s, 0);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "readable by every user, writable by its owner";
    auto count = [] {
        HCERTSTORE m = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
        int n = m ? CountCerts(m) : -1;
        if (m) CertCloseStore(m, 0);
        return n;
    };
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
    EXPECT_EQ(count(), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (geteuid() == 0) {
        // Root's own folders are read by root trivially; another owner is not.
        ASSERT_EQ(chown(folder.c_str(), 4321, 4321), 0);
        EXPECT_EQ(count(), 0);
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
        EXPECT_EQ(count(), 1);
    } else {
        std::printf("[ SKIPPED  ] a machine store of root or of another owner: needs root\n");
    }
}

// A key whose folders or file others can write is not used. (A key this
// process has read already is the user's own: each case reads a container
// for the first time.)
TEST_F(StoreFolderTrust, KeysOthersCouldHavePlantedAreNotUsed) {
    const std::string keys = KeyFolder();
    auto acquire = [](PCCERT_CONTEXT cert) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        DWORD spec = 0;
        BOOL mustFree = FALSE;
        BOOL ok = CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key, &spec, &mustFree);
        DWORD error = ok ? 0 : GetLastError();
        if (ok && mustFree) CryptReleaseContext(key, 0);
        return error;
    };
    struct Case {
        const char* name;
        std::string path;  // below the container's folder unless it starts with '/'
        mode_t mode, back;
    } cases[] = {
        {"group-writable key folder", keys, 0770, 0700},
        {"world-writable container", "", 0707, 0700},
        {"group-writable key file", "key.p8", 0620, 0600},
        // OpenSSH refuses a private key that others may read.
        {"key file readable by others", "key.p8", 0644, 0600},
        {"key file readable by the group", "key.p8", 0640, 0600},
        {"world-writable data folder above the keys", fs::path(keys).parent_path().string(), 0777, 0700},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string container = "chave-" + std::to_string(++n);
        PCCERT_CONTEXT cert = testsupport::CertificateWithKey(Pki("a1.der"), Pki("a1.key"), container);
        ASSERT_NE(cert, nullptr);
        const std::string path =
            c.path.rfind('/', 0) == 0 ? c.path : keys + "/" + container + (c.path.empty() ? "" : "/" + c.path);
        ASSERT_TRUE(fs::exists(path)) << path;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(acquire(cert), (DWORD)NTE_BAD_KEYSET);
        ASSERT_EQ(chmod(path.c_str(), c.back), 0);
        EXPECT_EQ(acquire(cert), 0u);
        CertFreeCertificateContext(cert);
    }
    // No new container goes into a key folder that others can write.
    ASSERT_EQ(chmod(keys.c_str(), 0770), 0);
    auto p8 = testsupport::Pkcs8Der(Pki("a3.key"));
    EXPECT_FALSE(PlatformCreateKeyContainer("outra", 0, p8.data(), (DWORD)p8.size(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod(keys.c_str(), 0700), 0);
    EXPECT_TRUE(PlatformCreateKeyContainer("outra", 0, p8.data(), (DWORD)p8.size(), nullptr));
}

}  // namespace
