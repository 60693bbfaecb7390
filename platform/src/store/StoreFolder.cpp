// Where a system store's folder is (the user's under the data home, the
// machine's under /var/lib), its making, and whether it is trusted.
#include "store/StoreFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/Paths.h"
#include "platform/store.h"

namespace certstore {

namespace {

std::string EnvPath(const char* name) {
    const char* v = getenv(name);
    // Relative values are ignored, as the base-directory rules say.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

bool IsStoreNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ' ';
}

}  // namespace

bool SystemStoreFolder(DWORD location, const std::string& name, std::string& folder) {
    // Store names are case-insensitive; the folder uses the upper-case form.
    std::string upper;
    for (char c : name) upper += (char)((c >= 'a' && c <= 'z') ? c - 32 : c);
    bool ok = !upper.empty() && upper.size() <= 64 && upper != "." && upper != ".." && upper[0] != '.';
    for (char c : upper) ok = ok && IsStoreNameChar(c);
    if (!ok) {
        SetLastError((DWORD)E_INVALIDARG);
        return false;
    }
    if (location == CERT_SYSTEM_STORE_CURRENT_USER) {
        std::string base = EnvPath("XDG_DATA_HOME");
        if (base.empty()) {
            std::string home = EnvPath("HOME");
            if (home.empty()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return false;
            }
            base = home + "/.local/share";
        }
        folder = base + "/lumidor/certstores/" + upper;
        return true;
    }
    if (location == CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        folder = EnvPath("LUMIDOR_MACHINE_ROOT") + "/var/lib/lumidor/certstores/" + upper;
        return true;
    }
    SetLastError((DWORD)E_INVALIDARG);
    return false;
}

bool EnsureStoreFolder(const std::string& folder, bool machine) {
    if (!platform::MakeDirs(folder, machine ? 0755 : 0700)) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    return true;
}

bool IsMachineStoreFolder(const std::string& folder) {
    // Spelled as SystemStoreFolder spells the machine's folders.
    const std::string machine = EnvPath("LUMIDOR_MACHINE_ROOT") + "/var/lib/lumidor/certstores/";
    return folder.compare(0, machine.size(), machine) == 0;
}

bool TrustedStoreFolder(const std::string& folder, std::string* why) {
    return platform::TrustedFolder(folder, IsMachineStoreFolder(folder), why);
}

}  // namespace certstore
