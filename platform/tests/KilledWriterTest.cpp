// Writers of a store folder and of the key folder killed in the middle of a
// write, in another process, at each place where a write can stop: what each
// left is cleared by the next writer of the folder, although that writer is
// a process that had written (and so swept) the folder before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Pki;

namespace {

std::string DataFolder(const std::string& below) {
    return std::string(getenv("XDG_DATA_HOME")) + "/lumidor/" + below;
}

// What a folder holds that no one names: temporary files and folders of a
// writer, and props files whose data file is not there. Each as the kind it
// is ("<ext>.tmp" for a store's temporary, ".tmp" for the key folder's,
// "orphan <ext>" for a props file alone).
std::multiset<std::string> Leftovers(const std::string& folder) {
    std::multiset<std::string> found;
    for (auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        const size_t tmp = name.find(".tmp-");
        if (tmp == 0) found.insert(".tmp");
        else if (tmp != std::string::npos) found.insert(name.substr(name.find('.'), tmp - name.find('.')) + ".tmp");
        for (const char* props : {".props", ".crlprops"}) {
            const std::string data = std::string(props) == ".props" ? ".cer" : ".crl";
            if (e.path().extension() == props && !fs::exists(e.path().parent_path() / (e.path().stem().string() + data)))
                found.insert(std::string("orphan ") + props);
        }
    }
    return found;
}

bool AddCert(const char* store, const std::string& derPath) {
    auto der = testsupport::ReadFile(derPath);
    HCERTSTORE s = CertOpenSystemStoreA(0, store);
    const bool ok = s && CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (s) CertCloseStore(s, 0);
    return ok;
}

bool AddCrl(const char* store, const std::string& derPath) {
    auto der = testsupport::ReadFile(derPath);
    HCERTSTORE s = CertOpenSystemStoreA(0, store);
    const bool ok = s && CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (s) CertCloseStore(s, 0);
    return ok;
}

bool CreateContainer(const std::string& name, const std::vector<uint8_t>& p8) {
    return PlatformCreateKeyContainer(name.c_str(), 0, p8.data(), (DWORD)p8.size(), nullptr) != FALSE;
}

// Runs `write` in a child process whose files may grow no larger than
// `limit` bytes, so that the write is killed (SIGXFSZ) where its file passes
// the limit; the child's signal, or 0 when it ended on its own.
int KilledAt(size_t limit, const std::function<bool()>& write) {
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none {0, 0}, files {limit, limit};
        setrlimit(RLIMIT_CORE, &none);
        setrlimit(RLIMIT_FSIZE, &files);
        signal(SIGXFSZ, SIG_DFL);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Runs `write` in a child process that this one traces, and kills the child
// at its `stop`-th stop: each system call the child makes stops it twice,
// before and after the call, so the stops are every place between two steps
// of the write. SIGKILL when it was killed there, 0 when the write ended
// before that stop and succeeded, 1 when it ended and failed, -1 when the
// child could not be traced.
int KilledAtStop(int stop, const std::function<bool()>& write) {
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(100);
        raise(SIGSTOP);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFSTOPPED(status)) return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void*)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int stops = 0, pass = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, (void*)(long)pass) != 0) break;
        pass = 0;
        if (waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? 0 : 1;
        if (WIFSIGNALED(status)) return WTERMSIG(status);
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status);  // a signal of its own, delivered
        } else if (++stops == stop) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return SIGKILL;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

bool Acquire(const char* name, DWORD flags) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_AES, flags)) return false;
    if (prov) CryptReleaseContext(prov, 0);
    return true;
}

// What the key folder holds under a name that is not a whole container: a
// folder without its name file, a key file whose folder has none.
std::vector<std::string> HalfContainers(const std::string& keys) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(keys)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".tmp-", 0) == 0) continue;
        if (e.is_directory() && fs::is_regular_file(e.path() / "container")) continue;
        std::string held;
        if (e.is_directory())
            for (auto& f : fs::directory_iterator(e.path())) held += " " + f.path().filename().string();
        found.push_back(name + " holding:" + (held.empty() ? " nothing" : held));
    }
    return found;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(KilledWriter, WhatItLeftIsClearedByTheNextWriterOfAnotherProcess) {
    testsupport::TempProfile profile;
    const auto p8 = testsupport::Pkcs8Der(Pki("a1.key"));
    ASSERT_FALSE(p8.empty());
    // This process writes both folders first: whatever it remembers of them
    // must not keep its next writes from clearing what others left later.
    ASSERT_TRUE(AddCert("CA", Pki("ca.der")));
    ASSERT_TRUE(CreateContainer("antes", p8));
    const std::string ca = DataFolder("certstores/CA"), keys = DataFolder("keys");
    ASSERT_EQ(Leftovers(ca), std::multiset<std::string>{});

    // The props file (about 50 bytes) is written before the data file
    // (1,000 bytes and more), each to a temporary file first; a container's
    // name file (a few bytes) before its key (about 1,200).
    struct Case {
        const char* what;
        size_t limit;
        std::function<bool()> write;
        std::string folder;
        std::multiset<std::string> left;
    } cases[] = {
        {"a certificate's props file half written", 10, [] { return AddCert("CA", Pki("a1.der")); }, ca,
         {".props.tmp"}},
        {"a certificate's data file half written", 100, [] { return AddCert("CA", Pki("a3.der")); }, ca,
         {".cer.tmp", "orphan .props"}},
        {"a CRL's props file half written", 10, [] { return AddCrl("CA", Pki("ca.crl")); }, ca, {".crlprops.tmp"}},
        {"a CRL's data file half written", 100, [] { return AddCrl("CA", Pki("root.crl")); }, ca,
         {".crl.tmp", "orphan .crlprops"}},
        {"a key container half made", 100, [&] { return CreateContainer("meia", p8); }, keys, {".tmp"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KilledAt(c.limit, c.write), SIGXFSZ) << "the writer was to be killed in the middle";
        ASSERT_EQ(Leftovers(c.folder), c.left);
        // The next writer, this process again.
        if (c.folder == keys) EXPECT_TRUE(CreateContainer("depois" + std::to_string(round++), p8));
        else EXPECT_TRUE(AddCert("CA", Pki("ca.der")));
        EXPECT_EQ(Leftovers(c.folder), std::multiset<std::string>{});
    }
    EXPECT_FALSE(PlatformKeyContainerExists("meia", 0));
    EXPECT_TRUE(PlatformKeyContainerExists("antes", 0));
}

// The provider's making (CRYPT_NEWKEYSET) and removing (CRYPT_DELETEKEYSET)
// of a container, in a child killed at each step in turn: right after the
// kill the container is whole (its name file, and its key when it had one)
// or not there at all, and the next writer, this process, makes, opens and
// removes it again, leaving nothing behind.
struct ProviderWrite {
    const char* what;
    const char* name;
    bool withKey;  // the container holds a key before the write
    DWORD flags;
};

void PrintTo(const ProviderWrite& w, std::ostream* os) { *os << w.what; }

class KilledProviderWrite : public testing::TestWithParam<ProviderWrite> {};

TEST_P(KilledProviderWrite, LeavesTheContainerWholeOrAbsentAtEveryStep) {
    const ProviderWrite& c = GetParam();
    testsupport::TempProfile profile;
    const auto p8 = testsupport::Pkcs8Der(Pki("a1.key"));
    ASSERT_FALSE(p8.empty());
    ASSERT_TRUE(CreateContainer("antes", p8));
    const std::string keys = DataFolder("keys");
    const std::set<std::string> before = Names(keys);
    if (KilledAtStop(1, [] { return true; }) != SIGKILL)
        GTEST_SKIP() << "this machine does not let a test trace its child (ptrace)";

    int kills = 0, result = SIGKILL;
    for (int stop = 1; result == SIGKILL && stop < 5000 && !HasFailure(); ++stop) {
        SCOPED_TRACE("killed at stop " + std::to_string(stop));
        if (c.withKey) {
            ASSERT_TRUE(CreateContainer(c.name, p8));
        }
        result = KilledAtStop(stop, [&] { return Acquire(c.name, c.flags); });
        ASSERT_TRUE(result == SIGKILL || result == 0) << result;
        kills += result == SIGKILL;
        EXPECT_EQ(HalfContainers(keys), std::vector<std::string>{});
        const bool there = PlatformKeyContainerExists(c.name, 0);
        if (there && c.withKey) {
            HCRYPTPROV prov = 0;
            ASSERT_TRUE(CryptAcquireContextA(&prov, c.name, nullptr, PROV_RSA_AES, 0));
            HCRYPTKEY key = 0;
            EXPECT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key)) << "the container lost its key";
            if (key) CryptDestroyKey(key);
            CryptReleaseContext(prov, 0);
        }
        // The next writer.
        EXPECT_EQ(Acquire(c.name, CRYPT_NEWKEYSET), !there);
        if (there) {
            EXPECT_EQ(GetLastError(), (DWORD)NTE_EXISTS);
        }
        EXPECT_TRUE(Acquire(c.name, 0));
        EXPECT_TRUE(Acquire(c.name, CRYPT_DELETEKEYSET));
        EXPECT_FALSE(Acquire(c.name, 0));
        EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
        EXPECT_EQ(Names(keys), before) << "a stray file or folder is left";
    }
    EXPECT_EQ(result, 0) << "the write never ended on its own";
    EXPECT_GT(kills, 10);
    std::printf("[          ] %s: killed at each of %d steps\n", c.what, kills);
    EXPECT_TRUE(PlatformKeyContainerExists("antes", 0));
}

INSTANTIATE_TEST_SUITE_P(KilledWriter, KilledProviderWrite,
                         testing::Values(ProviderWrite{"made by CRYPT_NEWKEYSET", "nova", false, CRYPT_NEWKEYSET},
                                         ProviderWrite{"removed by CRYPT_DELETEKEYSET", "velha", true,
                                                       CRYPT_DELETEKEYSET}),
                         [](const testing::TestParamInfo<ProviderWrite>& info) {
                             return info.param.withKey ? std::string("Delete") : std::string("Create");
                         });

}  // namespace
