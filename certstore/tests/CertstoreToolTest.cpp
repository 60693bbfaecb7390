// lumidor-certstore used as a new user would: import a PKCS #12 file, list,
// sign with the imported key, remove; failures leave the stores as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <set>

#include "platform/certstore.h"
#include "platform/keys.h"
#include "platform/sign.h"
#include "testsupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() { return std::string(LUMIDOR_APP_DIR) + "/lumidor-certstore"; }

int Certstore(const std::string& args, std::string* out) {
    return testsupport::Run(Quote(Tool()) + " " + args + " < /dev/null", out);
}

// Runs the tool without a terminal, its two streams apart.
int Certstore(const std::string& args, std::string* out, std::string* err, const TempDir& dir) {
    int rc = testsupport::Run("( " + Quote(Tool()) + " " + args + " < /dev/null > " + Quote(dir.Path("stdout")) +
                              " 2> " + Quote(dir.Path("stderr")) + " )");
    *out = ReadText(dir.Path("stdout"));
    *err = ReadText(dir.Path("stderr"));
    return rc;
}

// Runs the tool at a terminal, typing the answers to its questions.
int CertstoreAtTerminal(const std::vector<std::string>& answers, const std::string& args, std::string* shown) {
    std::string cmd = "python3 " + Quote(std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pty-run.py");
    for (auto& a : answers) cmd += " " + Quote(a);
    return testsupport::Run(cmd + " -- " + Quote(Tool()) + " " + args + " < /dev/null", shown);
}

// Every file below the profile's data folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const TempProfile& p) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string root = p.Path("home/.local/share");
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    return files;
}

const char* kA1Thumbprint = "A73D8D90F8185400819A795576DD010D31B502A9";

// One run of the tool and what it must answer.
struct ToolCase {
    std::string args;
    int code;
    const char* out;  // a text that standard output holds, or "" for none at all
    const char* err;  // the same for standard error
};

class CertstoreToolTest : public ::testing::Test {
protected:
    // Runs the case; its standard error is given back for further checks.
    std::string ExpectRun(const ToolCase& c) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        EXPECT_EQ(Certstore(c.args, &out, &err, dir), c.code) << out << err;
        if (*c.out) EXPECT_NE(out.find(c.out), std::string::npos) << out;
        else EXPECT_EQ(out, "");
        if (*c.err) EXPECT_NE(err.find(c.err), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        return err;
    }
    std::string Import(int expected) {
        std::string out;
        EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")), &out),
                  expected)
            << out;
        return out;
    }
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
    EXPECT_NE(out.find("AC Intermedi"), std::string::npos) << out;
    ASSERT_EQ(Certstore("list ROOT", &out), 0);
    EXPECT_EQ(out.find("AC Raiz de Teste"), std::string::npos) << "a root is trusted only through import-root";

    // Sign with the certificate as the application finds it in "MY".
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(cert, nullptr);
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = (LPSTR)szOID_OIWSEC_sha1;
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    const BYTE* parts[] = {(const BYTE*)"documento"};
    DWORD sizes[] = {9};
    DWORD cb = 0;
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &cb));
    std::vector<BYTE> blob(cb);
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, blob.data(), &cb)) << std::hex << GetLastError();
    blob.resize(cb);
    WriteFile(dir.Path("s.p7s"), blob);
    WriteText(dir.Path("anchors.pem"), ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem")));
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
    ASSERT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint + " --yes", &out), 0) << out;
    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_EQ(out.find("FULANO"), std::string::npos) << out;
    std::string keys = profile.Path("home/.local/share/lumidor/keys");
    EXPECT_TRUE(fs::is_empty(keys));
    EXPECT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint + " --yes", &out), 5) << out;
    EXPECT_EQ(Certstore("remove MY 12AB", &out), 2) << out;
}

TEST_F(CertstoreToolTest, FailedImportsLeaveTheStoresAsTheyWere) {
    Import(0);
    ASSERT_EQ(Certstore("remove MY " + std::string(kA1Thumbprint) + " --yes", nullptr), 0);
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
                  1)
            << out;
        EXPECT_NE(out.find("Erro:"), std::string::npos) << out;
        EXPECT_EQ(Snapshot(profile), before);
    }
    EXPECT_EQ(Certstore("import " + Quote(dir.Path("missing.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")),
                        &out),
              1);
    // No terminal and no password file: a clear refusal.
    EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")), &out), 3) << out;
    EXPECT_EQ(Snapshot(profile), before);
}

TEST_F(CertstoreToolTest, ProtectedImportAndRoots) {
    std::string out;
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
        EXPECT_NE(testsupport::Run("openssl pkcs8 -inform DER -nocrypt -out /dev/null -in " + Quote(file),
                                   &out),
                  0);
        EXPECT_EQ(testsupport::Run("openssl pkcs8 -inform DER -passin pass:'chave secreta' -out /dev/null -in " +
                                       Quote(file),
                                   &out),
                  0)
            << out;
    }

    EXPECT_EQ(Certstore("import-root " + Quote(Pki("ca.pem")), &out), 1) << "not self-signed";
    EXPECT_EQ(Certstore("import-root " + Quote(Pki("root.pem")), &out), 0) << out;
    EXPECT_EQ(Certstore("import-root " + Quote(Pki("root.der")), &out), 6) << out;
    ASSERT_EQ(Certstore("list ROOT", &out), 0);
    EXPECT_NE(out.find("AC Raiz de Teste"), std::string::npos) << out;
}

// Every kind of invocation, in order on one profile: the exit code, what goes
// to standard output and what to standard error.
TEST_F(CertstoreToolTest, InvocationsTable) {
    // A self-signed root that is not one of the built-in ICP-Brasil roots.
    ASSERT_EQ(testsupport::Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Quote(dir.Path("other.key")) +
                               " -subj /CN=Outra-Raiz -days 30 -out " + Quote(dir.Path("other.pem"))),
              0);
    const std::string p12 = Quote(Pki("a1.p12"));
    const std::string pass = " --password-file " + Quote(Pki("a1.p12.pass"));
    const std::string a1 = kA1Thumbprint;
    const ToolCase cases[] = {
        {"", 2, "", "falta o comando"},
        {"--help", 0, "Códigos de saída:", ""},
        {"-h", 0, "7  remoção não confirmada", ""},
        {"--version", 0, "lumidor-certstore 1.", ""},
        {"frobnicate", 2, "", "comando desconhecido: frobnicate"},
        {"list NOPE", 2, "", "repositório desconhecido: NOPE"},
        {"list MY CA", 2, "", "no máximo um repositório"},
        {"list", 0, "MY: vazio", ""},
        {"list ca", 0, "CA: vazio", ""},
        {"import", 2, "", "import pede o arquivo PKCS #12"},
        {"import " + p12 + " --bogus", 2, "", "opção desconhecida para import: --bogus"},
        {"import " + p12 + " other.p12", 2, "", "um só arquivo"},
        {"import " + p12 + " --protect --no-protect", 2, "", "use só uma de"},
        {"import " + p12 + " --password-file", 2, "", "--password-file pede o nome de um arquivo"},
        {"import " + Quote(dir.Path("missing.p12")) + pass, 1, "", "não foi possível ler o arquivo"},
        {"import " + p12, 3, "", "use --password-file"},
        {"import " + p12 + pass + " --protect", 3, "", "--key-password-file"},
        // Without a terminal and without --no-protect: unprotected, with a warning.
        {"import " + p12 + pass, 0, "(sem senha)", "Aviso: a chave privada foi gravada sem senha"},
        {"import " + p12 + pass, 6, "", "já está no repositório MY"},
        {"remove MY " + a1, 7, "", "confirme a remoção com --yes"},
        {"remove MY 12AB --yes", 2, "", "impressão digital inválida"},
        {"remove NOPE " + a1 + " --yes", 2, "", "repositório desconhecido: NOPE"},
        {"remove MY " + a1 + " --force", 2, "", "opção desconhecida para remove: --force"},
        {"remove MY", 2, "", "remove pede o repositório e a impressão digital"},
        {"remove MY " + a1 + " --yes", 0, "Removido de MY", ""},
        {"remove MY " + a1 + " --yes", 5, "", "nenhum certificado com essa impressão digital"},
        {"import-root", 2, "", "import-root pede um arquivo"},
        {"import-root " + Quote(Pki("ca.pem")), 1, "", "não é autoassinado"},
        {"import-root " + Quote(dir.Path("other.pem")), 0, "Raiz importada: Outra-Raiz", "não é uma das raízes ICP-Brasil"},
        // The test root is built in in this build: no warning.
        {"import-root " + Quote(Pki("root.pem")), 0, "Raiz importada: AC Raiz de Teste", ""},
        {"import-root " + Quote(Pki("root.der")), 6, "", "A raiz já está no repositório ROOT"},
        // With the root in ROOT, the summary does not send the user to import-root.
        {"import " + p12 + pass + " --no-protect", 0, "A raiz da cadeia já é confiável", ""},
        {"list ROOT", 0, "Outra-Raiz", ""},
    };
    for (const auto& c : cases) ExpectRun(c);
}

// On a fresh profile no store exists yet: list and remove give one answer
// (the store is empty, the certificate is not there), and -h or --help is
// the usage wherever it stands.
TEST_F(CertstoreToolTest, FreshProfileAndHelpInEveryPosition) {
    const std::string a1 = kA1Thumbprint;
    const ToolCase cases[] = {
        {"remove MY " + a1 + " --yes", 5, "", "nenhum certificado com essa impressão digital em MY"},
        {"remove ROOT " + a1, 5, "", "nenhum certificado com essa impressão digital em ROOT"},
        {"list", 0, "MY: vazio", ""},
        {"list -h", 0, "Códigos de saída:", ""},
        {"list --help", 0, "Códigos de saída:", ""},
        {"remove -h", 0, "Códigos de saída:", ""},
        {"remove MY " + a1 + " --help", 0, "Códigos de saída:", ""},
        {"import -h", 0, "Códigos de saída:", ""},
        {"import " + Quote(Pki("a1.p12")) + " -h", 0, "Códigos de saída:", ""},
        {"import-root --help", 0, "Códigos de saída:", ""},
        // As an option's value, -h is a file name.
        {"import " + Quote(Pki("a1.p12")) + " --password-file -h", 3, "", "arquivo de senha -h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpectRun(c).find("não existe"), std::string::npos) << c.args;
    // Nothing above wrote anything.
    EXPECT_TRUE(Snapshot(profile).empty());
}

// At a terminal the tool asks: the passphrase of the key (empty: none, with
// a warning) and the confirmation of a removal that deletes a key.
TEST_F(CertstoreToolTest, QuestionsAtATerminal) {
    const std::string p12pass = ReadText(Pki("a1.p12.pass")).substr(0, ReadText(Pki("a1.p12.pass")).find_first_of("\r\n"));
    const std::string import = "import " + Quote(Pki("a1.p12"));
    const std::string remove = std::string("remove MY ") + kA1Thumbprint;
    std::string shown;
    auto keyFile = [&] {
        std::string keys = profile.Path("home/.local/share/lumidor/keys");
        for (auto& e : fs::directory_iterator(keys)) return e.path().string() + "/key.p8";
        return std::string();
    };
    auto unprotected = [&] {
        return testsupport::Run("openssl pkcs8 -inform DER -nocrypt -out /dev/null -in " + Quote(keyFile())) == 0;
    };

    EXPECT_EQ(CertstoreAtTerminal({p12pass, ""}, import, &shown), 0) << shown;
    EXPECT_NE(shown.find("(vazia: sem proteção)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Aviso: a chave privada foi gravada sem senha"), std::string::npos) << shown;
    EXPECT_TRUE(unprotected());

    EXPECT_EQ(CertstoreAtTerminal({"n"}, remove, &shown), 7) << shown;
    EXPECT_NE(shown.find("[s/N]"), std::string::npos) << shown;
    EXPECT_FALSE(keyFile().empty()) << "nothing removed";
    EXPECT_EQ(CertstoreAtTerminal({"s"}, remove, &shown), 0) << shown;
    EXPECT_TRUE(keyFile().empty());

    EXPECT_EQ(CertstoreAtTerminal({p12pass, "uma senha", "outra"}, import, &shown), 3) << shown;
    EXPECT_NE(shown.find("não conferem"), std::string::npos) << shown;
    EXPECT_TRUE(keyFile().empty());

    EXPECT_EQ(CertstoreAtTerminal({p12pass, "uma senha", "uma senha"}, import, &shown), 0) << shown;
    EXPECT_NE(shown.find("(protegida por senha)"), std::string::npos) << shown;
    EXPECT_FALSE(unprotected());
    EXPECT_EQ(testsupport::Run("openssl pkcs8 -inform DER -passin pass:'uma senha' -out /dev/null -in " +
                               Quote(keyFile())),
              0);
}

// Two imports of one file at the same moment: one imports, the other finds
// it there; one key container is left, and the removal takes it.
TEST_F(CertstoreToolTest, ConcurrentImportsOfOneFileLeaveOneKey) {
    const std::string import = Quote(Tool()) + " import " + Quote(Pki("a1.p12")) + " --password-file " +
                               Quote(Pki("a1.p12.pass")) + " --no-protect < /dev/null";
    const std::string keys = profile.Path("home/.local/share/lumidor/keys");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string both = "( " + import + " > " + Quote(dir.Path("out1")) + " 2>&1; echo $? > " +
                           Quote(dir.Path("rc1")) + " ) & ( " + import + " > " + Quote(dir.Path("out2")) +
                           " 2>&1; echo $? > " + Quote(dir.Path("rc2")) + " ) & wait";
        ASSERT_EQ(testsupport::Run(both), 0);
        std::multiset<std::string> codes{ReadText(dir.Path("rc1")), ReadText(dir.Path("rc2"))};
        EXPECT_EQ(codes, (std::multiset<std::string>{"0\n", "6\n"}))
            << ReadText(dir.Path("out1")) << ReadText(dir.Path("out2"));
        int containers = 0;
        if (fs::exists(keys))
            for (auto& e : fs::directory_iterator(keys)) containers += e.is_directory();
        EXPECT_EQ(containers, 1);
        std::string out;
        ASSERT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint + " --yes", &out), 0) << out;
        EXPECT_TRUE(fs::is_empty(keys)) << "a key container outlived its certificate";
        if (HasFailure()) break;
    }
}

// A store folder that others can write is not read, and "list" says so. The
// folders and files that the manager makes are private whatever the umask,
// and are read.
TEST_F(CertstoreToolTest, ListSaysWhatWasNotRead) {
    std::string out, err;
    ASSERT_EQ(testsupport::Run("umask 000; " + Quote(Tool()) + " import " + Quote(Pki("a1.p12")) +
                                   " --password-file " + Quote(Pki("a1.p12.pass")) + " --no-protect < /dev/null",
                               &out),
              0)
        << out;
    ASSERT_EQ(testsupport::Run("umask 000; " + Quote(Tool()) + " import-root " + Quote(Pki("root.der")) +
                                   " < /dev/null",
                               &out),
              0)
        << out;
    const std::string data = profile.Path("home/.local/share/lumidor");
    for (auto& e : fs::recursive_directory_iterator(data)) {
        SCOPED_TRACE(e.path().string());
        const auto perms = e.status().permissions();
        EXPECT_EQ(perms, e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_EQ(Certstore("list", &out, &err, dir), 0);
    EXPECT_NE(out.find("FULANO DE TAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Não lido"), std::string::npos) << out;
    EXPECT_EQ(err, "");

    const std::string root = data + "/certstores/ROOT";
    ASSERT_EQ(chmod(root.c_str(), 0770), 0);
    ASSERT_EQ(Certstore("list ROOT", &out, &err, dir), 0);
    EXPECT_NE(out.find("Não lido (por segurança): " + root + ": outros usuários têm permissão de gravar"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("AC Raiz de Teste"), std::string::npos) << out;
    // Said once on standard error, too.
    EXPECT_NE(err.find("a pasta " + root + " não foi lida"), std::string::npos) << err;
    EXPECT_EQ(err.find("não foi lida"), err.rfind("não foi lida")) << err;
    // Nothing is written into it either.
    EXPECT_EQ(Certstore("import-root " + Quote(Pki("root.der")), &out, &err, dir), 4) << out;
    EXPECT_NE(err.find("repositório ROOT (erro 0x00000005: Acesso negado."), std::string::npos) << err;
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);

    // A key that others could have put there: said once, under its
    // certificate, as there but not used.
    const std::string keys = data + "/keys";
    ASSERT_EQ(chmod(keys.c_str(), 0730), 0);
    ASSERT_EQ(Certstore("list", &out, &err, dir), 0);
    EXPECT_NE(out.find("FULANO DE TAL:12345678901\n    emissor: AC Intermediária de Teste\n    validade: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    chave privada presente, mas inutilizável (por segurança): " + keys +
                       ": outros usuários têm permissão de gravar\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("com chave privada"), std::string::npos) << out;
    EXPECT_EQ(out.find("Não lido"), std::string::npos) << out;
    ASSERT_EQ(chmod(keys.c_str(), 0700), 0);
}

// A file where a store's folder or the key folder should be: the import fails,
// names the cause, and leaves nothing behind.
TEST_F(CertstoreToolTest, AFileInPlaceOfAFolderIsTheNamedCause) {
    const std::string data = profile.Path("home/.local/share/lumidor");
    struct Case {
        const char* file;      // below the profile's data folder
        const char* expected;  // what standard error says
    } cases[] = {
        {"certstores/MY", "repositório MY (erro 0x0000010B: O nome indicado não é o de uma pasta"},
        {"certstores/CA", "repositório CA (erro 0x0000010B: O nome indicado não é o de uma pasta"},
        {"keys", "chave privada (erro 0x0000010B: O nome indicado não é o de uma pasta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(data);
        fs::create_directories(fs::path(data + "/" + c.file).parent_path());
        WriteText(data + "/" + c.file, "não é uma pasta");
        std::string out, err;
        EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")) +
                                " --no-protect",
                            &out, &err, dir),
                  4);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(err.find("0x00000000"), std::string::npos) << err;
        EXPECT_EQ(out, "");
        // Nothing was imported.
        int certs = 0;
        for (auto& e : fs::recursive_directory_iterator(data)) certs += e.path().extension() == ".cer";
        EXPECT_EQ(certs, 0);
    }
}

// The key container that a certificate of "MY" names ("" for none).
std::string ContainerNamed(const char* thumbprint) {
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, "MY");
    if (!my) return "";
    std::vector<uint8_t> hash;
    for (size_t i = 0; i < 40; i += 2) hash.push_back((uint8_t)std::stoul(std::string(thumbprint + i, 2), nullptr, 16));
    CRYPT_HASH_BLOB blob{(DWORD)hash.size(), hash.data()};
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(my, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    std::string name;
    DWORD cb = 0;
    if (c && CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb)) {
        std::vector<uint64_t> buf((cb + 7) / 8);
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb))
            for (const WCHAR* w = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data())->pwszContainerName; w && *w; ++w)
                name += (char)*w;
    }
    CertFreeCertificateContext(c);
    CertCloseStore(my, 0);
    return name;
}

// The folder of a key container below the key folder (its name as the
// provider writes it: braces are escaped).
std::string ContainerDir(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '{' ? std::string("%7B") : c == '}' ? std::string("%7D") : std::string(1, c);
    return out;
}

// Whether the process holds a flock lock (as /proc/locks lists them).
bool HoldsFlock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string id = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("FLOCK") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// What a kill left below the data folder that no one names: temporary files
// of a writer, props files without their certificate, pending marks.
std::vector<std::string> Leftovers(const std::string& data) {
    std::vector<std::string> found;
    if (!fs::exists(data)) return found;
    for (auto& e : fs::recursive_directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        const std::string path = e.path().string();
        if (name.find(".tmp-") != std::string::npos || name == "pending") found.push_back(path);
        if (e.path().extension() == ".props" && !fs::exists(e.path().parent_path() / (e.path().stem().string() + ".cer")))
            found.push_back(path);
    }
    return found;
}

// kill -9 at many moments of an import, aimed at its writing (from the moment
// it holds the store's lock to its end): each time the import is whole (the
// certificate in "MY" names a key container that holds the key, and its chain
// is in "CA") or absent; the next import finishes or takes back what was left,
// and leaves no temporary file, props file or pending mark behind. Each
// import is stopped before it is killed, so that whether it held a lock at
// that moment is known; most kills must land so.
TEST_F(CertstoreToolTest, AKilledImportIsWholeOrAbsent) {
    const std::string data = profile.Path("home/.local/share/lumidor");
    const std::string keys = data + "/keys";
    const std::string p12 = Pki("a1.p12"), pass = Pki("a1.p12.pass");
    auto start = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(Tool().c_str(), "lumidor-certstore", "import", p12.c_str(), "--password-file", pass.c_str(),
                  "--no-protect", (char*)nullptr);
            _exit(127);
        }
        return pid;
    };
    // Until the child holds a lock or ends; false when it ended (its exit
    // status in `ended`).
    auto waitForLock = [](pid_t pid, int* ended = nullptr) {
        for (;;) {
            if (HoldsFlock(pid)) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                if (ended) *ended = status;
                return false;
            }
            usleep(50);
        }
    };
    // How long an import holds its locks (it takes "MY"'s first and gives it
    // back last): the shortest of three, from the moment a lock is seen held
    // to the moment none is. On a loaded machine the lock may be taken and
    // given back between two looks: that import does not count.
    long holding = -1;
    for (int i = 0; i < 3; ++i) {
        pid_t pid = start();
        int status = 0;
        if (waitForLock(pid, &status)) {
            const auto t0 = std::chrono::steady_clock::now();
            while (HoldsFlock(pid)) usleep(50);
            const long us = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            if (holding < 0 || us < holding) holding = us;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string out;
        ASSERT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint + " --yes", &out), 0) << out;
    }
    ASSERT_GT(holding, 0) << "no import was seen holding its lock";

    // The moments are drawn over that time; an import that was done before
    // its moment came (the machine sped up) makes the later ones come sooner.
    // Rounds go on until enough kills landed while the import held its lock
    // (a round whose kill came too late proves nothing), within a bound.
    std::mt19937 random(35);
    long bound = holding;
    const int kLanded = 16, kMaxRounds = 60;
    int rounds = 0, whole = 0, absent = 0, landed = 0;
    for (; rounds < kMaxRounds && landed < kLanded && !HasFailure(); ++rounds) {
        const int round = rounds;
        SCOPED_TRACE("round " + std::to_string(round));
        const long wait = std::uniform_int_distribution<long>(0, bound)(random);
        pid_t pid = start();
        int status = 0;
        bool held = false;
        if (waitForLock(pid)) {
            usleep((useconds_t)wait);
            // Stopped, the child holds what it will hold when it is killed.
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
                held = HoldsFlock(pid);
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        landed += held;
        if (!held) bound = std::max(1L, bound * 3 / 4);
        std::string out;
        // Right after the kill: whole or absent.
        const std::string container = ContainerNamed(kA1Thumbprint);
        if (!container.empty()) {
            ++whole;
            EXPECT_TRUE(PlatformKeyContainerExists(container.c_str(), 0)) << "a certificate names a missing key";
            char* problem = PlatformKeyContainerProblem(container.c_str(), 0);
            EXPECT_EQ(problem, nullptr) << problem;
            free(problem);
            ASSERT_EQ(Certstore("list CA", &out), 0);
            EXPECT_NE(out.find("AC Intermedi"), std::string::npos) << "the chain is written before the certificate";
        } else {
            ++absent;
        }
        // The next import finishes the job or does it again.
        const int rc = Certstore("import " + Quote(p12) + " --password-file " + Quote(pass) + " --no-protect", &out);
        EXPECT_EQ(rc, container.empty() ? 0 : 6) << out;
        EXPECT_EQ(Leftovers(data), std::vector<std::string>{});
        int containers = 0;
        for (auto& e : fs::directory_iterator(keys)) containers += e.is_directory();
        EXPECT_EQ(containers, 1) << "one key, named by the certificate";
        ASSERT_EQ(Certstore("list", &out), 0);
        EXPECT_NE(out.find("com chave privada"), std::string::npos) << out;
        ASSERT_EQ(Certstore(std::string("remove MY ") + kA1Thumbprint + " --yes", &out), 0) << out;
        EXPECT_TRUE(fs::is_empty(keys)) << "a key container outlived its certificate";
    }
    std::printf("[          ] %d of %d kills landed while the import held its lock; %d left it whole, %d absent "
                "(it holds the lock %ld us; the last moments drawn within %ld us)\n",
                landed, rounds, whole, absent, holding, bound);
    EXPECT_GE(landed, kLanded) << "too few kills landed while the import was writing";
}

// What a writer killed in the middle leaves, put there by hand: the next
// writer of the folder removes it, or finishes the import it belongs to.
TEST_F(CertstoreToolTest, TheNextWriterRemovesWhatAKilledOneLeft) {
    const std::string data = profile.Path("home/.local/share/lumidor");
    Import(0);
    const std::string container = ContainerNamed(kA1Thumbprint);
    ASSERT_FALSE(container.empty());
    const std::string keys = data + "/keys", my = data + "/certstores/MY", ca = data + "/certstores/CA";
    const std::string sha = std::string(40, 'A');
    // Half-made container with an unencrypted key; stray files of the stores.
    fs::create_directories(keys + "/.tmp-Ab12Cd");
    WriteText(keys + "/.tmp-Ab12Cd/key.p8", "chave sem dono");
    WriteText(my + "/" + sha + ".cer.tmp-123-0-456", "x");
    WriteText(my + "/" + sha + ".props.tmp-123-1-456", "x");
    WriteText(ca + "/" + sha + ".cer.tmp-9-9-9", "x");
    WriteText(my + "/" + sha + ".props", "lumidor-certprops 1\nseq 1\n");
    // Not a name of ours: left alone.
    const std::string notOurs = my + "/" + sha + ".cer.tmp-copia";
    WriteText(notOurs, "do usuário");
    // A pending container that no certificate names (killed before "MY"
    // was written), and the mark of the imported one (killed before the mark
    // went).
    auto p8 = testsupport::Pkcs8Der(Pki("a3.key"));
    ASSERT_TRUE(PlatformCreateKeyContainer("orfa", PLATFORM_KEY_CONTAINER_PENDING, p8.data(), (DWORD)p8.size(),
                                           nullptr));
    WriteText(keys + "/" + ContainerDir(container) + "/pending", "");
    char* pending = PlatformPendingKeyContainers(0);
    ASSERT_NE(pending, nullptr);
    const std::string listed = pending;
    EXPECT_TRUE(listed == "orfa\n" + container + "\n" || listed == container + "\norfa\n") << listed;
    free(pending);

    // The next import (of another file, or refused) is the next writer.
    std::string out;
    EXPECT_EQ(Certstore("import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")) +
                            " --no-protect",
                        &out),
              6)
        << out;
    EXPECT_EQ(Leftovers(data), std::vector<std::string>{notOurs});
    EXPECT_FALSE(PlatformKeyContainerExists("orfa", 0));
    EXPECT_TRUE(PlatformKeyContainerExists(container.c_str(), 0)) << "the certificate names it: the import was whole";
    EXPECT_EQ(PlatformPendingKeyContainers(0), nullptr);
}

// A certificate whose key container is gone is listed as such, and importing
// its file again gives it its key back.
TEST_F(CertstoreToolTest, AMissingKeyIsSaidAndAReimportRestoresIt) {
    Import(0);
    const std::string container = ContainerNamed(kA1Thumbprint);
    ASSERT_TRUE(PlatformDeleteKeyContainer(container.c_str(), 0));
    std::string out;
    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_EQ(out.find("com chave privada"), std::string::npos) << out;
    EXPECT_NE(out.find("chave privada ausente: o contêiner " + container + " não existe"), std::string::npos) << out;
    out = Import(0);
    EXPECT_NE(out.find("Chave privada restaurada: FULANO DE TAL"), std::string::npos) << out;
    const std::string fresh = ContainerNamed(kA1Thumbprint);
    EXPECT_NE(fresh, container);
    EXPECT_TRUE(PlatformKeyContainerExists(fresh.c_str(), 0));
    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_NE(out.find("com chave privada"), std::string::npos) << out;
    // Whole now: a further import is refused as before.
    Import(6);
}

// Lists made while the certificate is removed (which takes its key first):
// each shows the certificate with its key, or "MY" empty; never the key
// missing. Four processes list over and over while the removal runs.
TEST_F(CertstoreToolTest, AListDuringARemovalShowsTheCertificateWholeOrNotAtAll) {
    const std::string list = Quote(Tool()) + " list < /dev/null";
    const std::string done = dir.Path("done");
    int lists = 0, whole = 0;
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Import(0);
        fs::remove(done);
        std::string both = "( " + Quote(Tool()) + " remove MY " + kA1Thumbprint + " --yes < /dev/null > /dev/null; touch " +
                           Quote(done) + " ) & ";
        for (int k = 0; k < 4; ++k)
            both += "( : > " + Quote(dir.Path("lists" + std::to_string(k))) + "; while [ ! -e " + Quote(done) +
                    " ]; do " + list + " >> " + Quote(dir.Path("lists" + std::to_string(k))) + "; echo '--' >> " +
                    Quote(dir.Path("lists" + std::to_string(k))) + "; done ) & ";
        ASSERT_EQ(testsupport::Run(both + "wait"), 0);
        for (int k = 0; k < 4; ++k) {
            const std::string out = ReadText(dir.Path("lists" + std::to_string(k)));
            for (size_t at = 0, end; (end = out.find("--\n", at)) != std::string::npos; at = end + 3) {
                const std::string one = out.substr(at, end - at);
                ++lists;
                whole += one.find("FULANO DE TAL") != std::string::npos;
                EXPECT_TRUE(one.find("com chave privada") != std::string::npos || one == "MY: vazio\n") << one;
            }
        }
    }
    std::printf("[          ] %d lists during removals, %d showed the certificate\n", lists, whole);
}

// "list" says what is wrong with a key file instead of "com chave privada".
TEST_F(CertstoreToolTest, ListSaysWhatIsWrongWithAKey) {
    Import(0);
    const std::string container = ContainerNamed(kA1Thumbprint);
    const std::string key = profile.Path("home/.local/share/lumidor/keys/" + ContainerDir(container) + "/key.p8");
    const std::string saved = dir.Path("key.p8");
    ASSERT_EQ(rename(key.c_str(), saved.c_str()), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string said;
    } cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); },
         "chave privada inutilizável: " + key + ": é um pipe nomeado, não um arquivo comum"},
        {"empty", [&] { WriteText(key, ""); chmod(key.c_str(), 0600); }, "chave privada inutilizável: " + key + ": está vazio"},
        {"2 GiB", [&] {
             WriteText(key, "");
             chmod(key.c_str(), 0600);
             ASSERT_EQ(truncate(key.c_str(), 2LL << 30), 0);
         },
         "chave privada inutilizável: " + key + ": é grande demais para uma chave (2147483648 bytes)"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", key.c_str()), 0); },
         "chave privada inutilizável: " + key + ": é um link, não um arquivo comum"},
        {"no key", [&] { WriteText(key, "não é uma chave"); chmod(key.c_str(), 0600); },
         "chave privada inutilizável: " + key + ": está danificado (não é uma chave PKCS #8)"},
        {"readable by others", [&] {
             fs::copy_file(saved, key);
             chmod(key.c_str(), 0644);
         },
         "chave privada presente, mas inutilizável (por segurança): " + key + ": outros usuários têm permissão de ler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::string out, err;
        ASSERT_EQ(Certstore("list", &out, &err, dir), 0);
        // The key's one line, and nothing that says otherwise.
        EXPECT_NE(out.find("\n    " + c.said + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("chave privada"), out.rfind("chave privada")) << out;
        EXPECT_EQ(out.find("com chave privada"), std::string::npos) << out;
        EXPECT_EQ(out.find("Não lido"), std::string::npos) << out;
        EXPECT_EQ(out.find("permissão de gravar"), std::string::npos) << out;
        fs::remove(key);
    }
    ASSERT_EQ(rename(saved.c_str(), key.c_str()), 0);
    std::string out;
    ASSERT_EQ(Certstore("list", &out), 0);
    EXPECT_NE(out.find("com chave privada"), std::string::npos) << out;
    EXPECT_EQ(out.find("Não lido"), std::string::npos) << out;
}

}  // namespace
