// Writers of a store folder and of the key folder killed in the middle of a
// write, in another process, at each place where a write can stop: what each
// left is cleared by the next writer of the folder, although that writer is
// a process that had written (and so swept) the folder before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/certstore.h"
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

}  // namespace
