// CMSG_CTRL_ADD_SIGNER on messages made by OpenSSL: the new signer verifies
// with openssl cms -verify beside the first one, whose bytes stay as they were.
#include <gtest/gtest.h>

#include <algorithm>

#include "KeySignSupport.h"
#include "platform/message.h"
#include "platform/sign.h"

using namespace testsupport;

namespace {

const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::vector<uint8_t> Encoded(HCRYPTMSG m) {
    DWORD cb = 0;
    EXPECT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb));
    std::vector<uint8_t> out(cb);
    EXPECT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_MESSAGE, 0, out.data(), &cb));
    out.resize(cb);
    return out;
}

std::vector<uint8_t> SignerBytes(HCRYPTMSG m, DWORD index) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, index, nullptr, &cb)) return {};
    std::vector<uint8_t> out(cb);
    CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, index, out.data(), &cb);
    out.resize(cb);
    return out;
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class SignAddSignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer = keytest::CertWithKey("a3", "cosigner");
        ASSERT_NE(signer, nullptr);
        WriteText(dir.Path("doc.txt"), "documento assinado por dois\n");
        WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
    }
    void TearDown() override { CertFreeCertificateContext(signer); }

    // A message signed by OpenSSL with a1 (attached or detached).
    std::vector<uint8_t> OpenSslSigned(bool detached, const char* md) {
        std::string out;
        std::string cmd = "openssl cms -sign -binary -md " + std::string(md) + " -in " + Quote(dir.Path("doc.txt")) +
                          " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                          " -outform DER -out " + Quote(dir.Path("first.p7s")) + (detached ? "" : " -nodetach");
        EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
        return ReadFile(dir.Path("first.p7s"));
    }

    HCRYPTMSG Open(const std::vector<uint8_t>& der, bool detached) {
        HCRYPTMSG m = CryptMsgOpenToDecode(kEnc, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(m, der.data(), (DWORD)der.size(), TRUE));
        if (detached) {
            std::string doc = ReadText(dir.Path("doc.txt"));
            EXPECT_TRUE(CryptMsgUpdate(m, (const BYTE*)doc.data(), (DWORD)doc.size(), TRUE));
        }
        return m;
    }

    BOOL AddSigner(HCRYPTMSG m, const char* hashOid, DWORD flags = CRYPT_ACQUIRE_CACHE_FLAG) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(signer, flags, nullptr, &h, &spec, &callerFree)) return FALSE;
        BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '1', '0', '0', '0', '0', 'Z'};
        CRYPT_ATTR_BLOB tb{15, t};
        CRYPT_ATTRIBUTE attr{(LPSTR)szOID_RSA_signingTime, 1, &tb};
        CMSG_SIGNER_ENCODE_INFO info{};
        info.cbSize = sizeof info;
        info.pCertInfo = signer->pCertInfo;
        info.hCryptProv = h;
        info.dwKeySpec = spec;
        info.HashAlgorithm.pszObjId = (LPSTR)hashOid;
        info.cAuthAttr = 1;
        info.rgAuthAttr = &attr;
        BOOL ok = CryptMsgControl(m, 0, CMSG_CTRL_ADD_SIGNER, &info);
        DWORD err = GetLastError();
        if (ok) {
            // The signer's certificate travels with the message, as co-signing adds it.
            CRYPT_DATA_BLOB cert{signer->cbCertEncoded, signer->pbCertEncoded};
            ok = CryptMsgControl(m, 0, CMSG_CTRL_ADD_CERT, &cert);
            err = GetLastError();
        }
        if (callerFree) {
            if (spec == CERT_NCRYPT_KEY_SPEC) NCryptFreeObject(h);
            else CryptReleaseContext(h, 0);
        }
        SetLastError(err);
        return ok;
    }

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
        auto firstSigner = SignerBytes(m, 0);
        ASSERT_FALSE(firstSigner.empty());
        ASSERT_TRUE(AddSigner(m, c.ourOid, c.flags)) << std::hex << GetLastError();

        DWORD count = 0, cb = sizeof count;
        ASSERT_TRUE(CryptMsgGetParam(m, CMSG_SIGNER_COUNT_PARAM, 0, &count, &cb));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(SignerBytes(m, 0), firstSigner) << "the first signer keeps its bytes";

        auto two = Encoded(m);
        EXPECT_TRUE(Contains(two, firstSigner));
        std::string out;
        EXPECT_EQ(Verify(two, c.detached, &out), 0) << out;
        EXPECT_EQ(ReadText(dir.Path("out.txt")), "documento assinado por dois\n");
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("two.p7s")), &out);
        EXPECT_NE(out.find("FULANO"), std::string::npos);
        // Our signer verifies on its own too (the layer's own check).
        CryptMsgClose(m);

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
    ASSERT_TRUE(AddSigner(m, szOID_OIWSEC_sha1));
    auto der = Encoded(m);
    CryptMsgClose(m);
    WriteFile(dir.Path("three.p7s"), der);
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("three.p7s")), &out), 0);
    auto digestAlgs = out.substr(out.find("digestAlgorithms:"), out.find("encapContentInfo:") - out.find("digestAlgorithms:"));
    EXPECT_NE(digestAlgs.find("sha256"), std::string::npos) << digestAlgs;
    EXPECT_NE(digestAlgs.find("sha1"), std::string::npos) << digestAlgs;
    EXPECT_EQ(digestAlgs.find("sha1"), digestAlgs.rfind("sha1")) << "added once: " << digestAlgs;
    EXPECT_EQ(Verify(der, false, &out), 0) << out;
}

TEST_F(SignAddSignerTest, FailedAddLeavesTheMessageAsItWas) {
    auto first = OpenSslSigned(false, "sha1");
    HCRYPTMSG m = Open(first, false);
    auto before = Encoded(m);

    EXPECT_FALSE(AddSigner(m, "1.2.3.4"));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_UNKNOWN_ALGO);

    // A provider handle without a key, and no description at all.
    HCRYPTPROV verify = 0;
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

    EXPECT_EQ(Encoded(m), before);
    CryptMsgClose(m);
}

}  // namespace
