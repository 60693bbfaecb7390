// list: the certificates of a store, each with its key's state, and what
// the store's folder held that was not read, all under the store's readers'
// lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "List.h"
#include "Stores.h"
#include "Usage.h"
#include "platform/cert.h"
#include "platform/keys.h"
#include "platform/names.h"
#include "platform/store.h"

namespace certtool {

namespace {

// The lines of a block of the C heap (released here); none for null.
std::vector<std::string> Lines(char* block) {
    std::vector<std::string> lines;
    if (!block) return lines;
    for (char* line = block; *line;) {
        char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        lines.emplace_back(line, end);
        line = *end ? end + 1 : end;
    }
    free(block);
    return lines;
}

// The state of a certificate's key, as the lines that follow the
// certificate's own ("" when it names no key). A key that others could have
// put there or may read is there but not used for signing; one that is
// missing, or is no key, is said as such.
std::string KeyLines(PCCERT_CONTEXT c) {
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb)) return "";
    const std::string container = ContainerOf(c);
    if (container.empty()) return "\n    com chave privada";
    if (!PlatformKeyContainerExists(container.c_str(), 0))
        return "\n    chave privada ausente: o contêiner " + container +
               " não existe (importe de novo o arquivo PKCS #12 para restaurá-la)";
    std::string text;
    for (const std::string& why : Lines(PlatformKeyContainerSkipped(container.c_str(), 0)))
        text += "\n    chave privada presente, mas inutilizável (por segurança): " + why;
    if (text.empty())
        for (const std::string& what : Lines(PlatformKeyContainerProblem(container.c_str(), 0)))
            text += "\n    chave privada inutilizável: " + what;
    return text.empty() ? "\n    com chave privada" : text;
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
    for (const std::string& line : Lines(PlatformStoreSkippedEntries(store)))
        printf("Não lido (por segurança): %s\n", line.c_str());
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        printf("%s  %s\n    emissor: %s\n    validade: %s a %s%s\n", Thumbprint(c).c_str(), Name(c, 0).c_str(),
               Name(c, CERT_NAME_ISSUER_FLAG).c_str(), DateText(c->pCertInfo->NotBefore).c_str(),
               DateText(c->pCertInfo->NotAfter).c_str(), KeyLines(c).c_str());
        ++n;
    }
    if (n == 0) printf("%s: vazio\n", storeName.c_str());
    CertCloseStore(store, 0);
    return kOk;
}

}  // namespace certtool
