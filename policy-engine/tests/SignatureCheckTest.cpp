// The engine's own public-key check (cms/SignatureCheck): RSASSA-PSS with
// its parameters as Bouncy Castle and OpenSSL write them, over data and
// over a digest; parameters that do not describe the signature refuse it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cms/records/SignatureCheck.h"
#include "platform/dervalues.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Pki;

// Gives the content bytes alone, without tag and length, since PssParams names the tag itself when
// it calls Add.
Bytes Oid(const char* text) {
    Bytes out;
    der::OidFromText(text, out);
    return out;
}

// RSASSA-PSS-params: the digest, MGF1 with `mgfDigest`, the salt length.
Bytes PssParams(const char* digest, const char* mgfDigest, uint64_t salt) {
    // Begin and End nest and must pair up. The tagged fields are [0] the hash, [1] the mask
    // generation and [2] the salt length; the trailer field is left out, which stands for its
    // default. A salt of 32 becomes A2 03 02 01 20.
    der::Writer w;
    w.Begin(der::kSequence);
    w.Begin(0xA0);
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid(digest));
    w.Null();
    w.End();
    w.End();
    w.Begin(0xA1);
    w.Begin(der::kSequence);
    // The parameter of MGF1 is itself a whole algorithm identifier, so its digest sits one
    // SEQUENCE deeper than the one in [0].
    w.Add(der::kOid, Oid("1.2.840.113549.1.1.8"));
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid(mgfDigest));
    w.Null();
    w.End();
    w.End();
    w.End();
    w.Begin(0xA2);
    w.Uint(salt);
    w.End();
    w.End();
    return w.Take();
}

// Returns an empty vector on failure, a missing key file included, so callers must test for that
// before they use the signature.
Bytes PssSign(const std::string& keyPem, const char* md, int salt, const Bytes& data) {
    FILE* f = std::fopen(keyPem.c_str(), "r");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (f) std::fclose(f);
    if (!key) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    size_t len = 0;
    // The order matters: the init call supplies pctx, which belongs to ctx and is not freed here,
    // and OpenSSL takes a salt length only once PSS padding is set. The last call passes no buffer
    // and so just learns the size.
    if (EVP_DigestSignInit_ex(ctx.get(), &pctx, md, nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
        return {};
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) return {};
    // Cuts the buffer to the length really written, since the size query may answer with an upper
    // limit.
    sig.resize(len);
    return sig;
}

TEST(SignatureCheck, RsaPssWithItsParameters) {
    if (!testsupport::FileExists(Pki("a1.der"))) GTEST_SKIP() << "test PKI absent";
    const Bytes cert = testsupport::ReadFile(Pki("a1.der"));
    const Bytes data = {'d', 'a', 'd', 'o', 's', 0x00, 0xFF};
    const char* const sha256 = "2.16.840.1.101.3.4.2.1";
    const char* const sha512 = "2.16.840.1.101.3.4.2.3";
    const Bytes sig256 = PssSign(Pki("a1.key"), "SHA256", 32, data);
    const Bytes sig512 = PssSign(Pki("a1.key"), "SHA512", 64, data);
    ASSERT_FALSE(sig256.empty());
    ASSERT_FALSE(sig512.empty());
    Bytes digest256(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), digest256.data(), &n, EVP_sha256(), nullptr);

    // A case refers to sig256 or sig512 without copying it. In the refused cases the signature
    // stays good and its description changes: salt 20 for a signature made with 32 must fail, so
    // the length in the parameters is taken as exact and not detected from the signature.
    struct Case {
        const char* name;
        const char* digestName;
        const Bytes& signature;
        Bytes params;
        const char* oid;
        bool prehashed;
        bool valid;
    } cases[] = {
        {"SHA-256, salt 32", "SHA256", sig256, PssParams(sha256, sha256, 32), CmsSignatureCheck::kRsaPssOid, false, true},
        {"SHA-256 over its digest", "SHA256", sig256, PssParams(sha256, sha256, 32), CmsSignatureCheck::kRsaPssOid, true,
         true},
        {"SHA-512, salt 64", "SHA512", sig512, PssParams(sha512, sha512, 64), CmsSignatureCheck::kRsaPssOid, false, true},
        {"another salt length", "SHA256", sig256, PssParams(sha256, sha256, 20), CmsSignatureCheck::kRsaPssOid, false,
         false},
        {"parameters naming another digest", "SHA256", sig256, PssParams(sha512, sha512, 32),
         CmsSignatureCheck::kRsaPssOid, false, false},
        {"no parameters", "SHA256", sig256, {}, CmsSignatureCheck::kRsaPssOid, false, false},
        {"PSS signature read as PKCS #1 v1.5", "SHA256", sig256, {}, "1.2.840.113549.1.1.11", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool keyFound = false;
        // A prehashed case passes the 32 digest bytes in place of the message, with the same
        // signature and the same expected verdict.
        const Bytes& in = c.prehashed ? digest256 : data;
        EXPECT_EQ(CmsSignatureCheck::Verify(cert.data(), cert.size(), c.digestName, in.data(), in.size(), c.prehashed,
                                            c.signature.data(), c.signature.size(), &keyFound, c.oid,
                                            c.params.empty() ? nullptr : c.params.data(), c.params.size()),
                  c.valid);
        // Expected for the refused cases too, which shows that their false comes from the
        // signature check and not from a certificate without a usable key.
        EXPECT_TRUE(keyFound);
    }
}

}  // namespace
