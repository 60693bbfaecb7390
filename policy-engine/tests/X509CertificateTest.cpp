// Certificates: encoding and decoding, validity, kind, the log's dump, and
// the store of a signed message.
#include <gtest/gtest.h>

#include <sstream>

#include "X509TestSupport.h"
#include "platform/message.h"
#include "x509/X509Certificate.h"
#include "x509/X509Store.h"

using namespace testsupport;
using x509test::LoadCertificate;

namespace {

// One certificate object is decoded, encoded into a short and a fitting buffer, and then fed junk,
// so the last part also shows that a failed decode drops the earlier content.
TEST(X509Certificate, EncodeAndDecode) {
    auto der = ReadFile(Pki("a1.der"));
    X509Certificate cert;
    StatusHolder status;
    cert.DecodeBuffer(&status, der.data(), (DWORD)der.size());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_STREQ(status->GetWhere(), "X509Certificate::DecodeBuffer");

    // One byte short: nothing copied, the size reported, success.
    std::vector<BYTE> out(der.size() - 1, 0xAA);
    // The length goes in as the room in the buffer and comes back as the size needed. The 0xAA
    // filling shows that nothing was written, since a DER certificate starts with 0x30. Success
    // with a short buffer means that callers must compare the length and not rely on the status.
    DWORD length = (DWORD)out.size();
    cert.EncodeBuffer(&status, out.data(), &length);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    EXPECT_EQ(length, der.size());
    EXPECT_EQ(out[0], 0xAA);
    out.resize(der.size());
    // The length already holds der.size() from the call before, which matches the resized buffer.
    // Without that earlier call it would have to be set here.
    cert.EncodeBuffer(&status, out.data(), &length);
    EXPECT_EQ(out, der);

    // Bytes that are no certificate: -107 with the platform's error, and the
    // object is empty afterwards.
    const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    cert.DecodeBuffer(&status, junk, sizeof junk);
    EXPECT_EQ(StatusInfo::CodeOf(status), -107);
    // Has to be an ASSERT, because the next line goes through the cause.
    ASSERT_NE(status->GetCause(), nullptr);
    EXPECT_STREQ(status->GetCause()->GetWhere(), "CertCreateCertificateContext");
    EXPECT_TRUE(cert.IsEmpty());
    // An empty object still answers: encoding fails with -610 even when just the size is asked
    // for, the serial number is empty, and the kind falls back to end entity, the one with the
    // least authority.
    cert.EncodeBuffer(&status, nullptr, &length);
    EXPECT_EQ(StatusInfo::CodeOf(status), -610);
    EXPECT_TRUE(cert.GetSerialNumber().IsEmpty());
    EXPECT_EQ(cert.GetKind(), X509Certificate::kEndEntity);
}

TEST(X509Certificate, FieldsAndValidityBounds) {
    auto cert = LoadCertificate(Pki("root.der"));
    ASSERT_TRUE(cert);
    // The serial number as the platform holds it, least significant first.
    EXPECT_EQ(cert->GetSerialNumber().ToHex(), "01");
    EXPECT_EQ(cert->GetSignatureAlgorithm(), "1.2.840.113549.1.1.11");
    EXPECT_EQ(cert->GetPublicKeyAlgorithm(), "1.2.840.113549.1.1.1");
    // The test root is self-issued, so both names print the same.
    EXPECT_EQ(cert->GetIssuerName(), cert->GetSubjectName());

    // Both bounds belong to the validity period. DateTime counts in steps of 100 nanoseconds, so
    // subtracting or adding 1 gives the nearest moment outside it.
    Utils::DateTime before = cert->GetNotBefore(), after = cert->GetNotAfter();
    EXPECT_TRUE(cert->IsTimeWithinValidity(before));
    EXPECT_TRUE(cert->IsTimeWithinValidity(after));
    EXPECT_FALSE(cert->IsTimeWithinValidity(Utils::DateTime(before.GetValue() - 1)));
    EXPECT_FALSE(cert->IsTimeWithinValidity(Utils::DateTime(after.GetValue() + 1)));
}

// Issues a certificate with the test PKI's intermediate and an extension file.
bool IssueWithExtensions(const TempDir& dir, const std::string& name, const std::string& extensions) {
    // The name becomes a file name and, unquoted, the common name in a shell command, so it must
    // be a plain word without spaces.
    WriteText(dir.Path(name + ".cnf"), "[ext]\n" + extensions);
    // The two openssl runs are joined with "&&", so the function returns true just when both the
    // request and the certificate were made.
    std::string cmd = "openssl req -new -key " + Quote(Pki("a1.key")) + " -subj /CN=" + name + " -out " +
                      Quote(dir.Path(name + ".csr")) + " && openssl x509 -req -in " + Quote(dir.Path(name + ".csr")) +
                      " -CA " + Quote(Pki("ca.pem")) + " -CAkey " + Quote(Pki("ca.key")) +
                      " -set_serial 4660 -days 30 -outform DER -out " + Quote(dir.Path(name + ".der"));
    // Without an extension file the certificate carries no extensions; the Dump test uses this to
    // get one of version 1.
    if (!extensions.empty()) cmd += " -extfile " + Quote(dir.Path(name + ".cnf")) + " -extensions ext";
    std::string out;
    return testsupport::Run(cmd, &out) == 0;
}

// The kinds are 0 for a root, 1 for an intermediate authority and 2 for an end entity. The issued
// certificates each change one input of that decision: the basic constraints or the key
// identifiers.
TEST(X509Certificate, KindOfEveryCertificate) {
    TempDir dir;
    ASSERT_TRUE(x509test::IssueCert(dir.dir(), "selfsigned", "--issuer self"));
    const std::string ids = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
    // The cA flag is written as the byte 01. BER takes any non-zero byte for true, but DER demands
    // FF, so a strict decoder refuses the extension.
    ASSERT_TRUE(IssueWithExtensions(dir, "bercA", ids + "2.5.29.19=critical,DER:30:03:01:01:01\n"));
    ASSERT_TRUE(IssueWithExtensions(dir, "notca", ids + "basicConstraints=critical,CA:FALSE\n"));
    ASSERT_TRUE(IssueWithExtensions(dir, "nobc", ids));
    // This one says CA:TRUE but has no key identifiers, and the table expects kind 2: the flag
    // alone does not make an authority.
    ASSERT_TRUE(IssueWithExtensions(
        dir, "noids", "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\nbasicConstraints=critical,CA:TRUE\n"));

    struct Row {
        std::string path;
        int kind;
    } rows[] = {
        {Pki("root.der"), 0},               // self-issued, no authority key identifier
        {Pki("ca.der"), 1},
        {Pki("a1.der"), 2},
        {Pki("company.der"), 2},
        {dir.Path("selfsigned.der"), 0},
        // Basic constraints that the strict decoder refuses may say CA.
        {dir.Path("bercA.der"), 1},
        {dir.Path("notca.der"), 2},
        {dir.Path("nobc.der"), 2},
        {dir.Path("noids.der"), 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        auto cert = LoadCertificate(r.path);
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->GetKind(), r.kind);
    }
    // The berCA certificate: its basic constraints are recorded as skipped.
    auto ber = LoadCertificate(dir.Path("bercA.der"));
    EXPECT_EQ(ber->GetExtensions().GetCaFlag(), X509ExtensionCollection::CaFlag::kUndecodable);

    // The skip ends the test here, after the checks on the test PKI have run; just the real roots
    // are left out when the shared data is absent.
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    for (const char* root : {"ac-raiz-2001.der", "ac-raiz-v1.der", "ac-raiz-v2.der", "ac-raiz-v5.der",
                             "ac-raiz-v10.der"}) {
        SCOPED_TRACE(root);
        auto cert = LoadCertificate(x509test::RootsDir() + "/" + root);
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->GetKind(), 0);
    }
}

TEST(X509Certificate, Dump) {
    auto cert = LoadCertificate(Pki("a1.der"));
    ASSERT_TRUE(cert);
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -noout -serial -in " + Quote(Pki("a1.der")), &out), 0);
    // OpenSSL prints "serial=" and the hexadecimal number; what follows the "=" is kept and the
    // line end is cut off.
    std::string serial = out.substr(out.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);

    std::string text = cert->ToString().Str();
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Guards the fixed indexes 0 to 13 used below.
    ASSERT_GE(all.size(), 14u) << text;
    EXPECT_EQ(all[0], "Version 1 Fields");
    // Each rule is as long as the title above it: 16 dashes for "Version 1 Fields", 22 for
    // "Certificate Extensions".
    EXPECT_EQ(all[1], std::string(16, '-'));
    EXPECT_EQ(all[2], "Version=[V3]");
    EXPECT_EQ(all[3], "SerialNumber=[" + serial + "]");
    EXPECT_EQ(all[4], "SignatureAlgorithm=[sha256RSA]");
    EXPECT_EQ(all[5], "Issuer=[C=BR, O=ICP-Brasil Teste, OU=AC Raiz de Teste, CN=AC Intermediária de Teste]");
    // For the two dates and the subject just the start of the line is compared, so their full text
    // is not fixed by this test.
    EXPECT_EQ(all[6].rfind("ValidFrom=[", 0), 0u);
    EXPECT_EQ(all[7].rfind("ValidTo=[", 0), 0u);
    EXPECT_EQ(all[8].rfind("Subject=[C=BR, ", 0), 0u);
    EXPECT_EQ(all[9], "PublicKeyAlgorithm=[RSA]");
    EXPECT_EQ(all[10], "PublicKeyLength=[2048]");
    EXPECT_EQ(all[11], "PublicKey=[" + cert->GetPublicKey().ToHex().Str() + "]");
    EXPECT_EQ(all[12], "Certificate Extensions");
    EXPECT_EQ(all[13], std::string(22, '-'));
    // Fourteen fixed lines come first, then one line for each extension, so an extension's text
    // must not contain a line break.
    EXPECT_EQ(all.size(), 14u + cert->GetExtensions().Size());

    // Without extensions the dump ends with the rule.
    TempDir dir;
    ASSERT_TRUE(IssueWithExtensions(dir, "v1", ""));
    auto v1 = LoadCertificate(dir.Path("v1.der"));
    ASSERT_TRUE(v1);
    std::string v1text = v1->ToString().Str();
    EXPECT_NE(v1text.find("Version=[V1]"), std::string::npos);
    // The last 23 characters are the 22 dashes and the newline that ends the rule.
    EXPECT_EQ(v1text.substr(v1text.size() - 23), std::string(22, '-') + "\n");
}

TEST(X509Store, OpensTheStoreOfASignedMessage) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    auto der = ReadFile(x509test::Rfc4134("4.2.bin"));
    HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(msg, nullptr);
    // The last argument marks the final piece; the whole message is handed over in one call, and
    // its certificates can be read after that.
    ASSERT_TRUE(CryptMsgUpdate(msg, der.data(), (DWORD)der.size(), TRUE));
    {
        // The inner block destroys the store object before CryptMsgClose releases the message it
        // was opened from.
        X509Store store;
        StatusHolder status;
        store.Open(&status, msg);
        ASSERT_TRUE(StatusInfo::IsOk(status));
        ASSERT_NE(store.GetHandle(), nullptr);
        EXPECT_FALSE(store.provider.IsEmpty());
        int count = 0;
        // Each call frees the context passed in and returns the next one. Running until null
        // leaves nothing to free, whereas a break out of this loop would leave one context open.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.store, c));) ++count;
        EXPECT_GT(count, 0);
        // Close must reset both the handle and the provider, since the same object is opened again
        // right after it.
        store.Close(&status);
        EXPECT_TRUE(StatusInfo::IsOk(status));
        EXPECT_EQ(store.store, nullptr);
        EXPECT_TRUE(store.provider.IsEmpty());
        // Not a message: -106 with the platform's error as cause.
        store.Open(&status, nullptr);
        EXPECT_EQ(StatusInfo::CodeOf(status), -106);
        EXPECT_STREQ(status->GetCause()->GetWhere(), "CertOpenStore(CERT_STORE_PROV_MSG)");
    }
    CryptMsgClose(msg);
}

}  // namespace
