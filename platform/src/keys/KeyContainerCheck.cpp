// What keeps a container's key from being used: the parts not believed
// (PlatformKeyContainerSkipped) and a key file that is missing, not a file,
// or damaged (PlatformKeyContainerProblem).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/Paths.h"
#include "keys/KeyContainer.h"
#include "keys/KeyProvider.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/openssl.h"
#include "platform/wintypes.h"

using namespace platform::keys;

PLATFORM_API LPSTR PlatformKeyContainerSkipped(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    std::string text;
    // The same checks as reading the key makes, in its order; a missing part
    // stops nothing.
    auto trustedPath = [&](const std::string& path) {
        std::string why;
        if (platform::SecurePath(path, machine, &why)) return true;
        text += path + ": " + why + "\n";
        return false;
    };
    if (trustedPath(platform::KeyFolder(machine)) && trustedPath(platform::ContainerFolder(machine, container))) {
        // The key file is read only when it is a regular file of the user's
        // that no one else may read or write; what is not a regular file is
        // PlatformKeyContainerProblem's to say.
        const std::string path = ContainerPath(container, machine);
        struct stat st {};
        std::string why;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !platform::OwnedAndSecret(st, machine, &why))
            text += path + ": " + why + "\n";
    }
    return platform::SkippedText(text);
}

PLATFORM_API LPSTR PlatformKeyContainerProblem(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(0);
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    if (!ContainerExists(container, machine))
        return platform::SkippedText("o contêiner " + std::string(container) + " não existe\n");
    const std::string path = ContainerPath(container, machine);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return platform::SkippedText("o contêiner não tem chave\n");
    std::string what;
    if (S_ISLNK(st.st_mode)) what = "é um link, não um arquivo comum";
    else if (S_ISFIFO(st.st_mode)) what = "é um pipe nomeado, não um arquivo comum";
    else if (!S_ISREG(st.st_mode)) what = "não é um arquivo comum";
    else if (st.st_size == 0) what = "está vazio";
    else if (st.st_size > (1 << 20)) what = "é grande demais para uma chave (" + std::to_string(st.st_size) + " bytes)";
    if (what.empty()) {
        // A regular file of a sane size: it must hold a PKCS #8 key, plain or
        // encrypted (the passphrase is not asked for here). One that others
        // may read is PlatformKeyContainerSkipped's to say.
        std::string why;
        if (!platform::OwnedAndSecret(st, machine, &why)) return nullptr;
        std::vector<unsigned char> der;
        DWORD err = 0;
        if (!ReadWhole(path, der, err, nullptr)) {
            what = "não pôde ser lido";
        } else if (EVP_PKEY* k = DecodePlain(der)) {
            EVP_PKEY_free(k);
        } else {
            const unsigned char* p = der.data();
            platform::ossl::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, (long)der.size()));
            if (!sig || p != der.data() + der.size()) what = "está danificado (não é uma chave PKCS #8)";
            ERR_clear_error();
        }
        Wipe(der);
    }
    if (what.empty()) return nullptr;
    return platform::SkippedText(path + ": " + what + "\n");
}
