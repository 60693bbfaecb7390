// The signer check behind CryptMsgControl: the rules of the signed
// attributes (RFC 5652 5.3 and 11, RFC 5035), the algorithms (MD5 refused,
// RSASSA-PSS verified, an unsupported one said as such) and the choice of
// the signer's certificate among several with its identifier. Each case is
// a file built here and checked by OpenSSL and Bouncy Castle too; where the
// two agree, the layer agrees with them, except where a row says why not.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <initializer_list>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SignerFixtures.h"
#include "platform/cert.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "platform/store.h"
#include "testsupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FixtureMessage;
using testsupport::FixtureScheme;
using testsupport::FixtureSigner;
using testsupport::Pki;
using testsupport::Quote;

// Dotted OIDs: kCt is the contentType attribute, kSt the signingTime attribute, and kData the
// content type that Ct() names by default.
const char* const kCt = "1.2.840.113549.1.9.3";
const char* const kSt = "1.2.840.113549.1.9.5";
const char* const kData = "1.2.840.113549.1.7.1";

// The rows that give a message another eContentType leave this attribute out, so no row here sets
// a contentType value against a different eContentType.
Bytes Ct(const std::string& type = kData) { return testsupport::AttributeElement(kCt, {testsupport::OidValue(type)}); }
// Every string becomes one value of a single attribute: St({"261218100000Z", "010101000000Z"}) is
// one attribute with two values, while calling St() twice in a list gives two attributes. The rows
// test both forms, so keep the distinction.
Bytes St(const std::vector<std::string>& times = {"261218100000Z"}) {
    std::vector<Bytes> v;
    for (const auto& t : times) v.push_back(testsupport::UtcTimeValue(t));
    return testsupport::AttributeElement(kSt, v);
}
// One shared constant for every message; no digest is computed from the content in this function.
const Bytes& Md() { return testsupport::kMessageDigestHere; }

// The layer's verdict of signer `index`: its certificate chosen among the
// message's, then CryptMsgControl with it. The last error on failure.
struct Verdict {
    // False from the start, so a path that returns early or finds no certificate reads as a
    // refusal.
    bool valid = false;
    // Stays 0 for an accepted signer. Otherwise it is read right after the call that failed,
    // before any closing or freeing call can replace the thread's last error.
    DWORD error = 0;
    // Filled as soon as a certificate is chosen, even if the signature is then refused; empty if
    // the message did not decode or no certificate was found.
    Bytes cert;  // the certificate chosen
};

// Takes one signer through the whole path: decode, open the message's own certificates as a store,
// choose the signer's, then verify with it. `content` is used only when `detached` is true.
// `index` goes both to the choice and to the verification, and the two must name the same signer.
Verdict Check(const Bytes& file, const Bytes& content, bool detached, DWORD index = 0) {
    Verdict v;
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
    // The && and || order matters: nothing is fed to a null handle, and the content follows only
    // once the signed file was accepted. A detached message takes two final updates, the first
    // ending the file and the second ending the content, which is why both pass TRUE.
    if (!h || !CryptMsgUpdate(h, file.data(), (DWORD)file.size(), TRUE) ||
        (detached && !CryptMsgUpdate(h, content.data(), (DWORD)content.size(), TRUE))) {
        v.error = GetLastError();
        CryptMsgClose(h);
        return v;
    }
    // The store is drawn from the open message, so the candidates are the certificates that travel
    // in the file, which the test controls through certPems.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, h);
    PCCERT_CONTEXT cert = PlatformMsgGetSignerCertificate(h, index, store);
    if (cert) {
        // Copies the encoding, because the context is freed below while the verdict is returned to
        // the caller.
        v.cert.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
        // The fields go by position: size, no provider, signer index, kind of signer, and the
        // signer itself. CMSG_VERIFY_SIGNER_CERT says that the last one is a certificate context;
        // it is a non-const pointer in the structure, hence the cast.
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, index, CMSG_VERIFY_SIGNER_CERT,
                                                const_cast<CERT_CONTEXT*>(cert)};
        v.valid = CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
        // Must come before the certificate is freed and the handles are closed, since those calls
        // may set another last error.
        if (!v.valid) v.error = GetLastError();
        CertFreeCertificateContext(cert);
    } else {
        v.error = GetLastError();
    }
    CertCloseStore(store, 0);
    CryptMsgClose(h);
    return v;
}

using testsupport::KeyPtr;
using testsupport::ReadKey;
using testsupport::SignerOf;
using testsupport::TwinCertificate;
using testsupport::WriteKey;

// Holds what the cases share: the content, its copy on disk for the command-line tools, and the
// builders of signers and messages that each case then alters.
class SignerCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so no case has to cope
        // with missing keys or an unwritten content file.
        if (!testsupport::FileExists(Pki("a1.pem"))) GTEST_SKIP() << "test PKI absent";
        // Thirteen bytes with a NUL, two bytes above 0x7F and a bare newline. Code that treated
        // the content as a C string or translated line endings would digest something else, and
        // this is also why the openssl commands pass -binary.
        content = {'C', 'o', 'n', 't', 'r', 'a', 't', 'o', ' ', 0x00, 0xC3, 0xA7, '\n'};
        // The tools read this file for detached messages while Check() takes the bytes from
        // memory; the two must stay identical or the verdicts are not comparable.
        testsupport::WriteFile(dir.Path("content.bin"), content);
    }
    FixtureSigner A1() const { return SignerOf(Pki("a1.pem"), Pki("a1.key")); }
    FixtureSigner A3() const { return SignerOf(Pki("a3.pem"), Pki("a3.key")); }
    // All three certificates go in whoever signs, so the signer's must be picked out of several. A
    // case that needs another set replaces certPems on the returned message.
    FixtureMessage Message(const std::vector<FixtureSigner>& signers, bool detached = false) const {
        FixtureMessage m;
        m.content = content;
        m.detached = detached;
        m.certPems = {Pki("a1.pem"), Pki("a3.pem"), Pki("ca.pem")};
        m.signers = signers;
        return m;
    }

    testsupport::TempDir dir;
    Bytes content;
};

// Filled by position in the tables, so the order of the fields matters. A row ending in "false,
// true" turns the shared verdict of the tools off and the -cades comparison on.
struct Row {
    std::string name;
    FixtureMessage message;
    bool valid;
    // Compared only when `valid` is false; accepted rows pass 0.
    DWORD error;          // the last error of a refusal
    bool oracle = true;   // OpenSSL's and Bouncy Castle's shared verdict is ours
    bool cades = false;   // OpenSSL's verdict when it reads the ESS attributes (-cades) is ours
};

// Runs the rows: our verdict as the row says; where OpenSSL and Bouncy
// Castle agree (and the row is theirs to judge), the same as theirs.
void RunRows(const testsupport::TempDir& dir, const std::vector<Row>& rows) {
    // The files are all built before any is judged, because Bouncy Castle takes them as one batch.
    // Its results are then matched to the rows by index, so rows, files and inputs must keep the
    // same order and length.
    std::vector<testsupport::BcInput> inputs;
    std::vector<Bytes> files;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string error;
        Bytes file = testsupport::BuildSignedData(rows[i].message, &error);
        // An ASSERT here leaves RunRows only; the test that called it goes on with the lines after
        // the call.
        ASSERT_FALSE(file.empty()) << rows[i].name << ": " << error;
        const std::string path = dir.Path("case" + std::to_string(i) + ".p7s");
        testsupport::WriteFile(path, file);
        files.push_back(file);
        // An empty second path means that the content is inside the message. The openssl commands
        // below reuse these same paths.
        inputs.push_back({path, rows[i].message.detached ? dir.Path("content.bin") : ""});
    }
    std::vector<testsupport::BcResult> bc = testsupport::BouncyCastleCheck(inputs);
    // Guards the bc[i] below: with fewer results than rows the loop would read past the end.
    ASSERT_EQ(bc.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        Verdict v = Check(files[i], r.message.content, r.message.detached);
        EXPECT_EQ(v.valid, r.valid) << std::hex << v.error;
        if (!r.valid) {
            EXPECT_EQ(v.error, r.error) << std::hex << v.error;
        }
        std::string log;
        // The exit status is the verdict. -noverify leaves the certificate chain out, so that only
        // the message's signature is judged, as in Check().
        const bool openssl =
            testsupport::Run("openssl cms -verify -noverify -binary -inform DER -in " + Quote(inputs[i].message) +
                                 (r.message.detached ? " -content " + Quote(inputs[i].content) : "") +
                                 " -out /dev/null",
                             &log) == 0;
        const bool bouncy = bc[i].AllVerified();
        // If the tools disagree, only the row's own verdict counts. MD5 with RSA shows why
        // `oracle` can be off: both tools accept it and the layer refuses, so the comparison would
        // fail a correct refusal.
        if (r.oracle && openssl == bouncy) {
            EXPECT_EQ(v.valid, openssl) << "OpenSSL and Bouncy Castle: " << openssl << "\n" << log;
        }
        if (r.cades) {
            // There is no -noverify here, so OpenSSL also builds the chain to root.pem, with the
            // intermediate taken from the message. These rows therefore depend on the test
            // certificates being valid as well as on the ESS attributes.
            const bool cades = testsupport::Run("openssl cms -verify -cades -CAfile " + Quote(Pki("root.pem")) +
                                                    " -binary -inform DER -in " + Quote(inputs[i].message) +
                                                    (r.message.detached ? " -content " + Quote(inputs[i].content) : "") +
                                                    " -out /dev/null",
                                                &log) == 0;
            EXPECT_EQ(v.valid, cades) << "OpenSSL -cades: " << cades << "\n" << log;
        }
        // asn1parse reads every file.
        EXPECT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(inputs[i].message) + " > /dev/null"), 0);
    }
}

TEST_F(SignerCheck, SignedAttributesFollowRfc5652AndRfc5035) {
    const Bytes a1 = testsupport::CertificateDer(Pki("a1.pem"));
    const Bytes a3 = testsupport::CertificateDer(Pki("a3.pem"));
    // Replaces the signer's whole attribute list. With `sorted` false the signature covers the
    // attributes in the order given; with true it covers their DER order, while the list keeps the
    // given order.
    auto with = [&](std::vector<Bytes> attrs, bool sorted = false) {
        FixtureSigner s = A1();
        s.attributes = std::move(attrs);
        s.signSorted = sorted;
        return s;
    };
    const char* const essV2 = "1.2.840.113549.1.9.16.2.47";
    const char* const essV1 = "1.2.840.113549.1.9.16.2.12";
    // The refused rows that change the serial or the issuer keep a1's right hash, so they show
    // that a matching hash alone does not satisfy the check.
    auto essValue = [&](const Bytes& cert, bool v2, bool issuerSerial, const Bytes& serial = {},
                        const Bytes& issuer = {}) {
        return testsupport::SigningCertificateValue(cert, v2, issuerSerial, serial, issuer);
    };
    // Wraps exactly one value; the row with two values in one attribute has to call essValue
    // itself.
    auto ess = [&](const Bytes& cert, bool v2, bool issuerSerial, const Bytes& serial = {}) {
        return testsupport::AttributeElement(v2 ? essV2 : essV1, {essValue(cert, v2, issuerSerial, serial)});
    };
    // The issuer's name written in the opposite order, as a real producer
    // writes its issuerSerial: another name.
    const Bytes reversed = testsupport::AttributeElement(
        essV2, {essValue(a1, true, true, {}, testsupport::ReversedIssuerName(a1))});
    // Both values are right for a1, one with issuerSerial and one by hash only, so the refusal can
    // only come from their number.
    const Bytes twoValues = testsupport::AttributeElement(essV2, {essValue(a1, true, true), essValue(a1, true, false)});
    // Changes the message's content type alone; the signer's attributes stay as given.
    auto typed = [&](FixtureMessage m, const std::string& type) {
        m.contentType = type;
        return m;
    };
    // Despite its name this is a contentType attribute. Its two values are equal, so it is refused
    // for having two and not for a disagreement between them.
    const Bytes twoTimes = testsupport::AttributeElement(kCt, {testsupport::OidValue(kData), testsupport::OidValue(kData)});
    // On the last rows: DER sorts a set by encoded bytes, and after the common tag comes the
    // length. contentType has 24 bytes, signingTime 28 and messageDigest more (47 with SHA-256),
    // so Ct, St, Md is DER order and Md, St, Ct its exact reverse.
    std::vector<Row> rows = {
        {"contentType, signingTime, messageDigest", Message({A1()}), true, 0},
        {"detached, the same", Message({A1()}, true), true, 0},
        {"no contentType", Message({with({St(), Md()})}), false, (DWORD)CRYPT_E_AUTH_ATTR_MISSING},
        {"no contentType, detached", Message({with({St(), Md()})}, true), false, (DWORD)CRYPT_E_AUTH_ATTR_MISSING},
        {"no contentType, eContentType TSTInfo", typed(Message({with({St(), Md()})}), "1.2.840.113549.1.9.16.1.4"),
         false, (DWORD)CRYPT_E_AUTH_ATTR_MISSING},
        {"no contentType, private eContentType, detached",
         typed(Message({with({St(), Md()})}, true), "1.3.6.1.4.1.99999.1"), false, (DWORD)CRYPT_E_AUTH_ATTR_MISSING},
        {"two contentType attributes", Message({with({Ct(), Ct(), St(), Md()})}), false, (DWORD)CRYPT_E_BAD_MSG},
        {"contentType with two values", Message({with({twoTimes, St(), Md()})}), false, (DWORD)CRYPT_E_BAD_MSG},
        {"two signingTime attributes", Message({with({Ct(), St(), St({"010101000000Z"}), Md()})}), false,
         (DWORD)CRYPT_E_BAD_MSG},
        {"signingTime with two values", Message({with({Ct(), St({"261218100000Z", "010101000000Z"}), Md()})}), false,
         (DWORD)CRYPT_E_BAD_MSG},
        {"two messageDigest attributes", Message({with({Ct(), St(), Md(), Md()})}), false, (DWORD)CRYPT_E_BAD_MSG},
        {"ESS v2 naming the signer", Message({with({Ct(), St(), Md(), ess(a1, true, true)})}), true, 0, true, true},
        {"ESS v2 by hash only", Message({with({Ct(), St(), Md(), ess(a1, true, false)})}), true, 0, true, true},
        {"ESS v1 naming the signer", Message({with({Ct(), St(), Md(), ess(a1, false, true)})}), true, 0, true, true},
        {"ESS v1 and v2, each naming the signer",
         Message({with({Ct(), St(), Md(), ess(a1, false, true), ess(a1, true, true)})}), true, 0, true, true},
        // One signing-certificate attribute with one value (RFC 2634 5.4,
        // RFC 5035 3), however right each copy is: OpenSSL reading the ESS
        // attributes refuses the others too; Bouncy Castle does not read them.
        {"ESS v2 twice, both naming the signer",
         Message({with({Ct(), St(), Md(), ess(a1, true, true), ess(a1, true, true)})}), false, (DWORD)CRYPT_E_BAD_MSG,
         false, true},
        {"ESS v1 twice, both naming the signer",
         Message({with({Ct(), St(), Md(), ess(a1, false, true), ess(a1, false, false)})}), false,
         (DWORD)CRYPT_E_BAD_MSG, false, true},
        {"ESS v2 with two values naming the signer", Message({with({Ct(), St(), Md(), twoValues})}), false,
         (DWORD)CRYPT_E_BAD_MSG, false, true},
        {"ESS v2 twice, detached", Message({with({Ct(), St(), Md(), ess(a1, true, true), ess(a1, true, false)})}, true),
         false, (DWORD)CRYPT_E_BAD_MSG, false, true},
        {"ESS v2 whose issuer name is in the opposite order", Message({with({Ct(), St(), Md(), reversed})}), false,
         (DWORD)CRYPT_E_ISSUER_SERIALNUMBER, false, true},
        // Bouncy Castle's plain verification does not read the ESS
        // attribute (OpenSSL reads it in some forms only): ours does.
        {"ESS v2 with another certificate's hash", Message({with({Ct(), St(), Md(), ess(a3, true, false)})}), false,
         (DWORD)CRYPT_E_ISSUER_SERIALNUMBER, false},
        {"ESS v1 with another certificate's hash", Message({with({Ct(), St(), Md(), ess(a3, false, false)})}), false,
         (DWORD)CRYPT_E_ISSUER_SERIALNUMBER, false},
        {"ESS v2 with another serial", Message({with({Ct(), St(), Md(), ess(a1, true, true, {0x7A, 0x7A, 0x7A})})}),
         false, (DWORD)CRYPT_E_ISSUER_SERIALNUMBER, false},
        // Sent out of DER order: the signature over the DER form (RFC 5652
        // 5.4) and over the bytes as sent are both accepted.
        {"out of DER order, signed over the DER form", Message({with({Md(), St(), Ct()}, true)}), true, 0},
        {"out of DER order, signed as sent", Message({with({Md(), St(), Ct()}, false)}), true, 0},
        {"out of DER order over the DER form, detached", Message({with({Md(), St(), Ct()}, true)}, true), true, 0},
    };
    RunRows(dir, rows);
}

TEST_F(SignerCheck, AlgorithmsMd5RefusedPssVerifiedEd25519Unsupported) {
    // Works on its own copy of the signer. It leaves pssDigest alone, so a case where the
    // padding's hash differs from the digest has to set that field itself.
    auto signer = [&](FixtureSigner s, const std::string& digest, FixtureScheme scheme, bool attrs = true) {
        s.digest = digest;
        s.scheme = scheme;
        s.signedAttributes = attrs;
        return s;
    };
    // An Ed25519 key in a certificate named as the test CA issues.
    KeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    KeyPtr caKey = ReadKey(Pki("ca.key"));
    // Checked before the raw pointers are handed on below.
    ASSERT_TRUE(ed && caKey);
    // The result has a3's issuer and serial number but the Ed25519 public key, and is signed with
    // the CA's key.
    ASSERT_TRUE(TwinCertificate(Pki("a3.pem"), ed.get(), caKey.get(), dir.Path("ed.pem")));
    ASSERT_TRUE(WriteKey(ed.get(), dir.Path("ed.key")));
    FixtureSigner edSigner = SignerOf(dir.Path("ed.pem"), dir.Path("ed.key"));
    edSigner.digest = "SHA512";
    edSigner.scheme = FixtureScheme::Ed25519;
    FixtureMessage edMessage = Message({edSigner});
    // a3.pem is left out on purpose: it has the same issuer and serial number as ed.pem, and the
    // choice between the two would blur what the row tests.
    edMessage.certPems = {dir.Path("ed.pem"), Pki("ca.pem")};
    FixtureSigner pssOther = signer(A1(), "SHA256", FixtureScheme::Pss);
    // The attributes are digested with SHA-256 while the padding names SHA-512.
    pssOther.pssDigest = "SHA512";

    // SHA-1 is still accepted; among the digests only MD5 is refused. The Ed25519 and mixed-hash
    // rows leave `oracle` on, so they would fail if both tools came to accept them.
    std::vector<Row> rows = {
        // Both tools verify MD5; a signature over an MD5 digest proves
        // nothing, so it is refused here.
        {"MD5 with RSA", Message({signer(A1(), "MD5", FixtureScheme::Pkcs1)}), false, (DWORD)NTE_BAD_ALGID, false},
        {"MD5 with RSA, no attributes", Message({signer(A1(), "MD5", FixtureScheme::Pkcs1, false)}), false,
         (DWORD)NTE_BAD_ALGID, false},
        {"SHA-1 with RSA", Message({signer(A1(), "SHA1", FixtureScheme::Pkcs1)}), true, 0},
        {"PSS SHA-256", Message({signer(A1(), "SHA256", FixtureScheme::Pss)}), true, 0},
        {"PSS SHA-512", Message({signer(A1(), "SHA512", FixtureScheme::Pss)}), true, 0},
        {"PSS SHA-256 detached", Message({signer(A1(), "SHA256", FixtureScheme::Pss)}, true), true, 0},
        {"PSS SHA-512 without attributes", Message({signer(A1(), "SHA512", FixtureScheme::Pss, false)}), true, 0},
        {"PSS SHA-512 without attributes, detached", Message({signer(A1(), "SHA512", FixtureScheme::Pss, false)}, true),
         true, 0},
        {"Ed25519 with SHA-512", edMessage, false, (DWORD)CRYPT_E_UNKNOWN_ALGO},
        // The padding's hash must be the digest of the signed attributes.
        {"PSS naming SHA-512 over a SHA-256 digest", Message({pssOther}), false, (DWORD)NTE_BAD_HASH},
    };
    RunRows(dir, rows);
    // A PSS signature as the second signer, and a PSS signature changed.
    FixtureMessage two = Message({A3(), signer(A1(), "SHA256", FixtureScheme::Pss)});
    Bytes file = testsupport::BuildSignedData(two, nullptr);
    // A3 signs with the default scheme and A1 with PSS, so one message has to be judged by two
    // different schemes, each signer on its own.
    EXPECT_TRUE(Check(file, content, false, 0).valid);
    EXPECT_TRUE(Check(file, content, false, 1).valid);
    // Flipping one bit keeps every length, so the message still decodes and the failure comes from
    // the signature check itself.
    file[file.size() - 10] ^= 1;  // inside the last signature value
    Verdict broken = Check(file, content, false, 1);
    EXPECT_FALSE(broken.valid);
    EXPECT_EQ(broken.error, (DWORD)NTE_BAD_SIGNATURE);
}

TEST_F(SignerCheck, PssMadeByOpenSslAndBouncyCastleVerifies) {
    std::vector<std::string> names;
    // An ASSERT in a lambda leaves only the lambda. The name is added after it, so a file that was
    // not made is not looked for later, though the test has already failed.
    auto openssl = [&](const std::string& name, const std::string& options) {
        // OpenSSL signs detached unless -nodetach is given, so the calls for the "-det" files
        // simply omit it. -keyopt applies to the signer named before it.
        const std::string cmd = "openssl cms -sign -binary -in " + Quote(dir.Path("content.bin")) +
                                " -outform DER -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                " -keyopt rsa_padding_mode:pss " + options + " -out " + Quote(dir.Path(name));
        ASSERT_EQ(testsupport::Run(cmd), 0) << cmd;
        names.push_back(name);
    };
    // The names carry meaning: the loop that fills `inputs` treats a file as detached when its
    // name contains "det", so an attached one must not.
    openssl("ossl-256", "-nodetach -md sha256");
    openssl("ossl-512", "-nodetach -md sha512");
    openssl("ossl-256-det", "-md sha256");
    openssl("ossl-512-noattr", "-nodetach -noattr -md sha512");
    openssl("ossl-256-noattr-det", "-noattr -md sha256");
    // A PSS signer with a PKCS #1 v1.5 co-signer (OpenSSL 3.0 cannot add a
    // PSS signer with -resign; Bouncy Castle adds one below).
    const std::string cmd = "openssl cms -resign -binary -inform DER -in " + Quote(dir.Path("ossl-256")) +
                            " -outform DER -signer " + Quote(Pki("a3.pem")) + " -inkey " + Quote(Pki("a3.key")) +
                            " -md sha256 -out " + Quote(dir.Path("ossl-then-pkcs1"));
    ASSERT_EQ(testsupport::Run(cmd), 0);
    names.push_back("ossl-then-pkcs1");
    // This file is only the base that Bouncy Castle co-signs below, so it is not added to `names`.
    const std::string pkcs1 = "openssl cms -sign -binary -in " + Quote(dir.Path("content.bin")) +
                              " -outform DER -nodetach -md sha256 -signer " + Quote(Pki("a3.pem")) + " -inkey " +
                              Quote(Pki("a3.key")) + " -out " + Quote(dir.Path("ossl-pkcs1"));
    ASSERT_EQ(testsupport::Run(pkcs1), 0);
    std::vector<std::string> args;
    // Only collects arguments. The jobs are joined with "--then" into one command line that a
    // single run carries out, so the names are listed before their files exist.
    auto bc = [&](const std::string& name, std::vector<std::string> options) {
        // A separator goes between jobs, not before the first.
        if (!args.empty()) args.push_back("--then");
        std::vector<std::string> base = {"--cert", Pki("a1.pem"), "--key", Pki("a1.key"), "--chain", Pki("ca.pem"),
                                         "--in", dir.Path("content.bin"), "--out", dir.Path(name)};
        base.insert(base.end(), options.begin(), options.end());
        args.insert(args.end(), base.begin(), base.end());
        names.push_back(name);
    };
    bc("bc-256", {"--sig-alg", "SHA256withRSAandMGF1"});
    bc("bc-512", {"--sig-alg", "SHA512withRSAandMGF1"});
    bc("bc-512-det", {"--sig-alg", "SHA512withRSAandMGF1", "--detached"});
    // Needs ossl-pkcs1 on disk by the time the batch runs, so that signing must stay above.
    bc("bc-pss-second", {"--sig-alg", "SHA256withRSAandMGF1", "--cosign", dir.Path("ossl-pkcs1")});
    std::string out;
    ASSERT_EQ(testsupport::BouncyCastleSign(args, &out), 0) << out;
    std::vector<testsupport::BcInput> inputs;
    for (const auto& n : names)
        inputs.push_back({dir.Path(n), n.find("det") != std::string::npos ? dir.Path("content.bin") : ""});
    std::vector<testsupport::BcResult> checked = testsupport::BouncyCastleCheck(inputs);
    ASSERT_EQ(checked.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(checked[i].AllVerified());
        const bool detached = !inputs[i].content.empty();
        Bytes file = testsupport::ReadFile(dir.Path(names[i]));
        // The number of signers comes from Bouncy Castle, so a co-signed file such as
        // ossl-then-pkcs1 is checked for both signers, 0 and 1.
        for (DWORD s = 0; s < (DWORD)checked[i].signers; ++s) {
            Verdict v = Check(file, content, detached, s);
            EXPECT_TRUE(v.valid) << "signer " << s << " " << std::hex << v.error;
        }
    }
}

TEST_F(SignerCheck, OfSeveralCertificatesWithTheSignersIdTheOneWhoseKeySignedIsTheSigners) {
    // A certificate with a1's issuer and serial number and a3's key, placed
    // first in the (unsigned) certificate set.
    KeyPtr a3Key = ReadKey(Pki("a3.key"));
    ASSERT_TRUE(a3Key);
    // a3's key is passed twice, as the key in the certificate and as the key that signs it, so the
    // planted certificate does not bear the CA's signature.
    ASSERT_TRUE(TwinCertificate(Pki("a1.pem"), a3Key.get(), a3Key.get(), dir.Path("planted.pem")));
    const Bytes genuine = testsupport::CertificateDer(Pki("a1.pem"));
    // Without signed attributes the signature covers the content directly, and when detached the
    // content arrives separately. The right certificate must be found in all four combinations.
    for (bool attrs : {true, false}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(attrs ? "signed attributes" : "no signed attributes") +
                         (detached ? ", detached" : ""));
            FixtureSigner s = A1();
            s.signedAttributes = attrs;
            FixtureMessage m = Message({s}, detached);
            // Taking the first certificate that matches issuer and serial number would pick the
            // planted one here, and the genuine signature would then fail.
            m.certPems = {dir.Path("planted.pem"), Pki("a1.pem"), Pki("ca.pem")};
            Bytes file = testsupport::BuildSignedData(m, nullptr);
            Verdict v = Check(file, content, detached);
            EXPECT_TRUE(v.valid) << std::hex << v.error;
            // Compares the whole encoding, since the two certificates cannot be told apart by
            // issuer and serial number.
            EXPECT_EQ(v.cert, genuine);
            // The genuine certificate first: the same.
            m.certPems = {Pki("a1.pem"), dir.Path("planted.pem"), Pki("ca.pem")};
            v = Check(testsupport::BuildSignedData(m, nullptr), content, detached);
            EXPECT_TRUE(v.valid);
            EXPECT_EQ(v.cert, genuine);
        }
    }
    // A forged signature with only the planted certificate: refused, and the
    // certificate named is the only one there is.
    FixtureSigner s = A1();
    FixtureMessage m = Message({s});
    // The message is signed with a1's key, but the only certificate with a matching identifier
    // carries a3's, so no candidate can verify it.
    m.certPems = {dir.Path("planted.pem"), Pki("ca.pem")};
    Verdict v = Check(testsupport::BuildSignedData(m, nullptr), content, false);
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(v.error, (DWORD)NTE_BAD_SIGNATURE);
    // With no key that fits, a certificate matching the identifier is still returned. The refusal
    // is thus a bad signature and not a missing certificate, and a caller can still show which
    // certificate was named.
    EXPECT_EQ(v.cert, testsupport::CertificateDer(dir.Path("planted.pem")));
}

}  // namespace
