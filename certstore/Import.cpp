// import: a PKCS #12 file's certificate into "MY" with its private key in a
// new key container, and the file's chain into "CA". The file is read and
// checked whole before anything is written (here); the writing keeps an
// order that a kill at any moment leaves whole or absent (ImportWrite.cpp).
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>

#include "Import.h"
#include "ImportWrite.h"
#include "Stores.h"
#include "Terminal.h"
#include "Usage.h"
#include "platform/openssl.h"

namespace certtool {

namespace {

// The file's password, from its file or asked at the terminal.
int ReadFilePassword(const std::string& passwordFile, SecretText& password) {
    if (!passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, password.text)) {
            fprintf(stderr, "Erro: não foi possível ler o arquivo de senha %s.\n", passwordFile.c_str());
            return kBadPassword;
        }
    } else if (!AskTerminal("Senha do arquivo PKCS #12: ", password.text)) {
        fprintf(stderr, "Erro: nenhuma senha do arquivo informada (a entrada não é um terminal; use "
                        "--password-file).\n");
        return kBadPassword;
    }
    return kOk;
}

// Reads the file, opens it with its password and checks that the key is the
// certificate's.
int ReadKeyFile(const std::string& file, const std::string& passwordFile, KeyFile& out) {
    Bytes data;
    if (!ReadFileBytes(file, data)) {
        fprintf(stderr, "Erro: não foi possível ler o arquivo %s.\n", file.c_str());
        return kBadFile;
    }
    const unsigned char* p = data.data();
    platform::ossl::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, (long)data.size()));
    if (!p12) {
        fprintf(stderr, "Erro: o arquivo %s não é um arquivo PKCS #12 válido (danificado ou de outro tipo).\n",
                file.c_str());
        return kBadFile;
    }
    int rc;
    {
        SecretText password;
        rc = ReadFilePassword(passwordFile, password);
        if (rc != kOk) return rc;
        if (!PKCS12_mac_present(p12.get())
                ? false
                : !PKCS12_verify_mac(p12.get(), password.text.c_str(), (int)password.text.size())) {
            fprintf(stderr, "Erro: senha incorreta para %s. Nada foi importado.\n", file.c_str());
            return kBadPassword;
        }
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        int parsed = PKCS12_parse(p12.get(), password.text.c_str(), &key, &cert, &chain);
        out.key.reset(key);
        out.cert.reset(cert);
        out.chain.reset(chain);
        if (!parsed || !key || !cert) rc = kBadFile;
    }
    p12.reset();
    if (rc != kOk) {
        fprintf(stderr, "Erro: o arquivo %s está danificado ou não contém um certificado com sua chave privada. "
                        "Nada foi importado.\n", file.c_str());
        return kBadFile;
    }
    if (X509_check_private_key(out.cert.get(), out.key.get()) != 1) {
        fprintf(stderr, "Erro: a chave privada do arquivo não corresponde ao certificado. Nada foi importado.\n");
        return kBadFile;
    }
    return kOk;
}

// The passphrase that protects the imported key ("" for none): from its
// file, asked twice at a terminal, or none.
int ChooseKeyPassword(Protection protection, const std::string& keyPasswordFile, SecretText& keyPassword) {
    if (!keyPasswordFile.empty()) {
        if (!ReadPasswordFile(keyPasswordFile, keyPassword.text) || keyPassword.text.empty()) {
            fprintf(stderr, "Erro: não foi possível ler a senha da chave em %s.\n", keyPasswordFile.c_str());
            return kBadPassword;
        }
        return kOk;
    }
    if (protection == Protection::NoProtect) return kOk;
    const bool required = protection == Protection::Protect;
    if (!IsTerminal()) {
        if (!required) return kOk;
        fprintf(stderr, "Erro: --protect pede a senha da chave num terminal; sem terminal use "
                        "--key-password-file. Nada foi importado.\n");
        return kBadPassword;
    }
    if (!AskTerminal(required ? "Nova senha para proteger a chave: "
                              : "Nova senha para proteger a chave (vazia: sem proteção): ",
                     keyPassword.text)) {
        fprintf(stderr, "Erro: nenhuma senha informada. Nada foi importado.\n");
        return kBadPassword;
    }
    if (required && keyPassword.text.empty()) {
        fprintf(stderr, "Erro: a senha da chave está vazia. Nada foi importado.\n");
        return kBadPassword;
    }
    SecretText again;
    if (!keyPassword.text.empty() && (!AskTerminal("Repita a senha: ", again.text) || keyPassword.text != again.text)) {
        fprintf(stderr, "Erro: as senhas não conferem. Nada foi importado.\n");
        Wipe(keyPassword.text);
        return kBadPassword;
    }
    return kOk;
}

// The certificate's DER and the key's PKCS #8 DER, as the stores take them.
int EncodeForStores(const KeyFile& kf, Bytes& certDer, SecretBytes& keyDer) {
    certDer = Der(kf.cert.get());
    platform::ossl::Pkcs8Ptr p8(EVP_PKEY2PKCS8(kf.key.get()));
    if (p8) {
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
        if (n > 0) {
            keyDer.bytes.resize((size_t)n);
            unsigned char* q = keyDer.bytes.data();
            i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &q);
        }
    }
    if (certDer.empty() || keyDer.bytes.empty()) {
        fprintf(stderr, "Erro: não foi possível codificar o certificado ou a chave.\n");
        return kBadFile;
    }
    return kOk;
}

}  // namespace

int Import(const std::string& file, const std::string& passwordFile, Protection protection,
           const std::string& keyPasswordFile) {
    KeyFile kf;
    if (int rc = ReadKeyFile(file, passwordFile, kf); rc != kOk) return rc;
    SecretText keyPassword;
    if (int rc = ChooseKeyPassword(protection, keyPasswordFile, keyPassword); rc != kOk) return rc;
    Bytes certDer;
    SecretBytes keyDer;
    if (int rc = EncodeForStores(kf, certDer, keyDer); rc != kOk) return rc;
    return WriteImport(kf, certDer, keyDer, keyPassword, protection);
}

}  // namespace certtool
