// Algorithm identifiers (CertAlgIdToOID, the CNG names of CryptFindOIDInfo)
// and the older interface's signature check: CryptImportPublicKeyInfo and
// CryptVerifySignatureA, which take signatures least significant byte first.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "KeySignSupport.h"
#include "platform/keys.h"

using namespace testsupport;

namespace {

// Checks the tables that link algorithm numbers, object identifiers and CNG names, then the check
// of RSA signatures through the older interface. The signature tests share a fixture that keeps a
// certificate with its private key and a separate verify-only context. SignLittleEndian opens the
// private key for a moment and returns only bytes; DigestHash puts the same digest into a hash
// object of the verify context. A public key, imported from a certificate or taken from the
// container, then has to accept those bytes, and changed bytes, a foreign key or bad arguments
// have to be refused.
std::string Narrow(LPCWSTR w) {
    std::string out;
    // A null name becomes an empty string, so a missing name fails a comparison instead of being
    // read.
    if (!w) return out;
    // The names are read as 16-bit units, because wchar_t is wider than that on Linux. The cast
    // keeps only the low byte of each unit, which is exact for ASCII names such as "SHA256".
    for (auto* p = reinterpret_cast<const char16_t*>(w); *p; ++p) out += (char)*p;
    return out;
}

TEST(AlgorithmIdentifiers, AlgIdToOidAndCngNames) {
    struct Row {
        ALG_ID alg;
        const char* oid;
        const char* cng;
    } rows[] = {
        {CALG_SHA1, szOID_OIWSEC_sha1, "SHA1"},
        {CALG_SHA_256, szOID_NIST_sha256, "SHA256"},
        {CALG_SHA_384, szOID_NIST_sha384, "SHA384"},
        {CALG_SHA_512, szOID_NIST_sha512, "SHA512"},
        {CALG_MD5, szOID_RSA_MD5, "MD5"},
    };
    // Each row is followed both ways, from number to identifier and from identifier back to
    // number, so the two lookups cannot disagree unnoticed.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.oid);
        ASSERT_NE(CertAlgIdToOID(r.alg), nullptr);
        EXPECT_STREQ(CertAlgIdToOID(r.alg), r.oid);
        PCCRYPT_OID_INFO info =
            CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)r.oid, CRYPT_OID_DISABLE_SEARCH_DS_FLAG);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Algid, r.alg);
        EXPECT_EQ(Narrow(info->pwszCNGAlgid), r.cng);
    }
    // A signature algorithm names its hash and its key algorithm.
    PCCRYPT_OID_INFO sig = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)szOID_RSA_SHA256RSA, 0);
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(Narrow(sig->pwszCNGAlgid), "SHA256");
    EXPECT_EQ(Narrow(sig->pwszCNGExtraAlgid), "RSA");
    // Neither a name attribute nor an extension has a CNG name.
    PCCRYPT_OID_INFO cn = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)"2.5.4.3", 0);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(cn->pwszCNGAlgid, nullptr);
    // Unknown numbers, and 0.
    EXPECT_EQ(CertAlgIdToOID(0), nullptr);
    EXPECT_EQ(CertAlgIdToOID(0x1234), nullptr);
    // The public-key number of RSA names the key algorithm, not a signature.
    EXPECT_STREQ(CertAlgIdToOID(0xa400), szOID_RSA_RSA);
}

// Holds a1 with its key in container "kv", a context that has no container, and the digest that
// both helpers use. Since signing and checking start from the same `digest`, a failed check comes
// from the signature, the key or the arguments.
class KeyVerifySignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        cert = keytest::CertWithKey("a1", "kv");
        ASSERT_NE(cert, nullptr);
        // CRYPT_VERIFYCONTEXT with a null name opens no container, so the private key cannot be
        // reached through this context.
        ASSERT_TRUE(CryptAcquireContextA(&verify, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        SHA256((const unsigned char*)"dados", 5, digest);
    }
    void TearDown() override {
        CryptReleaseContext(verify, 0);
        CertFreeCertificateContext(cert);
    }
    // A hash object of the verify context holding `digest`.
    HCRYPTHASH DigestHash() {
        // The caller destroys the returned hash. The checks in this helper and the next are EXPECT
        // ones because ASSERT returns without a value and so fits only void functions.
        HCRYPTHASH h = 0;
        EXPECT_TRUE(CryptCreateHash(verify, CALG_SHA_256, 0, 0, &h));
        EXPECT_TRUE(CryptSetHashParam(h, HP_HASHVAL, digest, 0));
        return h;
    }
    // The little-endian signature of `digest` with a1's key.
    std::vector<uint8_t> SignLittleEndian() {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        HCRYPTHASH h = 0;
        EXPECT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &h));
        EXPECT_TRUE(CryptSetHashParam(h, HP_HASHVAL, digest, 0));
        // 512 is room to spare: the signing call lowers `len` to the real size, 256 for this key,
        // and the vector is cut to it.
        DWORD len = 512;
        std::vector<uint8_t> sig(len);
        EXPECT_TRUE(CryptSignHashA(h, spec, nullptr, 0, sig.data(), &len));
        sig.resize(len);
        // The hash belongs to `prov`, so it is destroyed before the context is released. The
        // signature is a plain copy and outlives both.
        CryptDestroyHash(h);
        CryptReleaseContext(prov, 0);
        return sig;
    }
    TempProfile profile;
    PCCERT_CONTEXT cert = nullptr;
    HCRYPTPROV verify = 0;
    uint8_t digest[32];
};

TEST_F(KeyVerifySignatureTest, LittleEndianSignatureVerifiesWithImportedKey) {
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key))
        << std::hex << GetLastError();
    std::vector<uint8_t> sig = SignLittleEndian();
    // Fatal, because the steps below change byte 10 and pass a length of 17, which need a full
    // signature.
    ASSERT_EQ(sig.size(), 256u);

    HCRYPTHASH h = DigestHash();
    EXPECT_TRUE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), key, nullptr, 0)) << std::hex
                                                                                           << GetLastError();
    CryptDestroyHash(h);

    // The same bytes in big-endian order do not verify, nor does a flipped bit.
    std::vector<uint8_t> bigEndian(sig.rbegin(), sig.rend());
    h = DigestHash();
    EXPECT_FALSE(CryptVerifySignatureA(h, bigEndian.data(), (DWORD)bigEndian.size(), key, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
    CryptDestroyHash(h);
    // Flips the lowest bit of one byte. The same operation further down restores it.
    sig[10] ^= 1;
    h = DigestHash();
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), key, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
    // A truncated signature is refused, not read past.
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), 17, key, nullptr, 0));
    CryptDestroyHash(h);

    // Another key does not verify it.
    PCCERT_CONTEXT other = keytest::LoadCert(Pki("a3.der"));
    HCRYPTKEY otherKey = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &other->pCertInfo->SubjectPublicKeyInfo,
                                         &otherKey));
    // Undoes the flip, so the signature is valid again and only the foreign key can make the next
    // check fail.
    sig[10] ^= 1;
    h = DigestHash();
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), otherKey, nullptr, 0));
    CryptDestroyHash(h);

    // Imported keys are objects of their own: each is destroyed once, and a second attempt on the
    // same handle must fail.
    EXPECT_TRUE(CryptDestroyKey(otherKey));
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptDestroyKey(key));
    CertFreeCertificateContext(other);
}

TEST_F(KeyVerifySignatureTest, ContainerKeyVerifiesToo) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
    HCRYPTKEY user = 0;
    // `spec` is the key kind reported for this certificate, so the handle stands for the pair that
    // SignLittleEndian signs with.
    ASSERT_TRUE(CryptGetUserKey(prov, spec, &user));
    // The helper opens and releases its own context, so `prov` and `user` stay valid.
    std::vector<uint8_t> sig = SignLittleEndian();
    HCRYPTHASH h = DigestHash();
    // The key comes from the container's context and the hash from the verify-only one, so the
    // check must work across two contexts. It needs only the public half of the pair.
    EXPECT_TRUE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), user, nullptr, 0));
    CryptDestroyHash(h);
    CryptDestroyKey(user);
    CryptReleaseContext(prov, 0);
}

TEST_F(KeyVerifySignatureTest, BadArguments) {
    HCRYPTKEY key = 0;
    // Not RSA.
    CERT_PUBLIC_KEY_INFO ec = cert->pCertInfo->SubjectPublicKeyInfo;
    // `ec` is a shallow copy: pointing its identifier elsewhere leaves the certificate's own
    // structure as it was, so the later import still works.
    ec.Algorithm.pszObjId = (LPSTR)szOID_ECC_PUBLIC_KEY;
    EXPECT_FALSE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &ec, &key));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_ALGID);
    // Key bytes cut short.
    CERT_PUBLIC_KEY_INFO cut = cert->pCertInfo->SubjectPublicKeyInfo;
    // Only the length in the copy shrinks; the bytes are still the certificate's. 20 of them
    // cannot hold a 2048-bit modulus, which alone takes 256.
    cut.PublicKey.cbData = 20;
    EXPECT_FALSE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &cut, &key));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_PUBLIC_KEY);
    // No context.
    EXPECT_FALSE(CryptImportPublicKeyInfo(0, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key));
    // After three refused imports the handle still has its initial 0, so a failure hands out
    // nothing.
    EXPECT_EQ(key, 0u);

    ASSERT_TRUE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key));
    // Signature, hash and key are all valid from here on, so each refusal below is due to the one
    // argument that was changed.
    std::vector<uint8_t> sig = SignLittleEndian();
    HCRYPTHASH h = DigestHash();
    // 12345 stands for a handle that no call here returned.
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), 12345, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEY);
    // A description text is refused, and so is the flag value in the next call; the calls that
    // succeed pass null and 0.
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), key, "x", 0));
    EXPECT_FALSE(CryptVerifySignatureA(h, sig.data(), (DWORD)sig.size(), key, nullptr, 0x80));
    EXPECT_FALSE(CryptVerifySignatureA(0, sig.data(), (DWORD)sig.size(), key, nullptr, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH);
    CryptDestroyHash(h);
    CryptDestroyKey(key);
}

}  // namespace
