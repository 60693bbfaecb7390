// Key containers of the software key provider: files, modes, names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "KeySignSupport.h"
#include "platform/keys.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Drives the key container calls and then checks what they left on disk: which files exist, with
// what permissions, and whether the key can be read from them. Each test builds its own
// TempProfile, so it starts without containers and cannot see those of another test. KeyFolder
// maps such a profile to its user key folder and Mode reads the permission bits of a path below
// it. Where a call must fail, the test reads GetLastError directly afterwards, before another call
// can replace the value.
std::string KeyFolder(const TempProfile& p) { return p.Path("home/.local/share/lumidor/keys"); }

unsigned Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask keeps the nine permission bits and drops the file type, so a folder of mode 040700
    // compares as 0700.
    return st.st_mode & 0777;
}

TEST(KeyContainerTest, ContainersArePrivateFiles) {
    TempProfile profile;
    auto key = keytest::Pkcs8Der(Pki("a1.key"));
    ASSERT_FALSE(key.empty());
    EXPECT_FALSE(PlatformKeyContainerExists("c1", 0));
    ASSERT_TRUE(PlatformCreateKeyContainer("c1", 0, key.data(), (DWORD)key.size(), nullptr));
    EXPECT_TRUE(PlatformKeyContainerExists("c1", 0));
    EXPECT_EQ(Mode(KeyFolder(profile)), 0700u);
    EXPECT_EQ(Mode(KeyFolder(profile) + "/c1"), 0700u);
    EXPECT_EQ(Mode(KeyFolder(profile) + "/c1/key.p8"), 0600u);
    // Unprotected: the file is the PKCS #8 key itself.
    EXPECT_EQ(ReadFile(KeyFolder(profile) + "/c1/key.p8"), key);

    // A second container of the same name is refused and the first stays.
    auto other = keytest::Pkcs8Der(Pki("a3.key"));
    // This key differs from the first, so an overwrite would show in the byte comparison below;
    // the same key would hide it.
    EXPECT_FALSE(PlatformCreateKeyContainer("c1", 0, other.data(), (DWORD)other.size(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_EXISTS);
    EXPECT_EQ(ReadFile(KeyFolder(profile) + "/c1/key.p8"), key);

    ASSERT_TRUE(PlatformDeleteKeyContainer("c1", 0));
    EXPECT_FALSE(PlatformKeyContainerExists("c1", 0));
    // Deleting a container that is not there is a failure, not a silent success.
    EXPECT_FALSE(PlatformDeleteKeyContainer("c1", 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);

    // No temporary file is left behind.
    for (auto& e : fs::directory_iterator(KeyFolder(profile)))
        ADD_FAILURE() << "left over: " << e.path();
}

TEST(KeyContainerTest, ProtectedKeyIsEncrypted) {
    TempProfile profile;
    auto key = keytest::Pkcs8Der(Pki("a1.key"));
    ASSERT_TRUE(PlatformCreateKeyContainer("p", 0, key.data(), (DWORD)key.size(), "senha forte"));
    std::string file = KeyFolder(profile) + "/p/key.p8";
    std::string out;
    EXPECT_NE(testsupport::Run("openssl pkcs8 -inform DER -nocrypt -in " + Quote(file) + " -out /dev/null", &out), 0)
        << "a protected key must not be readable without its passphrase";
    // Reading it with the passphrase shows that the run above failed because of the encryption and
    // not because the file is damaged. The inner quotes keep the space within one shell argument.
    EXPECT_EQ(testsupport::Run("openssl pkcs8 -inform DER -in " + Quote(file) + " -passin pass:'senha forte' -out /dev/null", &out), 0)
        << out;
}

TEST(KeyContainerTest, NamesStayInsideTheFolder) {
    TempProfile profile;
    auto key = keytest::Pkcs8Der(Pki("a1.key"));
    const char* names[] = {"../fora", "/etc/x", "a b", "{0A1B2C3D-0000-4000-8000-000000000000}", "ç"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(PlatformCreateKeyContainer(n, 0, key.data(), (DWORD)key.size(), nullptr));
        EXPECT_TRUE(PlatformKeyContainerExists(n, 0));
    }
    // "../fora" appended unchanged to the key folder would land beside it, at this path.
    EXPECT_FALSE(fs::exists(profile.Path("home/.local/share/lumidor/fora")));
    size_t count = 0;
    for (auto& e : fs::directory_iterator(KeyFolder(profile))) {
        (void)e;
        ++count;
    }
    // Five names must give five entries directly in the folder, so two names sharing one entry, or
    // an entry made elsewhere, would change the count.
    EXPECT_EQ(count, std::size(names));
    for (const char* n : names) EXPECT_TRUE(PlatformDeleteKeyContainer(n, 0));
}

TEST(KeyContainerTest, RefusesWhatIsNoKey) {
    TempProfile profile;
    BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_FALSE(PlatformCreateKeyContainer("j", 0, junk, sizeof junk, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_DATA);
    EXPECT_FALSE(PlatformKeyContainerExists("j", 0));
    // The data is as bad as before, yet the error is now about the parameter, so the empty name is
    // noticed before the key is judged.
    EXPECT_FALSE(PlatformCreateKeyContainer("", 0, junk, sizeof junk, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // 38 characters and the terminating null fill the 39 bytes exactly.
    char name[39];
    ASSERT_TRUE(PlatformNewKeyContainerName(name, sizeof name));
    EXPECT_EQ(strlen(name), 38u);
    char other[39];
    ASSERT_TRUE(PlatformNewKeyContainerName(other, sizeof other));
    EXPECT_STRNE(name, other);
    // 20 bytes cannot hold the name, and the call must fail rather than cut it short.
    EXPECT_FALSE(PlatformNewKeyContainerName(other, 20));
}

TEST(KeyContainerTest, MachineContainersLiveBelowTheMachineRoot) {
    TempProfile profile;
    auto key = keytest::Pkcs8Der(Pki("a1.key"));
    const DWORD kMachine = 0x20;  // CRYPT_MACHINE_KEYSET
    ASSERT_TRUE(PlatformCreateKeyContainer("m", kMachine, key.data(), (DWORD)key.size(), nullptr));
    EXPECT_TRUE(fs::exists(profile.Path("machine/var/lib/lumidor/keys/m/key.p8")));
    // The same name without the flag is not found: the user's and the machine's containers are
    // separate sets.
    EXPECT_FALSE(PlatformKeyContainerExists("m", 0));
    EXPECT_TRUE(PlatformKeyContainerExists("m", kMachine));
}

}  // namespace
