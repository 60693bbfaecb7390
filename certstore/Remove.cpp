// remove: a certificate by its thumbprint, with its key container, the key
// first, under the store's lock.
#include <cctype>
#include <cstdio>

#include "Remove.h"
#include "Stores.h"
#include "Terminal.h"
#include "Usage.h"
#include "platform/cert.h"
#include "platform/keys.h"
#include "platform/store.h"

namespace certtool {

namespace {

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

}  // namespace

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

}  // namespace certtool
