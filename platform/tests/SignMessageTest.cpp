// CryptSignMessage, checked with OpenSSL's command line.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>

#include "KeySignSupport.h"
#include "platform/sign.h"

using namespace testsupport;

namespace {

// The tests sign short texts with CryptSignMessage and have the results judged by openssl, and in
// one case by Bouncy Castle as well. The fixture prepares one set of signing parameters that
// points into its own members; a test changes what it needs and passes it to SignParts, which
// queries the size and then signs. Verify writes the message to msg.p7s in the temporary
// directory, where later print commands and LastSignatureAlgorithm read it, so they describe the
// message verified or written last.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// sizeQuery keeps the size announced by the first call, so that a test can compare it with the
// length really written. err stays 0 unless one of the two calls fails.
struct Signed {
    BOOL ok = FALSE;
    DWORD err = 0;
    DWORD sizeQuery = 0;
    std::vector<uint8_t> blob;
};

// Signs the parts as one content, in order. If the size query already fails, the blob stays empty
// and err holds that error; otherwise err belongs to the signing call.
Signed SignParts(CRYPT_SIGN_MESSAGE_PARA& para, bool detached, std::vector<std::string> parts) {
    Signed s;
    std::vector<const BYTE*> ptrs;
    std::vector<DWORD> sizes;
    // The reference matters: ptrs keeps addresses inside the strings of parts, and a copy made per
    // turn would be gone before the call.
    for (auto& p : parts) {
        ptrs.push_back((const BYTE*)p.data());
        sizes.push_back((DWORD)p.size());
    }
    if (!CryptSignMessage(&para, detached, (DWORD)parts.size(), ptrs.data(), sizes.data(), nullptr, &s.sizeQuery)) {
        s.err = GetLastError();
        return s;
    }
    s.blob.resize(s.sizeQuery);
    DWORD cb = s.sizeQuery;
    s.ok = CryptSignMessage(&para, detached, (DWORD)parts.size(), ptrs.data(), sizes.data(), s.blob.data(), &cb);
    if (!s.ok) s.err = GetLastError();
    // cb now holds the count written by the second call, which may be below the announced size for
    // some keys.
    s.blob.resize(cb);
    return s;
}

// The 15-byte UTCTime value of a signing-time attribute.
struct SigningTime {
    // blob points to value and attr points to blob, so a copied SigningTime would still refer to
    // the original. The object has to stay in place as long as a parameter structure uses attr.
    BYTE value[15];
    CRYPT_ATTR_BLOB blob;
    CRYPT_ATTRIBUTE attr;
    // Reads exactly 12 characters, yymmddhhmmss, and needs no terminator. Tag and length take two
    // bytes and Z the last one: 2 + 12 + 1 = 15.
    explicit SigningTime(const char* digits) {
        value[0] = 0x17;
        value[1] = 0x0D;
        memcpy(value + 2, digits, 12);
        value[14] = 'Z';
        blob = {15, value};
        attr = {(LPSTR)szOID_RSA_signingTime, 1, &blob};
    }
};

class SignMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer = keytest::CertWithKey("a1", "signer");
        ASSERT_NE(signer, nullptr);
        ca = keytest::LoadCert(Pki("ca.der"));
        ASSERT_NE(ca, nullptr);
        crl = keytest::LoadCrl(Pki("ca.crl"));
        ASSERT_NE(crl, nullptr);
        para = {};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = kEnc;
        para.pSigningCert = signer;
        para.HashAlgorithm.pszObjId = (LPSTR)szOID_OIWSEC_sha1;
        // The signer and its intermediate travel in the message. The root does not, since Verify
        // supplies it as the trust anchor.
        certs[0] = signer;
        certs[1] = ca;
        para.cMsgCert = 2;
        para.rgpMsgCert = certs;
        // Signing time is the one attribute given here. The content type and message digest that a
        // test finds in the output are added by CryptSignMessage.
        para.cAuthAttr = 1;
        para.rgAuthAttr = &time.attr;
    }
    void TearDown() override {
        CertFreeCertificateContext(signer);
        CertFreeCertificateContext(ca);
        CertFreeCRLContext(crl);
    }

    // openssl cms -verify of a DER message; returns the exit status.
    int Verify(const std::vector<uint8_t>& blob, const std::string& detachedContent, std::string* out,
               const std::string& extra = "") {
        // Each call overwrites msg.p7s, and commands that print the message rely on that file.
        WriteFile(dir.Path("msg.p7s"), blob);
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + Quote(dir.Path("msg.p7s")) + " -CAfile " +
                          Quote(Pki("root.pem")) + " -purpose any -out " + Quote(dir.Path("out.bin")) + " " + extra;
        // An empty string means that the content is inside the message, so this helper cannot
        // express a detached message over empty content.
        if (!detachedContent.empty()) {
            WriteText(dir.Path("content.bin"), detachedContent);
            cmd += " -content " + Quote(dir.Path("content.bin"));
        }
        int rc = testsupport::Run(cmd, out);
        return rc;
    }

    TempProfile profile;
    TempDir dir;
    PCCERT_CONTEXT signer = nullptr, ca = nullptr;
    PCCRL_CONTEXT crl = nullptr;
    // para.rgpMsgCert points to this array, so replacing an entry changes what the next message
    // carries.
    PCCERT_CONTEXT certs[2];
    SigningTime time{"261218101500"};
    CRYPT_SIGN_MESSAGE_PARA para{};
};

TEST_F(SignMessageTest, AttachedSignatureVerifiesWithOpenSsl) {
    // Two parts show that the pieces are joined without a gap or separator: out.bin must hold them
    // as one text.
    Signed s = SignParts(para, false, {"Conteúdo ", "em duas partes\n"});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    EXPECT_EQ(s.blob.size(), s.sizeQuery) << "the size query is exact for RSA";
    std::string out;
    ASSERT_EQ(Verify(s.blob, "", &out), 0) << out;
    EXPECT_EQ(ReadText(dir.Path("out.bin")), "Conteúdo em duas partes\n");

    // The DER parses, and the signer carries the four signed attributes in
    // DER order with our signing time.
    ASSERT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("msg.p7s")), &out), 0);
    EXPECT_NE(out.find("signingTime"), std::string::npos);
    // The digits 101500 given to the fixture's SigningTime come back as 10:15:00.
    EXPECT_NE(out.find("UTCTIME:Dec 18 10:15:00 2026 GMT"), std::string::npos) << out;
    EXPECT_NE(out.find("contentType"), std::string::npos);
    EXPECT_NE(out.find("messageDigest"), std::string::npos);
    EXPECT_NE(out.find("sha1"), std::string::npos);
    // asn1parse walks the whole structure and exits with an error when it is malformed. Its
    // listing is of no interest, the status is.
    ASSERT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(dir.Path("msg.p7s")) + " > /dev/null", &out), 0) << out;
}

TEST_F(SignMessageTest, DetachedSignatureAndOtherDigests) {
    struct Case {
        const char* oid;
        const char* name;
    } cases[] = {{szOID_OIWSEC_sha1, "sha1"}, {szOID_NIST_sha256, "sha256"}, {szOID_NIST_sha512, "sha512"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        para.HashAlgorithm.pszObjId = (LPSTR)c.oid;
        Signed s = SignParts(para, true, {"conteúdo destacado"});
        ASSERT_TRUE(s.ok) << std::hex << s.err;
        std::string out;
        EXPECT_EQ(Verify(s.blob, "conteúdo destacado", &out), 0) << out;
        // Same signature, other content: this shows that the success above depends on the content
        // and not merely on a well-formed message.
        EXPECT_NE(Verify(s.blob, "conteúdo alterado", &out), 0) << "a changed content must not verify";
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("msg.p7s")), &out);
        EXPECT_NE(out.find(c.name), std::string::npos);
        // If the message carried its content, the first heading would be found without the
        // <ABSENT> mark and the two positions would differ.
        EXPECT_EQ(out.find("eContent:"), out.find("eContent: <ABSENT>")) << "detached: no content inside";
    }
}

TEST_F(SignMessageTest, CertificatesAndCrlsAsGiven) {
    para.cMsgCert = 1;  // the signer only
    para.cMsgCrl = 1;
    // The field expects an array of contexts; the address of the single member serves as an array
    // of one.
    para.rgpMsgCrl = &crl;
    Signed s = SignParts(para, false, {"x"});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    std::string out;
    // Without the intermediate in the message the chain does not close ...
    EXPECT_NE(Verify(s.blob, "", &out), 0);
    // ... and it does with the intermediate given from outside.
    WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
    WriteFile(dir.Path("msg.p7s"), s.blob);
    // Runs openssl directly, because Verify fixes the anchor to the root alone and here the
    // intermediate must come from the anchor file.
    EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(dir.Path("msg.p7s")) +
                                   " -CAfile " + Quote(dir.Path("anchors.pem")) + " -out /dev/null",
                               &out),
              0)
        << out;
    testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("msg.p7s")), &out);
    EXPECT_NE(out.find("crls:"), std::string::npos);
    EXPECT_NE(out.find("AC Intermedi"), std::string::npos);

    // Print the certificates: exactly one, the signer's.
    testsupport::Run("openssl pkcs7 -inform DER -print_certs -noout -in " + Quote(dir.Path("msg.p7s")), &out);
    EXPECT_NE(out.find("FULANO DE TAL"), std::string::npos);
    EXPECT_EQ(out.find("subject=C = BR, O = ICP-Brasil Teste, OU = AC Raiz de Teste"), std::string::npos) << out;

    // No certificates at all.
    para.cMsgCert = 0;
    para.cMsgCrl = 0;
    s = SignParts(para, false, {"x"});
    ASSERT_TRUE(s.ok);
    WriteFile(dir.Path("msg.p7s"), s.blob);
    testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("msg.p7s")), &out);
    EXPECT_NE(out.find("certificates:\n      <ABSENT>"), std::string::npos) << out;
}

TEST_F(SignMessageTest, EmptyContentAndShortBuffer) {
    // No parts at all, so the count is 0 and the content is empty; the message must still be
    // complete and verify.
    Signed s = SignParts(para, false, {});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    std::string out;
    EXPECT_EQ(Verify(s.blob, "", &out), 0) << out;

    const BYTE* parts[] = {(const BYTE*)"abc"};
    DWORD sizes[] = {3};
    // cb goes in as the buffer size and comes back as the size needed, which is how a caller
    // learns what to allocate after ERROR_MORE_DATA.
    DWORD cb = 10;
    BYTE small[10];
    EXPECT_FALSE(CryptSignMessage(&para, FALSE, 1, parts, sizes, small, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_GT(cb, 10u);
}

TEST_F(SignMessageTest, RefusesWhatItCannotSign) {
    const BYTE* parts[] = {(const BYTE*)"abc"};
    DWORD sizes[] = {3};
    DWORD cb = 0;

    // Each case starts from a fresh copy of the good parameters and spoils one thing, so the error
    // can be traced to that change.
    CRYPT_SIGN_MESSAGE_PARA bad = para;
    bad.HashAlgorithm.pszObjId = (LPSTR)"1.2.3.4";
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, nullptr, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_UNKNOWN_ALGO);

    bad = para;
    bad.pSigningCert = nullptr;
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, nullptr, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);

    // A certificate without the key-provider property has no key to sign with.
    PCCERT_CONTEXT nokey = keytest::LoadCert(Pki("a3.der"));
    bad = para;
    bad.pSigningCert = nokey;
    // The key cases pass a real buffer, so that the call goes on to signing and does not end as a
    // size query. cb is set again before each call because the call may change it.
    std::vector<BYTE> buf(8192);
    cb = (DWORD)buf.size();
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, buf.data(), &cb));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NO_KEY_PROPERTY);

    // A property that names another certificate's key.
    ASSERT_TRUE(keytest::SetProvInfo(nokey, "signer"));
    cb = (DWORD)buf.size();
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, buf.data(), &cb));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_PUBLIC_KEY);

    // A property that names a container that is not there.
    ASSERT_TRUE(keytest::SetProvInfo(nokey, "gone"));
    cb = (DWORD)buf.size();
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, buf.data(), &cb));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
    CertFreeCertificateContext(nokey);

    // An attribute value that is not one DER element.
    BYTE junk[] = {0x17, 0x20, 0x01};
    // The header announces 0x20 = 32 bytes of value and one follows, so the element runs past the
    // end of the blob.
    CRYPT_ATTR_BLOB jb{3, junk};
    CRYPT_ATTRIBUTE ja{(LPSTR)szOID_RSA_signingTime, 1, &jb};
    bad = para;
    bad.rgAuthAttr = &ja;
    EXPECT_FALSE(CryptSignMessage(&bad, FALSE, 1, parts, sizes, nullptr, &cb));
}

TEST_F(SignMessageTest, SignedAttributesAreADerSet) {
    // Attributes given out of order come out sorted, so the signature over
    // their SET verifies; an unsigned attribute is carried as given.
    BYTE oidValue[] = {0x06, 0x03, 0x2A, 0x03, 0x04};
    CRYPT_ATTR_BLOB ov{sizeof oidValue, oidValue};
    // Copying time.attr is fine because it still points into the fixture's time. DER orders a SET
    // OF by encoded bytes: signing time takes 11 bytes of OID and 17 of values, 28 = 0x1C, the
    // second attribute 13 + 7 = 20 = 0x14. The second one therefore sorts first, and the order
    // given here is the wrong one.
    CRYPT_ATTRIBUTE attrs[2] = {time.attr, {(LPSTR)"1.2.840.113549.1.9.16.2.15", 1, &ov}};
    BYTE text[] = {0x0C, 0x03, 'a', 'b', 'c'};
    CRYPT_ATTR_BLOB tv{sizeof text, text};
    CRYPT_ATTRIBUTE unauth{(LPSTR)"1.3.6.1.4.1.19705.1", 1, &tv};
    para.cAuthAttr = 2;
    para.rgAuthAttr = attrs;
    // Unsigned attributes lie outside the signature, so Verify would not notice a lost one; the
    // search in the printed message does.
    para.cUnauthAttr = 1;
    para.rgUnauthAttr = &unauth;
    Signed s = SignParts(para, false, {"abc"});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    std::string out;
    EXPECT_EQ(Verify(s.blob, "", &out), 0) << out;
    testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(dir.Path("msg.p7s")), &out);
    EXPECT_NE(out.find("1.3.6.1.4.1.19705.1"), std::string::npos) << out;
}

TEST_F(SignMessageTest, ProtectedKeyAsksThroughTheCallback) {
    PCCERT_CONTEXT protectedCert = keytest::CertWithKey("a3", "protected", "segredo");
    ASSERT_NE(protectedCert, nullptr);
    para.pSigningCert = protectedCert;
    // The certificate list has to change along with the signing certificate, or the message would
    // carry a1 and openssl could not find the certificate of the new signer.
    certs[0] = protectedCert;

    // No callback: a clear failure, nothing signed.
    PlatformSetPassphraseCallback(nullptr, nullptr);
    Signed s = SignParts(para, false, {"abc"});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.err, (DWORD)NTE_SILENT_CONTEXT);

    // The script for the callback: texts are handed out from the front, and the other two fields
    // record what the callback was told.
    struct Answers {
        std::vector<std::string> texts;
        std::vector<DWORD> attempts;
        std::string container;
    } answers;
    // Captures nothing, so it converts to the plain function pointer the platform expects; its
    // state arrives through ctx.
    auto cb = [](void* ctx, LPCSTR container, DWORD attempt, LPSTR buf, DWORD cbBuf) -> BOOL {
        auto* a = static_cast<Answers*>(ctx);
        a->attempts.push_back(attempt);
        a->container = container;
        // Running out of answers plays the user who cancels. The attempt has already been recorded
        // by then.
        if (a->texts.empty()) return FALSE;
        snprintf(buf, cbBuf, "%s", a->texts.front().c_str());
        a->texts.erase(a->texts.begin());
        return TRUE;
    };
    PlatformSetPassphraseCallback(cb, &answers);

    answers.texts = {"errada", "segredo"};
    s = SignParts(para, false, {"abc"});
    EXPECT_TRUE(s.ok) << std::hex << s.err;
    // The list covers both calls that SignParts makes, so the size query and the signing together
    // prompt just twice: one wrong answer and one right.
    EXPECT_EQ(answers.attempts, (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(answers.container, "protected");
    std::string out;
    EXPECT_EQ(Verify(s.blob, "", &out), 0) << out;

    // Assigning in place keeps the address that was registered, so the callback sees the emptied
    // script. The prompt comes again although the last signing succeeded.
    answers = {};  // cancelled at once
    s = SignParts(para, false, {"abc"});
    EXPECT_EQ(s.err, (DWORD)ERROR_CANCELLED);

    answers = {};
    // The right answer is fourth on purpose: it must not be reached, and the count of three
    // attempts confirms that.
    answers.texts = {"a", "b", "c", "segredo"};
    s = SignParts(para, false, {"abc"});
    EXPECT_EQ(s.err, (DWORD)ERROR_INVALID_PASSWORD) << "three wrong answers end the prompting";
    EXPECT_EQ(answers.attempts.size(), 3u);

    // answers lives on this stack frame, so the callback must be withdrawn before the test
    // returns.
    PlatformSetPassphraseCallback(nullptr, nullptr);
    CertFreeCertificateContext(protectedCert);
}

}  // namespace

TEST_F(SignMessageTest, BouncyCastleVerifiesWhatWeSign) {
    // Attached and detached messages, read by an implementation independent
    // of ours and of OpenSSL's: every signer verifies, the stored signed
    // attributes are in DER order, and a changed content does not verify.
    para.HashAlgorithm.pszObjId = (LPSTR)szOID_NIST_sha256;
    Signed attached = SignParts(para, false, {"conteúdo anexado"});
    Signed detached = SignParts(para, true, {"conteúdo destacado"});
    ASSERT_TRUE(attached.ok && detached.ok);
    WriteFile(dir.Path("attached.p7s"), attached.blob);
    WriteFile(dir.Path("detached.p7s"), detached.blob);
    WriteText(dir.Path("content.bin"), "conteúdo destacado");
    WriteText(dir.Path("other.bin"), "conteúdo alterado");
    // Each pair is a message and its content file, with an empty path for attached content. The
    // last pair reuses the detached signature with other content.
    auto r = BouncyCastleCheck({{dir.Path("attached.p7s"), ""},
                                {dir.Path("detached.p7s"), dir.Path("content.bin")},
                                {dir.Path("detached.p7s"), dir.Path("other.bin")}});
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(r[i].read) << r[i].error;
        ASSERT_EQ(r[i].signerList.size(), 1u);
        EXPECT_TRUE(r[i].signerList[0].verified) << r[i].signerList[0].reason;
        EXPECT_EQ(r[i].signerList[0].sorted, "yes");
        EXPECT_EQ(r[i].certs, 2);
        // The signer is named by the issuer and serial of its certificate.
        std::vector<uint8_t> serial(signer->pCertInfo->SerialNumber.pbData,
                                    signer->pCertInfo->SerialNumber.pbData + signer->pCertInfo->SerialNumber.cbData);
        // CERT_INFO stores the serial number with its lowest byte first, so it is reversed for
        // reading. Leading zero bytes are then dropped, but one byte is kept so that a serial of
        // zero does not become empty.
        std::reverse(serial.begin(), serial.end());
        while (serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
        std::string hex = Hex(serial);
        // Two digits per byte can leave one zero in front, which the checker's form lacks: the
        // bytes 05 39 give 0539 and become 539.
        if (hex[0] == '0') hex.erase(0, 1);
        EXPECT_EQ(r[i].signerList[0].serial, hex);
    }
    EXPECT_TRUE(r[1].detached);
    // The message must still be readable, so that the failed verification comes from the content
    // and not from a parsing error.
    ASSERT_TRUE(r[2].read);
    EXPECT_FALSE(r[2].AllVerified()) << "a changed content must not verify";
}

// The signatureAlgorithm of the last signer, as openssl cms -cmsout -print names it.
std::string LastSignatureAlgorithm(const std::string& path) {
    // Returns an empty string when a heading is missing, which makes the caller's comparison fail
    // with a readable value.
    std::string out;
    testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(path), &out);
    size_t at = out.rfind("signatureAlgorithm:");
    if (at == std::string::npos) return "";
    size_t name = out.find("algorithm: ", at);
    if (name == std::string::npos) return "";
    name += 11;
    // The name ends at the first blank or line end, so in "rsaEncryption (" the bracket that
    // follows is left out.
    return out.substr(name, out.find_first_of(" \n", name) - name);
}

TEST_F(SignMessageTest, SignatureAlgorithmAsAsked) {
    // The signatureAlgorithm of CRYPT_SIGN_MESSAGE_PARA is honoured when it
    // fits the key and digest, refused with NTE_BAD_ALGID otherwise (size
    // query included), and ignored when cbSize leaves the field out.
    para.HashAlgorithm.pszObjId = (LPSTR)szOID_NIST_sha256;
    para.HashEncryptionAlgorithm.pszObjId = (LPSTR)szOID_RSA_SHA256RSA;
    Signed s = SignParts(para, false, {"abc"});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    std::string out;
    EXPECT_EQ(Verify(s.blob, "", &out), 0) << out;
    // Depends on the Verify call before it, which put this message into msg.p7s.
    EXPECT_EQ(LastSignatureAlgorithm(dir.Path("msg.p7s")), "sha256WithRSAEncryption");

    // The digest is still SHA-256, so an algorithm that combines RSA with SHA-512 contradicts it.
    para.HashEncryptionAlgorithm.pszObjId = (LPSTR)szOID_RSA_SHA512RSA;
    s = SignParts(para, false, {"abc"});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.err, (DWORD)NTE_BAD_ALGID);

    // The SHA-512 algorithm that was just refused is still set. Success here shows that a field
    // outside the declared size is not read, and that the algorithm falls back to rsaEncryption.
    para.cbSize = CRYPT_SIGN_MESSAGE_PARA_BASE_SIZE;
    s = SignParts(para, false, {"abc"});
    ASSERT_TRUE(s.ok) << std::hex << s.err;
    EXPECT_EQ(Verify(s.blob, "", &out), 0) << out;
    EXPECT_EQ(LastSignatureAlgorithm(dir.Path("msg.p7s")), "rsaEncryption");
}
