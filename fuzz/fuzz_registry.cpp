// Registry hive files of any content: reading never crashes or over-reads; a
// hive that parses is still a hive after our own write, with the value read
// back as written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/registry.h"

namespace {
std::string g_hive;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/lumidor-fuzz-registry-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    setenv("XDG_CONFIG_HOME", dir, 1);
    char path[4096];
    if (!RegGetHivePathA(HKEY_CURRENT_USER, path, sizeof path)) std::abort();
    g_hive = path;
    // Create the folder through the layer itself.
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        std::abort();
    RegCloseKey(h);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(g_hive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    HKEY h = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (r == ERROR_REGISTRY_CORRUPT) {
        // Kept aside; clear the folder of the copies.
        const std::string cmd = "rm -f '" + g_hive + "'.damaged-*";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return 0;
    }
    if (r != ERROR_SUCCESS) std::abort();
    BYTE buf[256];
    DWORD type = 0, len = sizeof buf;
    RegQueryValueExA(h, "V", nullptr, &type, buf, &len);
    const std::string value(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
    if (RegSetValueExA(h, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size())) != ERROR_SUCCESS)
        std::abort();
    // A trailing NUL is the text's terminator; every other byte is kept.
    std::string stored = value;
    if (!stored.empty() && stored.back() == '\0') stored.pop_back();
    len = sizeof buf;
    if (RegQueryValueExA(h, "v", nullptr, &type, buf, &len) != ERROR_SUCCESS || type != REG_SZ ||
        len != stored.size() + 1 || std::memcmp(buf, stored.data(), stored.size()) != 0 || buf[stored.size()] != 0)
        std::abort();
    RegCloseKey(h);
    return 0;
}
