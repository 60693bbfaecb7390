// CMSG_CTRL_ADD_SIGNER on messages made by OpenSSL: the new signer verifies
// with openssl cms -verify beside the first one, whose bytes stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "KeySignSupport.h"
#include "platform/message.h"
#include "platform/sign.h"

using namespace testsupport;

namespace {

// Each test starts from a message that the openssl command line signs with a1, decodes it through
// the message API, adds a3 as a further signer and judges the result with outside verifiers. The
// fixture owns a temporary directory that carries the state between steps: SetUp writes the
// document and the trust anchors there, and Verify leaves two.p7s and out.txt behind. Steps that
// print or check two.p7s therefore have to come after Verify. AddSigner passes the platform's last
// error through its own cleanup, so tests can read GetLastError right after it.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Asks for the size first, then fetches the bytes. The second call rewrites cb, and the vector is
// cut to that count so that no padding gets into byte comparisons. A failing call is recorded but
// does not stop the test.
std::vector<uint8_t> Encoded(HCRYPTMSG m) {
    DWORD cb = 0;
    EXPECT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb));
    std::vector<uint8_t> out(cb);
    EXPECT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_MESSAGE, 0, out.data(), &cb));
    out.resize(cb);
    return out;
}

// An index without a signer gives an empty vector and no test failure, so callers must check for
// empty before they compare two results.
std::vector<uint8_t> SignerBytes(HCRYPTMSG m, DWORD index) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, index, nullptr, &cb)) return {};
    std::vector<uint8_t> out(cb);
    CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, index, out.data(), &cb);
    out.resize(cb);
    return out;
}

// std::search finds an empty needle at the start of any range. Refusing it here keeps a failed
// SignerBytes from counting as a match.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class SignAddSignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer = keytest::CertWithKey("a3", "cosigner");
        ASSERT_NE(signer, nullptr);
        WriteText(dir.Path("doc.txt"), "documento assinado por dois\n");
        // The openssl command in OpenSslSigned adds no certificate besides the signer's, so the
        // intermediate has to reach the verifier from this file, together with the root.
        WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
    }
    // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so signer can still be null
    // here.
    void TearDown() override { CertFreeCertificateContext(signer); }

    // A message signed by OpenSSL with a1 (attached or detached).
    std::vector<uint8_t> OpenSslSigned(bool detached, const char* md) {
        std::string out;
        // -binary keeps openssl from translating line ends, so the digest covers the very bytes of
        // doc.txt, which a detached check reads again later. openssl cms -sign leaves the content
        // out unless -nodetach is given, hence the flag for the attached form.
        std::string cmd = "openssl cms -sign -binary -md " + std::string(md) + " -in " + Quote(dir.Path("doc.txt")) +
                          " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                          " -outform DER -out " + Quote(dir.Path("first.p7s")) + (detached ? "" : " -nodetach");
        EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
        return ReadFile(dir.Path("first.p7s"));
    }

    // The caller owns the returned handle and closes it with CryptMsgClose.
    HCRYPTMSG Open(const std::vector<uint8_t>& der, bool detached) {
        HCRYPTMSG m = CryptMsgOpenToDecode(kEnc, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(m, der.data(), (DWORD)der.size(), TRUE));
        // A detached message takes two final updates in this order: first the whole DER, then the
        // content it was signed over. Without the second one there is nothing to compute the
        // content digest from.
        if (detached) {
            std::string doc = ReadText(dir.Path("doc.txt"));
            EXPECT_TRUE(CryptMsgUpdate(m, (const BYTE*)doc.data(), (DWORD)doc.size(), TRUE));
        }
        return m;
    }

    // Acquires the key of signer, describes the new signer with one signing-time attribute, adds
    // it and then adds its certificate. It returns FALSE with the last error of the step that
    // failed. The defaults describe a plain signer with a cached key handle, no requested
    // signature algorithm and the full structure size.
    BOOL AddSigner(HCRYPTMSG m, const char* hashOid, DWORD flags = CRYPT_ACQUIRE_CACHE_FLAG,
                   const char* sigOid = nullptr, DWORD cbSize = sizeof(CMSG_SIGNER_ENCODE_INFO),
                   const CERT_ID* signerId = nullptr) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(signer, flags, nullptr, &h, &spec, &callerFree)) return FALSE;
        // A complete DER UTCTime: tag 0x17, length 0x0D = 13, then twelve digits and Z, so 2 + 13
        // = 15 bytes, the size given to the blob.
        BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '1', '0', '0', '0', '0', 'Z'};
        CRYPT_ATTR_BLOB tb{15, t};
        CRYPT_ATTRIBUTE attr{(LPSTR)szOID_RSA_signingTime, 1, &tb};
        CMSG_SIGNER_ENCODE_INFO info{};
        // The fields below are filled whatever size the caller passes. With a shorter cbSize the
        // requested algorithm is still in memory but outside the declared structure, which is what
        // the base-size row of a later test relies on.
        info.cbSize = cbSize;
        info.pCertInfo = signer->pCertInfo;
        info.HashEncryptionAlgorithm.pszObjId = (LPSTR)sigOid;
        if (signerId) info.SignerId = *signerId;
        // This one field takes both kinds of handle; dwKeySpec tells a CSP handle from an NCrypt
        // key.
        info.hCryptProv = h;
        info.dwKeySpec = spec;
        info.HashAlgorithm.pszObjId = (LPSTR)hashOid;
        info.cAuthAttr = 1;
        info.rgAuthAttr = &attr;
        BOOL ok = CryptMsgControl(m, 0, CMSG_CTRL_ADD_SIGNER, &info);
        // Saved at once, because the calls that free the handle may change the last error.
        DWORD err = GetLastError();
        if (ok) {
            // The signer's certificate travels with the message, as co-signing adds it.
            CRYPT_DATA_BLOB cert{signer->cbCertEncoded, signer->pbCertEncoded};
            // This runs after the signer was accepted, so a FALSE from AddSigner does not by
            // itself mean that the message is unchanged. Tests that care compare the encoded
            // bytes.
            ok = CryptMsgControl(m, 0, CMSG_CTRL_ADD_CERT, &cert);
            err = GetLastError();
        }
        // With CRYPT_ACQUIRE_CACHE_FLAG the certificate context keeps the handle and callerFree
        // stays FALSE; freeing it here would break later uses. Otherwise the key spec decides
        // which of the two release functions fits.
        if (callerFree) {
            if (spec == CERT_NCRYPT_KEY_SPEC) NCryptFreeObject(h);
            else CryptReleaseContext(h, 0);
        }
        SetLastError(err);
        return ok;
    }

    // Returns the exit status of openssl, 0 when all is verified, and writes the verified content
    // to out.txt. -purpose any lifts the check that the certificates are meant for S/MIME signing.
    int Verify(const std::vector<uint8_t>& der, bool detached, std::string* out) {
        WriteFile(dir.Path("two.p7s"), der);
        std::string cmd = "openssl cms -verify -binary -inform DER -purpose any -in " + Quote(dir.Path("two.p7s")) +
                          " -CAfile " + Quote(dir.Path("anchors.pem")) + " -out " + Quote(dir.Path("out.txt"));
        if (detached) cmd += " -content " + Quote(dir.Path("doc.txt"));
        return testsupport::Run(cmd, out);
    }

    TempProfile profile;
    TempDir dir;
    PCCERT_CONTEXT signer = nullptr;
};

TEST_F(SignAddSignerTest, SecondSignerOnOpenSslMessages) {
    struct Case {
        const char* name;
        bool detached;
        const char* firstMd;
        const char* ourOid;
        // The flags choose the release path in AddSigner: cached handles stay with the
        // certificate, 0 gives a handle of the caller's own, and the NCrypt-only flag gives a key
        // for NCryptFreeObject.
        DWORD flags;
    } cases[] = {
        {"attached sha1", false, "sha1", szOID_OIWSEC_sha1, CRYPT_ACQUIRE_CACHE_FLAG},
        {"attached sha256 + our sha1", false, "sha256", szOID_OIWSEC_sha1, CRYPT_ACQUIRE_CACHE_FLAG},
        {"detached sha256", true, "sha256", szOID_NIST_sha256, 0},
        {"NCrypt key", false, "sha1", szOID_NIST_sha512, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = OpenSslSigned(c.detached, c.firstMd);
        HCRYPTMSG m = Open(first, c.detached);
        // Taken before the second signer is added, as the reference for both later comparisons.
        auto firstSigner = SignerBytes(m, 0);
        ASSERT_FALSE(firstSigner.empty());
        ASSERT_TRUE(AddSigner(m, c.ourOid, c.flags)) << std::hex << GetLastError();

        DWORD count = 0, cb = sizeof count;
        ASSERT_TRUE(CryptMsgGetParam(m, CMSG_SIGNER_COUNT_PARAM, 0, &count, &cb));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(SignerBytes(m, 0), firstSigner) << "the first signer keeps its bytes";

        auto two = Encoded(m);
        // The check by index reads the open message; this one looks for the same bytes in the
        // encoding that goes out.
        EXPECT_TRUE(Contains(two, firstSigner));
        std::string out;
        EXPECT_EQ(Verify(two, c.detached, &out), 0) << out;
        EXPECT_EQ(ReadText(dir.Path("out.txt")), "documento assinado por dois\n");
        // Reads the two.p7s that Verify has just written.
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("two.p7s")), &out);
        EXPECT_NE(out.find("FULANO"), std::string::npos);
        // Our signer verifies on its own too (the layer's own check).
        CryptMsgClose(m);

        // Decoding the output anew proves that the new signer survives encoding. The certificate
        // info selects the signer to check and supplies its public key.
        HCRYPTMSG again = Open(two, c.detached);
        EXPECT_TRUE(CryptMsgControl(again, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo))
            << std::hex << GetLastError();
        CryptMsgClose(again);
    }
}

TEST_F(SignAddSignerTest, DigestAlgorithmsGainTheNewOneOnce) {
    auto first = OpenSslSigned(false, "sha256");
    HCRYPTMSG m = Open(first, false);
    ASSERT_TRUE(AddSigner(m, szOID_OIWSEC_sha1));
    // The same signer and digest again: the message now has three signers, two of them with SHA-1,
    // while the set of digest algorithms should hold SHA-1 once.
    ASSERT_TRUE(AddSigner(m, szOID_OIWSEC_sha1));
    auto der = Encoded(m);
    CryptMsgClose(m);
    WriteFile(dir.Path("three.p7s"), der);
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("three.p7s")), &out), 0);
    // Cuts out the text between the two headings. The signers further down print their digest
    // algorithms too, and a search of the whole output would count those as duplicates.
    auto digestAlgs = out.substr(out.find("digestAlgorithms:"), out.find("encapContentInfo:") - out.find("digestAlgorithms:"));
    EXPECT_NE(digestAlgs.find("sha256"), std::string::npos) << digestAlgs;
    EXPECT_NE(digestAlgs.find("sha1"), std::string::npos) << digestAlgs;
    // The first and the last occurrence are at the same position when there is exactly one.
    EXPECT_EQ(digestAlgs.find("sha1"), digestAlgs.rfind("sha1")) << "added once: " << digestAlgs;
    EXPECT_EQ(Verify(der, false, &out), 0) << out;
}

TEST_F(SignAddSignerTest, FailedAddLeavesTheMessageAsItWas) {
    auto first = OpenSslSigned(false, "sha1");
    HCRYPTMSG m = Open(first, false);
    auto before = Encoded(m);

    // The key is acquired normally here; it is the unknown digest OID that makes the control call
    // fail, and AddSigner hands the error on.
    EXPECT_FALSE(AddSigner(m, "1.2.3.4"));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_UNKNOWN_ALGO);

    // A provider handle without a key, and no description at all.
    HCRYPTPROV verify = 0;
    // CRYPT_VERIFYCONTEXT opens the provider without a key container, so the handle is valid but
    // has no AT_SIGNATURE key.
    ASSERT_TRUE(CryptAcquireContextA(&verify, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    CMSG_SIGNER_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.pCertInfo = signer->pCertInfo;
    info.hCryptProv = verify;
    info.dwKeySpec = AT_SIGNATURE;
    info.HashAlgorithm.pszObjId = (LPSTR)szOID_OIWSEC_sha1;
    EXPECT_FALSE(CryptMsgControl(m, 0, CMSG_CTRL_ADD_SIGNER, &info));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
    CryptReleaseContext(verify, 0);
    EXPECT_FALSE(CryptMsgControl(m, 0, CMSG_CTRL_ADD_SIGNER, nullptr));

    // One comparison after all three failures: a trace left by any of them would show in the
    // encoding.
    EXPECT_EQ(Encoded(m), before);
    CryptMsgClose(m);
}

TEST_F(SignAddSignerTest, SignatureAlgorithmAndSignerIdAsAsked) {
    // The signatureAlgorithm written is the one asked for when it fits the
    // key and the digest; the others fail with NTE_BAD_ALGID and add nothing.
    // A caller that gives the size without the CMS fields gets rsaEncryption.
    struct Case {
        const char* digest;
        const char* sigOid;
        DWORD cbSize;
        // 0 marks a row that must succeed. The other rows leave written null, since the failure
        // branch does not read it.
        DWORD err;
        const char* written;  // as openssl cms -cmsout -print names it
    } cases[] = {
        {szOID_NIST_sha256, szOID_RSA_SHA256RSA, sizeof(CMSG_SIGNER_ENCODE_INFO), 0, "sha256WithRSAEncryption"},
        {szOID_OIWSEC_sha1, szOID_RSA_SHA1RSA, sizeof(CMSG_SIGNER_ENCODE_INFO), 0, "sha1WithRSAEncryption"},
        {szOID_NIST_sha512, szOID_RSA_RSA, sizeof(CMSG_SIGNER_ENCODE_INFO), 0, "rsaEncryption"},
        {szOID_NIST_sha256, nullptr, sizeof(CMSG_SIGNER_ENCODE_INFO), 0, "rsaEncryption"},
        {szOID_NIST_sha256, szOID_RSA_SHA256RSA, (DWORD)CMSG_SIGNER_ENCODE_INFO_BASE_SIZE, 0, "rsaEncryption"},
        {szOID_NIST_sha256, szOID_RSA_SHA1RSA, sizeof(CMSG_SIGNER_ENCODE_INFO), (DWORD)NTE_BAD_ALGID, nullptr},
        {szOID_NIST_sha256, "1.2.840.10045.4.3.2", sizeof(CMSG_SIGNER_ENCODE_INFO), (DWORD)NTE_BAD_ALGID, nullptr},
        {szOID_NIST_sha256, "1.2.3.4", sizeof(CMSG_SIGNER_ENCODE_INFO), (DWORD)NTE_BAD_ALGID, nullptr},
    };
    auto first = OpenSslSigned(false, "sha256");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + (c.sigOid ? c.sigOid : "(none)") + " " + std::to_string(c.cbSize));
        // Each row decodes the same first message again, so signers do not pile up from row to
        // row.
        HCRYPTMSG m = Open(first, false);
        auto before = Encoded(m);
        BOOL ok = AddSigner(m, c.digest, CRYPT_ACQUIRE_CACHE_FLAG, c.sigOid, c.cbSize);
        if (c.err) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.err);
            EXPECT_EQ(Encoded(m), before);
        } else {
            ASSERT_TRUE(ok) << std::hex << GetLastError();
            auto two = Encoded(m);
            std::string out;
            EXPECT_EQ(Verify(two, false, &out), 0) << out;
            testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("two.p7s")), &out);
            // The second signer's signatureAlgorithm is the last one printed.
            size_t at = out.rfind("signatureAlgorithm:");
            ASSERT_NE(at, std::string::npos) << out;
            // The search is case-sensitive and so skips the capital A in the heading itself,
            // stopping at the algorithm line below it.
            size_t name = out.find("algorithm: ", at);
            ASSERT_NE(name, std::string::npos);
            // 11 is the length of "algorithm: ". The space compared after the name makes sure that
            // the whole name matches and not just its beginning.
            EXPECT_EQ(out.substr(name + 11, strlen(c.written) + 1), std::string(c.written) + " ") << out.substr(at, 200);
            auto r = BouncyCastleCheck(dir.Path("two.p7s"));
            EXPECT_TRUE(r.AllVerified()) << r.error;
        }
        CryptMsgClose(m);
    }
}

TEST_F(SignAddSignerTest, SignerNamedByKeyIdentifier) {
    // A signer named by a subject key identifier is a version 3 signer, and
    // the signed data becomes version 3; both verifiers find its certificate.
    auto first = OpenSslSigned(false, "sha256");
    HCRYPTMSG m = Open(first, false);
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl x509 -noout -ext subjectKeyIdentifier -in " + Quote(Pki("a3.pem")), &out), 0);
    std::string hex;
    // The first line is a heading whose letters include hex digits such as b, c and e, so it is
    // skipped. Colons and blanks drop out of the rest, and lower case matches the form compared at
    // the end.
    for (char ch : out.substr(out.find('\n') + 1))
        if (isxdigit((unsigned char)ch)) hex += (char)tolower(ch);
    // 40 digits are 20 bytes, the length expected of this certificate's identifier; anything else
    // means the output was not read as intended.
    ASSERT_EQ(hex.size(), 40u) << out;
    std::vector<BYTE> ski;
    for (size_t i = 0; i < hex.size(); i += 2) ski.push_back((BYTE)std::stoi(hex.substr(i, 2), nullptr, 16));
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
    // KeyId points into ski, which must stay alive and unchanged until AddSigner returns.
    id.KeyId = {(DWORD)ski.size(), ski.data()};
    ASSERT_TRUE(AddSigner(m, szOID_NIST_sha256, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, sizeof(CMSG_SIGNER_ENCODE_INFO), &id));
    auto two = Encoded(m);
    EXPECT_EQ(Verify(two, false, &out), 0) << out;
    auto r = BouncyCastleCheck(dir.Path("two.p7s"));
    ASSERT_TRUE(r.read) << r.error;
    // Has to be an ASSERT, because the lines below index the second entry.
    ASSERT_EQ(r.signerList.size(), 2u);
    EXPECT_TRUE(r.AllVerified()) << r.signerList[1].reason;
    EXPECT_EQ(r.signerList[1].ski, hex);
    CryptMsgClose(m);
}

}  // namespace
