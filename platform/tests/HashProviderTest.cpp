// The software provider: key containers and hashing, digests checked against
// `openssl dgst`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/hashprov.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Lower case, high half of the byte first, to match the text openssl prints: 0xA9 gives "a9".
std::string Hex(const std::vector<BYTE>& v) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// Permission bits only, without the file type. lstat looks at the entry itself, so a symbolic link
// is not followed to its target.
unsigned Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Hashes the data in pieces of at most chunk bytes, which must not be 0 or the loop would not
// advance. Empty data makes no CryptHashData call at all, so the value is read from a fresh hash.
std::vector<BYTE> Digest(HCRYPTPROV prov, ALG_ID alg, const std::vector<BYTE>& data, size_t chunk) {
    HCRYPTHASH h = 0;
    EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &h));
    for (size_t off = 0; off < data.size(); off += chunk) {
        // The last piece may be shorter: 1048576 bytes in pieces of 4093 take 257 calls, the last
        // with 768 bytes.
        const size_t n = std::min(chunk, data.size() - off);
        EXPECT_TRUE(CryptHashData(h, data.data() + off, static_cast<DWORD>(n), 0));
    }
    DWORD size = 0;
    EXPECT_TRUE(CryptGetHashParam(h, HP_HASHVAL, nullptr, &size, 0));
    std::vector<BYTE> out(size);
    EXPECT_TRUE(CryptGetHashParam(h, HP_HASHVAL, out.data(), &size, 0));
    EXPECT_TRUE(CryptDestroyHash(h));
    return out;
}

}  // namespace

// Follows the default container from missing to created, opened and deleted, checking both the
// calls and the files. The order matters, as each step relies on the state the one before it left
// on disk.
TEST(KeyContainers, DefaultContainerLifeCycle) {
    testsupport::TempProfile profile;
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(prov, 0u);

    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    char name[256];
    DWORD len = sizeof name;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &len, 0));
    // The reported length counts the terminating zero.
    EXPECT_EQ(len, std::strlen(name) + 1);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_FALSE(CryptReleaseContext(prov, 0));  // released once only

    const std::string keys = profile.Path("home/.local/share/lumidor/keys");
    EXPECT_EQ(Mode(keys), 0700u);
    // Exactly one entry, so the first one the iterator gives below must be the new container.
    ASSERT_EQ(std::distance(fs::directory_iterator(keys), fs::directory_iterator()), 1);
    const std::string container = fs::directory_iterator(keys)->path();
    EXPECT_EQ(Mode(container), 0700u);
    EXPECT_EQ(Mode(container + "/container"), 0600u);
    EXPECT_EQ(testsupport::ReadText(container + "/container"), name);

    // Creating must not replace a container that exists, since that would lose its keys.
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
    // The provider type differs from the one used at creation, yet the same container opens.
    ASSERT_TRUE(CryptAcquireContextA(&prov, "", nullptr, PROV_RSA_FULL, 0));  // "" is the default too
    CryptReleaseContext(prov, 0);

    // A non-zero start value shows that deleting sets the handle to 0. No handle comes back, so
    // there is nothing to release.
    prov = 1;
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_EQ(prov, 0u);
    EXPECT_FALSE(fs::exists(container));
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

// Container names are free text from the caller, so each must work as a name and none may act as a
// path.
TEST(KeyContainers, NamesStayInsideTheKeyFolder) {
    testsupport::TempProfile profile;
    const char* names[] = {"../../outside", "a/b", ".", "..", "São Paulo", "x\ny"};
    for (const char* n : names) {
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextA(&prov, n, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)) << n;
        char got[256];
        DWORD len = sizeof got;
        ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(got), &len, 0));
        // The caller gets the exact name back, whatever the folder is called on disk.
        EXPECT_STREQ(got, n);
        CryptReleaseContext(prov, 0);
        // Opening again without the create flag shows that the same name leads to the same
        // container each time.
        ASSERT_TRUE(CryptAcquireContextA(&prov, n, nullptr, PROV_RSA_AES, 0)) << n;
        CryptReleaseContext(prov, 0);
    }
    const std::string keys = profile.Path("home/.local/share/lumidor/keys");
    // One folder for each of the six names, so no two of them share a container.
    EXPECT_EQ(std::distance(fs::directory_iterator(keys), fs::directory_iterator()), 6);
    EXPECT_FALSE(fs::exists(profile.Path("home/.local/outside")));
    // From the key folder "../../outside" would land in this directory, as a second entry beside
    // lumidor.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile.Path("home/.local/share")), fs::directory_iterator()), 1);
}

TEST(KeyContainers, VerifyContextMachineKeysetAndBadArguments) {
    testsupport::TempProfile profile;
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET));
    EXPECT_FALSE(fs::exists(profile.Path("home/.local/share/lumidor")));  // nothing on disk
    DWORD type = 0, len = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &len, 0));
    EXPECT_EQ(type, (DWORD)PROV_RSA_AES);
    // With no buffer the call returns the size needed, which counts the zero just as sizeof of the
    // literal does.
    len = 0;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_NAME, nullptr, &len, 0));
    EXPECT_EQ(len, sizeof(LUMIDOR_SOFTWARE_PROVIDER_NAME));
    EXPECT_FALSE(CryptGetProvParam(prov, PP_SMARTCARD_READER, nullptr, &len, 0));
    CryptReleaseContext(prov, 0);

    // Machine containers go to a tree of their own, so the same name is not found without the
    // machine flag.
    ASSERT_TRUE(CryptAcquireContextA(&prov, "svc", nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    CryptReleaseContext(prov, 0);
    EXPECT_TRUE(fs::exists(profile.Path("machine/var/lib/lumidor/keys/svc/container")));
    EXPECT_FALSE(CryptAcquireContextA(&prov, "svc", nullptr, PROV_RSA_AES, 0));  // not a user container

    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, 13, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0x1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
    // Creating and deleting exclude each other, so the pair is refused as bad flags.
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
}

TEST(Hashing, DigestsMatchOpenSsl) {
    testsupport::TempDir dir;
    // The fixed seed gives the same megabyte on every run, so a mismatch can be repeated.
    std::mt19937 rng(7);
    std::vector<BYTE> big(1 << 20);
    for (auto& b : big) b = static_cast<BYTE>(rng());
    const std::vector<std::vector<BYTE>> inputs = {{}, {'a', 'b', 'c'}, big};
    const std::pair<ALG_ID, const char*> algs[] = {
        {CALG_MD5, "md5"}, {CALG_SHA1, "sha1"}, {CALG_SHA_256, "sha256"}, {CALG_SHA_384, "sha384"},
        {CALG_SHA_512, "sha512"}};
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = dir.Path("in" + std::to_string(i));
        testsupport::WriteFile(file, inputs[i]);
        for (const auto& [alg, name] : algs) {
            std::string out;
            // With -r openssl prints the digest first, then a space and the file name, so the text
            // up to the first space is the digest.
            ASSERT_EQ(testsupport::Run(std::string("openssl dgst -") + name + " -r " + testsupport::Quote(file), &out),
                      0);
            const std::string expected = out.substr(0, out.find(' '));
            // 4093 is no multiple of the 64 or 128 byte blocks of these hashes. The first piece
            // ends 61 bytes into a 64-byte block, so data must be carried over between calls.
            EXPECT_EQ(Hex(Digest(prov, alg, inputs[i], 4093)), expected) << name << " input " << i;
        }
    }
    CryptReleaseContext(prov, 0);
}

TEST(Hashing, ValueFinishesTheHashAndParametersAreChecked) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH h = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &h));
    // The hash outlives its context.
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    const BYTE abc[] = {'a', 'b', 'c'};
    ASSERT_TRUE(CryptHashData(h, abc, 3, 0));
    DWORD v = 0, len = sizeof v;
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHSIZE, reinterpret_cast<BYTE*>(&v), &len, 0));
    EXPECT_EQ(v, 20u);
    ASSERT_TRUE(CryptGetHashParam(h, HP_ALGID, reinterpret_cast<BYTE*>(&v), &len, 0));
    EXPECT_EQ(v, (DWORD)CALG_SHA1);
    BYTE small[10];
    // Ten bytes are too few for a SHA-1 value. The refused call sets len to 20, which the next
    // read then passes as its buffer size.
    len = sizeof small;
    EXPECT_FALSE(CryptGetHashParam(h, HP_HASHVAL, small, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(len, 20u);
    std::vector<BYTE> first(20), second(20);
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, first.data(), &len, 0));
    // The published SHA-1 value of "abc", which also shows that the refused read did no harm to
    // the hash.
    EXPECT_EQ(Hex(first), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Reading the value has finished the hash, so more data is refused, while the value itself can
    // be read again.
    EXPECT_FALSE(CryptHashData(h, abc, 3, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, second.data(), &len, 0));
    EXPECT_EQ(first, second);
    ASSERT_TRUE(CryptDestroyHash(h));
    EXPECT_FALSE(CryptDestroyHash(h));
    // A destroyed hash is an unknown handle, so the error is not the one for a finished hash.
    EXPECT_FALSE(CryptHashData(h, abc, 3, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));

    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptCreateHash(prov, 0x6610 /* a cipher, not a hash */, 0, 0, &h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &h));
    std::vector<BYTE> given(32, 0x5A), got(32);
    // A digest computed elsewhere can be put in. It must have the 32 bytes of SHA-256 and comes
    // back unchanged, with no data hashed.
    ASSERT_TRUE(CryptSetHashParam(h, HP_HASHVAL, given.data(), 0));
    len = 32;
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, got.data(), &len, 0));
    EXPECT_EQ(got, given);
    CryptDestroyHash(h);
    CryptReleaseContext(prov, 0);
    // The provider was just released, so its old value no longer makes hashes.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}
