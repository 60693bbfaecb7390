// Digest helpers and the key provider: identifiers and lengths, digests
// against openssl dgst, and signatures through both key families.
#include <gtest/gtest.h>

#include <sstream>

#include "X509TestSupport.h"
#include "utils/Algorithms.h"
#include "utils/CryptoProvider.h"
#include "x509/X509Certificate.h"

using namespace testsupport;
using Utils::Algorithms;
using Utils::ByteArray;
using Utils::SmallString;

namespace {

// Checks algorithm lookups, hashing and signing by comparing independent routes to the same
// result: table rows against lookups in both directions, digests against the openssl command, and
// CryptoAPI signatures against CNG ones. The signing fixture stores one private key in two
// containers and ties a separately loaded copy of the same certificate to each, so a difference in
// output can come only from the path taken. Calls report through a StatusHolder that is reused
// from step to step, so it has to be read before the next call replaces its content. A
// CryptoProvider must acquire a key or a context before it can sign or hash.
std::string Hex(const ByteArray& b) { return b.ToHex().Str(); }

// Lets digests be compared with openssl's lowercase hex whatever case ToHex uses. The cast to
// unsigned char is needed because tolower is undefined for negative char values.
std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

TEST(Algorithms, IdentifiersAndLengths) {
    struct Row {
        const char* oid;
        ALG_ID alg;
    } rows[] = {
        {"1.3.14.3.2.26", CALG_SHA1},
        {"2.16.840.1.101.3.4.2.1", CALG_SHA_256},
        {"2.16.840.1.101.3.4.2.2", CALG_SHA_384},  // asked of the platform
        {"2.16.840.1.101.3.4.2.3", CALG_SHA_512},
        {"1.2.840.113549.2.5", CALG_MD5},
        {"1.2.3", 0},
        {"", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.oid);
        EXPECT_EQ(Algorithms::GetAlgIdFromOid(r.oid), r.alg);
        // An unknown or empty identifier maps to 0, which has no way back, so the reverse lookup
        // runs only for real algorithms.
        if (!r.alg) continue;
        StatusHolder status;
        SmallString oid;
        Algorithms::GetOidFromAlgId(&status, r.alg, oid);
        ASSERT_TRUE(StatusInfo::IsOk(status));
        EXPECT_EQ(oid, r.oid);
    }
    StatusHolder status;
    SmallString oid;
    Algorithms::GetOidFromAlgId(&status, 0x1234, oid);
    EXPECT_EQ(StatusInfo::CodeOf(status), -10011);

    struct LengthRow {
        uint32_t length;
        const char* oid;  // null: -10012
    } lengths[] = {{20, "1.3.14.3.2.26"}, {32, "2.16.840.1.101.3.4.2.1"}, {64, "2.16.840.1.101.3.4.2.3"},
                   {48, nullptr},         {0, nullptr},                  {16, nullptr}};
    // The status still holds -10011 when the 20-byte row runs, so that row also shows that a
    // success replaces an earlier failure. Lengths 48 and 16 are refused although SHA-384 and MD5,
    // which produce them, are known to the identifier lookup above.
    for (const LengthRow& r : lengths) {
        SCOPED_TRACE(r.length);
        SmallString out;
        // Only the array's length matters here; its bytes play no part in the expected result.
        Algorithms::GetDigestOidFromHashLength(&status, ByteArray(r.length), out);
        if (r.oid) {
            EXPECT_TRUE(StatusInfo::IsOk(status));
            EXPECT_EQ(out, r.oid);
        } else {
            EXPECT_EQ(StatusInfo::CodeOf(status), -10012);
        }
    }
}

TEST(Algorithms, ComputeHashEqualsOpensslDgst) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const char* roots[] = {"ac-raiz-2001.der", "ac-raiz-v1.der", "ac-raiz-v2.der", "ac-raiz-v5.der",
                           "ac-raiz-v10.der"};
    struct Digest {
        ALG_ID alg;
        const char* name;
    } digests[] = {{CALG_MD5, "md5"},       {CALG_SHA1, "sha1"},     {CALG_SHA_256, "sha256"},
                   {CALG_SHA_384, "sha384"}, {CALG_SHA_512, "sha512"}};
    for (const char* root : roots) {
        std::string path = x509test::RootsDir() + "/" + root;
        auto data = ReadFile(path);
        for (const Digest& d : digests) {
            SCOPED_TRACE(std::string(root) + " " + d.name);
            std::string out;
            ASSERT_EQ(testsupport::Run("openssl dgst -" + std::string(d.name) + " -r " + Quote(path), &out), 0);
            // With -r, openssl prints the hex digest, a space and then the file name, so the text
            // before the first space is the digest.
            std::string expected = out.substr(0, out.find(' '));
            ByteArray digest;
            StatusHolder status;
            Algorithms::ComputeHash(&status, d.alg, data.data(), (DWORD)data.size(), digest);
            ASSERT_TRUE(StatusInfo::IsOk(status));
            EXPECT_EQ(Lower(Hex(digest)), expected);
            // The object form hashes the certificate's encoding.
            auto cert = x509test::LoadCertificate(path);
            ASSERT_TRUE(cert);
            ByteArray objectDigest;
            Algorithms::ComputeHash(&status, d.alg, *cert, objectDigest);
            ASSERT_TRUE(StatusInfo::IsOk(status));
            EXPECT_EQ(objectDigest, digest);
            // The byte-range form (one pass) and the array form (two) agree.
            ByteArray arrayDigest;
            Algorithms::ComputeHash(&status, d.alg, ByteArray(data), arrayDigest);
            ASSERT_TRUE(StatusInfo::IsOk(status));
            EXPECT_EQ(arrayDigest, digest);
        }
    }
    // An algorithm that is not a digest: the provider's failure passes up
    // from both forms, and the output is left as it was.
    const BYTE three[3] = {};
    // The output starts with four known bytes, so an array that was cleared or overwritten on
    // failure would show up in the last comparison.
    ByteArray digest((const BYTE*)"kept", 4);
    StatusHolder status;
    Algorithms::ComputeHash(&status, 0x6610, ByteArray(3), digest);
    EXPECT_EQ(StatusInfo::CodeOf(status), -154);
    EXPECT_STREQ(status->GetWhere(), "Utils::Algorithms::ComputeHash");
    // Without this reset, the -154 left by the first form could make the checks on the second form
    // pass.
    status.reset();
    Algorithms::ComputeHash(&status, 0x6610, three, 3, digest);
    EXPECT_EQ(StatusInfo::CodeOf(status), -154);
    EXPECT_STREQ(status->GetWhere(), "Utils::Algorithms::ComputeHash");
    EXPECT_EQ(digest, ByteArray((const BYTE*)"kept", 4));
}

// GoogleTest builds a new fixture for each test, so handles and containers are not carried over.
// The profile is declared first: it exists before SetUp creates the containers and is destroyed
// after the certificates that refer to them. A failed ASSERT in SetUp keeps the test body from
// running.
class CryptoProviderSignTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto key = x509test::Pkcs8Der(Pki("a1.key"));
        ASSERT_FALSE(key.empty());
        ASSERT_TRUE(PlatformCreateKeyContainer("capi", 0, key.data(), (DWORD)key.size(), nullptr));
        ASSERT_TRUE(PlatformCreateKeyContainer("cng", 0, key.data(), (DWORD)key.size(), nullptr));
        capi = x509test::LoadCertificate(Pki("a1.der"));
        cng = x509test::LoadCertificate(Pki("a1.der"));
        ASSERT_TRUE(capi && cng);
        // The provider type picks the key family: PROV_RSA_AES leads to a CryptoAPI handle, and 0
        // marks a CNG key, as the NCryptIsKeyHandle checks in the first signing test confirm.
        ASSERT_TRUE(x509test::SetProvInfo(capi->GetContext(), "capi", PROV_RSA_AES));
        ASSERT_TRUE(x509test::SetProvInfo(cng->GetContext(), "cng", 0));
        StatusHolder status;
        // Hashes the five letters without the terminating null. HashDataHashesOncePerAcquisition
        // hashes the same five bytes and expects this value.
        Algorithms::ComputeHash(&status, CALG_SHA_256, ByteArray((const BYTE*)"dados", 5), digest);
        ASSERT_TRUE(StatusInfo::IsOk(status));
    }
    TempProfile profile;
    std::unique_ptr<X509Certificate> capi, cng;
    ByteArray digest;
};

TEST_F(CryptoProviderSignTest, BothKeyFamiliesGiveTheSameSignatureThatOpensslAccepts) {
    CryptoProvider a, b;
    StatusHolder status;
    a.AcquirePrivateKey(&status, capi->GetContext());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_FALSE(NCryptIsKeyHandle(a.GetHandle()));
    b.AcquirePrivateKey(&status, cng->GetContext());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_TRUE(NCryptIsKeyHandle(b.GetHandle()));
    EXPECT_EQ(b.GetKeySpec(), (DWORD)CERT_NCRYPT_KEY_SPEC);

    ByteArray sigA, sigB;
    a.SignHash(&status, CALG_SHA_256, digest, sigA);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    // A successful status also names its place, which reveals the branch SignHash chose from the
    // kind of key held.
    EXPECT_STREQ(status->GetWhere(), "CryptoProvider::SignHashWithCryptoAPI");
    b.SignHash(&status, CALG_SHA_256, digest, sigB);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_STREQ(status->GetWhere(), "CryptoProvider::SignHashWithCNG");
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    ASSERT_EQ(sigA.Length(), 256u);
    // PKCS #1 v1.5 is deterministic: the older interface's value, reversed at
    // its boundary, is the CNG value.
    EXPECT_EQ(sigA, sigB);

    // The platform's own little-endian value is the reverse of ours.
    HCRYPTHASH hash = a.GetHashHandle();
    // The provider keeps the hash object from its last SignHash, with the digest still set, so
    // signing it directly must give the same signature in the platform's byte order.
    ASSERT_NE(hash, 0u);
    // Holds the buffer's capacity on the way in and the signature's length on the way out; the
    // resize below then cuts 512 bytes down to 256.
    DWORD len = 512;
    std::vector<BYTE> raw(len);
    ASSERT_TRUE(CryptSignHashA(hash, a.GetKeySpec(), nullptr, 0, raw.data(), &len));
    raw.resize(len);
    // Reverses a copy, because raw is needed later in its original order for the check that
    // openssl refuses it.
    ByteArray reversed(raw);
    reversed.Reverse();
    EXPECT_EQ(reversed, sigA);

    TempDir dir;
    WriteFile(dir.Path("digest.bin"), digest.ToVector());
    WriteFile(dir.Path("sig.bin"), sigA.ToVector());
    std::string out;
    // pkeyutl takes the digest, not the message, as input; the digest option names the hash that
    // the PKCS #1 padding must declare. Exit code 0 means the signature verified.
    EXPECT_EQ(testsupport::Run("openssl pkeyutl -verify -certin -inkey " + Quote(Pki("a1.pem")) + " -in " +
                      Quote(dir.Path("digest.bin")) + " -sigfile " + Quote(dir.Path("sig.bin")) +
                      " -pkeyopt digest:sha256",
                  &out),
              0)
        << out;
    // The platform's unreversed bytes are refused.
    WriteFile(dir.Path("raw.bin"), raw);
    EXPECT_NE(testsupport::Run("openssl pkeyutl -verify -certin -inkey " + Quote(Pki("a1.pem")) + " -in " +
                      Quote(dir.Path("digest.bin")) + " -sigfile " + Quote(dir.Path("raw.bin")) +
                      " -pkeyopt digest:sha256",
                  &out),
              0);

    // SHA-1 and SHA-512 go through the CNG names of the platform's table.
    for (ALG_ID alg : {CALG_SHA1, CALG_SHA_512}) {
        ByteArray d, s1, s2;
        Algorithms::ComputeHash(&status, alg, ByteArray((const BYTE*)"x", 1), d);
        // Both providers have signed before, so this also requires SignHash to accept a new
        // algorithm without another acquisition, unlike HashData.
        a.SignHash(&status, alg, d, s1);
        ASSERT_TRUE(StatusInfo::IsOk(status));
        b.SignHash(&status, alg, d, s2);
        ASSERT_TRUE(StatusInfo::IsOk(status));
        EXPECT_EQ(s1, s2);
    }
}

TEST_F(CryptoProviderSignTest, DigestOfTheWrongLengthIsRefusedBeforeTheValueIsSet) {
    CryptoProvider a;
    StatusHolder status;
    a.AcquirePrivateKey(&status, capi->GetContext());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    ByteArray signature;
    // SHA-256 needs exactly 32 bytes. 31 and 33 miss by one, while 20 and 64 are proper lengths
    // for SHA-1 and SHA-512. CryptoAPI takes a hash value as a pointer without a length, so a
    // 20-byte array would be read 12 bytes past its end if the check did not come first.
    for (uint32_t length : {0u, 20u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        a.SignHashWithCryptoAPI(&status, CALG_SHA_256, ByteArray(length), signature);
        EXPECT_EQ(StatusInfo::CodeOf(status), -157);
        EXPECT_TRUE(signature.IsEmpty());
    }
    // A digest of the right length signs on the same provider afterwards.
    a.SignHashWithCryptoAPI(&status, CALG_SHA_256, digest, signature);
    EXPECT_TRUE(StatusInfo::IsOk(status));
    EXPECT_EQ(signature.Length(), 256u);
}

TEST_F(CryptoProviderSignTest, FailuresAndRelease) {
    // No key property: -131 with the platform's error as cause.
    auto bare = x509test::LoadCertificate(Pki("a3.der"));
    // One provider goes through the whole test, so each acquisition also shows that it is usable
    // again after a failure or a release.
    CryptoProvider p;
    StatusHolder status;
    p.AcquirePrivateKey(&status, bare->GetContext());
    EXPECT_EQ(StatusInfo::CodeOf(status), -131);
    ASSERT_NE(status->GetCause(), nullptr);
    EXPECT_STREQ(status->GetCause()->GetWhere(), "CryptAcquireCertificatePrivateKey");
    EXPECT_TRUE(p.IsEmpty());

    // A CNG key is freed with the CNG function on release.
    p.AcquirePrivateKey(&status, cng->GetContext());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    // Copied before Release, which sets the provider's own handle to 0; the copy is what shows
    // that the key itself was freed.
    NCRYPT_KEY_HANDLE key = p.GetHandle();
    ASSERT_TRUE(p.IsOwned());
    p.Release();
    EXPECT_FALSE(NCryptIsKeyHandle(key));
    EXPECT_EQ(p.GetHandle(), 0u);
    EXPECT_EQ(p.GetKeySpec(), 0u);
    // The empty state counts as owned, so IsOwned alone does not tell whether a handle is held;
    // IsEmpty does.
    EXPECT_TRUE(p.IsOwned());

    // A context is released with CryptReleaseContext: the handle is gone.
    p.AcquireContext(&status, CRYPT_VERIFYCONTEXT);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    HCRYPTPROV prov = p.GetHandle();
    p.Release();
    DWORD type = 0, cb = sizeof type;
    EXPECT_FALSE(CryptGetProvParam(prov, PP_PROVTYPE, (BYTE*)&type, &cb, 0));

    // A context that cannot be acquired: -111 at the provider's place.
    p.AcquireContext(&status, 0x12345);
    EXPECT_EQ(StatusInfo::CodeOf(status), -111);
    EXPECT_STREQ(status->GetWhere(), "CryptoProvider::AcquireContext");
    EXPECT_STREQ(status->GetCause()->GetWhere(), "CryptAcquireContext");

    // A CNG key without a CNG name for the algorithm: -10011.
    p.AcquirePrivateKey(&status, cng->GetContext());
    ByteArray signature;
    p.SignHashWithCNG(&status, 0x6610, digest, signature);
    // The same code that GetOidFromAlgId gives for an algorithm it cannot map.
    EXPECT_EQ(StatusInfo::CodeOf(status), -10011);
}

TEST_F(CryptoProviderSignTest, HashDataHashesOncePerAcquisition) {
    CryptoProvider p;
    StatusHolder status;
    p.AcquireContext(&status, CRYPT_VERIFYCONTEXT);
    BYTE value[32];
    DWORD length = sizeof value;
    p.HashData(&status, CALG_SHA_256, (const BYTE*)"dados", 5, value, &length);
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_EQ(ByteArray(value, length), digest);
    // HashData uses up the context, which leaves the provider empty. The identical second call
    // therefore fails with -154, and a caller must acquire again before hashing more data.
    EXPECT_TRUE(p.IsEmpty());
    p.HashData(&status, CALG_SHA_256, (const BYTE*)"dados", 5, value, &length);
    EXPECT_EQ(StatusInfo::CodeOf(status), -154);
}

TEST_F(CryptoProviderSignTest, PrintShowsTheReadableProperties) {
    CryptoProvider p;
    StatusHolder status;
    p.AcquirePrivateKey(&status, capi->GetContext());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    std::string text = p.ToString().Str();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Provider: \n----------------\n", 0), 0u) << text;
    // The closing line feed makes the match cover the whole value; a container named "capi2" would
    // not pass.
    EXPECT_NE(text.find("Container:\tcapi\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name:\t" LUMIDOR_KEY_PROVIDER_A "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type:\tPROV_RSA_AES\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ImplType:\tCRYPT_IMPL_SOFTWARE\n"), std::string::npos) << text;
    // The software provider has no smart-card reader: no line for it.
    EXPECT_EQ(text.find("Reader:"), std::string::npos) << text;

    EXPECT_EQ(CryptoProvider::ProviderTypeText(1), "PROV_RSA_FULL");
    EXPECT_EQ(CryptoProvider::ProviderTypeText(18), "PROV_DH_SCHANNEL");
    // Types without a name come out as their decimal number. 19 and 25 lie just past the named 18
    // and 24, so they catch a lookup that runs one too far.
    EXPECT_EQ(CryptoProvider::ProviderTypeText(19), "19");
    EXPECT_EQ(CryptoProvider::ProviderTypeText(7), "7");
    EXPECT_EQ(CryptoProvider::ProviderTypeText(24), "PROV_RSA_AES");
    EXPECT_EQ(CryptoProvider::ProviderTypeText(25), "25");
    EXPECT_EQ(CryptoProvider::ImplementationTypeText(8), "CRYPT_IMPL_REMOVABLE");
    EXPECT_EQ(CryptoProvider::ImplementationTypeText(5), "5");
}

}  // namespace
