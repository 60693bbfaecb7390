// The library's message access over signature files that openssl makes at
// test time: counts, content, type, signer certificates and signing times as
// `openssl cms -cmsout -print` shows them; refused input; the encoded message
// after certificates and CRLs were added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "CertTexts.h"
#include "MessageAccess.h"
#include "MessageSigners.h"
#include "SignedAttributes.h"
#include "TextHelpers.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Messages.h"
#include "platform/cert.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/derwriter.h"
#include "platform/message.h"
#include "platform/store.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Pki;
using testsupport::Quote;

// Loads signature files made by openssl, and messages assembled by hand, through the library's
// message functions and checks counts, content, certificates, signing times and error codes. The
// fixture MessageFiles makes its files once; for a given file, Printed parses openssl's own print
// of it, Load opens a message handle, and the two readings are compared before CryptMsgClose ends
// the handle. Commands run through Sh, which records a failure but lets the test go on, and
// strings from the library go through Take, which frees them. Unusual signing times come from
// SigningTimeAttr inside MessageWithSignedAttrs.
std::string Sh(const std::string& cmd) {
    std::string out;
    int rc = testsupport::Run(cmd, &out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return out;
}

// Takes ownership of a malloc'ed string. Null gives an empty string, so a test that must tell null
// from empty has to look at the pointer first.
std::string Take(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// Removes the print's indentation so that lines can be compared whole. A line of spaces alone has
// no first character to keep and gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(" \r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// What `openssl cms -cmsout -print` shows of a message.
struct Printed {
    int signers = 0, certs = 0, crls = 0;
    std::vector<std::string> signingTimes;  // "Dec 18 09:16:04 2026 GMT", in signer order
    // Has an entry just for signers named by issuer and serial number. With key identifiers in the
    // message it is shorter than signers, so it can't be indexed by signer number; the tests
    // consume it from the front.
    std::vector<std::string> signerSerials;
    // One entry per signer, in print order, so this one can be indexed by signer number.
    std::vector<bool> signerByKeyId;
    bool hasContent = false;

    explicit Printed(const std::string& file) {
        std::istringstream in(Sh("openssl cms -cmsout -print -inform DER -in " + Quote(file)));
        std::string line, prev, prev2;
        // Set at the signerInfos heading and never reset, as these come last in a SignedData. It
        // keeps the serial numbers of the printed certificates, which come earlier, out of
        // signerSerials.
        bool inSigners = false;
        while (std::getline(in, line)) {
            std::string t = Trim(line);
            if (t == "signerInfos:") inSigners = true;
            if (t == "d.certificate:") ++certs;
            if (t == "d.crl:") ++crls;
            if (inSigners && t == "signatureAlgorithm:") ++signers;
            if (inSigners && t == "d.issuerAndSerialNumber:") signerByKeyId.push_back(false);
            if (inSigners && t == "d.subjectKeyIdentifier:") signerByKeyId.push_back(true);
            if (inSigners && t.rfind("serialNumber: ", 0) == 0) signerSerials.push_back(t.substr(14));
            if (t.rfind("eContent:", 0) == 0) hasContent = t != "eContent: <ABSENT>";
            // A signing time is recognized by three lines in a row: the object line naming
            // signingTime, "set:", then the UTCTIME. Other times in the print, such as certificate
            // validity dates, lack the first two.
            if (t.rfind("UTCTIME:", 0) == 0 && prev == "set:" && prev2.find("signingTime") != std::string::npos)
                signingTimes.push_back(t.substr(8));
            // Updated last, so that during the checks above prev and prev2 still hold the two
            // preceding lines.
            prev2 = prev;
            prev = t;
        }
    }
};

// "Dec 18 09:16:04 2026 GMT" of a compact time text.
std::string PrintForm(const std::string& compact) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int mo = std::stoi(compact.substr(2, 2));
    int day = std::stoi(compact.substr(4, 2));
    char buf[64];
    // Turns "261218091604" into "Dec 18 09:16:04 2026 GMT". %2d pads a one-digit day with a space,
    // as openssl does, and the fixed "20" limits this to years 2000 to 2099.
    std::snprintf(buf, sizeof buf, "%s %2d %s:%s:%s 20%s GMT", months[mo - 1], day, compact.substr(6, 2).c_str(),
                  compact.substr(8, 2).c_str(), compact.substr(10, 2).c_str(), compact.substr(0, 2).c_str());
    return buf;
}

// One call of the log callback, with the texts copied so that they can be read after the callback
// has returned.
struct Event {
    int32_t crit;
    std::string function;
    int32_t id;
    std::string msg, detail;
};
// Global because Collect is a plain function without a context argument. Tests clear it just
// before a call whose events they count.
std::vector<Event> g_events;
void Collect(int32_t crit, const char* f, int32_t id, const char* m, const char* d) {
    g_events.push_back({crit, f ? f : "", id, m ? m : "", d ? d : ""});
}

// The files, their paths and the signed content are static: made once for the suite and shared by
// its tests. Tests read the listed files and write further ones under names of their own, so they
// don't depend on each other's order.
class MessageFiles : public ::testing::Test {
protected:
    static std::unique_ptr<testsupport::TempDir> dir;
    // Short name to full path. It stays empty when the test keys are absent, and SetUp takes that
    // as the sign to skip.
    static std::map<std::string, std::string> paths;
    static Bytes content;

    static void SetUpTestSuite() {
        if (!testsupport::FileExists(Pki("a1.pem"))) return;
        dir = std::make_unique<testsupport::TempDir>();
        // The two bytes C3 BA are a UTF-8 letter and the last byte is a bare newline, so a text
        // conversion anywhere on the way would show up in the comparison.
        content = Bytes{'c', 'o', 'n', 't', 'e', 0xC3, 0xBA, 'd', 'o', '\n'};
        testsupport::WriteFile(dir->Path("content.bin"), content);
        // Besides returning the output arguments, this records the path under the name. A file
        // made without it, like "crls" below, has to be entered in paths by hand.
        auto out = [](const std::string& n) {
            paths[n] = dir->Path(n + ".p7s");
            return " -outform DER -out " + Quote(paths[n]);
        };
        auto signer = [](const std::string& who) {
            return " -signer " + Quote(Pki(who + ".pem")) + " -inkey " + Quote(Pki(who + ".key"));
        };
        // -binary keeps openssl from changing the line ending to CRLF, which would make the
        // embedded content differ from the bytes in content.
        std::string sign = "openssl cms -sign -binary -in " + Quote(dir->Path("content.bin"));
        Sh(sign + " -nodetach -md sha256" + signer("a1") + " -certfile " + Quote(Pki("ca.pem")) + out("sha256"));
        Sh(sign + " -nodetach -md sha1" + signer("a3") + out("sha1"));
        // Without -nodetach the content is left out of the message, which gives the case where
        // extraction has nothing to return.
        Sh(sign + " -md sha256" + signer("a1") + out("detached"));
        // -keyid names the signer by its subject key identifier instead of issuer and serial
        // number.
        Sh(sign + " -nodetach -keyid -md sha256" + signer("company") + out("keyid"));
        // -noattr leaves out the signed attributes, and with them the signing time.
        Sh(sign + " -nodetach -noattr -md sha256" + signer("a3") + out("noattr"));
        // -stream makes openssl write indefinite lengths, so this file is BER but not DER.
        Sh(sign + " -nodetach -stream -md sha256" + signer("a1") + out("ber"));
        // The -resign steps build on earlier output: "two" reads "sha256", "three" reads "two" and
        // "two1" reads "sha1". Moving one ahead of its source makes the command fail.
        Sh("openssl cms -resign -binary -inform DER -in " + Quote(paths["sha256"]) + " -md sha256" + signer("a3") +
           out("two"));
        Sh("openssl cms -resign -binary -inform DER -in " + Quote(paths["two"]) + " -md sha256 -keyid" +
           signer("company") + out("three"));
        Sh("openssl cms -resign -binary -inform DER -in " + Quote(paths["sha1"]) + " -md sha1" + signer("a1") +
           " -certfile " + Quote(Pki("root.pem")) + out("two1"));
        paths["crls"] = dir->Path("crls.p7s");
        // crl2pkcs7 makes a SignedData that carries a certificate and a CRL but no signers and no
        // content, so the signer loops run zero times for it.
        Sh("openssl crl2pkcs7 -in " + Quote(Pki("ca.crl.pem")) + " -certfile " + Quote(Pki("ca.pem")) +
           " -outform DER -out " + Quote(paths["crls"]));
    }
    static void TearDownTestSuite() {
        paths.clear();
        dir.reset();
    }
    void SetUp() override {
        if (paths.empty()) GTEST_SKIP() << "test PKI absent";
    }

    // Records a failure if the load doesn't return 0, but still returns the handle, so callers
    // assert it before use. The caller closes it with CryptMsgClose.
    static HCRYPTMSG Load(const Bytes& b) {
        HCRYPTMSG h = nullptr;
        EXPECT_EQ(_SignedDataLoad(&h, b.data(), (DWORD)b.size()), 0);
        return h;
    }
};
std::unique_ptr<testsupport::TempDir> MessageFiles::dir;
std::map<std::string, std::string> MessageFiles::paths;
Bytes MessageFiles::content;

TEST_F(MessageFiles, CountsContentTypeAndSigningTimesAsOpenSslPrintsThem) {
    for (const char* name : {"sha256", "sha1", "detached", "keyid", "noattr", "ber", "two", "three", "two1", "crls"}) {
        SCOPED_TRACE(name);
        Printed p(paths[name]);
        Bytes b = testsupport::ReadFile(paths[name]);
        HCRYPTMSG h = Load(b);
        ASSERT_TRUE(h);
        EXPECT_EQ(_SignedDataExtractType(h), 2);
        EXPECT_EQ(_SignedDataGetSignerInfoCount(h), p.signers);
        EXPECT_EQ(_SignedDataGetCertCount(h), p.certs);
        EXPECT_EQ(_SignedDataGetCrlCount(h), p.crls);
        // Starts as null so that the check in the branch without content shows that a failed
        // extraction hands out no buffer.
        BYTE* body = nullptr;
        DWORD cb = 0;
        int32_t r = _SignedDataExtractContent(h, &body, &cb);
        if (p.hasContent) {
            ASSERT_EQ(r, 1);
            EXPECT_EQ(Bytes(body, body + cb), content);
            EXPECT_EQ(body[cb], 0);  // one byte more, zeroed
            std::free(body);
        } else {
            EXPECT_EQ(r, -309);
            EXPECT_EQ(body, nullptr);
        }
        // Each signer's signing time, in order; none for a signer without
        // signed attributes.
        std::vector<std::string> times;
        for (int i = 0; i < p.signers; ++i) {
            char* t = nullptr;
            DWORD len = 0;
            int32_t st = GetSigningTime(h, (DWORD)i, &t, &len);
            // Here a missing time is the result 0, not an error. Nothing is added to times, which
            // matches the print, where this file shows no signing time either.
            if (std::string(name) == "noattr") {
                EXPECT_EQ(st, 0);
                continue;
            }
            ASSERT_EQ(st, 1);
            // The length counts the twelve digits YYMMDDHHMMSS, without the Z of the encoded time.
            EXPECT_EQ(len, 12u);
            times.push_back(PrintForm(Take(t)));
        }
        EXPECT_EQ(times, p.signingTimes);
        // The signer identifiers: issuer and serial number, or a key identifier.
        for (int i = 0; i < p.signers; ++i) {
            char* serial = nullptr;
            char* issuer = nullptr;
            ASSERT_EQ(SignedDataGetSignerCertID(h, (DWORD)i, &serial, &issuer), 0);
            std::string s = Take(serial), is = Take(issuer);
            if (p.signerByKeyId[(size_t)i]) {
                EXPECT_TRUE(is.empty());
                EXPECT_EQ(s.size(), 40u) << s;  // the SHA-1 key identifier of the certificate
            } else {
                // Compared as numbers because the spellings differ: the library gives bare hex
                // digits, while base 0 lets stoull accept openssl's decimal or 0x form. The front
                // entry is then dropped so that the next signer of this kind finds its own.
                EXPECT_EQ(std::stoull(s, nullptr, 16), std::stoull(p.signerSerials.front(), nullptr, 0));
                p.signerSerials.erase(p.signerSerials.begin());
                EXPECT_NE(is.find("AC Intermedi"), std::string::npos) << is;
            }
            BYTE* enc = nullptr;
            DWORD encLen = 0;
            ASSERT_EQ(GetSignerInfo(h, (DWORD)i, &enc, &encLen), 0);
            // The encoded signer must occur byte for byte in the file, so a re-encoded or rebuilt
            // SignerInfo would fail here.
            EXPECT_NE(std::search(b.begin(), b.end(), enc, enc + encLen), b.end());
            std::free(enc);
        }
        // _SignedDataUnLoad gives back the bytes (DER re-encoding of the BER file).
        BYTE* out = nullptr;
        DWORD outLen = 0;
        ASSERT_EQ(_SignedDataUnLoad(h, &out, &outLen), 1);
        if (std::string(name) != "ber") {
            EXPECT_EQ(Bytes(out, out + outLen), b);
        } else {
            // The file had indefinite lengths, so equal bytes can't be expected. The output must
            // instead be exactly one complete element with nothing after it.
            der::Reader r(out, outLen);
            der::Reader::Element e;
            EXPECT_TRUE(r.Next(e) && r.empty());
        }
        std::free(out);
        CryptMsgClose(h);
    }
}

TEST_F(MessageFiles, EachSignersCertificateComesFromTheMessage) {
    // Names the certificates expected for a file. The order in the list carries no meaning, since
    // both sides are sorted before they are compared.
    struct Case {
        const char* name;
        std::vector<const char*> signers;
    } cases[] = {
        {"sha256", {"a1"}}, {"keyid", {"company"}}, {"two", {"a1", "a3"}}, {"three", {"a1", "a3", "company"}},
        {"two1", {"a3", "a1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HCRYPTMSG h = Load(testsupport::ReadFile(paths[c.name]));
        ASSERT_TRUE(h);
        // openssl writes the SET OF signers sorted by their encoding, so the
        // order is the file's: compare the set, and each index with the
        // printed signer identifiers.
        Printed p(paths[c.name]);
        std::vector<Bytes> got, expect;
        for (size_t i = 0; i < c.signers.size(); ++i) {
            PCCERT_CONTEXT cert = nullptr;
            HCERTSTORE store = nullptr;
            ASSERT_EQ(_SignedDataGetSignerCert(h, (DWORD)i, &cert, &store), 0) << i;
            ASSERT_TRUE(cert && store);
            // Copies the encoding, because the context that owns it is freed at the end of this
            // round.
            got.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
            expect.push_back(testsupport::ReadFile(Pki(std::string(c.signers[i]) + ".der")));
            // The sorted comparison below can't notice two certificates swapped between indexes.
            // This check ties the certificate at index i to the serial number printed for that
            // signer; key identifier signers have no printed serial to compare.
            if (!p.signerByKeyId[i]) {
                char* serial = nullptr;
                GetSerialNumber(cert->pCertInfo->SerialNumber.cbData, cert->pCertInfo->SerialNumber.pbData, &serial,
                                nullptr);
                EXPECT_EQ(std::stoull(Take(serial), nullptr, 16), std::stoull(p.signerSerials.front(), nullptr, 0));
                p.signerSerials.erase(p.signerSerials.begin());
            }
            // The platform verifies the signer by that certificate.
            EXPECT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo));
            // Each successful call hands out both a certificate and a store, and the caller
            // releases both.
            CertFreeCertificateContext(cert);
            CertCloseStore(store, 0);
        }
        std::sort(got.begin(), got.end());
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(got, expect);
        PCCERT_CONTEXT cert = nullptr;
        HCERTSTORE store = nullptr;
        // Indexes start at 0, so the number of signers is the first index out of range and must
        // give a negative result.
        EXPECT_LT(_SignedDataGetSignerCert(h, (DWORD)c.signers.size(), &cert, &store), 0);
        CryptMsgClose(h);
    }
}

TEST_F(MessageFiles, SignerCertificateMissingFromTheMessage) {
    // -nocerts: the signer's certificate is not carried.
    std::string file = dir->Path("nocerts.p7s");
    Sh("openssl cms -sign -binary -nodetach -nocerts -md sha256 -signer " + Quote(Pki("a1.pem")) + " -inkey " +
       Quote(Pki("a1.key")) + " -in " + Quote(dir->Path("content.bin")) + " -outform DER -out " + Quote(file));
    HCRYPTMSG h = Load(testsupport::ReadFile(file));
    ASSERT_TRUE(h);
    PCCERT_CONTEXT cert = nullptr;
    HCERTSTORE store = nullptr;
    // Loading succeeds without the certificate; its absence appears first here, as -107 with a
    // null certificate.
    EXPECT_EQ(_SignedDataGetSignerCert(h, 0, &cert, &store), -107);
    EXPECT_EQ(cert, nullptr);
    ASSERT_NE(store, nullptr);  // handed out even so; the caller closes it
    CertCloseStore(store, 0);
    CryptMsgClose(h);
}

TEST_F(MessageFiles, InstallChainAddsOnlyCertificatesThatAreCAs) {
    testsupport::TempProfile profile;
    // A certificate whose basic-constraints value has 1 as its third byte
    // without being a CA: cA FALSE written out (30 03 01 01 00).
    std::string ext = profile.Path("ext.cnf");
    // A real CA value can be 30 03 01 01 FF, which has the same first four bytes. Just the last
    // one tells the two apart, so a test of the third byte alone would install this certificate
    // too.
    testsupport::WriteText(ext, "basicConstraints=DER:30:03:01:01:00\n");
    std::string odd = profile.Path("odd");
    Sh("openssl req -new -newkey rsa:2048 -nodes -keyout " + Quote(odd + ".key") + " -subj /CN=NaoAC -out " +
       Quote(odd + ".csr"));
    Sh("openssl x509 -req -in " + Quote(odd + ".csr") + " -CA " + Quote(Pki("ca.pem")) + " -CAkey " +
       Quote(Pki("ca.key")) + " -set_serial 777 -days 30 -extfile " + Quote(ext) + " -out " + Quote(odd + ".pem"));
    std::string file = profile.Path("chain.p7s");
    // Two real CAs and the odd certificate go in together, so a single call has to sort them.
    testsupport::WriteText(profile.Path("bundle.pem"), testsupport::ReadText(Pki("ca.pem")) +
                                                            testsupport::ReadText(Pki("root.pem")) +
                                                            testsupport::ReadText(odd + ".pem"));
    Sh("openssl cms -sign -binary -nodetach -md sha256 -signer " + Quote(Pki("a1.pem")) + " -inkey " +
       Quote(Pki("a1.key")) + " -in " + Quote(dir->Path("content.bin")) + " -certfile " +
       Quote(profile.Path("bundle.pem")) + " -outform DER -out " + Quote(file));
    HCRYPTMSG h = Load(testsupport::ReadFile(file));
    ASSERT_TRUE(h);
    // The signer's certificate, which openssl adds itself, plus the three from the bundle.
    EXPECT_EQ(_SignedDataGetCertCount(h), 4);
    // Leaving out certificates that aren't CAs is no error: the result is 0 although two of the
    // four are not installed.
    EXPECT_EQ(_SignedDataInstallChain(h), 0);
    CryptMsgClose(h);
    HCERTSTORE ca = CertOpenSystemStoreA(0, "CA");
    ASSERT_TRUE(ca);
    std::vector<Bytes> installed;
    // CertEnumCertificatesInStore frees the context passed to it, so running the loop until null
    // leaves none to free. The bytes must be copied before the next call.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(ca, nullptr); c; c = CertEnumCertificatesInStore(ca, c))
        installed.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    CertCloseStore(ca, 0);
    std::vector<Bytes> expect{testsupport::ReadFile(Pki("ca.der")), testsupport::ReadFile(Pki("root.der"))};
    std::sort(installed.begin(), installed.end());
    std::sort(expect.begin(), expect.end());
    // Compares the whole store, so an extra certificate fails the test as much as a missing one.
    // That requires the store to have been empty before the install.
    EXPECT_EQ(installed, expect);
}

TEST_F(MessageFiles, BrokenBytesGive102AndTheNextLoadWorks) {
    Bytes good = testsupport::ReadFile(paths["two"]);
    // A file cut in half, one short of its last byte, no bytes at all, and bytes that are no
    // message.
    std::vector<Bytes> bad{Bytes(good.begin(), good.begin() + (ptrdiff_t)good.size() / 2),
                           Bytes(good.begin(), good.end() - 1), Bytes{}, Bytes{'n', 'o', 't'}};
    Bytes flipped = good;
    // Byte 1 is the outer length octet: 82, meaning two length bytes follow, becomes 92, which
    // announces eighteen.
    flipped[1] ^= 0x10;
    bad.push_back(flipped);
    Bytes flippedTag = good;
    // The offset is 4 bytes of outer header plus 11 bytes of content type identifier, so index 15
    // holds A0, which becomes A1. All lengths stay right and the tag alone is wrong.
    flippedTag[15] ^= 0x01;  // the [0] of the ContentInfo
    bad.push_back(flippedTag);
    Bytes ber = testsupport::ReadFile(paths["ber"]);
    // The BER file ends with the two zero bytes that close its outermost indefinite length.
    // Without them that element never ends.
    bad.emplace_back(ber.begin(), ber.end() - 2);
    for (const auto& b : bad) {
        // Starts as a value other than null, so the null seen afterwards must have been written by
        // the failed load.
        HCRYPTMSG h = reinterpret_cast<HCRYPTMSG>(1);
        EXPECT_EQ(_SignedDataLoad(&h, b.data(), (DWORD)b.size()), -102);
        EXPECT_EQ(h, nullptr);
    }
    HCRYPTMSG h = Load(good);
    ASSERT_TRUE(h);
    EXPECT_EQ(_SignedDataGetSignerInfoCount(h), 2);
    CryptMsgClose(h);
}

TEST_F(MessageFiles, UnloadAfterAddedCertificatesAndCrlsVerifiesWithOpenSsl) {
    Bytes good = testsupport::ReadFile(paths["two"]);
    HCRYPTMSG h = Load(good);
    ASSERT_TRUE(h);
    BYTE* before0 = nullptr;
    DWORD before0Len = 0;
    // Taken before anything is added, for comparison with the same signer after the message has
    // been written out and loaded again.
    ASSERT_EQ(GetSignerInfo(h, 0, &before0, &before0Len), 0);
    Bytes root = testsupport::ReadFile(Pki("root.der"));
    Bytes crl = testsupport::ReadFile(Pki("ca.crl"));
    // The blobs hold pointers into root and crl and own nothing, so both vectors must stay alive
    // and unchanged through the two calls below.
    CRYPT_INTEGER_BLOB rb{(DWORD)root.size(), root.data()}, cb{(DWORD)crl.size(), crl.data()};
    ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &rb));
    ASSERT_TRUE(CryptMsgControl(h, 0, CMSG_CTRL_ADD_CRL, &cb));
    // "two" carries a1, the intermediate CA and a3, so the added root makes four. It had no CRL
    // before.
    EXPECT_EQ(_SignedDataGetCertCount(h), 4);
    EXPECT_EQ(_SignedDataGetCrlCount(h), 1);
    BYTE* out = nullptr;
    DWORD outLen = 0;
    ASSERT_EQ(_SignedDataUnLoad(h, &out, &outLen), 1);
    std::string file = dir->Path("added.p7s");
    testsupport::WriteFile(file, Bytes(out, out + outLen));
    std::free(out);
    // The command names just the root, so the intermediate certificate and the CRL that -crl_check
    // needs must come from the message itself. -purpose any turns off the default check for a mail
    // signing certificate.
    Sh("openssl cms -verify -binary -crl_check -purpose any -inform DER -in " + Quote(file) + " -CAfile " +
       Quote(Pki("root.pem")) + " -out /dev/null");
    Printed p(file);
    EXPECT_EQ(p.certs, 4);
    EXPECT_EQ(p.crls, 1);
    HCRYPTMSG again = Load(testsupport::ReadFile(file));
    BYTE* after0 = nullptr;
    DWORD after0Len = 0;
    ASSERT_EQ(GetSignerInfo(again, 0, &after0, &after0Len), 0);
    // Adding certificates and CRLs must leave the signer's encoding unchanged byte for byte.
    EXPECT_EQ(Bytes(after0, after0 + after0Len), Bytes(before0, before0 + before0Len));
    std::free(before0);
    std::free(after0);
    CryptMsgClose(again);
    CryptMsgClose(h);
}

// Signed attributes written by hand: signing times that are not a 13-character
// UTCTime, and a signing-time attribute without values.
Bytes MessageWithSignedAttrs(const std::vector<Bytes>& attrs) {
    // Nested as Begin and End pairs, which must balance. The result is well-formed enough to load,
    // but its signature is just three filler bytes, so it serves for reading fields and not for
    // verification.
    der::Writer w;
    auto oid = [&](std::initializer_list<uint8_t> b) { w.Add(der::kOid, Bytes(b)); };
    w.Begin(der::kSequence);
    oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
    w.Begin(0xA0);
    w.Begin(der::kSequence);
    w.Uint(1);
    w.Begin(der::kSet);
    w.End();
    // The encapsulated content has a type but no content element, which is why extracting content
    // from such a message gives -309.
    w.Begin(der::kSequence);
    oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
    w.End();
    w.Begin(der::kSet);
    w.Begin(der::kSequence);  // SignerInfo
    w.Uint(1);
    // Issuer and serial number of the signer. The tests read these back as "CN=Emissor" and
    // "1234".
    w.Begin(der::kSequence);
    w.Begin(der::kSequence);
    w.Begin(der::kSet);
    w.Begin(der::kSequence);
    oid({0x55, 0x04, 0x03});
    w.Add(der::kUtf8String, std::string("Emissor"));
    w.End();
    w.End();
    w.End();
    w.Uint(0x1234);
    w.End();
    w.Begin(der::kSequence);
    oid({0x2B, 0x0E, 0x03, 0x02, 0x1A});
    w.End();
    // The attributes go in as given, in the caller's order and without the sorting that DER asks
    // of a SET, so a case can decide which signing time comes later. An empty list still writes an
    // empty [0] element.
    w.Begin(0xA0);
    for (const auto& a : attrs) w.Raw(a);
    w.End();
    w.Begin(der::kSequence);
    oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
    w.End();
    w.Add(der::kOctetString, Bytes{1, 2, 3});
    // The five End calls from here close, in turn, the SignerInfo, the set of signers, the
    // SignedData, the [0] wrapper and the ContentInfo.
    w.End();
    w.End();
    w.End();
    w.End();
    w.End();
    return w.Take();
}

// valueSet is the already encoded inside of the SET, not a bare time. Empty bytes therefore give
// an attribute that is present but has no values.
Bytes SigningTimeAttr(const Bytes& valueSet) {
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05});
    w.Add(der::kSet, valueSet);
    w.End();
    return w.Take();
}

TEST(MessageSigningTime, AUtcTimeOrAGeneralizedTimeOfItsYearsIsATime) {
    // Encodes the text under whichever tag is given, without checking that the two fit, so it also
    // makes the wrong and malformed times.
    auto utc = [](const std::string& t, uint8_t tag = der::kUtcTime) {
        der::Writer w;
        w.Add(tag, t);
        return w.Take();
    };
    struct Case {
        const char* name;
        std::vector<Bytes> attrs;
        // 1 for a time, 0 when there is no signing-time attribute, -204 when there is one that
        // can't be given as a time.
        int32_t result;
        // A GeneralizedTime loses its century and fraction: 20170403164749.5Z gives 170403164749.
        // This works for 1950 to 2049, the years two digits can express in a UTCTime; 2050 would
        // come out as 50, which means 1950, so it is refused.
        const char* text;
    } cases[] = {
        {"one UTCTime", {SigningTimeAttr(utc("170403164749Z"))}, 1, "170403164749"},
        {"a later one replaces", {SigningTimeAttr(utc("170403164749Z")), SigningTimeAttr(utc("180102030405Z"))}, 1,
         "180102030405"},
        {"no values", {SigningTimeAttr({})}, -204, nullptr},
        {"GeneralizedTime of 15 bytes", {SigningTimeAttr(utc("2017040316474Z", der::kGeneralizedTime))}, -204,
         nullptr},
        {"GeneralizedTime, as the message layer reads it", {SigningTimeAttr(utc("20170403164749Z", der::kGeneralizedTime))},
         1, "170403164749"},
        {"GeneralizedTime with a fraction", {SigningTimeAttr(utc("20170403164749.5Z", der::kGeneralizedTime))}, 1,
         "170403164749"},
        {"GeneralizedTime of 1950", {SigningTimeAttr(utc("19500101000000Z", der::kGeneralizedTime))}, 1,
         "500101000000"},
        {"GeneralizedTime beyond a UTCTime's years", {SigningTimeAttr(utc("20500101000000Z", der::kGeneralizedTime))},
         -204, nullptr},
        {"GeneralizedTime before them", {SigningTimeAttr(utc("19491231235959Z", der::kGeneralizedTime))}, -204,
         nullptr},
        {"GeneralizedTime not in DER", {SigningTimeAttr(utc("20170403164749.50Z", der::kGeneralizedTime))}, -204,
         nullptr},
        {"GeneralizedTime of a day that does not exist",
         {SigningTimeAttr(utc("20170230164749Z", der::kGeneralizedTime))}, -204, nullptr},
        {"UTCTime with seconds missing", {SigningTimeAttr(utc("1704031647Z"))}, -204, nullptr},
        {"OCTET STRING of 13", {SigningTimeAttr(utc("170403164749Z", der::kOctetString))}, -204, nullptr},
        {"no signing time", {}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = MessageWithSignedAttrs(c.attrs);
        HCRYPTMSG h = nullptr;
        // Loading succeeds for all the cases, malformed times included. A bad time is reported
        // when it is asked for, not at load.
        ASSERT_EQ(_SignedDataLoad(&h, m.data(), (DWORD)m.size()), 0);
        char* t = nullptr;
        DWORD len = 0;
        EXPECT_EQ(GetSigningTime(h, 0, &t, &len), c.result);
        if (c.text) {
            EXPECT_EQ(len, 12u);
            EXPECT_EQ(Take(t), c.text);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        char* serial = nullptr;
        char* issuer = nullptr;
        // The signer can still be identified when its signing time is unusable.
        ASSERT_EQ(SignedDataGetSignerCertID(h, 0, &serial, &issuer), 0);
        EXPECT_EQ(Take(serial), "1234");
        std::string is = Take(issuer);
        EXPECT_EQ(is, "CN=Emissor");
        // The message has one signer, so index 1 is already out of range.
        EXPECT_LT(GetSigningTime(h, 1, &t, &len), 0);
        CryptMsgClose(h);
    }
}

TEST(MessageHandles, LibraryProviderIsAcquiredOnceAndKept) {
    ASSERT_EQ(LoadCryptProv(), 0);
    HCRYPTPROV first = Asn1oid::Provider();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(LoadCryptProv(), 0);
    // The second call must succeed and leave the same provider in place. A new handle here would
    // mean the first had been replaced.
    EXPECT_EQ(Asn1oid::Provider(), first);
}

TEST(MessageHandles, NullHandleAndFailedQueries) {
    _SetLogCallback(&Collect);
    g_events.clear();
    // The signer count has its own code for a null handle, -607, while the other functions below
    // give -104.
    EXPECT_EQ(_SignedDataGetSignerInfoCount(nullptr), -607);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].crit, 3);
    EXPECT_EQ(g_events[0].id, -607);
    // The event names the function without the leading underscore of the exported name.
    EXPECT_EQ(g_events[0].function, "SignedDataGetSignerInfoCount");
    EXPECT_EQ(g_events[0].msg, _ErrorDescription(-607));
    EXPECT_EQ(_SignedDataGetCertCount(nullptr), -104);
    EXPECT_EQ(_SignedDataGetCrlCount(nullptr), -104);
    EXPECT_EQ(_SignedDataExtractType(nullptr), -104);
    BYTE* b = nullptr;
    DWORD n = 0;
    EXPECT_EQ(_SignedDataUnLoad(nullptr, &b, &n), -104);
    EXPECT_EQ(_SignedDataExtractContent(nullptr, &b, &n), -104);
    EXPECT_EQ(b, nullptr);

    Bytes m = MessageWithSignedAttrs({});
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, m.data(), (DWORD)m.size()), 0);
    // Drops what the load may have logged, so the single event expected below belongs to the count
    // call.
    g_events.clear();
    EXPECT_EQ(_SignedDataGetSignerInfoCount(h), 1);
    ASSERT_EQ(g_events.size(), 1u);
    // Successful calls are logged too, with the count in the detail text.
    EXPECT_EQ(g_events[0].msg, "Operação realizada com sucesso");
    EXPECT_EQ(g_events[0].detail, "Count=1");
    EXPECT_EQ(_SignedDataExtractContent(h, &b, &n), -309);
    // An index past the single signer gives the same -104 as a null handle.
    EXPECT_EQ(GetSignerInfo(h, 3, &b, &n), -104);
    CryptMsgClose(h);
}

}  // namespace

namespace {

TEST(MessageCertificates, IcpTypeFromTheDecodedPolicies) {
    if (!testsupport::FileExists(Pki("a1.pem"))) GTEST_SKIP() << "test PKI absent";
    testsupport::TempDir d;
    struct Case {
        const char* name;
        // When not empty, these are several words for the issuing script, passed unquoted so that
        // the shell splits them.
        std::string policyArgs;  // empty: a committed certificate
        int32_t result;
        // Null and "" are different outcomes: null means no type string is handed out, while ""
        // goes with result 1, as for "t3", where the policy is accepted but has no type text.
        const char* type;
    } cases[] = {
        {"a1", "", 1, "A1"},
        {"a3", "", 1, "A3"},
        {"company", "", 1, "A1"},
        {"ca", "", 0, nullptr},
        {"s1", "--policy 2.16.76.1.2.101.3", 1, "S1"},
        {"a4", "--policy 2.16.76.1.2.4", 1, "A4"},
        {"t3", "--policy 2.16.76.1.2.7.1", 1, ""},
        {"second", "--policies 1.3.6.1.4.1.99.1,2.16.76.1.2.3.1", 0, nullptr},  // only the first policy counts
        {"other", "--policy 1.3.6.1.4.1.99.1", 0, nullptr},
        {"none", "--policy none", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string der = Pki(std::string(c.name) + ".der");
        if (!c.policyArgs.empty()) {
            // The script puts the new certificate into the temporary directory under the case's
            // name, where the next line picks it up.
            Sh(Quote(Pki("issue-cert.sh")) + " " + Quote(d.dir()) + " " + c.name + " " + c.policyArgs);
            der = d.Path(std::string(c.name) + ".der");
        }
        Bytes b = testsupport::ReadFile(der);
        PCCERT_CONTEXT cert = CertCreateCertificateContext(DEFAULT_ENCODING, b.data(), (DWORD)b.size());
        ASSERT_TRUE(cert);
        char* type = nullptr;
        EXPECT_EQ(VerifyICPType(cert, &type), c.result);
        if (c.type) {
            EXPECT_EQ(Take(type), c.type);
        } else {
            EXPECT_EQ(type, nullptr);
        }
        CertFreeCertificateContext(cert);
    }
    // A null certificate is answered with 0, the same result as a certificate without a matching
    // policy, and the output pointer may be null as well.
    EXPECT_EQ(VerifyICPType(nullptr, nullptr), 0);
}

}  // namespace
