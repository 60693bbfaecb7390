// Certificate private keys: CryptAcquireCertificatePrivateKey, signing a hash
// through the older interface (little-endian) and the CNG one (big-endian).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "KeySignSupport.h"
#include "platform/keys.h"

using namespace testsupport;

namespace {

// Verifies a big-endian PKCS #1 v1.5 SHA-256 signature with the certificate's
// public key, independently of the layer.
bool OpenSslVerifies(const std::string& certDer, const uint8_t* digest, const std::vector<uint8_t>& sig) {
    auto der = ReadFile(certDer);
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy and not the
    // buffer's own pointer.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    EVP_PKEY* pub = X509_get_pubkey(x);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    // Padding and digest can be set only after the init call, and the chain stops at the first
    // step that fails. The digest setting does not hash anything: it names the algorithm expected
    // inside the signature, while `digest` is already the finished 32-byte hash. EVP_PKEY_verify
    // returns 0 for a mismatch and a negative number for other errors, hence the comparison with
    // 1.
    bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, 32) == 1;
    EVP_PKEY_CTX_free(ctx);
    // X509_get_pubkey hands out a reference of its own, which must be freed apart from the
    // certificate.
    EVP_PKEY_free(pub);
    X509_free(x);
    return ok;
}

// Gives each test the certificate a1 with its key in the unprotected container "k1", and the
// SHA-256 of a fixed text to sign. The profile is a member, so it exists before SetUp makes the
// container and goes away only after TearDown has freed the certificate.
class KeyPrivateKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        cert = keytest::CertWithKey("a1", "k1");
        ASSERT_NE(cert, nullptr);
        // 5 is the length of the text without its terminating null.
        SHA256((const unsigned char*)"dados", 5, digest);
    }
    void TearDown() override {
        CertFreeCertificateContext(cert);
        // The callback is set without any handle, so it would outlive the test that set it, along
        // with its pointer to that test's local counter.
        PlatformSetPassphraseCallback(nullptr, nullptr);
    }
    TempProfile profile;
    PCCERT_CONTEXT cert = nullptr;
    uint8_t digest[32];
};

TEST_F(KeyPrivateKeyTest, CryptoApiHandleSignsLittleEndian) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &h, &spec, &callerFree)) << std::hex
                                                                                             << GetLastError();
    EXPECT_EQ(spec, (DWORD)AT_KEYEXCHANGE);
    // TRUE puts the release on the caller, which is why this test ends with CryptReleaseContext;
    // the cached case further down gets FALSE.
    EXPECT_TRUE(callerFree);
    EXPECT_FALSE(NCryptIsKeyHandle(h));

    // The handle is one of the provider's contexts: it names its container.
    char name[64];
    DWORD cb = sizeof name;
    ASSERT_TRUE(CryptGetProvParam(h, PP_CONTAINER, (BYTE*)name, &cb, 0));
    EXPECT_STREQ(name, "k1");

    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(h, CALG_SHA_256, 0, 0, &hash));
    // HP_HASHVAL places a finished digest in the hash object, so no data is hashed here. The call
    // takes no length: the 32 bytes follow from the object's algorithm.
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest, 0));
    DWORD len = 0;
    // A null buffer asks only for the size. An RSA signature is as long as the modulus, so 2048
    // bits give 2048 / 8 = 256 bytes.
    ASSERT_TRUE(CryptSignHashA(hash, spec, nullptr, 0, nullptr, &len));
    EXPECT_EQ(len, 256u);
    std::vector<uint8_t> sig(len);
    ASSERT_TRUE(CryptSignHashA(hash, spec, nullptr, 0, sig.data(), &len)) << std::hex << GetLastError();
    // The bytes are tried as returned before they are reversed. Without this check, the test would
    // show only that the reversed order works, not that the returned one differs from it.
    EXPECT_FALSE(OpenSslVerifies(Pki("a1.der"), digest, sig)) << "the older interface is little-endian";
    std::reverse(sig.begin(), sig.end());
    EXPECT_TRUE(OpenSslVerifies(Pki("a1.der"), digest, sig));

    HCRYPTKEY userKey = 0;
    EXPECT_TRUE(CryptGetUserKey(h, AT_KEYEXCHANGE, &userKey));
    EXPECT_TRUE(CryptDestroyKey(userKey));
    // The first call ended the handle, so a second one must report failure.
    EXPECT_FALSE(CryptDestroyKey(userKey));
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(h, 0));
}

TEST_F(KeyPrivateKeyTest, NCryptHandleSignsBigEndian) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &h, &spec,
                                                  &callerFree));
    EXPECT_EQ(spec, (DWORD)CERT_NCRYPT_KEY_SPEC);
    EXPECT_TRUE(NCryptIsKeyHandle(h));
    // The padding info names the hash whose identifier goes into the PKCS #1 block; it has to
    // match the digest that is passed.
    BCRYPT_PKCS1_PADDING_INFO pad{BCRYPT_SHA256_ALGORITHM};
    DWORD len = 0;
    ASSERT_EQ(NCryptSignHash(h, &pad, digest, 32, nullptr, 0, &len, BCRYPT_PAD_PKCS1), ERROR_SUCCESS);
    std::vector<uint8_t> sig(len);
    ASSERT_EQ(NCryptSignHash(h, &pad, digest, 32, sig.data(), len, &len, BCRYPT_PAD_PKCS1), ERROR_SUCCESS);
    EXPECT_TRUE(OpenSslVerifies(Pki("a1.der"), digest, sig));
    // 10 bytes cannot hold the signature, which must give an error and not a shortened result.
    EXPECT_EQ(NCryptSignHash(h, &pad, digest, 32, sig.data(), 10, &len, BCRYPT_PAD_PKCS1), NTE_BUFFER_TOO_SMALL);
    BCRYPT_PKCS1_PADDING_INFO bad{"WHIRLPOOL"};
    EXPECT_EQ(NCryptSignHash(h, &bad, digest, 32, sig.data(), len, &len, BCRYPT_PAD_PKCS1), NTE_BAD_ALGID);
    EXPECT_EQ(NCryptFreeObject(h), ERROR_SUCCESS);
    // Once freed, the value is no longer recognised as a key handle, and freeing it again is an
    // error.
    EXPECT_FALSE(NCryptIsKeyHandle(h));
    EXPECT_EQ(NCryptFreeObject(h), NTE_INVALID_HANDLE);

    // A CNG container is handed out only to callers that take NCrypt keys.
    ASSERT_TRUE(keytest::SetProvInfo(cert, "k1", 0));
    // "k1" is the container that worked above; only the provider type, now 0, makes this call
    // fail. With the ALLOW flag the same property yields an NCrypt handle.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &h, &spec, &callerFree));
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &h, &spec,
                                                  &callerFree));
    EXPECT_TRUE(NCryptIsKeyHandle(h));
    EXPECT_EQ(NCryptFreeObject(h), ERROR_SUCCESS);
}

TEST_F(KeyPrivateKeyTest, CachedHandleStaysWithTheCertificate) {
    PCCERT_CONTEXT prot = keytest::CertWithKey("a3", "k3", "pin123");
    ASSERT_NE(prot, nullptr);
    int asked = 0;
    // A lambda without captures converts to the plain function pointer the callback needs, so the
    // counter travels through `ctx`.
    auto cb = [](void* ctx, LPCSTR, DWORD, LPSTR buf, DWORD cbBuf) -> BOOL {
        ++*static_cast<int*>(ctx);
        snprintf(buf, cbBuf, "pin123");
        return TRUE;
    };
    PlatformSetPassphraseCallback(cb, &asked);

    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h1 = 0, h2 = 0;
    DWORD spec = 0;
    // Starts as TRUE, so the check for FALSE proves that the call wrote it.
    BOOL callerFree = TRUE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(prot, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &h1, &spec, &callerFree));
    EXPECT_FALSE(callerFree);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(prot, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &h2, &spec, &callerFree));
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(asked, 1) << "the passphrase is asked for once";

    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(h1, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest, 0));
    DWORD len = 512;
    std::vector<uint8_t> sig(len);
    ASSERT_TRUE(CryptSignHashA(hash, spec, nullptr, 0, sig.data(), &len)) << std::hex << GetLastError();
    // The buffer is larger than the signature and must be cut to `len` before it is reversed, or
    // the unused zeros at its end would come first.
    sig.resize(len);
    std::reverse(sig.begin(), sig.end());
    EXPECT_TRUE(OpenSslVerifies(Pki("a3.der"), digest, sig));
    // Signing with the kept handle must not ask again.
    EXPECT_EQ(asked, 1);
    // h1 is not released here, because the certificate owns it. The hash was made from that
    // handle, so it goes before the certificate does.
    CryptDestroyHash(hash);
    CertFreeCertificateContext(prot);  // releases the kept handle
}

TEST_F(KeyPrivateKeyTest, ContainersAreTheProvidersContainers) {
    // A container made for a certificate is one of the provider's containers,
    // and one made by the provider holds no key pair.
    HCRYPTPROV p = 0;
    EXPECT_FALSE(CryptAcquireContextA(&p, "k1", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_EXISTS);
    ASSERT_TRUE(CryptAcquireContextA(&p, "k1", nullptr, PROV_RSA_AES, 0));
    CryptReleaseContext(p, 0);

    ASSERT_TRUE(CryptAcquireContextA(&p, "vazio", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY k = 0;
    // The container exists but is empty, hence NTE_NO_KEY; a container that does not exist gives
    // NTE_BAD_KEYSET, as the deleted "k1" does below.
    EXPECT_FALSE(CryptGetUserKey(p, AT_SIGNATURE, &k));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_NO_KEY);
    CryptReleaseContext(p, 0);
    ASSERT_TRUE(keytest::SetProvInfo(cert, "vazio"));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &h, &spec, &callerFree));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_NO_KEY);

    // Deleting through the provider removes the key pair too.
    ASSERT_TRUE(CryptAcquireContextA(&p, "k1", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    // CRYPT_DELETEKEYSET leaves no usable context in `p`, so there is nothing to release before
    // this check.
    EXPECT_FALSE(PlatformKeyContainerExists("k1", 0));
    ASSERT_TRUE(keytest::SetProvInfo(cert, "k1"));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &h, &spec, &callerFree));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);

    // A verify-only context has no key to sign with.
    ASSERT_TRUE(CryptAcquireContextA(&p, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(p, CALG_SHA1, 0, 0, &hash));
    DWORD len = 0;
    // Even the size query fails, since without a key there is no modulus to take the size from.
    EXPECT_FALSE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
    CryptDestroyHash(hash);
    CryptReleaseContext(p, 0);
}

}  // namespace
