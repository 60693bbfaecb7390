// lumidor-certstore used as a new user would: import a PKCS #12 file, list,
// sign with the imported key, remove; failures leave the stores as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "KeySignSupport.h"
#include "platform/sign.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the certificate store tool as a child process and judges it by exit code, printed text and
// the files it leaves in a temporary profile. Each test imports the same PKCS #12 file, then
// covers one side: signing and removal, failed imports, or protected keys and root certificates.
// The exit codes expected here are 0 for success, 1 for bad usage, 2 for an unusable file, 3 for a
// password problem, 5 for nothing to remove and 6 for a duplicate.
std::string Tool() { return std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"; }

// args reaches the command line as it stands, so callers quote their paths. Input from /dev/null
// keeps the tool from waiting for a typed password.
int Certstore(const std::string& args, std::string* out) {
    return testsupport::Run(Quote(Tool()) + " " + args + " < /dev/null", out);
}

// Every file below the profile's data folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const TempProfile& p) {
    // Path to content, so comparing two maps shows added, removed and altered files, though not
    // empty folders.
    std::map<std::string, std::vector<uint8_t>> files;
    std::string root = p.Path("home/.local/share");
    // The directory iterator would throw on a missing folder; a profile not yet written to counts
    // as empty.
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    return files;
}

// Must match the certificate inside a1.p12; a regenerated test PKI needs a new value here.
const char* kA1Thumbprint = "A73D8D90F8185400819A795576DD010D31B502A9";

class CertstoreToolTest : public ::testing::Test {
protected:
    // Uses EXPECT, not ASSERT, so the output is returned even when the exit code is wrong.
    std::string Import(int expected) {
        std::string out;
        EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")), &out),
                  expected)
            << out;
        return out;
    }
    // GoogleTest builds a new fixture for each test, so no test sees another's stores or files.
    TempProfile profile;
    TempDir dir;
};

TEST_F(CertstoreToolTest, ImportListSignRemove) {
    std::string out = Import(0);
    EXPECT_NE(out.find(kA1Thumbprint), std::string::npos) << out;

    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_NE(out.find("FULANO DE TAL"), std::string::npos) << out;
    EXPECT_NE(out.find("com chave privada"), std::string::npos) << out;
    ASSERT_EQ(Certstore("list CA", &out), 0);
    // The text stops before the accented letter, so the match does not depend on how it is
    // encoded.
    EXPECT_NE(out.find("AC Intermedi"), std::string::npos) << out;
    ASSERT_EQ(Certstore("list ROOT", &out), 0);
    EXPECT_EQ(out.find("AC Raiz de Teste"), std::string::npos) << "a root is trusted only through import-root";

    // Sign with the certificate as the application finds it in "MY".
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    // The first certificate is enough, as the import above is the only one in this profile. The
    // returned context belongs to the caller and is freed below.
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(cert, nullptr);
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = (LPSTR)szOID_OIWSEC_sha1;
    // Puts the signer's certificate in the message, where openssl finds it when verifying.
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    const BYTE* parts[] = {(const BYTE*)"documento"};
    DWORD sizes[] = {9};
    DWORD cb = 0;
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &cb));
    std::vector<BYTE> blob(cb);
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, blob.data(), &cb)) << std::hex << GetLastError();
    // The size from the first call may be larger than the message; the second call sets cb to the
    // bytes written, and trailing ones must not reach the file.
    blob.resize(cb);
    WriteFile(dir.Path("s.p7s"), blob);
    // The message carries only the signer's certificate, so the intermediate has to come from this
    // file along with the root.
    WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
    // No separate content is given because the signature is not detached (FALSE above); "-purpose
    // any" lifts openssl's default demand for an S/MIME signing certificate.
    EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(dir.Path("s.p7s")) +
                                   " -CAfile " + Quote(dir.Path("anchors.pem")) + " -out /dev/null",
                               &out),
              0)
        << out;
    CertFreeCertificateContext(cert);
    CertCloseStore(my, 0);

    // Importing it again is refused and changes nothing.
    auto before = Snapshot(profile);
    out = Import(6);
    EXPECT_NE(out.find("já está"), std::string::npos) << out;
    EXPECT_EQ(Snapshot(profile), before);

    // Remove: the certificate and its key container go.
    ASSERT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint, &out), 0) << out;
    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_EQ(out.find("FULANO"), std::string::npos) << out;
    std::string keys = profile.Path("home/.local/share/lumidor/keys");
    // is_empty throws if the folder is gone, so removal must delete the key container but keep its
    // parent.
    EXPECT_TRUE(fs::is_empty(keys));
    // A well-formed thumbprint that matches nothing gives 5; the four digits below are no
    // thumbprint and give 1.
    EXPECT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint, &out), 5) << out;
    EXPECT_EQ(Certstore("remove MY 12AB", &out), 1) << out;
}

TEST_F(CertstoreToolTest, FailedImportsLeaveTheStoresAsTheyWere) {
    Import(0);
    // With the certificate removed, the next import cannot stop at the duplicate check (6) and has
    // to reach the password.
    ASSERT_EQ(Certstore("remove MY " + std::string(kA1Thumbprint), nullptr), 0);
    auto before = Snapshot(profile);

    std::string out;
    WriteText(dir.Path("wrong"), "nao-e-esta\n");
    EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(dir.Path("wrong")), &out), 3);
    EXPECT_NE(out.find("senha incorreta"), std::string::npos) << out;
    EXPECT_EQ(Snapshot(profile), before);

    auto p12 = ReadFile(Pki("a1.p12"));
    struct Damage {
        const char* name;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"truncated", std::vector<uint8_t>(p12.begin(), p12.begin() + (long)p12.size() / 2)},
        {"empty", {}},
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}},
    };
    for (auto& d : damages) {
        SCOPED_TRACE(d.name);
        WriteFile(dir.Path("bad.p12"), d.bytes);
        EXPECT_EQ(Certstore("import " + Quote(dir.Path("bad.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")),
                            &out),
                  2)
            << out;
        EXPECT_NE(out.find("Erro:"), std::string::npos) << out;
        // Every round compares with the same first snapshot, so leftovers of an earlier round
        // would show too.
        EXPECT_EQ(Snapshot(profile), before);
    }
    EXPECT_EQ(Certstore("import " + Quote(dir.Path("missing.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")),
                        &out),
              2);
    // No terminal and no password file: a clear refusal.
    EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")), &out), 3) << out;
    EXPECT_EQ(Snapshot(profile), before);
}

TEST_F(CertstoreToolTest, ProtectedImportAndRoots) {
    std::string out;
    // The file ends in a newline but openssl below gets the password without it, so the tool must
    // drop the line end and keep the inner space.
    WriteText(dir.Path("keypass"), "chave secreta\n");
    ASSERT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")) +
                            " --key-password-file " + Quote(dir.Path("keypass")),
                        &out),
              0)
        << out;
    EXPECT_NE(out.find("protegida"), std::string::npos) << out;
    std::string keys = profile.Path("home/.local/share/lumidor/keys");
    for (auto& e : fs::directory_iterator(keys)) {
        std::string file = e.path().string() + "/key.p8";
        // With -nocrypt openssl reads only a plain key, so its failure here, paired with the
        // success below, shows the key is encrypted under the key password.
        EXPECT_NE(testsupport::Run("openssl pkcs8 -inform DER -nocrypt -out /dev/null -in " + Quote(file),
                                   &out),
                  0);
        EXPECT_EQ(testsupport::Run("openssl pkcs8 -inform DER -passin pass:'chave secreta' -out /dev/null -in " +
                                       Quote(file),
                                   &out),
                  0)
            << out;
    }

    EXPECT_EQ(Certstore("import-root " + Quote(Pki("ca.pem")), &out), 2) << "not self-signed";
    EXPECT_EQ(Certstore("import-root " + Quote(Pki("root.pem")), &out), 0) << out;
    // The same root in DER instead of PEM is still a duplicate: the certificate counts, not the
    // file's form.
    EXPECT_EQ(Certstore("import-root " + Quote(Pki("root.der")), &out), 6) << out;
    ASSERT_EQ(Certstore("list ROOT", &out), 0);
    EXPECT_NE(out.find("AC Raiz de Teste"), std::string::npos) << out;

    EXPECT_EQ(Certstore("", &out), 1);
    EXPECT_EQ(Certstore("frobnicate", &out), 1);
}

}  // namespace
