// list: the certificates of a store, each with its key's state, and what
// the store's folder held that was not read, all under the store's readers'
// lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared.h"
#include "platform/keys.h"

namespace certtool {

namespace {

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

}  // namespace

int List(const std::string& storeName) {
    // Read under the store's readers' lock: an import or a removal (which
    // takes the key before the certificate) is seen done or not begun. Where
    // the lock cannot be had (a folder that is not read) the store is read
    // as it is.
    StoreLock lock(storeName, true);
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

}  // namespace certtool
