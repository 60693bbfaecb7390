// lumidor-certstore: the certificate manager of this platform.
//
//   lumidor-certstore import FILE.p12 [--password-file F]
//                     [--protect | --no-protect | --key-password-file F]
//   lumidor-certstore import-root FILE
//   lumidor-certstore list [STORE]
//   lumidor-certstore remove STORE THUMBPRINT [--yes]
//   lumidor-certstore --help | --version
//
// import puts the PKCS #12 file's certificate into "MY" with its private key
// in a new key container (the certificate's key-provider property names it)
// and the other certificates of the file into "CA". The file is read and
// checked whole before anything is written; when a later step fails, what
// was already written is taken back, so the stores stay as they were. A
// certificate of "MY" whose key container is gone gets its key back from a
// new import of its file.
// A root goes into "ROOT" only through import-root.
//
// Questions (passphrases, confirmations) are asked only when the standard
// input is a terminal; scripts say what they want with the options.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IcpRootKeys.h"
#include "platform/certstore.h"
#include "platform/keys.h"
#include "platform/strings.h"
#include "platform/winbase.h"

namespace {

enum Exit {
    kOk = 0,
    kBadFile = 1,
    kUsage = 2,
    kBadPassword = 3,
    kStoreFailed = 4,
    kNotFound = 5,
    kExists = 6,
    kNotConfirmed = 7,
};

using Bytes = std::vector<unsigned char>;

const char kUsageText[] =
    "uso:\n"
    "  lumidor-certstore import ARQUIVO.p12 [--password-file ARQ]\n"
    "                    [--protect | --no-protect | --key-password-file ARQ]\n"
    "  lumidor-certstore import-root ARQUIVO\n"
    "  lumidor-certstore list [REPOSITÓRIO]\n"
    "  lumidor-certstore remove REPOSITÓRIO IMPRESSÃO_DIGITAL [--yes]\n"
    "  lumidor-certstore --help | --version\n"
    "\n"
    "  import       o certificado do arquivo PKCS #12 vai para MY, com sua chave privada;\n"
    "               a cadeia do arquivo vai para CA. Num terminal, pede a senha do arquivo\n"
    "               (ou --password-file) e uma senha para proteger a chave (vazia: sem\n"
    "               proteção); --protect exige a senha, --no-protect dispensa,\n"
    "               --key-password-file a lê de um arquivo.\n"
    "  import-root  uma raiz confiável para ROOT (DER ou PEM), só por este pedido.\n"
    "  list         os certificados de um repositório (padrão: MY).\n"
    "  remove       um certificado pela impressão digital SHA-1 (40 dígitos hexadecimais),\n"
    "               com sua chave privada; pede confirmação num terminal (--yes para scripts).\n"
    "\n"
    "Repositórios: MY (pessoal), CA (intermediárias), ROOT (raízes confiáveis), ADDRESSBOOK.\n"
    "\n"
    "Códigos de saída:\n"
    "  0  feito\n"
    "  1  arquivo ausente, ilegível ou danificado\n"
    "  2  uso incorreto (comando, opção ou repositório desconhecido)\n"
    "  3  senha incorreta ou não informada\n"
    "  4  não foi possível gravar nos repositórios ou na pasta das chaves\n"
    "  5  certificado não encontrado\n"
    "  6  já presente\n"
    "  7  remoção não confirmada\n";

// A usage error: what was wrong, then where to read how it is used.
int UsageError(const std::string& what) {
    fprintf(stderr, "Erro de uso: %s\nVeja \"lumidor-certstore --help\" (uso e códigos de saída).\n", what.c_str());
    return kUsage;
}

bool IsTerminal() { return isatty(STDIN_FILENO) == 1; }

// The store names of the manager (case-insensitive), in their upper-case form.
bool KnownStore(const std::string& name, std::string& upper) {
    upper.clear();
    for (char c : name) upper += (char)toupper((unsigned char)c);
    return upper == "MY" || upper == "CA" || upper == "ROOT" || upper == "ADDRESSBOOK";
}

bool ReadFileBytes(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The first line of a file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& out) {
    Bytes b;
    if (!ReadFileBytes(path, b)) return false;
    std::string s(b.begin(), b.end());
    OPENSSL_cleanse(b.data(), b.size());
    size_t end = s.find_first_of("\r\n");
    out = s.substr(0, end);
    Wipe(s);
    return true;
}

// Asks on the terminal without echo.
bool AskTerminal(const char* prompt, std::string& out) {
    if (!IsTerminal()) return false;
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return false;
    int fd = fileno(tty);
    struct termios old {};
    bool haveTermios = tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        struct termios quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    fputs(prompt, tty);
    fflush(tty);
    char buf[1024];
    bool ok = fgets(buf, sizeof buf, tty) != nullptr;
    if (haveTermios) tcsetattr(fd, TCSAFLUSH, &old);
    fputs("\n", tty);
    fclose(tty);
    if (!ok) return false;
    out = buf;
    OPENSSL_cleanse(buf, sizeof buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return true;
}

// A yes/no question on the terminal; yes only for "s" or "sim".
bool Confirm(const std::string& question) {
    if (!IsTerminal()) return false;
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return false;
    fputs(question.c_str(), tty);
    fflush(tty);
    char buf[64];
    bool ok = fgets(buf, sizeof buf, tty) != nullptr;
    fclose(tty);
    if (!ok) return false;
    std::string answer;
    for (char* c = buf; *c && *c != '\n' && *c != '\r'; ++c)
        if (*c != ' ') answer += (char)tolower((unsigned char)*c);
    return answer == "s" || answer == "sim";
}

std::string Hex(const unsigned char* p, size_t n) {
    return platform::HexUpper(p, n);
}

// An error number with the platform's text for it: "0x0000010B: O nome ...".
std::string ErrorText(DWORD error) {
    char number[16];
    snprintf(number, sizeof number, "0x%08X", (unsigned)error);
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, error, 0, text, sizeof text, nullptr);
    return n ? std::string(number) + ": " + std::string(text, n) : std::string(number);
}

// Holds the writers' lock of one of the user's stores while it lives.
struct StoreLock {
    std::string name;
    bool held = false;
    explicit StoreLock(const std::string& store)
        : name(store), held(PlatformLockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, store.c_str()) != FALSE) {}
    ~StoreLock() {
        if (held) PlatformUnlockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

std::string Thumbprint(PCCERT_CONTEXT c) {
    BYTE hash[20];
    DWORD cb = sizeof hash;
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &cb)) return "?";
    return Hex(hash, cb);
}

std::string Name(PCCERT_CONTEXT c, DWORD flags) {
    char buf[512];
    DWORD n = CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf, sizeof buf);
    return n > 1 ? std::string(buf) : std::string("?");
}

std::string DateText(const FILETIME& ft) {
    return platform::TimeText(ft, platform::TimeTextForm::Date);
}

HCERTSTORE OpenStore(const std::string& name, bool mustExist) {
    DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER | (mustExist ? CERT_STORE_OPEN_EXISTING_FLAG : 0);
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, flags, name.c_str());
}

bool IsSelfSigned(X509* x) { return X509_check_issued(x, x) == X509_V_OK; }

Bytes Der(X509* x) {
    int n = i2d_X509(x, nullptr);
    if (n <= 0) return {};
    Bytes b((size_t)n);
    unsigned char* p = b.data();
    i2d_X509(x, &p);
    return b;
}

// What an import has written so far, taken back on failure.
struct Rollback {
    std::string container;
    std::vector<PCCERT_CONTEXT> added;
    bool keep = false;
    ~Rollback() {
        if (!keep) {
            // The certificates first: the container is still marked pending,
            // so one left behind by a kill in between is taken back by the
            // next writer (RecoverPendingKeys), while a certificate never
            // names a container that is gone.
            for (auto it = added.rbegin(); it != added.rend(); ++it) CertDeleteCertificateFromStore(*it);
            if (!container.empty()) PlatformDeleteKeyContainer(container.c_str(), 0);
        } else {
            for (auto c : added) CertFreeCertificateContext(c);
        }
    }
};

std::string ContainerOf(PCCERT_CONTEXT c);

// An import writes the key container (marked pending) before the certificate
// of "MY" that names it, and takes the mark away last. A container still
// marked is what an import killed in the middle left: when a certificate of
// "MY" names it, the import got that far and the mark goes; otherwise the
// key is taken back. Called with "MY"'s writers' lock held, which every
// import holds from before its container is made until the mark goes, so no
// marked container then belongs to a live import.
void RecoverPendingKeys(HCERTSTORE my) {
    char* pending = PlatformPendingKeyContainers(0);
    if (!pending) return;
    std::vector<std::string> named;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(my, c)) != nullptr) named.push_back(ContainerOf(c));
    for (char* line = pending; *line;) {
        char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        const std::string name(line, end);
        if (std::find(named.begin(), named.end(), name) != named.end())
            PlatformCommitKeyContainer(name.c_str(), 0);
        else
            PlatformDeleteKeyContainer(name.c_str(), 0);
        line = *end ? end + 1 : end;
    }
    free(pending);
}

// How the imported key is protected: asked at a terminal (the default),
// always with a passphrase, or never.
enum class Protection { Ask, Protect, NoProtect };

// Whether a certificate with these DER bytes is in the user's store.
bool InStore(const char* storeName, const Bytes& der) {
    HCERTSTORE s = OpenStore(storeName, true);
    if (!s) return false;
    BYTE hash[20];
    DWORD cb = sizeof hash;
    CryptHashCertificate(0, 0, 0, der.data(), (DWORD)der.size(), hash, &cb);
    CRYPT_HASH_BLOB blob{cb, hash};
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    return c != nullptr;
}

int Import(const std::string& file, const std::string& passwordFile, Protection protection,
           const std::string& keyPasswordFile) {
    Bytes data;
    if (!ReadFileBytes(file, data)) {
        fprintf(stderr, "Erro: não foi possível ler o arquivo %s.\n", file.c_str());
        return kBadFile;
    }
    const unsigned char* p = data.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, (long)data.size());
    if (!p12) {
        fprintf(stderr, "Erro: o arquivo %s não é um arquivo PKCS #12 válido (danificado ou de outro tipo).\n",
                file.c_str());
        return kBadFile;
    }
    std::string password;
    if (!passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, password)) {
            fprintf(stderr, "Erro: não foi possível ler o arquivo de senha %s.\n", passwordFile.c_str());
            PKCS12_free(p12);
            return kBadPassword;
        }
    } else if (!AskTerminal("Senha do arquivo PKCS #12: ", password)) {
        fprintf(stderr, "Erro: nenhuma senha do arquivo informada (a entrada não é um terminal; use "
                        "--password-file).\n");
        PKCS12_free(p12);
        return kBadPassword;
    }
    if (!PKCS12_mac_present(p12) ? false : !PKCS12_verify_mac(p12, password.c_str(), (int)password.size())) {
        fprintf(stderr, "Erro: senha incorreta para %s. Nada foi importado.\n", file.c_str());
        Wipe(password);
        PKCS12_free(p12);
        return kBadPassword;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    int parsed = PKCS12_parse(p12, password.c_str(), &key, &cert, &chain);
    Wipe(password);
    PKCS12_free(p12);
    if (!parsed || !key || !cert) {
        fprintf(stderr, "Erro: o arquivo %s está danificado ou não contém um certificado com sua chave privada. "
                        "Nada foi importado.\n", file.c_str());
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
        return kBadFile;
    }
    struct Free {
        EVP_PKEY* k;
        X509* c;
        STACK_OF(X509) * s;
        ~Free() {
            EVP_PKEY_free(k);
            X509_free(c);
            sk_X509_pop_free(s, X509_free);
        }
    } guard{key, cert, chain};
    if (X509_check_private_key(cert, key) != 1) {
        fprintf(stderr, "Erro: a chave privada do arquivo não corresponde ao certificado. Nada foi importado.\n");
        return kBadFile;
    }

    std::string keyPassword;
    if (!keyPasswordFile.empty()) {
        if (!ReadPasswordFile(keyPasswordFile, keyPassword) || keyPassword.empty()) {
            fprintf(stderr, "Erro: não foi possível ler a senha da chave em %s.\n", keyPasswordFile.c_str());
            return kBadPassword;
        }
    } else if (protection != Protection::NoProtect) {
        const bool required = protection == Protection::Protect;
        if (!IsTerminal()) {
            if (required) {
                fprintf(stderr, "Erro: --protect pede a senha da chave num terminal; sem terminal use "
                                "--key-password-file. Nada foi importado.\n");
                return kBadPassword;
            }
        } else {
            std::string again;
            if (!AskTerminal(required ? "Nova senha para proteger a chave: "
                                      : "Nova senha para proteger a chave (vazia: sem proteção): ",
                             keyPassword)) {
                fprintf(stderr, "Erro: nenhuma senha informada. Nada foi importado.\n");
                return kBadPassword;
            }
            if (required && keyPassword.empty()) {
                fprintf(stderr, "Erro: a senha da chave está vazia. Nada foi importado.\n");
                return kBadPassword;
            }
            if (!keyPassword.empty() && (!AskTerminal("Repita a senha: ", again) || keyPassword != again)) {
                fprintf(stderr, "Erro: as senhas não conferem. Nada foi importado.\n");
                Wipe(keyPassword);
                Wipe(again);
                return kBadPassword;
            }
            Wipe(again);
        }
    }

    // Everything is in memory and checked; from here on the stores change.
    Bytes certDer = Der(cert);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    Bytes keyDer;
    if (p8) {
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
        if (n > 0) {
            keyDer.resize((size_t)n);
            unsigned char* q = keyDer.data();
            i2d_PKCS8_PRIV_KEY_INFO(p8, &q);
        }
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
    if (certDer.empty() || keyDer.empty()) {
        fprintf(stderr, "Erro: não foi possível codificar o certificado ou a chave.\n");
        Wipe(keyPassword);
        return kBadFile;
    }

    // Another import of the same file may run at the same moment: the check
    // that the certificate is not in "MY" yet and everything written after it
    // are one step under the store's lock.
    // "CA" is written too: its lock is taken after "MY"'s, always in this
    // order.
    StoreLock lock("MY");
    std::unique_ptr<StoreLock> caLock;
    if (lock.held) caLock = std::make_unique<StoreLock>("CA");
    if (!lock.held || !caLock->held) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório %s (erro %s). Nada foi importado.\n",
                lock.held ? "CA" : "MY", ErrorText(GetLastError()).c_str());
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        Wipe(keyPassword);
        return kStoreFailed;
    }
    HCERTSTORE my = OpenStore("MY", false);
    DWORD myError = my ? 0 : GetLastError();
    HCERTSTORE ca = my ? OpenStore("CA", false) : nullptr;
    if (!my || !ca) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório %s (erro %s). Nada foi importado.\n",
                my ? "CA" : "MY", ErrorText(my ? GetLastError() : myError).c_str());
        if (my) CertCloseStore(my, 0);
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        Wipe(keyPassword);
        return kStoreFailed;
    }
    struct Stores {
        HCERTSTORE a, b;
        ~Stores() {
            CertCloseStore(a, 0);
            CertCloseStore(b, 0);
        }
    } stores{my, ca};

    RecoverPendingKeys(my);

    // Present already? A certificate whose key container is gone (removed by
    // hand, or a removal killed in the middle) gets the file's key again: the
    // key was checked against the certificate above.
    PCCERT_CONTEXT repair = nullptr;
    {
        BYTE hash[20];
        DWORD cb = sizeof hash;
        CryptHashCertificate(0, 0, 0, certDer.data(), (DWORD)certDer.size(), hash, &cb);
        CRYPT_HASH_BLOB blob{cb, hash};
        PCCERT_CONTEXT existing = CertFindCertificateInStore(my, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                             CERT_FIND_SHA1_HASH, &blob, nullptr);
        const std::string oldContainer = existing ? ContainerOf(existing) : std::string();
        if (existing && !oldContainer.empty() && oldContainer.find('?') == std::string::npos &&
            !PlatformKeyContainerExists(oldContainer.c_str(), 0)) {
            repair = existing;
        } else if (existing) {
            fprintf(stderr, "Erro: o certificado %s já está no repositório MY (impressão digital %s). "
                            "Remova-o antes de importá-lo de novo.\n",
                    Name(existing, 0).c_str(), Hex(hash, cb).c_str());
            CertFreeCertificateContext(existing);
            OPENSSL_cleanse(keyDer.data(), keyDer.size());
            Wipe(keyPassword);
            return kExists;
        }
    }
    struct FreeRepair {
        PCCERT_CONTEXT& c;
        ~FreeRepair() {
            if (c) CertFreeCertificateContext(c);
        }
    } freeRepair{repair};

    // The chain is written first, then the key container, marked pending,
    // then the certificate of "MY" that names it, then the mark goes: a kill
    // at any moment leaves the import whole or, once the next import or
    // removal has looked (RecoverPendingKeys), absent but for the chain's
    // certificates in "CA"; never a certificate naming a key or a chain that
    // is not there.
    Rollback rb;
    char containerName[64];
    if (!PlatformNewKeyContainerName(containerName, sizeof containerName)) {
        fprintf(stderr, "Erro: não foi possível gravar a chave privada (erro %s). Nada foi importado.\n",
                ErrorText(GetLastError()).c_str());
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        Wipe(keyPassword);
        return kStoreFailed;
    }
    std::u16string wcontainer(containerName, containerName + strlen(containerName));
    std::u16string wprov;
    for (const char* c = LUMIDOR_KEY_PROVIDER_A; *c; ++c) wprov += (char16_t)*c;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = (LPWSTR)wcontainer.c_str();
    info.pwszProvName = (LPWSTR)wprov.c_str();
    info.dwProvType = PROV_RSA_AES;
    info.dwFlags = 0;
    info.dwKeySpec = AT_KEYEXCHANGE;
    // The chain goes first: once the certificate is in "MY", it has its
    // chain and its key.
    int chainCount = 0;
    Bytes rootInFile;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        Bytes der = Der(x);
        if (IsSelfSigned(x)) rootInFile = der;
        PCCERT_CONTEXT added = nullptr;
        if (!CertAddEncodedCertificateToStore(ca, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                              (DWORD)der.size(), CERT_STORE_ADD_NEW, &added)) {
            if (GetLastError() == (DWORD)CRYPT_E_EXISTS) continue;  // already there: not ours to take back
            fprintf(stderr, "Erro: não foi possível gravar um certificado da cadeia no repositório CA "
                            "(erro %s). Nada foi importado.\n", ErrorText(GetLastError()).c_str());
            OPENSSL_cleanse(keyDer.data(), keyDer.size());
            Wipe(keyPassword);
            return kStoreFailed;
        }
        rb.added.push_back(added);
        ++chainCount;
    }
    if (!PlatformCreateKeyContainer(containerName, PLATFORM_KEY_CONTAINER_PENDING, keyDer.data(),
                                    (DWORD)keyDer.size(), keyPassword.empty() ? nullptr : keyPassword.c_str())) {
        fprintf(stderr, "Erro: não foi possível gravar a chave privada (erro %s). Nada foi importado.\n",
                ErrorText(GetLastError()).c_str());
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        Wipe(keyPassword);
        return kStoreFailed;
    }
    rb.container = containerName;
    OPENSSL_cleanse(keyDer.data(), keyDer.size());
    bool protectedKey = !keyPassword.empty();
    Wipe(keyPassword);

    PCCERT_CONTEXT mine = nullptr;
    bool inMy;
    if (repair) {
        inMy = CertSetCertificateContextProperty(repair, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
        mine = repair;
    } else {
        PCCERT_CONTEXT fresh = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                            certDer.data(), (DWORD)certDer.size());
        inMy = fresh && CertSetCertificateContextProperty(fresh, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) &&
               CertAddCertificateContextToStore(my, fresh, CERT_STORE_ADD_NEW, &mine);
        DWORD addError = inMy ? 0 : GetLastError();
        if (fresh) CertFreeCertificateContext(fresh);
        SetLastError(addError);
    }
    if (!inMy) {
        fprintf(stderr, "Erro: não foi possível gravar o certificado no repositório MY (erro %s). "
                        "Nada foi importado.\n", ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    // A repaired certificate stays in "MY" whatever follows: it was there
    // before, and its old key is gone either way.
    if (!repair) rb.added.push_back(mine);

    // The import is whole: the mark goes. Should this fail, the next import
    // or removal finds the certificate naming the container and finishes it.
    PlatformCommitKeyContainer(containerName, 0);
    rb.keep = true;
    printf("%s: %s\n  impressão digital %s\n  chave privada no contêiner %s%s\n",
           repair ? "Chave privada restaurada" : "Importado", Name(mine, 0).c_str(), Thumbprint(mine).c_str(),
           containerName, protectedKey ? " (protegida por senha)" : " (sem senha)");
    printf("  %d certificado(s) da cadeia no repositório CA\n", chainCount);
    if (!rootInFile.empty()) {
        if (InStore("ROOT", rootInFile))
            printf("  A raiz da cadeia já é confiável (está no repositório ROOT).\n");
        else
            printf("  O arquivo contém uma raiz; ela só passa a ser confiável com \"lumidor-certstore import-root\".\n");
    }
    if (!protectedKey && protection != Protection::NoProtect)
        fprintf(stderr, "Aviso: a chave privada foi gravada sem senha; quem puder ler a pasta das chaves pode "
                        "assinar com ela.\n");
    return kOk;
}

int ImportRoot(const std::string& file) {
    Bytes data;
    if (!ReadFileBytes(file, data)) {
        fprintf(stderr, "Erro: não foi possível ler o arquivo %s.\n", file.c_str());
        return kBadFile;
    }
    X509* x = nullptr;
    const unsigned char* p = data.data();
    x = d2i_X509(nullptr, &p, (long)data.size());
    if (!x || p != data.data() + data.size()) {
        X509_free(x);
        x = nullptr;
        BIO* bio = BIO_new_mem_buf(data.data(), (int)data.size());
        if (bio) x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (!x) {
        fprintf(stderr, "Erro: %s não é um certificado (DER ou PEM) válido.\n", file.c_str());
        return kBadFile;
    }
    bool self = IsSelfSigned(x);
    Bytes der = Der(x);
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x);
    const bool icp = key && Icp::IsRootKey(Hex(key->data, (size_t)key->length));
    X509_free(x);
    if (!self) {
        fprintf(stderr, "Erro: %s não é um certificado raiz (não é autoassinado).\n", file.c_str());
        return kBadFile;
    }
    HCERTSTORE root = OpenStore("ROOT", false);
    if (!root) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório ROOT (erro %s).\n",
                ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    PCCERT_CONTEXT added = nullptr;
    int rc = kOk;
    if (!CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          (DWORD)der.size(), CERT_STORE_ADD_NEW, &added)) {
        if (GetLastError() == (DWORD)CRYPT_E_EXISTS) {
            fprintf(stderr, "A raiz já está no repositório ROOT.\n");
            rc = kExists;
        } else {
            fprintf(stderr, "Erro: não foi possível gravar no repositório ROOT (erro %s).\n",
                    ErrorText(GetLastError()).c_str());
            rc = kStoreFailed;
        }
    } else {
        printf("Raiz importada: %s\n  impressão digital %s\n", Name(added, 0).c_str(), Thumbprint(added).c_str());
        CertFreeCertificateContext(added);
    }
    CertCloseStore(root, 0);
    if ((rc == kOk || rc == kExists) && !icp)
        fprintf(stderr, "Aviso: esta raiz não é uma das raízes ICP-Brasil embutidas (AC Raiz 2001, v1, v2, v5); "
                        "as cadeias que terminam nela não são cadeias ICP-Brasil (\"Certificado não-ICP\").\n");
    return rc;
}

// The key container that a certificate's key-provider property names ("" for
// none; a name outside ASCII keeps '?' in its place).
std::string ContainerOf(PCCERT_CONTEXT c) {
    std::string container;
    DWORD cb = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) && cb) {
        std::vector<uint64_t> buf((cb + 7) / 8);
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb)) {
            auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
            for (const WCHAR* w = info->pwszContainerName; w && *w; ++w)
                container += *w < 0x80 ? (char)*w : '?';
        }
    }
    return container;
}

// Prints the lines of a block of skipped entries (and releases it).
void PrintSkipped(char* skipped, const char* indent) {
    if (!skipped) return;
    for (char* line = skipped; *line;) {
        char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        printf("%sNão lido (por segurança): %.*s\n", indent, (int)(end - line), line);
        line = *end ? end + 1 : end;
    }
    free(skipped);
}

int List(const std::string& storeName) {
    HCERTSTORE store = OpenStore(storeName, true);
    if (!store) {
        printf("%s: vazio\n", storeName.c_str());
        return kOk;
    }
    // What the store's folder held that is not the user's own or that others
    // may write was not read: say so, one line each.
    PrintSkipped(PlatformStoreSkippedEntries(store), "");
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        DWORD cb = 0;
        bool hasKey = CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) != 0;
        std::string container = hasKey ? ContainerOf(c) : std::string();
        // A key that others could have put there is not used for signing;
        // one that is missing, or is no key, is said as such.
        char* skipped = container.empty() ? nullptr : PlatformKeyContainerSkipped(container.c_str(), 0);
        char* problem = container.empty() || skipped ? nullptr : PlatformKeyContainerProblem(container.c_str(), 0);
        std::string keyLine;
        if (!hasKey) {
        } else if (problem && !PlatformKeyContainerExists(container.c_str(), 0)) {
            keyLine = "\n    chave privada ausente: o contêiner " + container +
                      " não existe (importe de novo o arquivo PKCS #12 para restaurá-la)";
        } else if (problem) {
            std::string text = problem;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            keyLine = "\n    chave privada inutilizável: " + text;
        } else {
            keyLine = "\n    com chave privada";
        }
        free(problem);
        printf("%s  %s\n    emissor: %s\n    validade: %s a %s%s\n", Thumbprint(c).c_str(), Name(c, 0).c_str(),
               Name(c, CERT_NAME_ISSUER_FLAG).c_str(), DateText(c->pCertInfo->NotBefore).c_str(),
               DateText(c->pCertInfo->NotAfter).c_str(), keyLine.c_str());
        PrintSkipped(skipped, "    ");
        ++n;
    }
    if (n == 0) printf("%s: vazio\n", storeName.c_str());
    CertCloseStore(store, 0);
    return kOk;
}

bool ParseThumbprint(std::string text, Bytes& out) {
    std::string hex;
    for (char ch : text)
        if (ch != ' ' && ch != ':') hex += ch;
    if (hex.size() != 40) return false;
    out.clear();
    for (size_t i = 0; i < 40; i += 2) {
        unsigned v = 0;
        if (sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1 || !isxdigit((unsigned char)hex[i]) ||
            !isxdigit((unsigned char)hex[i + 1]))
            return false;
        out.push_back((unsigned char)v);
    }
    return true;
}

int Remove(const std::string& storeName, const std::string& thumb, bool yes) {
    Bytes hash;
    if (!ParseThumbprint(thumb, hash))
        return UsageError("impressão digital inválida \"" + thumb + "\" (esperados 40 dígitos hexadecimais).");
    HCERTSTORE store = OpenStore(storeName, true);
    if (!store) {
        // A store that was never written to is empty, as list says: the
        // certificate is simply not there.
        fprintf(stderr, "Erro: nenhum certificado com essa impressão digital em %s.\n", storeName.c_str());
        return kNotFound;
    }
    CRYPT_HASH_BLOB blob{(DWORD)hash.size(), hash.data()};
    PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!c) {
        fprintf(stderr, "Erro: nenhum certificado com essa impressão digital em %s.\n", storeName.c_str());
        CertCloseStore(store, 0);
        return kNotFound;
    }
    // The key container goes with the certificate that owns it.
    std::string container = ContainerOf(c);
    std::string name = Name(c, 0);
    if (!container.empty() && !yes) {
        if (!IsTerminal()) {
            fprintf(stderr, "Erro: o certificado %s tem chave privada; sem terminal, confirme a remoção com --yes. "
                            "Nada foi removido.\n", name.c_str());
            CertFreeCertificateContext(c);
            CertCloseStore(store, 0);
            return kNotConfirmed;
        }
        if (!Confirm("Remover " + name + " de " + storeName +
                     " e apagar sua chave privada? Não será mais possível assinar com ela. [s/N] ")) {
            fprintf(stderr, "Remoção cancelada. Nada foi removido.\n");
            CertFreeCertificateContext(c);
            CertCloseStore(store, 0);
            return kNotConfirmed;
        }
    }
    CertFreeCertificateContext(c);
    CertCloseStore(store, 0);

    // The removal itself, under the store's lock, on the store as it is now
    // (no question is asked while the lock is held). The key goes first: a
    // key container never stays behind without the certificate that names it.
    StoreLock lock(storeName);
    if (!lock.held) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório %s (erro %s). Nada foi removido.\n",
                storeName.c_str(), ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    store = OpenStore(storeName, true);
    if (store && storeName == "MY") RecoverPendingKeys(store);
    c = store ? CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                           &blob, nullptr)
              : nullptr;
    if (!c) {
        fprintf(stderr, "Erro: nenhum certificado com essa impressão digital em %s.\n", storeName.c_str());
        if (store) CertCloseStore(store, 0);
        return kNotFound;
    }
    container = ContainerOf(c);
    if (!container.empty() && container.find('?') == std::string::npos &&
        !PlatformDeleteKeyContainer(container.c_str(), 0) && GetLastError() != (DWORD)NTE_BAD_KEYSET) {
        fprintf(stderr, "Erro: não foi possível apagar a chave privada (erro %s). Nada foi removido.\n",
                ErrorText(GetLastError()).c_str());
        CertFreeCertificateContext(c);
        CertCloseStore(store, 0);
        return kStoreFailed;
    }
    if (!CertDeleteCertificateFromStore(c)) {
        fprintf(stderr, "Erro: não foi possível remover o certificado (erro %s).\n", ErrorText(GetLastError()).c_str());
        CertCloseStore(store, 0);
        return kStoreFailed;
    }
    CertCloseStore(store, 0);
    printf("Removido de %s: %s\n", storeName.c_str(), name.c_str());
    return kOk;
}

// -h or --help anywhere asks for the usage, except as the value of an
// option that takes one (a password file may be named "-h").
bool AsksForHelp(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--password-file" || a == "--key-password-file") {
            ++i;
            continue;
        }
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("falta o comando.");
    const std::string& cmd = args[0];
    if (cmd == "help" || AsksForHelp(args)) {
        fputs(kUsageText, stdout);
        return kOk;
    }
    if (cmd == "--version") {
        printf("lumidor-certstore %s\n", LUMIDOR_VERSION);
        return kOk;
    }
    // Options of every command take their value as the next argument.
    auto value = [&](size_t& i, std::string& out) {
        if (i + 1 >= args.size() || args[i + 1].empty()) return false;
        out = args[++i];
        return true;
    };
    if (cmd == "import") {
        std::string file, passwordFile, keyPasswordFile;
        int protectOptions = 0;
        Protection protection = Protection::Ask;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--password-file") {
                if (!value(i, passwordFile)) return UsageError("--password-file pede o nome de um arquivo.");
            } else if (a == "--key-password-file") {
                if (!value(i, keyPasswordFile)) return UsageError("--key-password-file pede o nome de um arquivo.");
                ++protectOptions;
            } else if (a == "--protect") {
                protection = Protection::Protect;
                ++protectOptions;
            } else if (a == "--no-protect") {
                protection = Protection::NoProtect;
                ++protectOptions;
            } else if (a.rfind("-", 0) == 0) {
                return UsageError("opção desconhecida para import: " + a);
            } else if (!file.empty()) {
                return UsageError("import recebe um só arquivo (a mais: " + a + ").");
            } else {
                file = a;
            }
        }
        if (file.empty()) return UsageError("import pede o arquivo PKCS #12.");
        if (protectOptions > 1)
            return UsageError("use só uma de --protect, --no-protect e --key-password-file.");
        return Import(file, passwordFile, protection, keyPasswordFile);
    }
    if (cmd == "import-root") {
        if (args.size() != 2 || args[1].rfind("-", 0) == 0)
            return UsageError("import-root pede um arquivo de certificado, e só ele.");
        return ImportRoot(args[1]);
    }
    if (cmd == "list") {
        if (args.size() > 2) return UsageError("list recebe no máximo um repositório.");
        std::string store = "MY";
        if (args.size() == 2 && !KnownStore(args[1], store))
            return UsageError("repositório desconhecido: " + args[1] + ".");
        return List(store);
    }
    if (cmd == "remove") {
        bool yes = false;
        std::vector<std::string> positional;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--yes") yes = true;
            else if (args[i].rfind("--", 0) == 0) return UsageError("opção desconhecida para remove: " + args[i]);
            else positional.push_back(args[i]);
        }
        if (positional.size() != 2) return UsageError("remove pede o repositório e a impressão digital.");
        std::string store;
        if (!KnownStore(positional[0], store)) return UsageError("repositório desconhecido: " + positional[0] + ".");
        return Remove(store, positional[1], yes);
    }
    return UsageError("comando desconhecido: " + cmd + ".");
}
