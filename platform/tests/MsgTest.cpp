// The signed-data model behind HCRYPTMSG, checked against messages that
// OpenSSL makes at test time, the RFC 4134 examples and openssl's own
// verification of what we re-encode.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/der.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Pki;
using testsupport::Quote;

// Feeds signed, enveloped and plain data messages to the layer, then reads, verifies, changes and
// encodes them again, with openssl's own files and verdicts as the measure. Open decodes a whole
// message in one final update; Param reads a value from the handle, and Dword, Encoded and
// Verdicts build on it. CertInfo turns a certificate into the CERT_INFO that signature checks
// take. The MsgFiles fixture has openssl make its messages once and shares them through static
// members. Parameters can be read after the final update; for a detached signature the content
// follows in further updates.
HCRYPTMSG Open(const Bytes& b, DWORD flags = 0) {
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, flags, 0, 0, nullptr, nullptr);
    if (!h) return nullptr;
    if (!CryptMsgUpdate(h, b.data(), (DWORD)b.size(), TRUE)) {
        // Closing may change the last error, so the code of the failed decode is kept across it.
        // Tests that look at GetLastError after a nullptr from Open depend on this.
        DWORD e = GetLastError();
        CryptMsgClose(h);
        SetLastError(e);
        return nullptr;
    }
    return h;
}

// Lets a unique_ptr own one reference to a message, so that a test that stops at a failed ASSERT
// still closes it. A null handle is not closed, because unique_ptr skips its deleter for null.
struct MsgCloser {
    void operator()(void* h) const { CryptMsgClose(h); }
};
using Msg = std::unique_ptr<void, MsgCloser>;

// Reads a parameter and checks the size protocol on the way: the size query
// is exact, a buffer one byte short gives ERROR_MORE_DATA and the size, a
// larger buffer gets the exact size back.
bool Param(HCRYPTMSG h, DWORD type, DWORD index, Bytes& out) {
    DWORD cb = 0;
    // A null buffer asks for the size alone. A parameter that is absent or an index out of range
    // ends here with false, and the last error is left for the caller to check.
    if (!CryptMsgGetParam(h, type, index, nullptr, &cb)) return false;
    if (cb > 0) {
        Bytes small(cb - 1);
        DWORD cbSmall = cb - 1;
        EXPECT_FALSE(CryptMsgGetParam(h, type, index, small.data(), &cbSmall));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
        EXPECT_EQ(cbSmall, cb);
    }
    // A larger buffer gets the exact size back.
    std::vector<uint64_t> big((cb + 64) / 8 + 1);
    // The 64-bit elements keep the buffer aligned for structured answers, and their number is
    // rounded up: for cb = 10, (10 + 64) / 8 + 1 is 10 elements or 80 bytes, enough for the 74
    // offered.
    DWORD cbBig = cb + 64;
    if (!CryptMsgGetParam(h, type, index, big.data(), &cbBig)) return false;
    EXPECT_EQ(cbBig, cb);
    // The answer itself is read into `out`, so that the pointers of a
    // structured answer point into it (operator new aligns it).
    out.assign(cb, 0);
    DWORD cbOut = cb;
    // An empty answer, such as the content of a detached message, needs no second read: cbOut
    // stays 0 and `out` is empty.
    if (cb && !CryptMsgGetParam(h, type, index, out.data(), &cbOut)) return false;
    EXPECT_EQ(cbOut, cb);
    return true;
}

// Reads a parameter that is a single 32-bit number. A failed query is recorded as a test failure
// and gives 0, so a loop that runs up to a count then does nothing.
DWORD Dword(HCRYPTMSG h, DWORD type) {
    Bytes b;
    EXPECT_TRUE(Param(h, type, 0, b));
    DWORD v = 0;
    // Copied rather than read through a cast pointer, as a byte vector promises nothing about a
    // DWORD living there. An answer of another size leaves 0.
    if (b.size() == 4) std::memcpy(&v, b.data(), 4);
    return v;
}

// The message as DER in its present state, with the changes made through the handle so far. If the
// query fails the result is empty, after the failure has been recorded.
Bytes Encoded(HCRYPTMSG h) {
    Bytes b;
    EXPECT_TRUE(Param(h, CMSG_ENCODED_MESSAGE, 0, b));
    return b;
}

// Runs a command that is expected to succeed and returns what it printed. A non-zero exit is
// recorded with the command and its output, but the test goes on.
std::string Sh(const std::string& cmd) {
    std::string out;
    int rc = testsupport::Run(cmd, &out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return out;
}

// A certificate decoded by OpenSSL, with the CERT_INFO fields that the
// message reads (issuer, serial least significant byte first, public key,
// subject key identifier).
struct CertInfo {
    // The blobs in `ci` and `ext` point into these vectors and into oidText. They must therefore
    // not be changed or moved once the constructor is done, and the object must outlive each use
    // of `ci`.
    Bytes der, issuer, serial, algOid, algParams, key, skiExt;
    std::string oidText;
    CERT_EXTENSION ext{};
    CERT_INFO ci{};
    X509* x = nullptr;

    // For bytes that OpenSSL cannot decode, `x` stays null and the other fields stay empty, so
    // callers with doubtful input must test `x` before they use `ci`.
    explicit CertInfo(const Bytes& d) : der(d) {
        // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and
        // `der` itself is left alone.
        const uint8_t* p = der.data();
        x = d2i_X509(nullptr, &p, (long)der.size());
        if (!x) return;
        // With a null output pointer the i2d call allocates the block itself, which must then go
        // back through OPENSSL_free. The pointer is cleared again before each further use, or
        // OpenSSL would write into the block already freed.
        unsigned char* out = nullptr;
        int n = i2d_X509_NAME(X509_get_issuer_name(x), &out);
        issuer.assign(out, out + n);
        OPENSSL_free(out);
        ASN1_INTEGER* sn = X509_get_serialNumber(x);
        out = nullptr;
        // Going through the DER form gives the exact content bytes of the INTEGER, including a
        // leading zero where the sign needs one, which the plain magnitude would not show.
        n = i2d_ASN1_INTEGER(sn, &out);
        der::Reader r(out, (size_t)n);
        der::Reader c;
        r.Read(der::kInteger, c);
        serial.assign(c.data(), c.data() + c.size());
        // DER stores the most significant byte first and CERT_INFO wants the least significant
        // first: 01 02 03 becomes 03 02 01.
        std::reverse(serial.begin(), serial.end());
        OPENSSL_free(out);
        // SubjectPublicKeyInfo pieces.
        out = nullptr;
        // The structure is a SEQUENCE of the algorithm (itself a SEQUENCE of OID and parameters)
        // and a BIT STRING with the key. The readers are nested the same way and refer to this
        // block, so it is freed after the last of them is done.
        n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &out);
        der::Reader spki(out, (size_t)n), s, alg;
        spki.Read(der::kSequence, s);
        s.Read(der::kSequence, alg);
        der::Reader::Element oidE;
        alg.ReadElement(der::kOid, oidE);
        char txt[128];
        ASN1_OBJECT* o = nullptr;
        const uint8_t* op = oidE.whole;
        d2i_ASN1_OBJECT(&o, &op, (long)oidE.wholeSize);
        // The final 1 asks for the dotted number in place of OpenSSL's name for the algorithm,
        // since pszObjId carries the dotted form.
        OBJ_obj2txt(txt, sizeof txt, o, 1);
        ASN1_OBJECT_free(o);
        oidText = txt;
        // What follows the OID is kept with its tag and length. It is empty when the certificate
        // gives no parameters, which the test of inherited DSA parameters relies on.
        algParams = alg.Rest();
        Bytes bits;
        s.ReadString(der::kBitString, bits);
        // The first content byte of a BIT STRING is the count of unused bits and not part of the
        // key. The key blob below accordingly gets 0 as its own count.
        key.assign(bits.begin() + 1, bits.end());
        OPENSSL_free(out);
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
        if (ski) {
            // The extension value is the identifier wrapped in an OCTET STRING, so the bare
            // identifier from OpenSSL is wrapped again here. A certificate without one keeps
            // cExtension at 0.
            der::Writer w;
            w.Add(der::kOctetString, ASN1_STRING_get0_data(ski), (size_t)ASN1_STRING_length(ski));
            skiExt = w.Take();
            ext.pszObjId = const_cast<char*>("2.5.29.14");
            ext.Value = {(DWORD)skiExt.size(), skiExt.data()};
            ci.cExtension = 1;
            ci.rgExtension = &ext;
        }
        // The pointers are taken last, when the vectors have their final contents; a later
        // assignment could move the data away from under them.
        ci.Issuer = {(DWORD)issuer.size(), issuer.data()};
        ci.SerialNumber = {(DWORD)serial.size(), serial.data()};
        ci.SubjectPublicKeyInfo.Algorithm.pszObjId = oidText.data();
        ci.SubjectPublicKeyInfo.Algorithm.Parameters = {(DWORD)algParams.size(), algParams.data()};
        ci.SubjectPublicKeyInfo.PublicKey = {(DWORD)key.size(), key.data(), 0};
    }
    ~CertInfo() { X509_free(x); }
    // A copy would free the same X509 twice, and its blobs would point into the vectors of the
    // object it came from.
    CertInfo(const CertInfo&) = delete;
};

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// The messages OpenSSL makes once for the whole suite.
class MsgFiles : public ::testing::Test {
protected:
    // Static, because the messages are made once and shared by the tests of the fixture. Tests may
    // add files of their own to the directory but must not alter the ones in the map, or later
    // tests would start from changed messages.
    static std::unique_ptr<testsupport::TempDir> dir;
    static std::map<std::string, Bytes> files;
    static Bytes content;

    // Without the test certificates this returns early and leaves `files` empty, which is the sign
    // by which SetUp skips the tests.
    static void SetUpTestSuite() {
        if (!testsupport::FileExists(Pki("a1.pem"))) return;
        dir = std::make_unique<testsupport::TempDir>();
        auto path = [](const std::string& n) { return Quote(dir->Path(n)); };
        // 14 bytes with a zero, 0xFF and a line break at the end: code that took the content for a
        // C string or converted line ends would change it, and the digest with it.
        content = Bytes{'D', 'o', 'c', 'u', 'm', 'e', 'n', 't', 'o', ' ', 0x00, 0xFF, '\r', '\n'};
        testsupport::WriteFile(dir->Path("content.bin"), content);
        // Without -binary openssl would treat the content as text and convert its line ends before
        // signing.
        std::string sign = "openssl cms -sign -binary -in " + path("content.bin") + " -outform DER ";
        auto signer = [](const std::string& who) {
            return " -signer " + Quote(Pki(who + ".pem")) + " -inkey " + Quote(Pki(who + ".key")) + " ";
        };
        // The name serves both as the output file in the directory and as the key in `files`. The
        // variants cover attached and detached content, both kinds of signer identifier, a signer
        // without signed attributes and the streaming form with indefinite lengths.
        struct Make {
            const char* name;
            std::string cmd;
        } makes[] = {
            {"attached256", sign + "-nodetach -md sha256" + signer("a1") + "-certfile " + Quote(Pki("ca.pem")) +
                                " -out " + path("attached256")},
            {"detached1", sign + "-md sha1" + signer("a1") + "-out " + path("detached1")},
            {"keyid", sign + "-nodetach -keyid -md sha256" + signer("company") + "-out " + path("keyid")},
            {"noattr", sign + "-nodetach -noattr -md sha256" + signer("a3") + "-out " + path("noattr")},
            {"ber", sign + "-nodetach -stream -md sha256" + signer("a1") + "-out " + path("ber")},
        };
        for (const auto& m : makes) {
            Sh(m.cmd);
            files[m.name] = testsupport::ReadFile(dir->Path(m.name));
        }
        // Resigning keeps the signer already present and adds another, so two256 carries a1 and a3
        // over one content. It needs the file attached256, so it has to come after the loop.
        Sh("openssl cms -resign -binary -inform DER -in " + path("attached256") + " -md sha256" + signer("a3") +
            "-outform DER -out " + path("two256"));
        files["two256"] = testsupport::ReadFile(dir->Path("two256"));
        // The detached counterpart, signed by a1 and company. The new signer uses SHA-1 like the
        // first.
        Sh("openssl cms -resign -binary -inform DER -in " + path("detached1") + " -md sha1" + signer("company") +
            "-outform DER -out " + path("two1"));
        files["two1"] = testsupport::ReadFile(dir->Path("two1"));
        // A message that just carries a certificate and a CRL, with no signer and no content.
        Sh("openssl crl2pkcs7 -in " + Quote(Pki("ca.crl.pem")) + " -certfile " + Quote(Pki("ca.pem")) +
            " -outform DER -out " + path("crls"));
        files["crls"] = testsupport::ReadFile(dir->Path("crls"));
    }
    void SetUp() override {
        // GTEST_SKIP works from SetUp and keeps the test body from running, so the tests may take
        // it for granted that the entries exist.
        if (files.empty()) GTEST_SKIP() << "test PKI absent";
    }
    static void TearDownTestSuite() {
        files.clear();
        dir.reset();
    }

    // Verifies every signer by index against the certificate in the message
    // that its identifier names.
    static std::vector<bool> Verdicts(HCRYPTMSG h) {
        std::vector<bool> v;
        DWORD n = Dword(h, CMSG_SIGNER_COUNT_PARAM);
        DWORD nc = Dword(h, CMSG_CERT_COUNT_PARAM);
        for (DWORD i = 0; i < n; ++i) {
            bool ok = false;
            // Each certificate in the message is tried for the signer and one success is enough:
            // two signers and three certificates make six checks. A signer whose certificate is
            // not in the message therefore gets false.
            for (DWORD c = 0; c < nc; ++c) {
                Bytes cert;
                EXPECT_TRUE(Param(h, CMSG_CERT_PARAM, c, cert));
                CertInfo info(cert);
                if (!info.x) continue;
                // CMSG_CTRL_VERIFY_SIGNATURE picks the signer by the CERT_INFO;
                // the _EX form is told the index.
                CERT_CONTEXT ctx{};
                // A context put together by hand, with no store behind it. It borrows the bytes of
                // `cert` and the fields of `info`, both of which live until the end of this pass.
                ctx.dwCertEncodingType = DEFAULT_ENCODING;
                ctx.pbCertEncoded = cert.data();
                ctx.cbCertEncoded = (DWORD)cert.size();
                ctx.pCertInfo = &info.ci;
                CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT, &ctx};
                // A refusal is normal here, because most pairs do not belong together, so it is
                // not recorded as a failure.
                if (CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) ok = true;
            }
            v.push_back(ok);
        }
        return v;
    }
};
std::unique_ptr<testsupport::TempDir> MsgFiles::dir;
std::map<std::string, Bytes> MsgFiles::files;
Bytes MsgFiles::content;

TEST_F(MsgFiles, OpenSslMessagesDecodeWithTheirCountsAndContent) {
    // The counts follow from the openssl commands: attached256 holds a1 and the ca given with
    // -certfile, two256 adds a3 and so has three certificates, while two1 has just those of its
    // two signers.
    struct Case {
        const char* name;
        DWORD signers, certs, crls;
        bool hasContent;
    } cases[] = {
        {"attached256", 1, 2, 0, true}, {"detached1", 1, 1, 0, false}, {"keyid", 1, 1, 0, true},
        {"noattr", 1, 1, 0, true},      {"ber", 1, 1, 0, true},        {"two256", 2, 3, 0, true},
        {"two1", 2, 2, 0, false},       {"crls", 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Msg m(Open(files[c.name]));
        ASSERT_TRUE(m) << std::hex << GetLastError();
        EXPECT_EQ(Dword(m.get(), CMSG_TYPE_PARAM), (DWORD)CMSG_SIGNED);
        EXPECT_EQ(Dword(m.get(), CMSG_SIGNER_COUNT_PARAM), c.signers);
        EXPECT_EQ(Dword(m.get(), CMSG_CERT_COUNT_PARAM), c.certs);
        EXPECT_EQ(Dword(m.get(), CMSG_CRL_COUNT_PARAM), c.crls);
        Bytes type, body;
        ASSERT_TRUE(Param(m.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0, type));
        // The answer is a zero-terminated string, so it can be compared as text. The type is plain
        // data even where the content itself is absent.
        EXPECT_STREQ(reinterpret_cast<const char*>(type.data()), szOID_RSA_data);
        ASSERT_TRUE(Param(m.get(), CMSG_CONTENT_PARAM, 0, body));
        // A message without content answers the content query with success and size 0, not with an
        // error.
        EXPECT_EQ(body, c.hasContent ? content : Bytes{});
        // Attached messages verify by index against their own certificates.
        if (c.hasContent) {
            // For detached messages there is nothing to digest yet; their signatures are checked
            // in a separate test that supplies the content.
            auto v = Verdicts(m.get());
            EXPECT_EQ(v, std::vector<bool>(c.signers, true));
        }
        // Index past the end.
        DWORD cb = 0;
        // The count itself is the first index past the end. For the CRL message, which has no
        // signers, the signer query below asks for index 0 and must still fail.
        EXPECT_FALSE(CryptMsgGetParam(m.get(), CMSG_CERT_PARAM, c.certs, nullptr, &cb));
        EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_INVALID_INDEX);
        EXPECT_FALSE(CryptMsgGetParam(m.get(), CMSG_SIGNER_INFO_PARAM, c.signers, nullptr, &cb));
    }
}

TEST_F(MsgFiles, UntouchedDerComesBackByteForByte) {
    // The streamed message is left out because its indefinite lengths cannot come back unchanged;
    // the next test deals with it.
    for (const char* name : {"attached256", "detached1", "keyid", "two256", "crls"}) {
        Msg m(Open(files[name]));
        ASSERT_TRUE(m);
        EXPECT_EQ(Encoded(m.get()), files[name]) << name;
    }
}

TEST_F(MsgFiles, BerInputGivesDerWithTheSignerBytesUnchanged) {
    const Bytes& ber = files["ber"];
    // A length byte of 0x80 announces an indefinite length. If openssl wrote definite lengths
    // here, the test would no longer exercise the conversion, so it stops.
    ASSERT_EQ(ber[1], 0x80) << "openssl -stream should write indefinite lengths";
    Msg m(Open(ber));
    ASSERT_TRUE(m);
    Bytes out = Encoded(m.get());
    EXPECT_NE(out, ber);
    // Strict DER all the way down the outer structure.
    der::Reader r(out.data(), out.size());
    der::Reader::Element e;
    // One outer element must take up the whole output: Next reads it and nothing may be left in
    // the reader.
    ASSERT_TRUE(r.Next(e));
    EXPECT_TRUE(r.empty());
    Bytes signer;
    ASSERT_TRUE(Param(m.get(), CMSG_ENCODED_SIGNER, 0, signer));
    // The signer's bytes must occur in the input exactly as they are returned. Its signature
    // covers the signed attributes, so writing those differently could break it.
    EXPECT_NE(std::search(ber.begin(), ber.end(), signer.begin(), signer.end()), ber.end());
    Msg again(Open(out));
    ASSERT_TRUE(again);
    Bytes body;
    ASSERT_TRUE(Param(again.get(), CMSG_CONTENT_PARAM, 0, body));
    EXPECT_EQ(body, content);
    // Decoding the converted form again and verifying shows that neither the content nor the
    // signer was harmed by the new lengths.
    EXPECT_EQ(Verdicts(again.get()), std::vector<bool>{true});
    // And openssl accepts our re-encoding.
    testsupport::TempDir d;
    testsupport::WriteFile(d.Path("der.p7s"), out);
    // The -noverify option leaves out the certificate chain, so the result depends on the
    // structure and the signature and needs no root certificate.
    Sh("openssl cms -verify -binary -noverify -inform DER -in " + Quote(d.Path("der.p7s")) + " -out /dev/null");
}

TEST_F(MsgFiles, SignerRecordsCarryIssuerSerialAndAttributes) {
    Msg m(Open(files["two256"]));
    ASSERT_TRUE(m);
    CertInfo a1(testsupport::ReadFile(Pki("a1.der")));
    CertInfo a3(testsupport::ReadFile(Pki("a3.der")));
    // The signers are expected in the order in which they signed: a1 made the message, a3 was
    // added by the resigning.
    const CertInfo* expect[] = {&a1, &a3};
    for (DWORD i = 0; i < 2; ++i) {
        Bytes b;
        ASSERT_TRUE(Param(m.get(), CMSG_SIGNER_CERT_INFO_PARAM, i, b));
        // The structure and the data it points to both lie in `b`. Once `b` is read into again
        // below, `ci` is no longer valid, so its fields are checked first.
        auto* ci = reinterpret_cast<const CERT_INFO*>(b.data());
        ASSERT_EQ(ci->Issuer.cbData, expect[i]->issuer.size());
        EXPECT_EQ(0, std::memcmp(ci->Issuer.pbData, expect[i]->issuer.data(), ci->Issuer.cbData));
        EXPECT_EQ(Bytes(ci->SerialNumber.pbData, ci->SerialNumber.pbData + ci->SerialNumber.cbData),
                  expect[i]->serial);
        ASSERT_TRUE(Param(m.get(), CMSG_CMS_SIGNER_INFO_PARAM, i, b));
        auto* si = reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(b.data());
        // Copied out because the older signer form is read into the same `b` further down, and the
        // number of attributes is compared with it there.
        DWORD authCount = si->AuthAttrs.cAttr;
        EXPECT_EQ(si->SignerId.dwIdChoice, (DWORD)CERT_ID_ISSUER_SERIAL_NUMBER);
        EXPECT_STREQ(si->HashAlgorithm.pszObjId, szOID_NIST_sha256);
        // The signed attributes include at least the content type, the message digest and the
        // signing time.
        ASSERT_GE(si->AuthAttrs.cAttr, 3u);
        bool sawTime = false;
        for (DWORD k = 0; k < si->AuthAttrs.cAttr; ++k) {
            const CRYPT_ATTRIBUTE& a = si->AuthAttrs.rgAttr[k];
            if (std::strcmp(a.pszObjId, szOID_RSA_signingTime) == 0) {
                sawTime = true;
                ASSERT_EQ(a.cValue, 1u);
                // A UTCTime is the tag 0x17, a length byte and 13 characters (YYMMDDHHMMSSZ), 15
                // bytes in all. This also shows that attribute values come with their tag and
                // length.
                EXPECT_EQ(a.rgValue[0].cbData, 15u);
                EXPECT_EQ(a.rgValue[0].pbData[0], 0x17);
            }
        }
        EXPECT_TRUE(sawTime);
        DWORD cb = 0;
        // Absent unsigned attributes are an error with a code of its own, not an empty answer.
        EXPECT_FALSE(CryptMsgGetParam(m.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, i, nullptr, &cb));
        EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ATTRIBUTES_MISSING);
        // The old CMSG_SIGNER_INFO form has the same issuer.
        ASSERT_TRUE(Param(m.get(), CMSG_SIGNER_INFO_PARAM, i, b));
        auto* old = reinterpret_cast<const CMSG_SIGNER_INFO*>(b.data());
        EXPECT_EQ(old->Issuer.cbData, expect[i]->issuer.size());
        EXPECT_EQ(old->AuthAttrs.cAttr, authCount);
        // CMSG_CTRL_VERIFY_SIGNATURE finds the signer by the CERT_INFO.
        EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &expect[i]->ci));
    }
    CertInfo company(testsupport::ReadFile(Pki("company.der")));
    // Company did not sign this message, so the search for a signer fails before any signature is
    // looked at, and the code differs from that of a bad signature.
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &company.ci));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_SIGNER_NOT_FOUND);
}

TEST_F(MsgFiles, KeyIdentifierSignerIsReportedAsSuch) {
    Msg m(Open(files["keyid"]));
    ASSERT_TRUE(m);
    CertInfo company(testsupport::ReadFile(Pki("company.der")));
    Bytes b;
    ASSERT_TRUE(Param(m.get(), CMSG_SIGNER_CERT_ID_PARAM, 0, b));
    auto* id = reinterpret_cast<const CERT_ID*>(b.data());
    ASSERT_EQ(id->dwIdChoice, (DWORD)CERT_ID_KEY_IDENTIFIER);
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(company.x);
    ASSERT_TRUE(ski);
    // The message gives the bare identifier, so it is compared with OpenSSL's raw bytes and not
    // with skiExt, which has the OCTET STRING header around it.
    EXPECT_EQ(Bytes(id->KeyId.pbData, id->KeyId.pbData + id->KeyId.cbData),
              Bytes(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski)));
    // The CERT_INFO of company carries its subject key identifier as an extension, and that is
    // what this signer names in place of issuer and serial number.
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &company.ci));
    // CMS asks for version 3 when a signer is identified by its key.
    EXPECT_EQ(Dword(m.get(), CMSG_VERSION_PARAM), 3u);
}

TEST_F(MsgFiles, DetachedContentIsSuppliedByUpdate) {
    for (const char* name : {"detached1", "two1"}) {
        SCOPED_TRACE(name);
        const Bytes& sig = files[name];
        // Without the content the signature cannot match.
        Msg plain(Open(sig));
        ASSERT_TRUE(plain);
        // One false for each signer: a single one for detached1, two for two1.
        EXPECT_EQ(Verdicts(plain.get()), std::vector<bool>(Dword(plain.get(), CMSG_SIGNER_COUNT_PARAM), false));

        // The flag gives the updates a second phase: the first final update ends the signature,
        // and those after it add content until another final one.
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        ASSERT_TRUE(h);
        Msg m(h);
        ASSERT_TRUE(CryptMsgUpdate(h, sig.data(), (DWORD)sig.size(), TRUE));
        // The content may come in parts. A check over the first part alone
        // fails, and the digest it computed is not used once the rest came.
        ASSERT_TRUE(CryptMsgUpdate(h, content.data(), 4, FALSE));
        EXPECT_EQ(Verdicts(h), std::vector<bool>(Dword(h, CMSG_SIGNER_COUNT_PARAM), false));
        // The first part was 4 bytes, the remaining 10 come here and are marked final, giving the
        // 14 that were signed.
        ASSERT_TRUE(CryptMsgUpdate(h, content.data() + 4, (DWORD)content.size() - 4, TRUE));
        EXPECT_EQ(Verdicts(h), std::vector<bool>(Dword(h, CMSG_SIGNER_COUNT_PARAM), true));

        HCRYPTMSG w = CryptMsgOpenToDecode(DEFAULT_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        Msg wrong(w);
        ASSERT_TRUE(CryptMsgUpdate(w, sig.data(), (DWORD)sig.size(), TRUE));
        // One byte short of the signed content, 13 of 14, in a single final update.
        ASSERT_TRUE(CryptMsgUpdate(w, content.data(), (DWORD)content.size() - 1, TRUE));
        CertInfo a1(testsupport::ReadFile(Pki("a1.der")));
        EXPECT_FALSE(CryptMsgControl(w, 0, CMSG_CTRL_VERIFY_SIGNATURE, &a1.ci));
        // A digest that does not match is reported apart from a signature that does not match its
        // key; the tampering test checks both codes.
        EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_HASH_VALUE);
    }
}

TEST_F(MsgFiles, TamperedSignatureOrAttributesFail) {
    Bytes good = files["attached256"];
    Msg m(Open(good));
    ASSERT_TRUE(m);
    Bytes sig;
    ASSERT_TRUE(Param(m.get(), CMSG_ENCRYPTED_DIGEST, 0, sig));
    // The signature is looked up in the file by its bytes, so the test does not depend on where
    // openssl placed it.
    auto at = std::search(good.begin(), good.end(), sig.begin(), sig.end()) - good.begin();
    CertInfo a1(testsupport::ReadFile(Pki("a1.der")));
    Bytes badSig = good;
    // A bit inside the signature value is changed, away from tags and lengths, so the message
    // still decodes and the check itself has to fail.
    badSig[(size_t)at + 10] ^= 0x01;
    Msg m1(Open(badSig));
    ASSERT_TRUE(m1);
    EXPECT_FALSE(CryptMsgControl(m1.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &a1.ci));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
    // A changed content byte: messageDigest no longer matches.
    auto c = std::search(good.begin(), good.end(), content.begin(), content.end()) - good.begin();
    Bytes badContent = good;
    // Turns the leading D into d. The length stays the same, so the structure is intact and just
    // the digest differs.
    badContent[(size_t)c] ^= 0x20;
    Msg m2(Open(badContent));
    ASSERT_TRUE(m2);
    EXPECT_FALSE(CryptMsgControl(m2.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &a1.ci));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_HASH_VALUE);
    // Wrong key for the index.
    CertInfo a3(testsupport::ReadFile(Pki("a3.der")));
    // With CMSG_VERIFY_SIGNER_PUBKEY the last field points to a bare public key, not to a
    // certificate context. The key of a3 did not make this signature.
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 0, CMSG_VERIFY_SIGNER_PUBKEY,
                                            &a3.ci.SubjectPublicKeyInfo};
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    para.pvSigner = &a1.ci.SubjectPublicKeyInfo;
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    // The message has one signer, so index 1 is refused whatever key is offered.
    para.dwSignerIndex = 1;
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_INVALID_INDEX);
}

// A signer found valid is not checked in full again over the same message,
// but only with the key that verified it: any other key still fails, in
// whichever order the checks come, through a certificate context of the
// layer (its shared parse) or a bare public key.
TEST_F(MsgFiles, ASignerFoundValidStillFailsWithAnotherKey) {
    Msg m(Open(files["two256"]));  // signer 0 by a1, signer 1 by a3
    ASSERT_TRUE(m);
    // The file's bytes are gone when the lambda returns; the context has its own copy. Each
    // context is released at the end of the test.
    auto context = [](const char* der) {
        Bytes b = testsupport::ReadFile(Pki(der));
        return CertCreateCertificateContext(DEFAULT_ENCODING, b.data(), (DWORD)b.size());
    };
    PCCERT_CONTEXT a1 = context("a1.der"), a3 = context("a3.der");
    ASSERT_TRUE(a1 && a3);
    // The order matters: a wrong key is tried before a success, after it and after a repeated
    // success, by certificate and by bare key. A remembered result that forgot which key or which
    // signer it was for would show up as an unexpected success.
    const struct {
        DWORD index;
        PCCERT_CONTEXT cert;
        bool pubkey;
        bool valid;
    } checks[] = {
        {0, a3, false, false}, {0, a1, false, true}, {0, a1, false, true}, {0, a3, false, false},
        {0, a3, true, false},  {0, a1, true, true},  {1, a1, false, false}, {1, a3, true, true},
        {1, a3, false, true},  {1, a1, true, false}, {0, a3, false, false},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(std::to_string(c.index) + (c.cert == a1 ? " a1" : " a3") + (c.pubkey ? " key" : " cert"));
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, c.index, CMSG_VERIFY_SIGNER_CERT,
                                                const_cast<CERT_CONTEXT*>(c.cert)};
        if (c.pubkey) {
            para.dwSignerType = CMSG_VERIFY_SIGNER_PUBKEY;
            para.pvSigner = &c.cert->pCertInfo->SubjectPublicKeyInfo;
        }
        SetLastError(0);
        EXPECT_EQ(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE, c.valid);
        if (!c.valid) {
            // Index and digest are right in these cases, so the key is the one thing left to be
            // wrong, and the code must say so.
            EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
        }
    }
    CertFreeCertificateContext(a1);
    CertFreeCertificateContext(a3);
}

TEST_F(MsgFiles, TruncatedOrBrokenBytesAreRefusedAndTheNextLoadWorks) {
    const Bytes& good = files["two256"];
    // The cuts leave nothing at all, part of the first header, a beginning of the structure, half
    // of the message and the message without its last byte.
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(40), good.size() / 2, good.size() - 1}) {
        Bytes t(good.begin(), good.begin() + (ptrdiff_t)cut);
        EXPECT_EQ(Open(t), nullptr) << "cut at " << cut;
    }
    const Bytes& ber = files["ber"];
    // A message of indefinite length ends in pairs of zero bytes that close its open elements.
    // Cutting one or two bytes removes such an end, with nothing else missing.
    for (size_t cut : {size_t(2), size_t(100), ber.size() - 2, ber.size() - 1}) {
        Bytes t(ber.begin(), ber.begin() + (ptrdiff_t)cut);
        EXPECT_EQ(Open(t), nullptr) << "BER cut at " << cut;
    }
    // Flips in the tags and lengths of the structure.
    for (size_t at : {size_t(0), size_t(1), size_t(4), size_t(15), size_t(17)}) {
        Bytes f = good;
        // With a four-byte outer header, offset 0 is the SEQUENCE tag (0x30 becomes 0x34), 1 its
        // length form, 4 the OID tag (0x06 becomes 0x02), 15 the tag around the signed data and 17
        // a byte of its length.
        f[at] ^= 0x04;
        EXPECT_EQ(Open(f), nullptr) << "flip at " << at;
    }
    Bytes trailing = Concat(good, Bytes{0x00});
    // One byte after the outer element is enough to refuse the input, although the message before
    // it is complete.
    EXPECT_EQ(Open(trailing), nullptr);
    Msg m(Open(good));
    ASSERT_TRUE(m);
    EXPECT_EQ(Dword(m.get(), CMSG_SIGNER_COUNT_PARAM), 2u);
    // A handle whose final update failed refuses what follows.
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    Msg failed(h);
    EXPECT_FALSE(CryptMsgUpdate(h, good.data(), 10, TRUE));
    DWORD cb = 0;
    EXPECT_FALSE(CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &cb));
    // Even the complete, good message is refused now: a failed final update cannot be repeated on
    // the same handle, a new one has to be opened.
    EXPECT_FALSE(CryptMsgUpdate(h, good.data(), (DWORD)good.size(), TRUE));
}

TEST_F(MsgFiles, MessageGivenInPartsDecodesOnTheFinalOne) {
    const Bytes& good = files["two256"];
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    Msg m(h);
    DWORD cb = 0;
    for (size_t i = 0; i < good.size(); i += 1000) {
        DWORD n = (DWORD)std::min<size_t>(1000, good.size() - i);
        // The last part carries the final flag: 2500 bytes would go in as 1000, 1000 and 500, the
        // last of them with TRUE.
        ASSERT_TRUE(CryptMsgUpdate(h, good.data() + i, n, i + n == good.size()));
        if (i + n < good.size()) {
            // Until the final part has come nothing is decoded, so there is no parameter to ask
            // for yet.
            EXPECT_FALSE(CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &cb));
        }
    }
    EXPECT_EQ(Dword(h, CMSG_SIGNER_COUNT_PARAM), 2u);

    // A first part that declares a length near 4 GiB, then an end far
    // short of it: the message is refused, nothing is held for the length.
    for (const Bytes& head : {Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0x00}, Bytes{0x30, 0x88, 0x7F}, Bytes{0x30, 0x80}}) {
        HCRYPTMSG b = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        Msg bm(b);
        // The first head declares 0xFFFFFF00, or 4294967040, bytes. The second promises eight
        // length bytes but has just one, so the others are taken from what follows. The third
        // opens an indefinite length that is never closed.
        ASSERT_TRUE(CryptMsgUpdate(b, head.data(), (DWORD)head.size(), FALSE));
        ASSERT_TRUE(CryptMsgUpdate(b, good.data(), 100, FALSE));
        // Parts that are not final are taken as they come; the mismatch is reported when the final
        // part shows that 200 bytes and the head are all there is.
        EXPECT_FALSE(CryptMsgUpdate(b, good.data() + 100, 100, TRUE));
    }
}

// The message keeps the bytes it was given and reads its content from them:
// the caller's buffer can be wiped and freed at once, in one part or many,
// and the content, the verdicts and the encoding stay right, also once the
// message has changed (re-encoded around the content) and changed back.
TEST_F(MsgFiles, ContentOutlivesTheCallersBufferAndChangesToTheMessage) {
    const Bytes root = testsupport::ReadFile(Pki("root.der"));
    for (const char* name : {"attached256", "ber", "keyid", "two256"}) {
        // A part size of 0 stands for the whole file in a single update, 700 for several parts.
        for (size_t part : {size_t(0), size_t(700)}) {
            SCOPED_TRACE(std::string(name) + (part ? " in parts" : " whole"));
            const Bytes& file = files[name];
            auto* given = new uint8_t[file.size()];
            std::memcpy(given, file.data(), file.size());
            HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
            ASSERT_TRUE(h);
            Msg m(h);
            const size_t step = part ? part : file.size();
            for (size_t i = 0; i < file.size(); i += step) {
                const DWORD n = (DWORD)std::min(step, file.size() - i);
                ASSERT_TRUE(CryptMsgUpdate(h, given + i, n, i + n == file.size()));
            }
            // Overwritten before it is freed, so a message that still pointed into this buffer
            // would read 0xA5 bytes or freed memory and fail the checks below.
            std::memset(given, 0xA5, file.size());
            delete[] given;

            const DWORD signers = Dword(h, CMSG_SIGNER_COUNT_PARAM);
            Bytes body;
            ASSERT_TRUE(Param(h, CMSG_CONTENT_PARAM, 0, body));
            EXPECT_EQ(body, content);
            EXPECT_EQ(Verdicts(h), std::vector<bool>(signers, true));
            const Bytes before = Encoded(h);
            // Input with definite lengths is DER already and must come back as it was. The
            // streamed one is converted, so it is compared with its own first encoding at the end.
            if (file[1] != 0x80) {
                EXPECT_EQ(before, file);
            }

            // The certificates of a signed message are not covered by the signatures, so one can
            // be added without spoiling a verdict, while the encoding has to be built anew around
            // the content.
            ASSERT_TRUE(platform::msg::AddCertificate(h, root.data(), root.size()));
            const Bytes changed = Encoded(h);
            EXPECT_NE(changed, before);
            ASSERT_TRUE(Param(h, CMSG_CONTENT_PARAM, 0, body));
            EXPECT_EQ(body, content);
            EXPECT_EQ(Verdicts(h), std::vector<bool>(signers, true));
            // The re-encoding is a whole message with the same content.
            Msg again(Open(changed));
            ASSERT_TRUE(again);
            ASSERT_TRUE(Param(again.get(), CMSG_CONTENT_PARAM, 0, body));
            EXPECT_EQ(body, content);
            EXPECT_EQ(Verdicts(again.get()), std::vector<bool>(signers, true));

            ASSERT_TRUE(platform::msg::RemoveCertificate(h, root.data(), root.size()));
            // Taking the same certificate out again must lead back to the first encoding byte for
            // byte, lengths included.
            EXPECT_EQ(Encoded(h), before);
        }
    }
}

TEST_F(MsgFiles, AddedCertificatesAndCrlsAreAppendedAndOpenSslVerifies) {
    const Bytes& good = files["two256"];
    Msg m(Open(good));
    ASSERT_TRUE(m);
    Bytes root = testsupport::ReadFile(Pki("root.der"));
    Bytes crl = testsupport::ReadFile(Pki("ca.crl"));
    Bytes rootCrl = testsupport::ReadFile(Pki("root.crl"));
    // Kept from before the changes, to show later that adding certificates and CRLs leaves the
    // signers' bytes alone.
    Bytes before0, before1;
    ASSERT_TRUE(Param(m.get(), CMSG_ENCODED_SIGNER, 0, before0));
    ASSERT_TRUE(Param(m.get(), CMSG_ENCODED_SIGNER, 1, before1));
    std::vector<Bytes> certsBefore;
    for (DWORD i = 0; i < 3; ++i) {
        Bytes c;
        ASSERT_TRUE(Param(m.get(), CMSG_CERT_PARAM, i, c));
        certsBefore.push_back(c);
    }
    CRYPT_INTEGER_BLOB b{(DWORD)root.size(), root.data()};
    ASSERT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CERT, &b));
    CRYPT_INTEGER_BLOB cb1{(DWORD)crl.size(), crl.data()};
    ASSERT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CRL, &cb1));
    CRYPT_INTEGER_BLOB cb2{(DWORD)rootCrl.size(), rootCrl.data()};
    ASSERT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CRL, &cb2));
    // Three certificates and the root make four; the message had no CRL and got two.
    EXPECT_EQ(Dword(m.get(), CMSG_CERT_COUNT_PARAM), 4u);
    EXPECT_EQ(Dword(m.get(), CMSG_CRL_COUNT_PARAM), 2u);
    Bytes c3, l0, l1;
    // Index 3 is the new certificate: additions go to the end, so the indexes of the others stay
    // valid.
    ASSERT_TRUE(Param(m.get(), CMSG_CERT_PARAM, 3, c3));
    EXPECT_EQ(c3, root);
    ASSERT_TRUE(Param(m.get(), CMSG_CRL_PARAM, 0, l0));
    ASSERT_TRUE(Param(m.get(), CMSG_CRL_PARAM, 1, l1));
    EXPECT_EQ(l0, crl);
    EXPECT_EQ(l1, rootCrl);
    // Deleting the second CRL; a bad index changes nothing.
    DWORD idx = 1;
    // The index is passed by address. Index 1 is the root's CRL, so the one of ca remains, which
    // the -crl_check further down needs.
    ASSERT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_DEL_CRL, &idx));
    Bytes out = Encoded(m.get());
    idx = 5;
    // Index 5 is far past the single CRL that is left.
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_DEL_CRL, &idx));
    // A control that fails leaves the message as it was.
    Bytes junk{0x30, 0x05, 0x01};
    CRYPT_INTEGER_BLOB jb{(DWORD)junk.size(), junk.data()};
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CERT, &jb));
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CRL, nullptr));
    // A certificate or CRL must be one DER SEQUENCE: another tag, an
    // indefinite length or bytes after it are refused.
    for (Bytes bad : {Bytes{0x31, 0x03, 0x02, 0x01, 0x01}, Bytes{0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00},
                      Bytes{0x30, 0x03, 0x02, 0x01, 0x01, 0x00}, Bytes{0x30, 0x81, 0x03, 0x02, 0x01, 0x01}}) {
        // The last sample writes the length 3 as 0x81 0x03. DER wants the shortest form, the
        // single byte 0x03, so it is refused although the element is otherwise whole.
        CRYPT_INTEGER_BLOB bb{(DWORD)bad.size(), bad.data()};
        EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CERT, &bb));
        EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ASN1_BADTAG);
        EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_ADD_CRL, &bb));
    }
    // One comparison covers the refused calls since `out` was taken: had one of them left
    // something behind, the encoding would differ.
    EXPECT_EQ(Encoded(m.get()), out);

    Msg again(Open(out));
    ASSERT_TRUE(again);
    for (DWORD i = 0; i < 3; ++i) {
        Bytes c;
        ASSERT_TRUE(Param(again.get(), CMSG_CERT_PARAM, i, c));
        EXPECT_EQ(c, certsBefore[i]) << i;
    }
    Bytes after0, after1;
    ASSERT_TRUE(Param(again.get(), CMSG_ENCODED_SIGNER, 0, after0));
    ASSERT_TRUE(Param(again.get(), CMSG_ENCODED_SIGNER, 1, after1));
    EXPECT_EQ(after0, before0);
    EXPECT_EQ(after1, before1);
    EXPECT_EQ(Verdicts(again.get()), (std::vector<bool>{true, true}));

    // openssl: the chain with the CRL carried in the message, and the signers'
    // bytes as asn1parse sees them in the old and the new encoding.
    testsupport::TempDir d;
    testsupport::WriteFile(d.Path("old.p7s"), good);
    testsupport::WriteFile(d.Path("new.p7s"), out);
    // The root comes from the file, ca and its CRL from the message itself. The -purpose any
    // option accepts signer certificates that are not meant for mail.
    Sh("openssl cms -verify -binary -crl_check -purpose any -inform DER -in " + Quote(d.Path("new.p7s")) +
        " -CAfile " + Quote(Pki("root.pem")) + " -out /dev/null");
    std::string printed = Sh("openssl cms -cmsout -print -inform DER -in " + Quote(d.Path("new.p7s")));
    EXPECT_NE(printed.find("crls:"), std::string::npos);
    auto signerSet = [&](const std::string& file) {
        // The offset of the signerInfos SET is the last element of SignedData.
        std::string lines = Sh("openssl asn1parse -inform DER -in " + Quote(d.Path(file)));
        std::string lastSet;
        size_t pos = 0;
        // Walks the lines of the listing from the second on; the first is the outermost SEQUENCE.
        // The list of digest algorithms is a SET at depth 3 too, so the last match is kept and not
        // the first.
        while ((pos = lines.find('\n', pos)) != std::string::npos) {
            size_t start = pos + 1;
            size_t end = lines.find('\n', start);
            std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.find("d=3") != std::string::npos && line.find("SET") != std::string::npos) lastSet = line;
            pos = start;
        }
        // A line starts with its offset, such as "  123:d=3", so the text before the first colon
        // without its leading spaces is the number 123.
        std::string off = lastSet.substr(0, lastSet.find(':'));
        off.erase(0, off.find_first_not_of(' '));
        // The listing restarts at that offset and counts from there, so the old and the new file
        // can be compared although their signers lie at different places. The -dump option shows
        // the raw bytes as well.
        return Sh("openssl asn1parse -inform DER -in " + Quote(d.Path(file)) + " -strparse " + off + " -dump");
    };
    std::string oldSigners = signerSet("old.p7s");
    std::string newSigners = signerSet("new.p7s");
    // Two empty listings would be equal too, so that case is ruled out first.
    EXPECT_FALSE(oldSigners.empty());
    EXPECT_EQ(oldSigners, newSigners);
}

TEST_F(MsgFiles, DuplicatesShareOneReferenceCountedMessage) {
    HCRYPTMSG h = Open(files["attached256"]);
    ASSERT_TRUE(h);
    HCRYPTMSG d = CryptMsgDuplicate(h);
    // The duplicate is the same value with one more reference, not a second message. Each of the
    // two has to be closed once.
    ASSERT_EQ(d, h);
    Bytes root = testsupport::ReadFile(Pki("root.der"));
    CRYPT_INTEGER_BLOB b{(DWORD)root.size(), root.data()};
    ASSERT_TRUE(CryptMsgControl(d, 0, CMSG_CTRL_ADD_CERT, &b));
    EXPECT_TRUE(CryptMsgClose(h));
    // The duplicate still works and saw the change made through it.
    EXPECT_EQ(Dword(d, CMSG_CERT_COUNT_PARAM), 3u);
    EXPECT_TRUE(CryptMsgClose(d));
    EXPECT_TRUE(CryptMsgClose(nullptr));
    DWORD cb = 0;
    int notAMessage = 0;
    // The address of a plain int is not a message handle, and the call must report that with an
    // error code.
    EXPECT_FALSE(CryptMsgGetParam(&notAMessage, CMSG_TYPE_PARAM, 0, nullptr, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptMsgDuplicate(&notAMessage));
}

TEST_F(MsgFiles, InternalInterfaceForTheStoreAndTheSigner) {
    Msg m(Open(files["attached256"]));
    ASSERT_TRUE(m);
    std::vector<Bytes> certs;
    ASSERT_TRUE(platform::msg::Certificates(m.get(), certs));
    EXPECT_EQ(certs.size(), 2u);
    Bytes root = testsupport::ReadFile(Pki("root.der"));
    ASSERT_TRUE(platform::msg::AddCertificate(m.get(), root.data(), root.size()));
    ASSERT_TRUE(platform::msg::Certificates(m.get(), certs));
    EXPECT_EQ(certs.back(), root);
    ASSERT_TRUE(platform::msg::RemoveCertificate(m.get(), root.data(), root.size()));
    // Adding the root and removing it again leaves the original encoding, so the test goes on from
    // an unchanged message.
    EXPECT_EQ(Encoded(m.get()), files["attached256"]);
    // Appending a signer taken from another message of the same content.
    Msg other(Open(files["noattr"]));
    // The message noattr was signed by a3 over the same content, so this signer fits here as it
    // stands. A signer over another content would be appended as well but could not verify.
    Bytes signer;
    ASSERT_TRUE(Param(other.get(), CMSG_ENCODED_SIGNER, 0, signer));
    // The signer's digest algorithm, SHA-256, goes along as its DER identifier, because the
    // message keeps a list of the algorithms its signers use.
    Bytes alg{0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    // A signer that lacks its last byte is refused, and the message stays fit for the proper one
    // that follows.
    EXPECT_FALSE(platform::msg::AppendSigner(m.get(), signer.data(), signer.size() - 1, alg.data(), alg.size()));
    ASSERT_TRUE(platform::msg::AppendSigner(m.get(), signer.data(), signer.size(), alg.data(), alg.size()));
    Bytes a3 = testsupport::ReadFile(Pki("a3.der"));
    // The message held just a1 and ca. Without the certificate of a3, Verdicts would find no key
    // for the second signer and give false.
    ASSERT_TRUE(platform::msg::AddCertificate(m.get(), a3.data(), a3.size()));
    EXPECT_EQ(Verdicts(m.get()), (std::vector<bool>{true, true}));
    testsupport::TempDir d;
    testsupport::WriteFile(d.Path("two.p7s"), Encoded(m.get()));
    Sh("openssl cms -verify -binary -purpose any -inform DER -in " + Quote(d.Path("two.p7s")) + " -CAfile " +
        Quote(Pki("root.pem")) + " -out /dev/null");
    // Within the printed list of digest algorithms the first "sha256" after its heading and the
    // last one before the next heading must be the same place, which means it appears once.
    std::string printed = Sh("openssl cms -cmsout -print -inform DER -in " + Quote(d.Path("two.p7s")));
    // The digest algorithm was already there: not added twice.
    EXPECT_EQ(printed.find("sha256", printed.find("digestAlgorithms")), printed.rfind("sha256", printed.find("encapContentInfo")));
}

// The RFC 4134 examples: each signer verified by index gives the verdict that
// openssl gives for the file (signatures only: -noverify skips the chain).
TEST(MsgRfc4134, VerdictsMatchOpenSsl) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::string dir = testsupport::SharedData() + "/rfc4134/";
    Bytes ex = testsupport::ReadFile(dir + "ExContent.bin");
    // One verdict is expected for each signer. File 4.6 has two, and the second cannot be verified
    // from the certificates in the message alone.
    struct Case {
        const char* file;
        bool detached;
        std::vector<bool> expected;
    } cases[] = {
        {"4.1.bin", false, {true}}, {"4.2.bin", false, {true}}, {"4.3.bin", true, {true}},
        {"4.4.bin", false, {true}}, {"4.5.bin", false, {true}}, {"4.6.bin", false, {true, false}},
        {"4.7.bin", false, {true}}, {"4.10.bin", false, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes b = testsupport::ReadFile(dir + c.file);
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, c.detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr,
                                           nullptr);
        Msg m(h);
        ASSERT_TRUE(CryptMsgUpdate(h, b.data(), (DWORD)b.size(), TRUE)) << std::hex << GetLastError();
        if (c.detached) {
            // For the detached example the content comes in a second final update, after the
            // signature has been decoded.
            ASSERT_TRUE(CryptMsgUpdate(h, ex.data(), (DWORD)ex.size(), TRUE));
        }
        Bytes body;
        ASSERT_TRUE(Param(h, CMSG_CONTENT_PARAM, 0, body));
        if (c.detached) {
            EXPECT_EQ(body, ex);
        } else {
            // The content as openssl extracts it.
            testsupport::TempDir t;
            // With -noverify and -nosigs openssl checks neither chain nor signatures and just
            // writes out the content, so this works for messages with a signature that fails.
            Sh("openssl cms -verify -noverify -nosigs -binary -inform DER -in " + Quote(dir + c.file) + " -out " +
               Quote(t.Path("content")));
            EXPECT_EQ(body, testsupport::ReadFile(t.Path("content")));
        }
        // Tries each certificate for each signer as the fixture does, but with a context that has
        // no CERT_INFO. The layer has to take the key from the encoded certificate itself.
        auto v = [&] {
            std::vector<bool> r;
            DWORD n = Dword(h, CMSG_SIGNER_COUNT_PARAM);
            DWORD nc = Dword(h, CMSG_CERT_COUNT_PARAM);
            for (DWORD i = 0; i < n; ++i) {
                bool ok = false;
                for (DWORD k = 0; k < nc; ++k) {
                    Bytes cert;
                    Param(h, CMSG_CERT_PARAM, k, cert);
                    CERT_CONTEXT ctx{DEFAULT_ENCODING, cert.data(), (DWORD)cert.size(), nullptr, nullptr};
                    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT, &ctx};
                    // Once a certificate has verified the signer, the remaining ones are no longer
                    // tried, so a later refusal cannot undo the success.
                    ok = ok || CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
                }
                r.push_back(ok);
            }
            return r;
        }();
        EXPECT_EQ(v, c.expected);
        bool all = std::find(v.begin(), v.end(), false) == v.end();
        std::string out;
        int rc = testsupport::Run("openssl cms -verify -noverify -binary -inform DER -in " + Quote(dir + c.file) +
                                      " -content " + Quote(dir + "ExContent.bin") + " -out /dev/null",
                                  &out);
        // openssl reports success for the file as a whole, so its exit code is compared with all
        // verdicts together: a single false must go with a non-zero exit.
        EXPECT_EQ(rc == 0, all) << out;
        if (std::string(c.file) != "4.5.bin") {
            EXPECT_EQ(Encoded(h), b);
        }
    }
}

// The other RFC 4134 messages: data (BER and DER), a certificates-only
// signed message with a CRL, and types the model does not handle.
TEST(MsgRfc4134, OtherMessageTypes) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::string dir = testsupport::SharedData() + "/rfc4134/";
    Bytes ex = testsupport::ReadFile(dir + "ExContent.bin");
    for (const char* f : {"3.1.bin", "3.2.bin"}) {
        // These messages hold plain data without signers. The same content must come out of both,
        // whatever lengths were used to write it.
        Msg m(Open(testsupport::ReadFile(dir + f)));
        ASSERT_TRUE(m) << f;
        EXPECT_EQ(Dword(m.get(), CMSG_TYPE_PARAM), (DWORD)CMSG_DATA);
        Bytes body;
        ASSERT_TRUE(Param(m.get(), CMSG_CONTENT_PARAM, 0, body));
        EXPECT_EQ(body, ex) << f;
    }
    Msg certsOnly(Open(testsupport::ReadFile(dir + "4.11.bin")));
    ASSERT_TRUE(certsOnly);
    EXPECT_EQ(Dword(certsOnly.get(), CMSG_SIGNER_COUNT_PARAM), 0u);
    EXPECT_EQ(Dword(certsOnly.get(), CMSG_CERT_COUNT_PARAM), 2u);
    EXPECT_EQ(Dword(certsOnly.get(), CMSG_CRL_COUNT_PARAM), 1u);
    EXPECT_EQ(Encoded(certsOnly.get()), testsupport::ReadFile(dir + "4.11.bin"));
    for (const char* f : {"6.0.bin", "7.1.bin", "7.2.bin"}) {
        EXPECT_EQ(Open(testsupport::ReadFile(dir + f)), nullptr) << f;
        // The type is recognised and then refused, which differs from broken bytes. Open keeps
        // this code across the closing of the handle.
        EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_INVALID_MSG_TYPE) << f;
    }
    // Enveloped data: the recipients are read (5.1: Bob by issuer and serial
    // number; 5.2: Bob and a key-encryption-key recipient), the bytes kept.
    struct Env {
        const char* file;
        DWORD recipients;
    } envs[] = {{"5.1.bin", 1}, {"5.2.bin", 2}};
    auto bob = testsupport::ReadFile(dir + "BobRSASignByCarl.cer");
    PCCERT_CONTEXT bobCert = CertCreateCertificateContext(X509_ASN_ENCODING, bob.data(), (DWORD)bob.size());
    ASSERT_NE(bobCert, nullptr);
    for (const auto& e : envs) {
        Msg m(Open(testsupport::ReadFile(dir + e.file)));
        ASSERT_TRUE(m) << e.file;
        EXPECT_EQ(Dword(m.get(), CMSG_TYPE_PARAM), (DWORD)CMSG_ENVELOPED) << e.file;
        EXPECT_EQ(Dword(m.get(), CMSG_RECIPIENT_COUNT_PARAM), e.recipients) << e.file;
        Bytes block;
        ASSERT_TRUE(Param(m.get(), CMSG_RECIPIENT_INFO_PARAM, 0, block)) << e.file;
        // Recipient 0 is Bob in both files. The fields point into `block`, which has to stay alive
        // while they are compared.
        auto* info = reinterpret_cast<CERT_INFO*>(block.data());
        EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &info->Issuer, &bobCert->pCertInfo->Issuer));
        EXPECT_EQ(Bytes(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData),
                  Bytes(bobCert->pCertInfo->SerialNumber.pbData,
                        bobCert->pCertInfo->SerialNumber.pbData + bobCert->pCertInfo->SerialNumber.cbData));
        // Although just the recipients are read, the message must come back unchanged.
        EXPECT_EQ(Encoded(m.get()), testsupport::ReadFile(dir + e.file));
    }
    CertFreeCertificateContext(bobCert);
}

// Diane's DSA certificate in 4.6 carries no domain parameters: they are to be
// inherited from the issuer. We do not inherit (as openssl does not); given
// the key together with Carl's parameters, her signature verifies.
TEST(MsgRfc4134, InheritedDsaParametersAreNotGuessed) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::string dir = testsupport::SharedData() + "/rfc4134/";
    Msg m(Open(testsupport::ReadFile(dir + "4.6.bin")));
    ASSERT_TRUE(m);
    CertInfo diane(testsupport::ReadFile(dir + "DianeDSSSignByCarlInherit.cer"));
    CertInfo carl(testsupport::ReadFile(dir + "CarlDSSSelf.cer"));
    ASSERT_TRUE(diane.x && carl.x);
    EXPECT_TRUE(diane.algParams.empty());
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &diane.ci));
    // This copies pointers, not data: the key still lies in `diane` and the parameters in `carl`,
    // so both objects must outlive the check.
    CERT_PUBLIC_KEY_INFO withParams = diane.ci.SubjectPublicKeyInfo;
    withParams.Algorithm.Parameters = carl.ci.SubjectPublicKeyInfo.Algorithm.Parameters;
    // Diane is the second signer, index 1. Key and parameters are handed over directly, so her
    // certificate plays no part in this check.
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 1, CMSG_VERIFY_SIGNER_PUBKEY, &withParams};
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
    para.dwSignerIndex = 0;
    // With the same completed key the first signer must fail, which shows that the success above
    // belongs to Diane's signature.
    EXPECT_FALSE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
}

}  // namespace

#include "platform/certstore.h"

namespace {

// Copies the certificates of a store in its order. Passing the previous context to the enumeration
// releases it, so the bytes are copied before the next step and the loop must run to its end or
// free the context itself.
std::vector<Bytes> StoreCerts(HCERTSTORE s) {
    std::vector<Bytes> out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c; c = CertEnumCertificatesInStore(s, c))
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    return out;
}

TEST_F(MsgFiles, MessageStoreIsALiveViewOfTheMessage) {
    // Held as a bare handle because the test closes it halfway, while the store is still open.
    HCRYPTMSG h = Open(files["two256"]);
    ASSERT_TRUE(h);
    // The message handle is the last argument. The store takes its certificates from there, and no
    // file or registry is involved.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, h);
    ASSERT_TRUE(store) << std::hex << GetLastError();
    std::vector<Bytes> inMsg;
    ASSERT_TRUE(platform::msg::Certificates(h, inMsg));
    EXPECT_EQ(StoreCerts(store), inMsg);
    // A certificate added to the message shows in the store ...
    Bytes root = testsupport::ReadFile(Pki("root.der"));
    CRYPT_INTEGER_BLOB b{(DWORD)root.size(), root.data()};
    ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &b));
    // The store was opened before this certificate came, so it shows changes and is not a
    // snapshot. It lists the new one last, as the message does.
    EXPECT_EQ(StoreCerts(store).back(), root);
    // ... one added to the store goes into the message.
    Bytes company = testsupport::ReadFile(Pki("company.der"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, DEFAULT_ENCODING, company.data(), (DWORD)company.size(),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    // Three at first, then the root and company: five.
    EXPECT_EQ(Dword(h, CMSG_CERT_COUNT_PARAM), 5u);
    // Each signer's certificate is found by its identifier.
    for (DWORD i = 0; i < 2; ++i) {
        Bytes ci;
        ASSERT_TRUE(Param(h, CMSG_SIGNER_CERT_INFO_PARAM, i, ci));
        // The issuer and serial number from the signer are enough for the search. They point into
        // `ci`, which must live through the call.
        PCCERT_CONTEXT c = CertGetSubjectCertificateFromStore(store, DEFAULT_ENCODING,
                                                              reinterpret_cast<PCERT_INFO>(ci.data()));
        ASSERT_TRUE(c);
        // The certificate found must really be the signer's, so the search result is put to the
        // signature check.
        EXPECT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, c->pCertInfo));
        CertFreeCertificateContext(c);
    }
    // The store keeps the message alive after its handle is closed.
    CryptMsgClose(h);
    // The content of the message is still needed here, so the store must hold a reference of its
    // own.
    EXPECT_EQ(StoreCerts(store).size(), 5u);
    CertCloseStore(store, 0);
    int notAMessage = 0;
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, &notAMessage), nullptr);
}

TEST_F(MsgFiles, KeyIdentifierSignerIsFoundInTheMessageStore) {
    Msg m(Open(files["keyid"]));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, m.get());
    ASSERT_TRUE(store);
    Bytes ci;
    // This signer names no issuer or serial number, yet the same query gives a CERT_INFO that the
    // store can search with. Callers need not treat the two kinds of signer differently.
    ASSERT_TRUE(Param(m.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, ci));
    PCCERT_CONTEXT c =
        CertGetSubjectCertificateFromStore(store, DEFAULT_ENCODING, reinterpret_cast<PCERT_INFO>(ci.data()));
    ASSERT_TRUE(c);
    EXPECT_EQ(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded),
              testsupport::ReadFile(Pki("company.der")));
    EXPECT_TRUE(CryptMsgControl(m.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, c->pCertInfo));
    // The context is released before the store it came from is closed.
    CertFreeCertificateContext(c);
    CertCloseStore(store, 0);
}

}  // namespace

namespace {

// A certificate callback that pays no heed to the signer it is asked about and returns a new
// context for the bytes in `arg`. It is given those of a3, who did not sign the message under
// test.
PCCERT_CONTEXT GiveA3(void* arg, DWORD, PCERT_INFO, HCERTSTORE) {
    auto* b = static_cast<Bytes*>(arg);
    return CertCreateCertificateContext(DEFAULT_ENCODING, b->data(), (DWORD)b->size());
}

TEST_F(MsgFiles, DetachedSignatureVerifiedInOneCall) {
    const Bytes& sig = files["two1"];
    // Without a callback the signer's certificate is taken from the message itself.
    CRYPT_VERIFY_MESSAGE_PARA para{sizeof para, DEFAULT_ENCODING, 0, nullptr, nullptr};
    // The content goes in as two pieces of 3 and 11 bytes, which must be digested in order as if
    // they were one.
    const BYTE* parts[] = {content.data(), content.data() + 3};
    DWORD sizes[] = {3, (DWORD)content.size() - 3};
    for (DWORD i = 0; i < 2; ++i) {
        PCCERT_CONTEXT signer = nullptr;
        ASSERT_TRUE(CryptVerifyDetachedMessageSignature(&para, i, sig.data(), (DWORD)sig.size(), 2, parts, sizes,
                                                        &signer))
            << i << std::hex << " " << GetLastError();
        ASSERT_TRUE(signer);
        // The index's own certificate: a1 and company signed this one.
        Bytes got(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
        EXPECT_TRUE(got == testsupport::ReadFile(Pki("a1.der")) || got == testsupport::ReadFile(Pki("company.der")));
        // The certificate handed back belongs to the caller and has to be released, once for each
        // successful call.
        CertFreeCertificateContext(signer);
    }
    // Two signers have the indexes 0 and 1, so 2 is past the end. This call reports a missing
    // signer here, not an invalid index.
    EXPECT_FALSE(CryptVerifyDetachedMessageSignature(&para, 2, sig.data(), (DWORD)sig.size(), 2, parts, sizes,
                                                     nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NO_SIGNER);
    // 3 + 10 bytes leave out the last byte of the content, so the digest no longer matches.
    DWORD shorter[] = {3, (DWORD)content.size() - 4};
    EXPECT_FALSE(CryptVerifyDetachedMessageSignature(&para, 0, sig.data(), (DWORD)sig.size(), 2, parts, shorter,
                                                     nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_HASH_VALUE);
    // The cut falls in the signature message, not in the content, so it is the decoding that
    // fails.
    Bytes cut(sig.begin(), sig.end() - 5);
    EXPECT_FALSE(CryptVerifyDetachedMessageSignature(&para, 0, cut.data(), (DWORD)cut.size(), 2, parts, sizes,
                                                     nullptr));
    // A callback that hands out another certificate: the signature does not match it.
    Bytes a3 = testsupport::ReadFile(Pki("a3.der"));
    CRYPT_VERIFY_MESSAGE_PARA withCallback{sizeof para, DEFAULT_ENCODING, 0, &GiveA3, &a3};
    EXPECT_FALSE(CryptVerifyDetachedMessageSignature(&withCallback, 0, sig.data(), (DWORD)sig.size(), 2, parts,
                                                     sizes, nullptr));
}

}  // namespace

namespace {

// Computed by OpenSSL and not by the layer, so the digests noted in the tests do not depend on the
// code they check.
Bytes Sha256(const Bytes& b) {
    Bytes d(32);
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_sha256(), nullptr);
    return d;
}

constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";

}  // namespace

// A digest noted for the next bytes of a message given in parts is what the
// check of its signers takes for the content, when those bytes turn out to
// be the signed content exactly; anywhere else it is dropped. A wrong digest
// noted at the content shows that it is taken (the check fails), the same
// digest noted one byte off or for one byte less shows it is not.
TEST_F(MsgFiles, DigestNotedForTheContentIsTakenOnlyForItsVeryBytes) {
    const Bytes& good = files["attached256"];
    const size_t at = (size_t)(std::search(good.begin(), good.end(), content.begin(), content.end()) - good.begin());
    // When the search finds nothing it returns the end, and the offset would equal the size. The
    // cases below would then mean nothing.
    ASSERT_LT(at, good.size());
    Bytes wrong = Sha256(content);
    wrong[0] ^= 1;
    // Where the note misses the content, verification still has to succeed, because the layer must
    // then compute the digest itself. Example: a note for 14 bytes at `at - 1` ends one byte
    // before the content does, so it does not describe it.
    struct Case {
        const char* name;
        Bytes digest;
        size_t noteAt;  // the offset in the message where the note is made
        size_t length;
        bool verifies;
    } cases[] = {
        {"its digest at the content", Sha256(content), at, content.size(), true},
        {"a wrong digest at the content", wrong, at, content.size(), false},
        {"a wrong digest one byte early", wrong, at - 1, content.size(), true},
        {"a wrong digest for one byte less", wrong, at, content.size() - 1, true},
        {"a wrong digest past the content", wrong, at + content.size(), 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        Msg m(h);
        // A note applies to the bytes that come next, so this update has to stop exactly at the
        // offset where the note is to be made.
        ASSERT_TRUE(CryptMsgUpdate(h, good.data(), (DWORD)c.noteAt, FALSE));
        ASSERT_TRUE(PlatformMsgNoteContentDigest(h, kSha256Oid, c.digest.data(), (DWORD)c.digest.size(),
                                                 (DWORD)c.length));
        // The rest goes in as one final part. The noted range is usually shorter than this part,
        // so the layer has to work with offsets and not with the borders of updates.
        ASSERT_TRUE(CryptMsgUpdate(h, good.data() + c.noteAt, (DWORD)(good.size() - c.noteAt), TRUE));
        EXPECT_EQ(Verdicts(h), std::vector<bool>{c.verifies});
        if (!c.verifies) {
            CertInfo a1(testsupport::ReadFile(Pki("a1.der")));
            EXPECT_FALSE(CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, &a1.ci));
            // The signature itself is sound; what fails is the comparison of the noted digest with
            // the one among the signed attributes.
            EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_HASH_VALUE);
        }
    }

    // What cannot be noted: after the decode, an algorithm that is no
    // digest, a digest of the wrong length.
    const Bytes digest = Sha256(content);
    Msg decoded(Open(good));
    ASSERT_TRUE(decoded);
    // The content has been decoded already, so a note for the next bytes would have nothing to
    // refer to. The 14 is the length of the content.
    EXPECT_FALSE(PlatformMsgNoteContentDigest(decoded.get(), kSha256Oid, digest.data(), 32, 14));
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    Msg open(h);
    EXPECT_FALSE(PlatformMsgNoteContentDigest(h, "1.2.840.113549.1.1.1", digest.data(), 32, 14));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_UNKNOWN_ALGO);
    // A SHA-256 digest has 32 bytes, so 20 is refused at once and not found out later in a check.
    EXPECT_FALSE(PlatformMsgNoteContentDigest(h, kSha256Oid, digest.data(), 20, 14));
    EXPECT_FALSE(PlatformMsgNoteContentDigest(h, nullptr, digest.data(), 32, 14));
}

// Kept digests go from one message to another only when their signed
// contents are the same bytes, and never replace one the other has. The
// digest planted in the first message is wrong, so a check that took it
// fails.
TEST_F(MsgFiles, KeptDigestsAreSharedOnlyBetweenTheSameContents) {
    const Bytes& good = files["attached256"];
    const size_t at = (size_t)(std::search(good.begin(), good.end(), content.begin(), content.end()) - good.begin());
    Bytes wrong = Sha256(content);
    wrong[5] ^= 0x40;
    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    Msg planted(h);
    // Stops right before the content, so the wrong digest noted next is taken for the content of
    // this message.
    ASSERT_TRUE(CryptMsgUpdate(h, good.data(), (DWORD)at, FALSE));
    ASSERT_TRUE(PlatformMsgNoteContentDigest(h, kSha256Oid, wrong.data(), 32, (DWORD)content.size()));
    ASSERT_TRUE(CryptMsgUpdate(h, good.data() + at, (DWORD)(good.size() - at), TRUE));

    // The same content (another message of it, signed by a3 as well).
    Msg same(Open(files["two256"]));
    ASSERT_TRUE(same);
    EXPECT_TRUE(PlatformMsgShareContentDigests(h, same.get()));
    // Both signers use SHA-256 over the one content, so the wrong digest that was passed on makes
    // both fail. This is how the test can see that it was shared.
    EXPECT_EQ(Verdicts(same.get()), (std::vector<bool>{false, false}));

    // A content of the same length with one byte changed, signed as it is.
    Bytes other = content;
    // Turns the u into U. Equal lengths make sure that the contents are compared byte by byte and
    // not just by size.
    other[3] ^= 0x20;
    testsupport::WriteFile(dir->Path("other.bin"), other);
    Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(dir->Path("other.bin")) + " -signer " +
       Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " + Quote(dir->Path("other")));
    Msg different(Open(testsupport::ReadFile(dir->Path("other"))));
    ASSERT_TRUE(different);
    // TRUE means that both messages were fit for the comparison, not that something was shared:
    // the check after it succeeds, so the wrong digest did not get across.
    EXPECT_TRUE(PlatformMsgShareContentDigests(h, different.get()));
    EXPECT_EQ(Verdicts(different.get()), std::vector<bool>{true});

    // One that already holds its own digest keeps it.
    Msg checked(Open(good));
    // This check has to come first: it makes the message compute and keep its own digest, which
    // the sharing must then leave in place.
    ASSERT_EQ(Verdicts(checked.get()), std::vector<bool>{true});
    EXPECT_TRUE(PlatformMsgShareContentDigests(h, checked.get()));
    EXPECT_EQ(Verdicts(checked.get()), std::vector<bool>{true});

    // Not decoded: refused.
    HCRYPTMSG bare = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    Msg bareMsg(bare);
    // The message that was never decoded is refused both as the receiver and as the giver.
    EXPECT_FALSE(PlatformMsgShareContentDigests(h, bare));
    EXPECT_FALSE(PlatformMsgShareContentDigests(bare, h));
}

// Closing while taking the encoding: the handle is closed in every case, and
// the block (freed with free()) is the message's encoding, whether its own
// bytes are handed over (the last handle), copied (another handle still
// open) or written anew (the message was changed).
TEST_F(MsgFiles, ClosingTakesTheEncodingAndClosesTheHandle) {
    const Bytes& good = files["attached256"];
    const Bytes crl = testsupport::ReadFile(Pki("ca.crl"));
    // The three states in which a message can be closed: as the last handle, with a second handle
    // open, and after a change to it.
    enum class Other { None, Duplicate, Changed };
    for (Other other : {Other::None, Other::Duplicate, Other::Changed}) {
        SCOPED_TRACE((int)other);
        HCRYPTMSG h = Open(good);
        ASSERT_TRUE(h);
        HCRYPTMSG dup = other == Other::Duplicate ? CryptMsgDuplicate(h) : nullptr;
        if (other == Other::Changed) {
            CRYPT_DATA_BLOB blob{(DWORD)crl.size(), const_cast<BYTE*>(crl.data())};
            ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_CRL, &blob));
        }
        // Taken before the closing call, since the handle cannot be asked afterwards.
        const Bytes expected = Encoded(h);
        if (other == Other::Changed) {
            EXPECT_GT(expected.size(), good.size());
        }
        BYTE* block = nullptr;
        DWORD cb = 0;
        ASSERT_TRUE(PlatformMsgCloseTakingEncoded(h, &block, &cb));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(block, block + cb), expected);
        // The block comes from the C heap and belongs to the caller, so it is released with free
        // and not with LocalFree.
        free(block);
        if (dup) {
            // The other open handle (the same value) still has the whole
            // message.
            EXPECT_EQ(Encoded(dup), good);
            EXPECT_EQ(Verdicts(dup), std::vector<bool>{true});
            // A duplicate has the same value as `h`. It must be closed before the check below,
            // because while it is open that value is still a valid handle and closing it would
            // succeed.
            EXPECT_TRUE(CryptMsgClose(dup));
        }
        SetLastError(0);
        EXPECT_FALSE(CryptMsgClose(h));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    // A message not yet decoded, or no place for the block: FALSE, and the
    // handle is closed all the same.
    for (bool noPlace : {false, true}) {
        // The first round uses a handle that never got any bytes, the second a decoded message
        // with a null pointer for the block.
        HCRYPTMSG h = noPlace ? Open(good) : CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        ASSERT_TRUE(h);
        BYTE* block = nullptr;
        DWORD cb = 0;
        EXPECT_FALSE(PlatformMsgCloseTakingEncoded(h, noPlace ? nullptr : &block, &cb));
        EXPECT_EQ(block, nullptr);
        // Closing fails because the refused call has already closed the handle. A caller must not
        // close it again after a FALSE.
        EXPECT_FALSE(CryptMsgClose(h));
    }
}
