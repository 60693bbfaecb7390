// The engine's exports on the engine's objects (the test program links them):
// a signature made by OvikSignMessage, and the faults the roads must not
// have: a caller's attribute that does not decode fails the road, a failed
// add leaves the caller's message as it was, and the result pair is written
// only on success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pelorin/Exports.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "platform/sign.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;
using testsupport::SigningTimeNow;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives the signing, adding and verifying exports with real certificates and checks their output
// with the openssl tool. The fixture first trusts the test root, then issues and imports a fresh
// signer certificate, and keeps a second context of that certificate without its key for the
// failure cases. Sign and OpenSslSigned produce messages over the same doc.txt, OpenSslVerify
// checks them against the root alone, and OpenMessage and Encoded move between bytes and message
// handles. The tests then compare result codes, output fields and message bytes before and after
// each call.
std::string Tool() { return Quote(std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"); }

class EngineExportsRoads : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's log, for reading when a case fails (it opens at its
        // first use in this program).
        std::string out;
        // The file is made beforehand because the engine's load test expects no log to be created
        // where there was none.
        testsupport::Run("mkdir -p " + Quote(profile.Path("home/.local/share/Ovik")) + " && touch " +
                         Quote(LogFile()));
        ASSERT_EQ(testsupport::Run(Tool() + " import-root " + Quote(Pki("root.pem")) + " < /dev/null", &out), 0) << out;
        // An A1 certificate of a1's key valid for 300 days (the policies
        // refuse the committed one's fifteen years), with its key in the
        // profile.
        const std::string q = Quote(tmp.dir());
        // The shell's set -e stops at the first failing step, so a broken issue or export cannot
        // pass as a successful import. The validity runs from one day ago to 300 days ahead, 301
        // days in all, so the start already lies in the past when the test signs.
        const std::string script =
            "set -e; nb=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ); na=$(date -u -d '+300 days' +%Y%m%d%H%M%SZ); " +
            Quote(Pki("issue-cert.sh")) + " " + q + " atual --key " + Quote(Pki("a1.key")) +
            " --subject '/C=BR/O=ICP-Brasil Teste/CN=FULANO DE TAL:12345678901' --policy 2.16.76.1.2.1.99"
            " --eku clientAuth,emailProtection --san 'email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:"
            "15031980123456789011234567890112345678SSPSP' --not-before $nb --not-after $na; echo x > " + q +
            "/pass; openssl pkcs12 -export -in " + q + "/atual.pem -inkey " + q + "/atual.key -certfile " +
            Quote(Pki("ca.pem")) + " -passout file:" + q + "/pass -out " + q + "/atual.p12; " + Tool() + " import " +
            q + "/atual.p12 --password-file " + q + "/pass --no-protect < /dev/null";
        ASSERT_EQ(testsupport::Run("bash -c " + Quote(script), &out), 0) << out;
        HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
        ASSERT_NE(my, nullptr);
        // Matches part of the subject, here the CN "FULANO DE TAL:12345678901". The context found
        // holds its own reference, so the store can be closed before it is used.
        cert = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, "FULANO", nullptr);
        CertCloseStore(my, 0);
        ASSERT_NE(cert, nullptr);
        // The same certificate without its key.
        auto der = testsupport::ReadFile(tmp.Path("atual.der"));
        // A context built from encoded bytes alone carries no link to the private key, unlike the
        // one found in the store.
        keyless = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        ASSERT_NE(keyless, nullptr);
        auto caDer = testsupport::ReadFile(Pki("ca.der"));
        authority = CertCreateCertificateContext(X509_ASN_ENCODING, caDer.data(), (DWORD)caDer.size());
        ASSERT_NE(authority, nullptr);
        // Written and then read back, so that content holds exactly the bytes openssl later reads
        // from doc.txt.
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato.\n");
        content = testsupport::ReadFile(tmp.Path("doc.txt"));
    }
    // Runs even when an ASSERT in SetUp stopped it half way, hence the null tests.
    void TearDown() override {
        if (cert) CertFreeCertificateContext(cert);
        if (keyless) CertFreeCertificateContext(keyless);
        if (authority) CertFreeCertificateContext(authority);
    }

    std::string LogFile() const { return profile.Path("home/.local/share/Ovik/Pelorin.txt"); }
    std::string Log() const { return testsupport::FileExists(LogFile()) ? testsupport::ReadText(LogFile()) : ""; }

    // Feeds the whole message in one final update. The caller closes the handle it gets; on a
    // decoding failure it is closed here and null is returned.
    HCRYPTMSG OpenMessage(const Bytes& der) {
        HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
        if (h && !CryptMsgUpdate(h, der.data(), (DWORD)der.size(), TRUE)) {
            CryptMsgClose(h);
            return nullptr;
        }
        return h;
    }
    // Asks for the size first and then for the bytes, and trims to the length finally reported.
    // Either call failing gives an empty vector, which no comparison with a real message can
    // match.
    Bytes Encoded(HCRYPTMSG h) {
        DWORD n = 0;
        if (!CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &n)) return {};
        Bytes b(n);
        if (!CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, b.data(), &n)) return {};
        b.resize(n);
        return b;
    }
    // Signs with a3, a different signer from the fixture's certificate, so that adding one later
    // gives a message with two distinct signers. The content is embedded by -nodetach, and -binary
    // keeps its line endings unchanged.
    Bytes OpenSslSigned() {
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) +
                                       " -signer " + Quote(Pki("a3.pem")) + " -inkey " + Quote(Pki("a3.key")) +
                                       " -outform DER -out " + Quote(tmp.Path("orig.p7s")),
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(tmp.Path("orig.p7s"));
    }
    // Without attrs the count is ignored and a single current signing time is sent; without c the
    // fixture's certificate signs. The parameter block points at locals of this function, which
    // live until the export returns.
    int32_t Sign(const char* name, const char* version, BOOL detached, OvikSignResult& pair,
                 PCRYPT_ATTRIBUTE attrs = nullptr, DWORD count = 0, PCCERT_CONTEXT c = nullptr) {
        CRYPT_SIGN_MESSAGE_PARA para{};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        para.pSigningCert = c ? c : cert;
        // The signer's certificate and its authority, as the library passes them.
        PCCERT_CONTEXT chain[] = {para.pSigningCert, authority};
        // Both certificates go into the message because OpenSslVerify supplies only the root, so
        // the authority between them has to come from the message itself.
        para.cMsgCert = 2;
        para.rgpMsgCert = chain;
        SigningTimeNow now;
        para.cAuthAttr = attrs ? count : 1;
        para.rgAuthAttr = attrs ? attrs : &now.attr;
        // The call passes two content parts but only the first may be signed. In the detached
        // cases openssl verifies against doc.txt alone, so a signature that also covered these 7
        // bytes would fail.
        const BYTE* parts[] = {content.data(), reinterpret_cast<const BYTE*>("ignored")};
        DWORD sizes[] = {(DWORD)content.size(), 7};
        return OvikSignMessage(name, version, &para, detached, 2, parts, sizes, nullptr, &pair);
    }
    // Records its own failure, so callers may ignore the returned code. With -purpose any, the
    // certificate's intended usage does not decide the outcome; a detached message also needs
    // doc.txt as its content.
    int OpenSslVerify(const Bytes& msg, bool detached) {
        testsupport::WriteFile(tmp.Path("v.p7s"), msg);
        std::string out;
        int rc = testsupport::Run("openssl cms -verify -binary -inform DER -in " + Quote(tmp.Path("v.p7s")) +
                                      " -CAfile " + Quote(Pki("root.pem")) +
                                      " -purpose any -out " + Quote(tmp.Path("v.out")) +
                                      (detached ? " -content " + Quote(tmp.Path("doc.txt")) : ""),
                                  &out);
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    PCCERT_CONTEXT cert = nullptr;
    PCCERT_CONTEXT keyless = nullptr;
    PCCERT_CONTEXT authority = nullptr;
    Bytes content;
};

// A signing-time record whose value is not a time.
CRYPT_ATTRIBUTE BadSigningTime(CRYPT_ATTR_BLOB& blob) {
    // Static because the returned record still points at these bytes after the function ends. The
    // record also points at the caller's blob, which must therefore outlive it.
    static BYTE junk[] = {0x04, 0x01, 0x00};
    blob = {sizeof junk, junk};
    return CRYPT_ATTRIBUTE{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &blob};
}

TEST_F(EngineExportsRoads, SignMessageUnderAPolicyOrNoneAttachedOrDetached) {
    struct Case {
        const char* name;
        const char* version;
        // Passed on unchanged: 0 and 2 must both give an attached message and 1 a detached one, so
        // not every nonzero value means detached.
        BOOL detached;
        bool isDetached;
    } cases[] = {{"AD-RB", "2.3", 0, false}, {"AD-RB", "2.2", 1, true}, {nullptr, nullptr, 2, false}, {"", "", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.detached));
        OvikSignResult pair{0, nullptr};
        ASSERT_EQ(Sign(c.name, c.version, c.detached, pair), 1) << Log();
        ASSERT_NE(pair.pbEncoded, nullptr);
        // Copied before the buffer is released, since all later checks read msg.
        Bytes msg(pair.pbEncoded, pair.pbEncoded + pair.cbEncoded);
        free(pair.pbEncoded);  // the library's release rule
        OpenSslVerify(msg, c.isDetached);
        testsupport::WriteFile(tmp.Path("m.p7s"), msg);
        std::string print;
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(tmp.Path("m.p7s")), &print);
        if (c.name && *c.name) {
            EXPECT_NE(print.find("sigPolicyId"), std::string::npos);
            EXPECT_NE(print.find("sha256"), std::string::npos);
        } else {
            // No policy: SHA-1 and rsaEncryption, no policy attribute.
            EXPECT_EQ(print.find("sigPolicyId"), std::string::npos);
            EXPECT_NE(print.find("sha1"), std::string::npos);
            EXPECT_NE(print.find("rsaEncryption"), std::string::npos);
        }
    }
}

TEST_F(EngineExportsRoads, FailuresWriteNoResultAndLeaveTheMessageAsItWas) {
    CRYPT_ATTR_BLOB blob;
    CRYPT_ATTRIBUTE bad = BadSigningTime(blob);
    // Marker values that no successful call would leave behind. The pointer 0x1 is only compared,
    // never followed.
    OvikSignResult pair{77, reinterpret_cast<BYTE*>(0x1)};
    auto untouched = [&] { return pair.cbEncoded == 77 && pair.pbEncoded == reinterpret_cast<BYTE*>(0x1); };
    // An attribute that does not decode fails the road; no signature is made without it.
    EXPECT_EQ(Sign("AD-RB", "2.3", 0, pair, &bad, 1), -105);
    EXPECT_TRUE(untouched());
    // The name exists but the version does not, and that alone must end in -220.
    EXPECT_EQ(Sign("AD-RB", "9.9", 0, pair), -220);
    EXPECT_TRUE(untouched());
    // Without its key neither way can sign.
    int32_t r = Sign("AD-RB", "2.3", 0, pair, nullptr, 0, keyless);
    EXPECT_TRUE(r == -105 || r == -615) << r;
    EXPECT_TRUE(untouched());

    const Bytes original = OpenSslSigned();
    HCRYPTMSG h = OpenMessage(original);
    ASSERT_NE(h, nullptr);
    HCRYPTMSG handle = h;
    // The same undecodable attribute that gives -105 when signing gives -128 when adding a signer.
    EXPECT_EQ(OvikAddSigner("AD-RB", "2.3", &handle, cert, &bad, 1, nullptr, 0), -128);
    EXPECT_EQ(handle, h);
    SigningTimeNow at;
    // The signing time is valid here, so the missing key is what makes the call fail.
    r = OvikAddSigner("AD-RB", "2.3", &handle, keyless, &at.attr, 1, nullptr, 0);
    EXPECT_TRUE(r == -128 || r == -616) << r;
    EXPECT_EQ(handle, h);
    // An unknown policy name gives the same -220 as the unknown version did when signing.
    EXPECT_EQ(OvikAddSigner("AD-XX", "2.3", &handle, cert, nullptr, 0, nullptr, 0), -220);
    EXPECT_EQ(handle, h);
    // The caller's message is as it was: one signer, the same bytes.
    EXPECT_EQ(Encoded(h), original);

    // A success hands out a new handle; the caller's still encodes the old bytes.
    SigningTimeNow now;
    // Success replaces the value in handle, while h still refers to the first message; from here
    // on there are two handles to close.
    ASSERT_EQ(OvikAddSigner("AD-RB", "2.3", &handle, cert, &now.attr, 1, nullptr, 0), 1);
    ASSERT_NE(handle, h);
    EXPECT_EQ(Encoded(h), original);
    Bytes added = Encoded(handle);
    // OpenSSL checks every signer in a message, so this covers a3's signature as well as the added
    // one.
    OpenSslVerify(added, false);
    EXPECT_EQ(OvikVerifyMessage(handle, 1, nullptr), 1);
    EXPECT_EQ(OvikVerifyMessage(handle, 0, cert), 1);
    // The message has two signers at this point; 1 and 0 were accepted above, while 5 must be
    // refused with -224.
    EXPECT_EQ(OvikVerifyMessage(handle, 5, nullptr), -224);
    CryptMsgClose(handle);
    CryptMsgClose(h);
}

}  // namespace
