// Registry hive files of any content: reading never crashes or over-reads; a
// hive that parses is still a hive after our own write, with the value read
// back as written.
//
// An input whose first byte is 'G' is a recipe rather than a hive: the bytes
// after it choose a depth of up to 100,000 levels (at most 256 KB of names),
// a number of sibling keys of up to 5,000, the name length and the byte of
// the names, and the rest is appended as raw hive text. So deep and wide hives, past the platform's 512
// levels and 255-character names, are reached from the first inputs on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/registry.h"

namespace {
std::string g_hive;
size_t g_deepest = 0;  // deepest key of a recipe so far, reported at exit
size_t g_over1000 = 0;  // recipes with a key of more than 1,000 levels

// The hive text of a recipe (see above).
std::string FromRecipe(const uint8_t* data, size_t size) {
    auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
    const size_t nameLength = 1 + byte(6) % 300;
    // At most about 256 KB of names, so that one input stays fast.
    const size_t depth = std::min<size_t>((byte(1) << 16 | byte(2) << 8 | byte(3)) % 100001,
                                          (256u << 10) / (nameLength + 1));
    // Wide hives (up to 5,000 sibling keys) when byte 4 is 0xFF, a handful
    // otherwise, so that most inputs stay quick.
    const size_t siblings = byte(4) == 0xFF ? std::min<size_t>(byte(5) * 20u, 5000) : byte(5) % 64;
    char nameByte = static_cast<char>(byte(7));
    if (nameByte == '\\' || nameByte == '\n' || nameByte == '[' || nameByte == ']' || nameByte == '%' ||
        static_cast<unsigned char>(nameByte) < 0x20)
        nameByte = 'k';
    const std::string name(nameLength, nameByte);
    std::string text = "; lumidor registry hive 1\n[";
    for (size_t i = 0; i < depth; ++i) {
        if (i) text += '\\';
        text += name;
    }
    text += depth ? "]\n" : "K]\n";
    for (size_t i = 0; i < siblings; ++i) text += "[K\\s" + std::to_string(i) + "]\n\"V\"=dword:00000001\n";
    if (size > 8) text.append(reinterpret_cast<const char*>(data) + 8, size - 8);
    if (depth > g_deepest) g_deepest = depth;
    if (depth > 1000) ++g_over1000;
    return text;
}

std::string g_dir;  // the profile folder of the run, removed at exit

void ReportDeepest() {
    std::fprintf(stderr, "fuzz_registry: deepest generated key %zu levels; %zu inputs deeper than 1000\n", g_deepest,
                 g_over1000);
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory when the machine has /dev/shm: every write of a hive is
    // flushed to disk, which would make each input slow.
    char tmpl[] = "/dev/shm/lumidor-fuzz-registry-XXXXXX";
    char fallback[] = "/tmp/lumidor-fuzz-registry-XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) dir = mkdtemp(fallback);
    if (!dir) std::abort();
    g_dir = dir;
    setenv("XDG_CONFIG_HOME", dir, 1);
    char path[4096];
    if (!RegGetHivePathA(HKEY_CURRENT_USER, path, sizeof path)) std::abort();
    g_hive = path;
    std::atexit(ReportDeepest);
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
        if (size > 0 && data[0] == 'G') {
            const std::string text = FromRecipe(data, size);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        } else {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    HKEY h = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (r == ERROR_REGISTRY_CORRUPT) {
        // Kept aside; clear the folder of the copies.
        const std::filesystem::path hive(g_hive);
        const std::string prefix = hive.filename().string() + ".damaged-";
        for (const auto& e : std::filesystem::directory_iterator(hive.parent_path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path());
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
