// Start-up proxy settings, the setters and the engine binding.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Asn1oid.h"
#include "marsibel/Settings.h"
#include "platform/registry.h"
#include "platform/winbase.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// These tests drive the library's process-wide settings and read them back through the `Asn1oid`
// getters. Proxy values arrive from the registry by `ReadProxySettings` or from `_SetProxy`,
// policy texts from their setters, and the three engine function pointers from `_LoadAdapter`.
// That state outlives a single test, so several tests first put it in a known condition, either a
// stale proxy to be overwritten or cleared engine pointers. The load of the shared library itself
// is tried in forked children, which report through their exit status and the registry.
const std::string kTestEngines = std::string(LUMIDOR_BINARY_DIR) + "/tests";
const std::string kFullEngine = kTestEngines + "/engine-full";
const std::string kEngineWithoutAddSigner = kTestEngines + "/engine-noaddsigner";

// The kind picks the registry type that is written, so a table row can store a value under the
// right name with the wrong type.
enum Kind { Missing, Int, Str };
struct Setting {
    Kind kind;
    int i;
    const char* s;
};
Setting None() { return {Missing, 0, nullptr}; }
Setting I(int v) { return {Int, v, nullptr}; }
Setting S(const char* v) { return {Str, 0, v}; }

// A `Missing` setting matches neither test and writes nothing, which keeps an absent value
// distinct from `S("")`, a value that exists and is empty.
void Write(TRegistry& reg, const char* name, const Setting& v) {
    if (v.kind == Int) reg.WriteInteger(name, v.i);
    if (v.kind == Str) reg.WriteString(name, v.s);
}

// A load that fails early leaves earlier pointers in place, so without this reset a check for null
// could see the binding of a previous test.
void ResetEngine() {
    Asn1oid::SetEngineSignMessage(nullptr);
    Asn1oid::SetEngineVerifyMessage(nullptr);
    Asn1oid::SetEngineAddSigner(nullptr);
}

}  // namespace

// The rows pin three rules: IECHECK must be the integer 1, a host or port of the wrong type counts
// as empty, and one non-empty part is enough to enable the proxy. With host "proxy.local" and port
// stored as integer 3128, the port reads as "" but the proxy stays enabled; with both stored as
// integers, both read as "" and it is off.
TEST(StartUp, ProxySettingsFromTheRegistry) {
    struct Case {
        const char* what;
        Setting iecheck, host, port;
        bool enabled;
        const char* wantHost;
        const char* wantPort;
    } cases[] = {
        {"host and port", I(1), S("proxy.local"), S("3128"), true, "proxy.local", "3128"},
        {"port only", I(1), S(""), S("8080"), true, "", "8080"},
        {"host only", I(1), S("proxy.local"), None(), true, "proxy.local", ""},
        {"both empty", I(1), S(""), S(""), false, "", ""},
        {"both missing", I(1), None(), None(), false, "", ""},
        {"IECHECK 0", I(0), S("proxy.local"), S("3128"), false, "", ""},
        {"IECHECK 2", I(2), S("proxy.local"), S("3128"), false, "", ""},
        {"IECHECK missing", None(), S("proxy.local"), S("3128"), false, "", ""},
        {"IECHECK as text", S("1"), S("proxy.local"), S("3128"), false, "", ""},
        {"PROXYPORT as integer", I(1), S("proxy.local"), I(3128), true, "proxy.local", ""},
        {"PROXYHOST as integer", I(1), I(7), S("8080"), true, "", "8080"},
        {"both as integers", I(1), I(7), I(8080), false, "", ""},
    };
    for (const auto& c : cases) {
        // Each row gets its own profile, so a value that this row leaves out cannot be found from
        // the row before.
        testsupport::TempProfile profile;
        {
            // The inner block ends the writer's lifetime before the settings are read.
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(Asn1oid::kSettingsKey, true));
            Write(reg, "IECHECK", c.iecheck);
            Write(reg, "PROXYHOST", c.host);
            Write(reg, "PROXYPORT", c.port);
        }
        // An enabled proxy with other values is planted first, so the rows that expect false and
        // empty texts prove that the read clears old state and does not merely leave defaults.
        Asn1oid::SetProxy(true, "stale", "1");
        Asn1oid::ReadProxySettings();
        const auto p = Asn1oid::Proxy();
        EXPECT_EQ(p.enabled, c.enabled) << c.what;
        EXPECT_EQ(p.host, c.wantHost) << c.what;
        EXPECT_EQ(p.port, c.wantPort) << c.what;
    }
}

TEST(StartUp, MissingKeyIsCreatedAndLeavesNoProxy) {
    testsupport::TempProfile profile;
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(Asn1oid::kSettingsKey));
    Asn1oid::ReadProxySettings();
    EXPECT_TRUE(reg.KeyExists(Asn1oid::kSettingsKey));
    EXPECT_FALSE(Asn1oid::Proxy().enabled);
    EXPECT_TRUE(Asn1oid::Proxy().host.empty());
}

TEST(StartUp, DamagedOrUnreadableHiveLeavesNoProxy) {
    testsupport::TempProfile profile;
    char path[4096];
    ASSERT_TRUE(RegGetHivePathA(HKEY_CURRENT_USER, path, sizeof path));
    // Nothing has been written to this profile yet, so the hive's folder may not exist and the
    // file could not be created without it.
    fs::create_directories(fs::path(path).parent_path());
    testsupport::WriteText(path, "garbage\n");
    Asn1oid::SetProxy(true, "stale", "1");
    Asn1oid::ReadProxySettings();
    EXPECT_FALSE(Asn1oid::Proxy().enabled);
    EXPECT_EQ(Asn1oid::Proxy().host, "");
}

// The real entry routine: a fresh process loads the shared library, whose
// constructor reads the settings of the profile before anything else runs.
TEST(StartUp, LoadingTheLibraryRunsTheEntryRoutine) {
    struct Case {
        const char* what;
        const char* hive;  // null: no hive at all
    } cases[] = {
        {"no hive", nullptr},
        {"IECHECK of the wrong type",
         "; lumidor registry hive 1\n[SOFTWARE\\Davro\\LUMIDOR DAVRO QORT]\n\"IECHECK\"=sz:\"yes\"\n"
         "\"PROXYHOST\"=dword:00000001\n"},
        {"damaged hive", "\x01\x02 not a hive"},
    };
    for (const auto& c : cases) {
        testsupport::TempProfile profile;
        char path[4096];
        ASSERT_TRUE(RegGetHivePathA(HKEY_CURRENT_USER, path, sizeof path));
        if (c.hive) {
            fs::create_directories(fs::path(path).parent_path());
            testsupport::WriteText(path, c.hive);
        }
        // The child loads the library in its own process, so whatever the constructor sets in
        // memory stays there; the parent can judge only the exit status and the stored registry.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            void* lib = dlopen(LUMIDOR_APP_DIR "/libmarsibel.so", RTLD_NOW | RTLD_LOCAL);
            // `_exit` skips the exit handlers and the flushing of buffered output that the child
            // inherited from the test program.
            _exit(lib && dlsym(lib, "_LoadAdapter") ? 0 : 1);
        }
        // Waiting also orders the steps: the key is looked up only after the child has finished
        // its start-up work.
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit code has a meaning only after a normal exit; a child killed by a signal in the
        // constructor fails here.
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        // The entry routine created (or kept) the settings key.
        TRegistry reg;
        EXPECT_TRUE(reg.KeyExists(Asn1oid::kSettingsKey)) << c.what;
    }
}

// Only the low byte of the first argument decides: 256 is 0x100, low byte 0, so off; 257 is 0x101,
// low byte 1, so on; -1 has low byte 0xFF, so on. Host and port are stored even when the proxy is
// off, a null host becomes "", and the port is kept as signed decimal text.
TEST(Settings, SetProxyReplacesEverythingAndReadsTheLowByte) {
    _SetProxy(0, "proxy.local", 80);
    auto p = Asn1oid::Proxy();
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.host, "proxy.local");
    EXPECT_EQ(p.port, "80");
    _SetProxy(256, "h", 8080);
    EXPECT_FALSE(Asn1oid::Proxy().enabled);
    _SetProxy(257, nullptr, 3128);
    p = Asn1oid::Proxy();
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.port, "3128");
    _SetProxy(-1, "h", -5);
    EXPECT_TRUE(Asn1oid::Proxy().enabled);
    EXPECT_EQ(Asn1oid::Proxy().port, "-5");
}

TEST(Settings, PolicyNameAndVersionAreCopies) {
    char name[] = "AD-RB";
    _SetPolicyId(name);
    // Changing the caller's buffer after the call shows that the setting does not point into it.
    name[0] = 'X';
    EXPECT_EQ(Asn1oid::PolicyId(), "AD-RB");
    _SetPolicyVersion("2.1");
    EXPECT_EQ(Asn1oid::PolicyVersion(), "2.1");
    _SetPolicyId(nullptr);
    _SetPolicyVersion(nullptr);
    EXPECT_EQ(Asn1oid::PolicyId(), "");
    EXPECT_EQ(Asn1oid::PolicyVersion(), "");
}

TEST(LoadAdapter, FolderWithoutEngineBindsNothing) {
    ResetEngine();
    testsupport::TempDir dir;
    EXPECT_FALSE(_LoadAdapter(dir.dir().c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(Asn1oid::EngineSignMessage(), nullptr);
    EXPECT_EQ(Asn1oid::EngineVerifyMessage(), nullptr);
    EXPECT_EQ(Asn1oid::EngineAddSigner(), nullptr);
    EXPECT_FALSE(_LoadAdapter(nullptr));
}

TEST(LoadAdapter, FullEngineBindsAllThree) {
    ResetEngine();
    ASSERT_TRUE(_LoadAdapter(kFullEngine.c_str()));
    ASSERT_NE(Asn1oid::EngineSignMessage(), nullptr);
    ASSERT_NE(Asn1oid::EngineVerifyMessage(), nullptr);
    ASSERT_NE(Asn1oid::EngineAddSigner(), nullptr);
    // The test engine's functions return 11, 12 and 13, so the results show that each pointer
    // reached its own function; a check for non-null would not notice two swapped bindings.
    EXPECT_EQ(Asn1oid::EngineSignMessage()(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), 11);
    EXPECT_EQ(Asn1oid::EngineVerifyMessage()(nullptr, 0, nullptr), 12);
    EXPECT_EQ(Asn1oid::EngineAddSigner()(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0), 13);
    // A second call loads again and keeps working.
    EXPECT_TRUE(_LoadAdapter(kFullEngine.c_str()));
}

// A false result does not mean that nothing changed: the sign and verify pointers are bound
// although the third lookup fails.
TEST(LoadAdapter, EngineWithoutAddSignerKeepsTheFirstTwo) {
    ResetEngine();
    EXPECT_FALSE(_LoadAdapter(kEngineWithoutAddSigner.c_str()));
    ASSERT_NE(Asn1oid::EngineSignMessage(), nullptr);
    ASSERT_NE(Asn1oid::EngineVerifyMessage(), nullptr);
    EXPECT_EQ(Asn1oid::EngineAddSigner(), nullptr);
    EXPECT_EQ(Asn1oid::EngineSignMessage()(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), 11);
    EXPECT_EQ(Asn1oid::EngineVerifyMessage()(nullptr, 0, nullptr), 12);
    // Rebinding from a full engine, then from the short one, clears only the last.
    ASSERT_TRUE(_LoadAdapter(kFullEngine.c_str()));
    EXPECT_FALSE(_LoadAdapter(kEngineWithoutAddSigner.c_str()));
    EXPECT_EQ(Asn1oid::EngineAddSigner(), nullptr);
    EXPECT_NE(Asn1oid::EngineSignMessage(), nullptr);
}

TEST(LoadAdapter, OverlongFolderFailsWithoutLoadingAnything) {
    // Folders whose engine path has exactly 259 characters load; one more fails
    // although the engine is there (the cut path would name another file).
    testsupport::TempDir dir;
    const std::string engine = std::string("/") + Asn1oid::kEngineFileName;
    // Builds a folder whose path plus `engine` has exactly `pathLength` characters and copies the
    // full engine into it. `engine` includes its leading slash, so the folder itself gets
    // `pathLength - engine.size()` characters. The temporary folder's path must be shorter than
    // that; otherwise the loop adds nothing and the length assertions below fail.
    auto makeFolder = [&](size_t pathLength) {
        std::string folder = dir.dir() + "/";
        const size_t want = pathLength - engine.size();
        while (folder.size() < want) {
            const size_t room = want - folder.size();
            // Pieces of at most 100 characters keep each added folder name within the usual file
            // system limit for one name.
            folder += std::string(std::min<size_t>(room, 100), 'd');
            // A slash is added only if at least one more character fits after it, so the path does
            // not end in one. With `want` 230 and 229 characters reached, no slash is added and
            // the next pass appends a single 'd'.
            if (folder.size() < want - 1) folder += "/";
        }
        fs::create_directories(folder);
        fs::copy_file(kFullEngine + engine, folder + engine, fs::copy_options::overwrite_existing);
        return folder;
    };
    const std::string fits = makeFolder(259);
    ASSERT_EQ((fits + engine).size(), 259u);
    ResetEngine();
    EXPECT_TRUE(_LoadAdapter(fits.c_str()));

    const std::string tooLong = makeFolder(260);
    ASSERT_EQ((tooLong + engine).size(), 260u);
    ResetEngine();
    EXPECT_FALSE(_LoadAdapter(tooLong.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(Asn1oid::EngineSignMessage(), nullptr);

    // Here the pointers are bound before the overlong call, to show the other half of the rule: a
    // path refused for its length neither binds nor clears anything.
    ASSERT_TRUE(_LoadAdapter(kFullEngine.c_str()));
    const std::string folder300(300, 'a');
    EXPECT_FALSE(_LoadAdapter(folder300.c_str()));
    EXPECT_NE(Asn1oid::EngineAddSigner(), nullptr);  // the earlier binding stands
}
