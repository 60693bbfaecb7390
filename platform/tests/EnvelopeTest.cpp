// Enveloped messages: what we make opens with openssl cms -decrypt, what
// OpenSSL makes opens here, and bad input fails with a clear error.
#include <gtest/gtest.h>

#include <cstring>

#include "KeySignSupport.h"
#include "platform/der.h"
#include "platform/envelope.h"
#include "platform/message.h"

using namespace testsupport;

namespace {

const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Result of one Encrypt call. err is meaningful only when ok is FALSE. sizeQuery keeps the length
// announced by the first call apart from blob.size(), the length actually written, so a test can
// compare the two.
struct Made {
    BOOL ok = FALSE;
    DWORD err = 0;
    DWORD sizeQuery = 0;
    std::vector<uint8_t> blob;
};

// Follows the CryptoAPI two-call pattern: a null output buffer asks for the size, then the same
// arguments with a real buffer make the message. A refusal at either stage comes back as ok FALSE
// with the error code, so callers need not know which call refused.
Made Encrypt(const char* alg, std::vector<PCCERT_CONTEXT> recipients, const std::string& content) {
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEnc;
    para.ContentEncryptionAlgorithm.pszObjId = (LPSTR)alg;
    Made m;
    if (!CryptEncryptMessage(&para, (DWORD)recipients.size(), recipients.data(), (const BYTE*)content.data(),
                             (DWORD)content.size(), nullptr, &m.sizeQuery)) {
        // GetLastError is read straight after the failing call, since a later API call could
        // overwrite it. ok is still FALSE from its initialiser.
        m.err = GetLastError();
        return m;
    }
    m.blob.resize(m.sizeQuery);
    // cb goes in as the buffer's capacity and comes out as the bytes written. A copy is passed so
    // that m.sizeQuery keeps the announced value.
    DWORD cb = m.sizeQuery;
    m.ok = CryptEncryptMessage(&para, (DWORD)recipients.size(), recipients.data(), (const BYTE*)content.data(),
                               (DWORD)content.size(), m.blob.data(), &cb);
    if (!m.ok) m.err = GetLastError();
    m.blob.resize(cb);
    return m;
}

// Result of one Decrypt call. sizeQuery may be larger than content.size(), because the padding
// length is known only once the last block is deciphered.
struct Opened {
    BOOL ok = FALSE;
    DWORD err = 0;
    DWORD sizeQuery = 0;
    std::vector<uint8_t> content;
    std::string recipientSerial;  // of the certificate that deciphered, as hex (least significant byte first)
};

// Two calls as in Encrypt, with one store searched for a certificate that can decipher. It also
// checks the out-parameter for that certificate, so each failing second call in these tests covers
// that rule too.
Opened Decrypt(HCERTSTORE store, const std::vector<uint8_t>& blob) {
    // The para takes an array of stores. The address of the by-value parameter serves as an array
    // of one and stays valid for both calls.
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, kEnc, 1, &store};
    Opened o;
    if (!CryptDecryptMessage(&para, blob.data(), (DWORD)blob.size(), nullptr, &o.sizeQuery, nullptr)) {
        o.err = GetLastError();
        return o;
    }
    o.content.resize(o.sizeQuery);
    DWORD cb = o.sizeQuery;
    // A deliberately invalid non-null pointer. If the call fails without writing to xchg, the
    // value survives and the nullptr check below catches it; starting from nullptr would hide
    // that.
    PCCERT_CONTEXT xchg = reinterpret_cast<PCCERT_CONTEXT>(0x1);
    o.ok = CryptDecryptMessage(&para, blob.data(), (DWORD)blob.size(), o.content.data(), &cb, &xchg);
    if (!o.ok) {
        o.err = GetLastError();
        EXPECT_EQ(xchg, nullptr);
        o.content.clear();
        return o;
    }
    o.content.resize(cb);
    if (xchg) {
        static const char* d = "0123456789abcdef";
        // CryptoAPI stores the serial as a little-endian integer, and the bytes are printed in
        // storage order. Serial 0x1001 is held as 01 10 and gives "0110", not "1001".
        for (DWORD i = 0; i < xchg->pCertInfo->SerialNumber.cbData; ++i) {
            o.recipientSerial += d[xchg->pCertInfo->SerialNumber.pbData[i] >> 4];
            o.recipientSerial += d[xchg->pCertInfo->SerialNumber.pbData[i] & 15];
        }
        // The context handed back belongs to the caller, so it is released here once the serial
        // has been copied out as text.
        CertFreeCertificateContext(xchg);
    }
    return o;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each test gets a new fixture. The memory store holds a1, whose key is in the profile, and a3,
// which is a certificate only. Messages to a3 can therefore be made here, but deciphering them is
// left to openssl with the key file of the test PKI.
class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        a1 = keytest::CertWithKey("a1", "a1");
        a3 = keytest::LoadCert(Pki("a3.der"));  // no key here
        ASSERT_NE(a1, nullptr);
        ASSERT_NE(a3, nullptr);
        store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(CertAddCertificateContextToStore(store, a1, CERT_STORE_ADD_ALWAYS, nullptr));
        ASSERT_TRUE(CertAddCertificateContextToStore(store, a3, CERT_STORE_ADD_ALWAYS, nullptr));
        // Content of several blocks, with every byte value.
        for (int i = 0; i < 1000; ++i) content += (char)(i * 7);
    }
    void TearDown() override {
        // The callback is process-wide state. Clearing it keeps one test's passphrase answer from
        // reaching the next test, even when the test stopped early at an ASSERT.
        PlatformSetPassphraseCallback(nullptr, nullptr);
        CertCloseStore(store, 0);
        CertFreeCertificateContext(a1);
        CertFreeCertificateContext(a3);
    }

    // openssl cms -decrypt with a key of the test PKI; the exit status.
    int OpensslDecrypt(const std::vector<uint8_t>& blob, const std::string& who, std::string* plain,
                       std::string* out) {
        // The message stays behind in env.p7m after the call.
        // EachCipherOpensWithOpensslForEveryRecipient relies on that when it inspects the same
        // file with asn1parse and cmsout.
        WriteFile(dir.Path("env.p7m"), blob);
        int rc = testsupport::Run("openssl cms -decrypt -binary -inform DER -in " + Quote(dir.Path("env.p7m")) + " -recip " +
                         Quote(Pki(who + ".pem")) + " -inkey " + Quote(Pki(who + ".key")) + " -out " +
                         Quote(dir.Path("plain.bin")),
                     out);
        // plain is filled only on success, so after a failure the caller's string is unchanged.
        if (rc == 0 && plain) *plain = ReadText(dir.Path("plain.bin"));
        return rc;
    }

    // openssl cms -encrypt of the content to a1 with the given options.
    std::vector<uint8_t> OpensslEncrypt(const std::string& options) {
        // content.bin is left in the directory as well. FailsCleanlyOnWhatItCannotOpen calls this
        // helper first and then feeds that file to its own openssl commands.
        WriteText(dir.Path("content.bin"), content);
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl cms -encrypt -binary " + options + " -in " + Quote(dir.Path("content.bin")) +
                          " -outform DER -out " + Quote(dir.Path("ossl.p7m")) + " " + Quote(Pki("a1.pem")),
                      &out),
                  0)
            << out;
        return ReadFile(dir.Path("ossl.p7m"));
    }

    // Members are constructed before SetUp runs, so the profile and the directory exist by the
    // time SetUp loads a1 with its key.
    TempProfile profile;
    TempDir dir;
    PCCERT_CONTEXT a1 = nullptr, a3 = nullptr;
    HCERTSTORE store = nullptr;
    std::string content;
};

TEST_F(EnvelopeTest, EachCipherOpensWithOpensslForEveryRecipient) {
    struct Case {
        const char* oid;
        const char* opensslName;
    } cases[] = {
        {szOID_RSA_DES_EDE3_CBC, "des-ede3-cbc"},
        {szOID_NIST_AES128_CBC, "aes-128-cbc"},
        {szOID_NIST_AES192_CBC, "aes-192-cbc"},
        {szOID_NIST_AES256_CBC, "aes-256-cbc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opensslName);
        // Two recipients mean the one content key is wrapped twice. Opening the message as a1 and
        // then as a3 shows that each wrapped copy works by itself.
        Made m = Encrypt(c.oid, {a1, a3}, content);
        ASSERT_TRUE(m.ok) << std::hex << m.err;
        EXPECT_EQ(m.blob.size(), m.sizeQuery) << "the size query is exact";
        for (const char* who : {"a1", "a3"}) {
            std::string plain, out;
            ASSERT_EQ(OpensslDecrypt(m.blob, who, &plain, &out), 0) << who << "\n" << out;
            EXPECT_EQ(plain, content);
        }
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(dir.Path("env.p7m")), &out), 0) << out;
        ASSERT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("env.p7m")), &out), 0) << out;
        EXPECT_NE(out.find(c.opensslName), std::string::npos) << out;
        // And here, with a1's key.
        Opened o = Decrypt(store, m.blob);
        ASSERT_TRUE(o.ok) << std::hex << o.err;
        EXPECT_EQ(o.content, Bytes(content));
        // Only a lower bound is required here, unlike the exact size on the encrypting side: a
        // query may count the padding that the real call then strips.
        EXPECT_GE(o.sizeQuery, o.content.size());
        EXPECT_EQ(o.recipientSerial, "0110") << "a1 (serial 0x1001) deciphered";
    }
}

TEST_F(EnvelopeTest, FreshKeyRecipientsInOrderEmptyContentAndShortBuffer) {
    Made first = Encrypt(szOID_RSA_DES_EDE3_CBC, {a3, a1}, content);
    Made second = Encrypt(szOID_RSA_DES_EDE3_CBC, {a3, a1}, content);
    ASSERT_TRUE(first.ok && second.ok);
    // Key and IV change between the messages but their lengths do not, so equal input must give
    // equal size. The size query depends on this, as it is answered before the final message
    // exists.
    EXPECT_EQ(first.blob.size(), second.blob.size());
    EXPECT_NE(first.blob, second.blob) << "a fresh key and IV per message";

    // The recipients stay in the caller's order (a3 before a1).
    HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, first.blob.data(), (DWORD)first.blob.size(), TRUE));
    DWORD count = 0, cb = sizeof count;
    ASSERT_TRUE(CryptMsgGetParam(h, CMSG_RECIPIENT_COUNT_PARAM, 0, &count, &cb));
    EXPECT_EQ(count, 2u);
    for (DWORD i = 0; i < 2; ++i) {
        cb = 0;
        ASSERT_TRUE(CryptMsgGetParam(h, CMSG_RECIPIENT_INFO_PARAM, i, nullptr, &cb));
        // CERT_INFO contains pointers and needs their alignment, which a byte vector would not
        // promise. The size is rounded up to whole 8-byte words: a cb of 100 gives 13 words, or
        // 104 bytes.
        std::vector<uint64_t> buf((cb + 7) / 8);
        ASSERT_TRUE(CryptMsgGetParam(h, CMSG_RECIPIENT_INFO_PARAM, i, buf.data(), &cb));
        auto* info = reinterpret_cast<CERT_INFO*>(buf.data());
        ASSERT_EQ(info->SerialNumber.cbData, 2u);
        EXPECT_EQ(info->SerialNumber.pbData[0], i == 0 ? 0x02 : 0x01);  // 0x1002 (a3), then 0x1001 (a1)
    }
    CryptMsgClose(h);

    // Empty content still produces ciphertext, because the padding fills one whole 16-byte AES
    // block. Both readers must strip it down to nothing.
    Made empty = Encrypt(szOID_NIST_AES256_CBC, {a1}, "");
    ASSERT_TRUE(empty.ok);
    std::string plain, out;
    ASSERT_EQ(OpensslDecrypt(empty.blob, "a1", &plain, &out), 0) << out;
    EXPECT_EQ(plain, "");
    Opened o = Decrypt(store, empty.blob);
    ASSERT_TRUE(o.ok) << std::hex << o.err;
    EXPECT_TRUE(o.content.empty());

    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEnc;
    para.ContentEncryptionAlgorithm.pszObjId = (LPSTR)szOID_RSA_DES_EDE3_CBC;
    PCCERT_CONTEXT rs[] = {a1};
    // Ten bytes cannot hold even the wrapped key. The call must fail and still report the needed
    // length through cb, which is compared with a separate size query for the same input.
    std::vector<uint8_t> small(10);
    cb = (DWORD)small.size();
    EXPECT_FALSE(CryptEncryptMessage(&para, 1, rs, (const BYTE*)"abc", 3, small.data(), &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    Made abc = Encrypt(szOID_RSA_DES_EDE3_CBC, {a1}, "abc");
    EXPECT_EQ(cb, abc.sizeQuery);
}

TEST_F(EnvelopeTest, RefusesWhatItCannotMake) {
    // An EC certificate cannot receive by RSA key transport.
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=ec -days 30 "
                  "-keyout " +
                      Quote(dir.Path("ec.key")) + " -outform DER -out " + Quote(dir.Path("ec.der")),
                  &out),
              0)
        << out;
    PCCERT_CONTEXT ec = keytest::LoadCert(dir.Path("ec.der"));
    ASSERT_NE(ec, nullptr);
    // Two kinds of refusal are told apart: NTE_BAD_ALGID for an algorithm that is not supported,
    // including that of a recipient's key, and E_INVALIDARG for missing arguments. The EC and null
    // recipients come after a valid a1, so checking just the first entry would not be enough.
    struct Case {
        const char* what;
        const char* alg;
        std::vector<PCCERT_CONTEXT> recipients;
        DWORD err;
    } cases[] = {
        {"RC2", "1.2.840.113549.3.2", {a1}, (DWORD)NTE_BAD_ALGID},
        {"DES", "1.3.14.3.2.7", {a1}, (DWORD)NTE_BAD_ALGID},
        {"AES-GCM", "2.16.840.1.101.3.4.1.6", {a1}, (DWORD)NTE_BAD_ALGID},
        {"EC recipient", szOID_RSA_DES_EDE3_CBC, {a1, ec}, (DWORD)NTE_BAD_ALGID},
        {"no recipient", szOID_RSA_DES_EDE3_CBC, {}, (DWORD)E_INVALIDARG},
        {"null recipient", szOID_RSA_DES_EDE3_CBC, {a1, nullptr}, (DWORD)E_INVALIDARG},
        {"null algorithm", nullptr, {a1}, (DWORD)E_INVALIDARG},
    };
    for (const auto& c : cases) {
        Made m = Encrypt(c.alg, c.recipients, "abc");
        EXPECT_FALSE(m.ok) << c.what;
        EXPECT_EQ(m.err, c.err) << c.what << std::hex << " got " << m.err;
    }
    CertFreeCertificateContext(ec);
}

TEST_F(EnvelopeTest, OpensWhatOpensslMakes) {
    // -stream makes openssl write indefinite-length BER in place of DER. -keyid names the
    // recipient by subject key identifier instead of issuer and serial, so the certificate has to
    // be found by that route too.
    struct Case {
        const char* options;
    } cases[] = {
        {"-des3"}, {"-aes128"}, {"-aes192"}, {"-aes256"}, {"-des3 -stream"}, {"-aes256 -stream"}, {"-aes128 -keyid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto blob = OpensslEncrypt(c.options);
        if (std::string(c.options).find("-stream") != std::string::npos) {
            // Guards the read of blob[1]. Byte 0 is the outer tag and byte 1 its length, where
            // 0x80 means that the end is marked later instead of counted.
            ASSERT_GT(blob.size(), 2u);
            EXPECT_EQ(blob[1], 0x80) << "BER, indefinite length";
        }
        Opened o = Decrypt(store, blob);
        ASSERT_TRUE(o.ok) << std::hex << o.err;
        EXPECT_EQ(o.content, Bytes(content));
        EXPECT_EQ(o.recipientSerial, "0110");
    }
}

TEST_F(EnvelopeTest, FailsCleanlyOnWhatItCannotOpen) {
    auto good = OpensslEncrypt("-des3");
    std::string out;
    // For a3 only, whose key this profile does not hold.
    ASSERT_EQ(testsupport::Run("openssl cms -encrypt -binary -des3 -in " + Quote(dir.Path("content.bin")) + " -outform DER -out " +
                      Quote(dir.Path("a3.p7m")) + " " + Quote(Pki("a3.pem")),
                  &out),
              0);
    auto forA3 = ReadFile(dir.Path("a3.p7m"));
    auto truncated = good;
    // The outer length now promises five bytes more than the blob holds, so parsing must fail
    // before any deciphering.
    truncated.resize(good.size() - 5);
    // The last byte of the next-to-last block, flipped: the padding byte of
    // the last block becomes impossible.
    auto badPadding = good;
    // The ciphertext ends the blob, so size - 9 is the last byte of the block before the final
    // one. In CBC, flipping it flips the same byte of the final plaintext block: the 1000-byte
    // content is padded with eight 0x08 bytes, and 0x08 ^ 0xFF is 0xF7, or 247, more than a block
    // can hold.
    badPadding[badPadding.size() - 8 - 1] ^= 0xFF;
    // A signed, not enveloped, message.
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -in " + Quote(dir.Path("content.bin")) +
                                   " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                   " -outform DER -out " + Quote(dir.Path("signed.p7m")),
                               &out),
              0)
        << out;
    const auto signedMsg = ReadFile(dir.Path("signed.p7m"));

    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        DWORD err;
    } cases[] = {
        {"not ours", forA3, (DWORD)CRYPT_E_NO_DECRYPT_CERT},
        {"truncated", truncated, (DWORD)CRYPT_E_ASN1_BADTAG},
        {"garbage", Bytes("not a message at all"), (DWORD)CRYPT_E_ASN1_BADTAG},
        {"bad padding", badPadding, (DWORD)NTE_BAD_DATA},
    };
    for (const auto& c : cases) {
        Opened o = Decrypt(store, c.blob);
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what << std::hex << " got " << o.err;
    }
    {
        Opened o = Decrypt(store, signedMsg);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.err, (DWORD)CRYPT_E_INVALID_MSG_TYPE);
    }
    // An empty store list finds no recipient.
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, kEnc, 0, nullptr};
    DWORD cb = 0;
    EXPECT_FALSE(CryptDecryptMessage(&para, good.data(), (DWORD)good.size(), nullptr, &cb, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NO_DECRYPT_CERT);
}

TEST_F(EnvelopeTest, Rfc4134EnvelopedExamples) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::string dirRfc = SharedData() + "/rfc4134/";
    auto key = ReadFile(dirRfc + "BobPrivRSAEncrypt.pri");
    ASSERT_TRUE(PlatformCreateKeyContainer("bob", 0, key.data(), (DWORD)key.size(), nullptr));
    PCCERT_CONTEXT bob = keytest::LoadCert(dirRfc + "BobRSASignByCarl.cer");
    ASSERT_NE(bob, nullptr);
    // Ties the certificate to the key container created above, which is how deciphering gets from
    // a recipient to its key. It is done before the certificate goes into the store, so the link
    // is there whether the store keeps a reference or a copy.
    ASSERT_TRUE(keytest::SetProvInfo(bob, "bob"));
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(s, bob, CERT_STORE_ADD_ALWAYS, nullptr));

    Opened o = Decrypt(s, ReadFile(dirRfc + "5.1.bin"));
    ASSERT_TRUE(o.ok) << std::hex << o.err;
    EXPECT_EQ(o.content, ReadFile(dirRfc + "ExContent.bin"));
    o = Decrypt(s, ReadFile(dirRfc + "5.2.bin"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, (DWORD)NTE_BAD_ALGID) << "RC2 is not deciphered";
    CertCloseStore(s, 0);
    CertFreeCertificateContext(bob);
}

TEST_F(EnvelopeTest, ProtectedKeyIsAskedForOnce) {
    // The same certificate as the fixture's a3, this time with its key in a passphrase-protected
    // container. It goes into a store of its own, without a1, so the second recipient of the
    // message has to be the one that deciphers.
    PCCERT_CONTEXT locked = keytest::CertWithKey("a3", "locked", "segredo");
    ASSERT_NE(locked, nullptr);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(s, locked, CERT_STORE_ADD_ALWAYS, nullptr));
    Made m = Encrypt(szOID_NIST_AES128_CBC, {a1, locked}, content);
    ASSERT_TRUE(m.ok);

    // A lambda without captures is needed to convert to a plain function pointer, and it can still
    // reach a static. The separate assignment resets the count if the test is repeated in one
    // process, when the initialiser no longer runs.
    static int prompts = 0;
    prompts = 0;
    PlatformSetPassphraseCallback(
        [](void*, LPCSTR, DWORD, LPSTR buf, DWORD cbBuf) -> BOOL {
            ++prompts;
            snprintf(buf, cbBuf, "segredo");
            return TRUE;
        },
        nullptr);
    Opened o = Decrypt(s, m.blob);  // a size query, then the call that deciphers
    ASSERT_TRUE(o.ok) << std::hex << o.err;
    EXPECT_EQ(o.content, Bytes(content));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(o.recipientSerial, "0210");

    // Now the prompt is declined. Expecting ERROR_CANCELLED after a successful Decrypt also means
    // that the passphrase given earlier must not be reused for a new message.
    PlatformSetPassphraseCallback([](void*, LPCSTR, DWORD, LPSTR, DWORD) -> BOOL { return FALSE; }, nullptr);
    o = Decrypt(s, m.blob);
    EXPECT_EQ(o.err, (DWORD)ERROR_CANCELLED);
    CertCloseStore(s, 0);
    CertFreeCertificateContext(locked);
}

TEST_F(EnvelopeTest, SignAndEncryptNestsASignedMessage) {
    CRYPT_SIGN_MESSAGE_PARA sp{};
    sp.cbSize = sizeof sp;
    sp.dwMsgEncodingType = kEnc;
    sp.pSigningCert = a1;
    sp.HashAlgorithm.pszObjId = (LPSTR)szOID_OIWSEC_sha1;
    PCCERT_CONTEXT ca = keytest::LoadCert(Pki("ca.der"));
    ASSERT_NE(ca, nullptr);
    // The CA certificate travels inside the message next to the signer's. The later verification
    // names only root.pem as its CA file, so the chain in between has to come from the message.
    PCCERT_CONTEXT certs[] = {a1, ca};
    sp.cMsgCert = 2;
    sp.rgpMsgCert = certs;
    CRYPT_ENCRYPT_MESSAGE_PARA ep{};
    ep.cbSize = sizeof ep;
    ep.dwMsgEncodingType = kEnc;
    ep.ContentEncryptionAlgorithm.pszObjId = (LPSTR)szOID_NIST_AES256_CBC;
    PCCERT_CONTEXT rs[] = {a3, a1};
    DWORD size = 0;
    ASSERT_TRUE(CryptSignAndEncryptMessage(&sp, &ep, 2, rs, (const BYTE*)content.data(), (DWORD)content.size(),
                                           nullptr, &size));
    std::vector<uint8_t> blob(size);
    DWORD cb = size;
    ASSERT_TRUE(CryptSignAndEncryptMessage(&sp, &ep, 2, rs, (const BYTE*)content.data(), (DWORD)content.size(),
                                           blob.data(), &cb))
        << std::hex << GetLastError();
    // Signing and enveloping both contribute to the length, and the size query must still be exact
    // for the two together.
    EXPECT_EQ(cb, size);

    std::string out;
    WriteFile(dir.Path("se.p7m"), blob);
    ASSERT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("se.p7m")), &out), 0);
    EXPECT_NE(out.find("contentType: pkcs7-signedData"), std::string::npos) << out;
    std::string inner;
    ASSERT_EQ(OpensslDecrypt(blob, "a3", &inner, &out), 0) << out;
    // The content is a SignedData: in a ContentInfo it verifies.
    std::vector<uint8_t> sd(inner.begin(), inner.end());
    // What was deciphered is a bare SignedData, while openssl cms -verify expects the ContentInfo
    // wrapper. The writer builds it as a sequence of the type identifier and the SignedData under
    // an explicit [0] tag.
    der::Writer w;
    w.Begin(der::kSequence);
    // These bytes already carry their own tag and length, so they go in through Raw without a
    // Begin and End pair.
    w.Raw(std::vector<uint8_t>{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
    w.Begin(der::ContextTag(0, true));
    w.Raw(sd);
    // The Ends close in reverse order: first the [0] tag, then the outer sequence.
    w.End();
    w.End();
    WriteFile(dir.Path("inner.p7s"), w.bytes());
    ASSERT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -in " + Quote(dir.Path("inner.p7s")) + " -CAfile " +
                      Quote(Pki("root.pem")) + " -purpose any -out " +
                      Quote(dir.Path("verified.bin")),
                  &out),
              0)
        << out;
    EXPECT_EQ(ReadText(dir.Path("verified.bin")), content);

    // Here: the same SignedData comes out, and opens as a signed message.
    Opened o = Decrypt(store, blob);
    ASSERT_TRUE(o.ok) << std::hex << o.err;
    EXPECT_EQ(o.content, sd);
    // The type is given as CMSG_SIGNED because a bare SignedData has no ContentInfo from which the
    // decoder could read it; compare the 0 passed for the enveloped message in the recipient order
    // test.
    HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, CMSG_SIGNED, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, o.content.data(), (DWORD)o.content.size(), TRUE));
    DWORD n = 0;
    cb = sizeof n;
    ASSERT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, &n, &cb));
    EXPECT_EQ(n, 1u);
    CryptMsgClose(h);
    CertFreeCertificateContext(ca);
}

}  // namespace
