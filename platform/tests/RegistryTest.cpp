// The registry hives: typed values, persistence, locking, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Three levels deep, with spaces in the last name. Creating it leaves one section header with the
// full path in the hive file, none for the two parents.
const char kKey[] = "SOFTWARE\\Davro\\LUMIDOR DAVRO QORT";

// Asks the layer for the path instead of building it, so the answer follows the TempProfile in
// force; call it after the profile is set up.
std::string HiveFile(HKEY hive) {
    char path[4096];
    EXPECT_TRUE(RegGetHivePathA(hive, path, sizeof path));
    return path;
}

// Creates or opens the key and hands the open handle to the caller, who closes it. A failure is
// recorded but does not stop the test, and the handle is then null.
HKEY Create(HKEY root, const char* key, DWORD* disposition = nullptr) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, disposition), ERROR_SUCCESS);
    return h;
}

}  // namespace

TEST(Registry, HivesLiveWhereTheProfileSays) {
    testsupport::TempProfile profile;
    EXPECT_EQ(HiveFile(HKEY_CURRENT_USER), profile.Path("home/.config/lumidor/registry/HKEY_CURRENT_USER"));
    EXPECT_EQ(HiveFile(HKEY_LOCAL_MACHINE), profile.Path("machine/etc/lumidor/registry/HKEY_LOCAL_MACHINE"));
}

TEST(Registry, CreatedKeyPersistsEmptyAndTypedValuesRoundTrip) {
    testsupport::TempProfile profile;
    DWORD disp = 0;
    HKEY h = Create(HKEY_CURRENT_USER, kKey, &disp);
    EXPECT_EQ(disp, (DWORD)REG_CREATED_NEW_KEY);
    RegCloseKey(h);
    const std::string file = HiveFile(HKEY_CURRENT_USER);
    ASSERT_TRUE(fs::exists(file));
    // The key holds no value yet, so its header alone must keep it in the file.
    EXPECT_NE(testsupport::ReadText(file).find("[SOFTWARE\\Davro\\LUMIDOR DAVRO QORT]"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may read the
    // hive or enter its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    h = Create(HKEY_CURRENT_USER, "software\\davro\\lumidor davro qort", &disp);  // names ignore case
    EXPECT_EQ(disp, (DWORD)REG_OPENED_EXISTING_KEY);
    // The high bit is set, so a parse that stops at the largest signed 32-bit number would not
    // give this value back.
    DWORD n = 0xDEADBEEF;
    ASSERT_EQ(RegSetValueExA(h, "IECHECK", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4), ERROR_SUCCESS);
    const char host[] = "proxy.local";
    // sizeof counts the terminating NUL: 12 bytes for the 11 characters of "proxy.local". The size
    // query below must report the same 12.
    ASSERT_EQ(RegSetValueExA(h, "PROXYHOST", 0, REG_SZ, reinterpret_cast<const BYTE*>(host), sizeof host),
              ERROR_SUCCESS);
    // The leading zero byte shows that binary data goes by its length and not as a C string.
    const BYTE bin[] = {0, 1, 0xFF};
    ASSERT_EQ(RegSetValueExA(h, "B", 0, REG_BINARY, bin, 3), ERROR_SUCCESS);
    RegCloseKey(h);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(h, "iecheck", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(value, 0xDEADBEEFu);
    // With no buffer the call succeeds and just reports the size, which is how a caller learns how
    // much to allocate.
    size = 0;
    ASSERT_EQ(RegQueryValueExA(h, "PROXYHOST", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof host);  // with the terminating NUL
    char small[4];
    // Four bytes cannot hold the 12 stored. The call fails but still sets size to what is needed,
    // so the caller can try again with a larger buffer.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(h, "PROXYHOST", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof host);
    BYTE got[8];
    size = sizeof got;
    ASSERT_EQ(RegQueryValueExA(h, "B", nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(got[2], 0xFF);
    EXPECT_EQ(RegQueryValueExA(h, "MISSING", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Read-only handles do not write.
    EXPECT_EQ(RegSetValueExA(h, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(h);

    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Nothing", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // A made-up handle must be recognised as unknown, not followed as a pointer.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

TEST(Registry, StringsKeepEveryByte) {
    testsupport::TempProfile profile;
    std::string all;
    // Bytes 1 to 255 come from the loop. The NULs are added after it with an explicit length of 5,
    // because a plain literal would end at its first NUL. The tail imitates an escape, a closing
    // quote and a key header, which would change the file's structure if written raw.
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    all += std::string("\0mid\0", 5) + "\\x41\"]\n[FAKE]";
    {
        TRegistry reg;
        // The key name itself holds brackets and something that looks like an escape; both must
        // come back as plain characters.
        ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Sub%20[x]", true));
        reg.WriteString("na\"me\\\n", all);
        reg.WriteString("ação", "São Paulo – ç");
    }
    TRegistry reg;
    // A second object reads the values after the first has gone out of scope, and false means the
    // key must already exist.
    ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Sub%20[x]", false));
    EXPECT_EQ(reg.ReadString("na\"me\\\n"), all);
    EXPECT_EQ(reg.ReadString("AÇÃO").empty(), true);  // only ASCII letters fold
    EXPECT_EQ(reg.ReadString("ação"), "São Paulo – ç");
    // The file stays one value a line.
    const std::string text = testsupport::ReadText(HiveFile(HKEY_CURRENT_USER));
    // The stored text contains this very sequence, so finding it in the file would mean a line
    // break was written unescaped and a false key header begun.
    EXPECT_EQ(text.find("\n[FAKE]"), std::string::npos);
}

TEST(Registry, ClassReportsMissingAndWrongTypes) {
    testsupport::TempProfile profile;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("PROXYPORT", "8080");
    // Kept as a 32-bit DWORD, so -1 must survive the way through an unsigned number and back.
    reg.WriteInteger("IECHECK", -1);
    EXPECT_TRUE(reg.ValueExists("PROXYPORT"));
    EXPECT_FALSE(reg.ValueExists("PROXYHOST"));
    EXPECT_EQ(reg.ReadInteger("IECHECK"), -1);
    // A missing string reads as empty, while a missing integer throws, as checked below. Callers
    // that must tell a missing string from an empty one need ValueExists.
    EXPECT_EQ(reg.ReadString("PROXYHOST"), "");
    EXPECT_THROW(reg.ReadInteger("PROXYPORT"), ERegistryException);
    EXPECT_THROW(reg.ReadString("IECHECK"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("PROXYHOST"), ERegistryException);
    EXPECT_TRUE(reg.DeleteValue("PROXYPORT"));
    EXPECT_FALSE(reg.ValueExists("PROXYPORT"));
    TRegistry ro;
    ASSERT_TRUE(ro.OpenKeyReadOnly(kKey));
    // The class turns a refused write into an exception, but a key that cannot be opened into a
    // false return, as the next line shows.
    EXPECT_THROW(ro.WriteInteger("IECHECK", 1), ERegistryException);
    EXPECT_FALSE(ro.OpenKey("SOFTWARE\\Absent", false));
}

TEST(Registry, MachineHiveIsSeparate) {
    testsupport::TempProfile profile;
    TRegistry machine;
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(kKey, true));
    machine.WriteString("PATH", "/opt/lumidor");
    // Without SetRootKey the object works on the current user's hive, where the same path must not
    // exist.
    TRegistry user;
    EXPECT_FALSE(user.OpenKey(kKey, false));
    EXPECT_TRUE(fs::exists(profile.Path("machine/etc/lumidor/registry/HKEY_LOCAL_MACHINE")));
}

TEST(Registry, DamagedHiveIsKeptAsideAndReported) {
    testsupport::TempProfile profile;
    const std::string file = HiveFile(HKEY_CURRENT_USER);
    // No registry call has made the folder yet in this profile, so it is made here before the file
    // is written.
    fs::create_directories(fs::path(file).parent_path());
    const char* damaged[] = {
        "not a hive\n",
        "; lumidor registry hive 1\n\"VALUE\"=dword:00000001\n",  // value outside a key
        "; lumidor registry hive 1\n[K]\n\"V\"=dword:1\n",       // short number
        "; lumidor registry hive 1\n[K]\n\"V\"=sz:\"open\n",     // unterminated text
        "; lumidor registry hive 1\n[K]\n\"V\"=sz:\"a\"\n\"v\"=sz:\"b\"\n",  // the same value twice
    };
    for (const char* text : damaged) {
        // Each round puts a damaged file under the hive's usual name. Opening a key must fail,
        // move the file aside under a new name with its bytes unchanged, and leave the usual name
        // free.
        testsupport::WriteText(file, text);
        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &h), ERROR_REGISTRY_CORRUPT) << text;
        EXPECT_FALSE(fs::exists(file));
        int kept = 0;
        for (auto& e : fs::directory_iterator(fs::path(file).parent_path())) {
            if (e.path().filename().string().rfind("HKEY_CURRENT_USER.damaged-", 0) == 0) {
                ++kept;
                EXPECT_EQ(testsupport::ReadText(e.path()), text);
                // Removed so that the count in the next round covers that round's copy alone.
                fs::remove(e.path());
            }
        }
        EXPECT_EQ(kept, 1);
        // The next call starts from an empty hive.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    }
}

// Four processes write 25 values each to the same key, 100 different names in all. A writer that
// saved from a copy of the hive read before another's change would drop that change, and the final
// reading would miss it.
TEST(Registry, ConcurrentWritersLoseNothingAndLeaveNoTemporaryFiles) {
    testsupport::TempProfile profile;
    // Made before the forks, so the children merely open the key.
    RegCloseKey(Create(HKEY_CURRENT_USER, kKey));
    constexpr int kWriters = 4, kWrites = 25;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            // Each turn adds at most one failure, so the total is at most 25 and fits in an exit
            // status.
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                HKEY h = nullptr;
                if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) {
                    ++failures;
                    continue;
                }
                DWORD v = static_cast<DWORD>(i);
                const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
                if (RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
                    ++failures;
                RegCloseKey(h);
            }
            // Leaves without running destructors or exit handlers, so the child does not go on
            // with the parent's test or tear down its profile.
            _exit(failures);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // Each value equals its own index, so W2_7 must hold 7; a value stored under the wrong name
    // shows as well as a lost one.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(reg.ReadInteger("W" + std::to_string(w) + "_" + std::to_string(i)), i);
    for (auto& e : fs::directory_iterator(fs::path(HiveFile(HKEY_CURRENT_USER)).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(Registry, TheNextWriteClearsTheCopyAKilledWriterLeft) {
    testsupport::TempProfile profile;
    RegCloseKey(Create(HKEY_CURRENT_USER, kKey));
    const fs::path folder = fs::path(HiveFile(HKEY_CURRENT_USER)).parent_path();
    // What a writer killed before its rename leaves, beside a file that is
    // not a temporary copy.
    const fs::path stale = folder / "HKEY_CURRENT_USER.tmp-Ab12Cd";
    // The stale name ends in six characters, the number mkstemp fills in; this one ends in five.
    // Clearing by the ".tmp-" prefix alone would delete it too.
    const fs::path other = folder / "HKEY_CURRENT_USER.tmp-notes";
    testsupport::WriteText(stale, "[half a hive");
    testsupport::WriteText(other, "kept");
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    DWORD v = 7;
    ASSERT_EQ(RegSetValueExA(h, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("V"), 7);
}

namespace {

// Joins the same name the given number of times without a leading separator: three levels give
// k\k\k.
std::string DeepPath(size_t levels, const std::string& name = "k") {
    std::string path;
    for (size_t i = 0; i < levels; ++i) path += (i ? "\\" : "") + name;
    return path;
}

// What a registry call in a child process cost and returned. A result of -1 means no known
// outcome: the pipe failed, the child crashed, or it returned some other error. An extraKb of -1
// means the child ended before reporting its memory.
struct HiveLoad {
    LONG result = -1;
    double seconds = 0;
    long extraKb = 0;  // peak resident memory of the load above the process's own
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    // Lines have the form "VmRSS:   1234 kB". Checking for the colon right after the name keeps a
    // longer field name with the same beginning from matching. The result is 0 when the file
    // cannot be opened or lacks the field.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Runs `action` (a registry call) in a child process over the hive file as
// it stands, so that the child's peak memory is the call's and a stack
// overflow fails the case instead of the test program.
HiveLoad InChild(const std::function<LONG()>& action) {
    // The memory figure comes back through the pipe and the result through the exit status.
    HiveLoad out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // VmHWM is a peak and does not fall when memory is freed. A new process for each call
        // keeps one case's peak out of the next, and subtracting the memory held at the start
        // leaves the call's share.
        const long before = StatusKb("VmRSS");
        const LONG r = action();
        const long extra = StatusKb("VmHWM") - before;
        if (write(fds[1], &extra, sizeof extra) != sizeof extra) _exit(4);
        // An exit status keeps eight bits, too few for ERROR_REGISTRY_CORRUPT (1015 on Windows),
        // so the results are mapped to small codes and mapped back in the parent.
        _exit(r == ERROR_SUCCESS ? 0 : r == ERROR_REGISTRY_CORRUPT ? 1 : r == ERROR_FILE_NOT_FOUND ? 2 : 3);
    }
    // The parent must drop its own writing end before it reads: otherwise a child that dies
    // without writing would leave the pipe open and the read would wait for ever.
    close(fds[1]);
    if (read(fds[0], &out.extraKb, sizeof out.extraKb) != sizeof out.extraKb) out.extraKb = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal, as on a stack overflow, has no exit code, so result keeps its -1
    // and fails the comparison with the expected code.
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        out.result = code == 0 ? ERROR_SUCCESS : code == 1 ? ERROR_REGISTRY_CORRUPT : code == 2 ? ERROR_FILE_NOT_FOUND : -1;
    }
    return out;
}

// Opening a key reads the whole hive, so even a short key name is enough to try a file whose
// damage lies elsewhere.
HiveLoad LoadInChild(const std::string& key) {
    return InChild([&key] {
        HKEY h = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h);
    });
}

}  // namespace

// Deep and wide hives load in linear time and memory; a key deeper than 512
// levels or with a name of more than 255 characters is a damaged hive.
TEST(Registry, DeepAndWideHivesLoadInLinearTimeAndKeysPastTheLimitsAreDamage) {
    testsupport::TempProfile profile;
    const std::string file = HiveFile(HKEY_CURRENT_USER);
    fs::create_directories(fs::path(file).parent_path());
    std::string wide = "; lumidor registry hive 1\n";
    // All 50,000 keys share the parent W, so a load that searched the siblings one by one for each
    // new key would take quadratic time.
    for (int i = 0; i < 50000; ++i) wide += "[W\\k" + std::to_string(i) + "]\n\"V\"=dword:00000001\n";
    // Each limit is tried from both sides: 512 and 513 levels, 255 and 256 characters. The hives
    // that should load are asked for their deepest or last key, twice in another letter case, so
    // the whole path must be found.
    const struct {
        const char* what;
        std::string hive;
        std::string open;
        LONG expected;
    } cases[] = {
        {"100,000 levels", "; lumidor registry hive 1\n[" + DeepPath(100000) + "]\n", "k", ERROR_REGISTRY_CORRUPT},
        {"20,000 levels", "; lumidor registry hive 1\n[" + DeepPath(20000) + "]\n", "k", ERROR_REGISTRY_CORRUPT},
        {"513 levels", "; lumidor registry hive 1\n[" + DeepPath(513) + "]\n", "k", ERROR_REGISTRY_CORRUPT},
        {"512 levels", "; lumidor registry hive 1\n[" + DeepPath(512) + "]\n", DeepPath(512), ERROR_SUCCESS},
        {"a name of 256", "; lumidor registry hive 1\n[K\\" + std::string(256, 'n') + "]\n", "K", ERROR_REGISTRY_CORRUPT},
        {"a name of 255", "; lumidor registry hive 1\n[K\\" + std::string(255, 'n') + "]\n",
         "k\\" + std::string(255, 'N'), ERROR_SUCCESS},
        {"50,000 siblings", wide, "W\\K49999", ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        testsupport::WriteText(file, c.hive);
        const HiveLoad load = LoadInChild(c.open);
        EXPECT_EQ(load.result, c.expected) << c.what;
        EXPECT_LT(load.seconds, 10.0) << c.what;
        // Without this check the -1 of a child that reported nothing would pass the upper bound
        // below.
        EXPECT_GE(load.extraKb, 0) << c.what;
        EXPECT_LT(load.extraKb, 256 * 1024) << c.what;
        std::printf("[ hive ] %s: %.3f s, %ld KiB above the process\n", c.what, load.seconds, load.extraKb);
        for (auto& e : fs::directory_iterator(fs::path(file).parent_path()))
            if (e.path().filename().string().rfind("HKEY_CURRENT_USER.damaged-", 0) == 0) fs::remove(e.path());
    }
    // The same limits hold for keys made through the interface.
    HKEY h = nullptr;
    // The last case loads well and so leaves its hive in place; it is removed to let the creations
    // below start from nothing.
    fs::remove(file);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath(513).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_BADKEY);
    // K is a valid name and its child is not. The whole path must be checked before anything is
    // added, or K would remain after the failure.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ("K\\" + std::string(256, 'n')).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_BADKEY);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);  // no parent left behind
    h = Create(HKEY_CURRENT_USER, DeepPath(512).c_str());
    ASSERT_NE(h, nullptr);
    RegCloseKey(h);
}

// A settings file of deep keys (40 keys 512 levels down, each name of 255
// characters: 5 MB) is read, changed and written again in memory and time in
// proportion to its size, as the library's start does when its own key is
// missing, and every key and value reads the same afterwards: the file
// written is the one read, with the new key after it.
TEST(Registry, AHiveOfDeepKeysIsRewrittenInProportionToItsSize) {
    testsupport::TempProfile profile;
    const std::string file = HiveFile(HKEY_CURRENT_USER);
    fs::create_directories(fs::path(file).parent_path());
    // Pads each name to the full 255 characters: key 3 at level 7 is "K3L7-" and 250 times n. Key
    // and level are part of the name, so the forty paths share no parent.
    auto name = [](int key, int level) {
        std::string n = "K" + std::to_string(key) + "L" + std::to_string(level) + "-";
        return n + std::string(255 - n.size(), 'n');
    };
    // At 512 levels a path has 512 x 255 characters and 511 separators, 131,071 in all. Forty of
    // them fall 40 bytes short of 5 MiB, and the headers and values bring the file over the size
    // asserted below.
    auto path = [&](int key, int levels) {
        std::string p;
        for (int l = 0; l < levels; ++l) p += (l ? "\\" : "") + name(key, l);
        return p;
    };
    std::string hive = "; lumidor registry hive 1\n";
    // The text is laid out just as the layer writes it, with a blank line before each key and
    // eight hex digits for a number, so it can be compared byte for byte later. Keys 3, 13, 23 and
    // 33 get the extra value at level 15. K2 comes before K10 and NOME before N, so sorting on the
    // way out would show.
    for (int k = 0; k < 40; ++k) {
        // A few keys on the way down hold a value of their own.
        if (k % 10 == 3) hive += "\n[" + path(k, 15) + "]\n\"MEIO\"=sz:\"chave " + std::to_string(k) + "\"\n";
        char dword[16];
        std::snprintf(dword, sizeof dword, "%08X", k);
        hive += "\n[" + path(k, 512) + "]\n\"NOME\"=sz:\"valor " + std::to_string(k) + "\"\n\"N\"=dword:" + dword + "\n";
    }
    ASSERT_GT(hive.size(), size_t{5} << 20);
    testsupport::WriteText(file, hive);

    // The key is missing from the file, so this one call has to read the hive, add to it and write
    // it all again.
    const HiveLoad load = InChild([] {
        HKEY h = nullptr;
        const LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegCloseKey(h);
        return r;
    });
    std::printf("[ hive ] %zu bytes of deep keys rewritten: %.3f s, %ld KiB above the process\n", hive.size(),
                load.seconds, load.extraKb);
    EXPECT_EQ(load.result, ERROR_SUCCESS);
    EXPECT_GE(load.extraKb, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory aside (256 MiB at most) and
    // slows every step down; the bounds still tell a copy per level (about
    // 1.7 GB, 15 s unsanitized) from a reading in proportion to the file.
    const double slack = 320.0 * 1024 * 1024, slowdown = 4;
#else
    const double slack = 0, slowdown = 1;
#endif
    // extraKb is in KiB and is brought to bytes here. Without the slack the limit is about 42
    // million bytes for this file.
    EXPECT_LT(load.extraKb * 1024.0, 8.0 * static_cast<double>(hive.size()) + slack)
        << "more than 8 times the file's size";
    EXPECT_LT(load.seconds, 10.0 * slowdown);

    const std::string written = testsupport::ReadText(file);
    // The new header adds two line breaks and two brackets to the 33 characters of the key, 37
    // bytes in all. The contents are then compared as a plain truth value, so a mismatch does not
    // print megabytes of text.
    EXPECT_EQ(written.size(), hive.size() + std::strlen(kKey) + 4);
    EXPECT_TRUE(written == hive + "\n[" + kKey + "]\n") << "the keys were written otherwise than read";
    // A path below the root is at most 4,096 characters: keys are opened
    // fifteen levels at a time.
    auto open = [&](int key, int levels) {
        // Walks down from the root, opening each stretch relative to the handle before it. Fifteen
        // names of 255 characters and their 14 separators make 3,839 characters. The caller closes
        // the handle returned, which is null if a stretch cannot be opened.
        HKEY at = HKEY_CURRENT_USER;
        for (int from = 0; from < levels; from += 15) {
            std::string sub;
            for (int l = from; l < std::min(levels, from + 15); ++l) sub += (l > from ? "\\" : "") + name(key, l);
            HKEY next = nullptr;
            const LONG r = RegOpenKeyExA(at, sub.c_str(), 0, KEY_READ, &next);
            // Closed before the result is looked at, so the handle is released on failure too. The
            // root is a predefined key and is left alone.
            if (at != HKEY_CURRENT_USER) RegCloseKey(at);
            if (r != ERROR_SUCCESS) return HKEY(nullptr);
            at = next;
        }
        return at;
    };
    auto text = [](HKEY h, const char* value) {
        char buf[64] = {0};
        // One byte less than the buffer is offered, so the last zero stays and the text is
        // terminated whatever was stored.
        DWORD type = 0, size = sizeof buf - 1;
        const LONG r = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        // A failure comes back as its code in brackets, so a missing value reads "(2)" and a
        // failed comparison shows the reason.
        return r == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "(" + std::to_string(r) + ")";
    };
    // (The file read back the same, the deep keys with it: opening one costs
    // 35 reads of the whole file.)
    HKEY mid = open(13, 15);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(text(mid, "MEIO"), "chave 13");
    // NOME belongs to the key at level 512; finding it here would mean values had moved to a key
    // further up.
    EXPECT_EQ(text(mid, "NOME"), "(" + std::to_string(ERROR_FILE_NOT_FOUND) + ")");
    RegCloseKey(mid);
    // Asks for read access alone, which is enough to show that the key added by the child can be
    // found in the rewritten hive.
    TRegistry reg(KEY_READ);
    EXPECT_TRUE(reg.OpenKey(kKey, false));
}
