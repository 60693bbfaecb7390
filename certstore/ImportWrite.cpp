// The writing of an import: the chain into "CA", the key container marked
// pending, the certificate into "MY" naming it, then the mark taken away,
// all under the stores' locks, and taken back when a step fails.
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImportWrite.h"
#include "Stores.h"
#include "Usage.h"
#include "platform/cert.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/store.h"

namespace certtool {

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// What an import has written so far, taken back on failure.
struct Rollback {
    std::string container;
    std::vector<PCCERT_CONTEXT> added;
    bool keep = false;
    Rollback() = default;
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;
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

// "MY" and "CA", each under its writers' lock ("MY"'s first, always in this
// order), open while the import writes.
struct ImportStores {
    StoreLock myLock{"MY"};
    std::unique_ptr<StoreLock> caLock;
    HCERTSTORE my = nullptr;
    HCERTSTORE ca = nullptr;
    ImportStores() = default;
    ImportStores(const ImportStores&) = delete;
    ImportStores& operator=(const ImportStores&) = delete;
    ~ImportStores() {
        CertCloseStore(my, 0);
        CertCloseStore(ca, 0);
    }
};

int OpenImportStores(ImportStores& s) {
    if (s.myLock.held) s.caLock = std::make_unique<StoreLock>("CA");
    if (!s.myLock.held || !s.caLock->held) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório %s (erro %s). Nada foi importado.\n",
                s.myLock.held ? "CA" : "MY", ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    s.my = OpenStore("MY", false);
    DWORD myError = s.my ? 0 : GetLastError();
    s.ca = s.my ? OpenStore("CA", false) : nullptr;
    if (!s.my || !s.ca) {
        fprintf(stderr, "Erro: não foi possível abrir o repositório %s (erro %s). Nada foi importado.\n",
                s.my ? "CA" : "MY", ErrorText(s.my ? GetLastError() : myError).c_str());
        return kStoreFailed;
    }
    return kOk;
}

// Present already? A certificate whose key container is gone (removed by
// hand, or a removal killed in the middle) gets the file's key again: the
// key was checked against the certificate. `repair` is that certificate.
int CheckNotInMy(HCERTSTORE my, const Bytes& certDer, PCCERT_CONTEXT& repair) {
    BYTE hash[20];
    DWORD cb = sizeof hash;
    CryptHashCertificate(0, 0, 0, certDer.data(), (DWORD)certDer.size(), hash, &cb);
    CRYPT_HASH_BLOB blob{cb, hash};
    PCCERT_CONTEXT existing = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!existing) return kOk;
    const std::string oldContainer = ContainerOf(existing);
    if (!oldContainer.empty() && oldContainer.find('?') == std::string::npos &&
        !PlatformKeyContainerExists(oldContainer.c_str(), 0)) {
        repair = existing;
        return kOk;
    }
    fprintf(stderr, "Erro: o certificado %s já está no repositório MY (impressão digital %s). "
                    "Remova-o antes de importá-lo de novo.\n",
            Name(existing, 0).c_str(), Hex(hash, cb).c_str());
    CertFreeCertificateContext(existing);
    return kExists;
}

// The chain's certificates into "CA" (those already there are not ours to
// take back); a self-signed one is noted as the file's root.
bool WriteChain(HCERTSTORE ca, STACK_OF(X509)* chain, Rollback& rb, int& count, Bytes& rootInFile) {
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        Bytes der = Der(x);
        if (IsSelfSigned(x)) rootInFile = der;
        PCCERT_CONTEXT added = nullptr;
        if (!CertAddEncodedCertificateToStore(ca, kEncoding, der.data(), (DWORD)der.size(), CERT_STORE_ADD_NEW,
                                              &added)) {
            if (GetLastError() == (DWORD)CRYPT_E_EXISTS) continue;
            fprintf(stderr, "Erro: não foi possível gravar um certificado da cadeia no repositório CA "
                            "(erro %s). Nada foi importado.\n", ErrorText(GetLastError()).c_str());
            return false;
        }
        rb.added.push_back(added);
        ++count;
    }
    return true;
}

// The certificate into "MY" naming the container (or, repaired, the
// existing one made to name it); `mine` is the store's context.
bool WriteCertificate(HCERTSTORE my, PCCERT_CONTEXT repair, const Bytes& certDer, const CRYPT_KEY_PROV_INFO& info,
                      PCCERT_CONTEXT& mine) {
    bool inMy;
    if (repair) {
        inMy = CertSetCertificateContextProperty(repair, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
        mine = repair;
    } else {
        PCCERT_CONTEXT fresh = CertCreateCertificateContext(kEncoding, certDer.data(), (DWORD)certDer.size());
        inMy = fresh && CertSetCertificateContextProperty(fresh, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) &&
               CertAddCertificateContextToStore(my, fresh, CERT_STORE_ADD_NEW, &mine);
        DWORD addError = inMy ? 0 : GetLastError();
        if (fresh) CertFreeCertificateContext(fresh);
        SetLastError(addError);
    }
    if (!inMy)
        fprintf(stderr, "Erro: não foi possível gravar o certificado no repositório MY (erro %s). "
                        "Nada foi importado.\n", ErrorText(GetLastError()).c_str());
    return inMy;
}

void ReportImport(PCCERT_CONTEXT mine, bool repaired, const char* containerName, bool protectedKey, int chainCount,
                  const Bytes& rootInFile, Protection protection) {
    printf("%s: %s\n  impressão digital %s\n  chave privada no contêiner %s%s\n",
           repaired ? "Chave privada restaurada" : "Importado", Name(mine, 0).c_str(), Thumbprint(mine).c_str(),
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
}

}  // namespace

// Everything is in memory and checked; from here on the stores change.
// Another import of the same file may run at the same moment: the check that
// the certificate is not in "MY" yet and everything written after it are one
// step under the stores' locks.
//
// The chain is written first, then the key container, marked pending, then
// the certificate of "MY" that names it, then the mark goes: a kill at any
// moment leaves the import whole or, once the next import or removal has
// looked (RecoverPendingKeys), absent but for the chain's certificates in
// "CA"; never a certificate naming a key or a chain that is not there.
int WriteImport(const KeyFile& kf, const Bytes& certDer, SecretBytes& keyDer, SecretText& keyPassword,
                Protection protection) {
    // Declared in this order so that a rollback runs with the stores open
    // and locked, and the repaired context is freed before they close.
    ImportStores stores;
    if (int rc = OpenImportStores(stores); rc != kOk) return rc;
    RecoverPendingKeys(stores.my);
    PCCERT_CONTEXT repair = nullptr;
    if (int rc = CheckNotInMy(stores.my, certDer, repair); rc != kOk) return rc;
    struct FreeRepair {
        PCCERT_CONTEXT& c;
        ~FreeRepair() {
            if (c) CertFreeCertificateContext(c);
        }
    } freeRepair{repair};

    Rollback rb;
    char containerName[64];
    if (!PlatformNewKeyContainerName(containerName, sizeof containerName)) {
        fprintf(stderr, "Erro: não foi possível gravar a chave privada (erro %s). Nada foi importado.\n",
                ErrorText(GetLastError()).c_str());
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
    if (!WriteChain(stores.ca, kf.chain.get(), rb, chainCount, rootInFile)) return kStoreFailed;
    if (!PlatformCreateKeyContainer(containerName, PLATFORM_KEY_CONTAINER_PENDING, keyDer.bytes.data(),
                                    (DWORD)keyDer.bytes.size(),
                                    keyPassword.text.empty() ? nullptr : keyPassword.text.c_str())) {
        fprintf(stderr, "Erro: não foi possível gravar a chave privada (erro %s). Nada foi importado.\n",
                ErrorText(GetLastError()).c_str());
        return kStoreFailed;
    }
    rb.container = containerName;
    keyDer.Wipe();
    bool protectedKey = !keyPassword.text.empty();
    Wipe(keyPassword.text);

    PCCERT_CONTEXT mine = nullptr;
    if (!WriteCertificate(stores.my, repair, certDer, info, mine)) return kStoreFailed;
    // A repaired certificate stays in "MY" whatever follows: it was there
    // before, and its old key is gone either way.
    if (!repair) rb.added.push_back(mine);

    // The import is whole: the mark goes. Should this fail, the next import
    // or removal finds the certificate naming the container and finishes it.
    PlatformCommitKeyContainer(containerName, 0);
    rb.keep = true;
    ReportImport(mine, repair != nullptr, containerName, protectedKey, chainCount, rootInFile, protection);
    return kOk;
}

}  // namespace certtool
