// Loading modules, their entry points and names, and file versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/module.h"
#include "testsupport.h"

namespace {

// Checks how the layer loads shared libraries, finds functions in them, names loaded modules and
// reads their file versions, with the layer's own library as the sample. FileVersion runs the
// three version calls in the order they need: size, block, then queries into that block. Files
// that are absent, damaged or no module at all are made in temporary directories to see each call
// fail with nullptr or 0.
const std::string kPlatformLib = std::string(LUMIDOR_APP_DIR) + "/libplatform.so";

// Returns the version as four numbers joined by dots, or an empty string when a step fails. The
// pointers that VerQueryValueA hands out point into the block, so they are read before it goes out
// of scope.
std::string FileVersion(const std::string& path, DWORD* translation = nullptr) {
    // Starts at 1 so that the check below shows that the call really wrote 0.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return "";
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &len)) return "";
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    if (translation) {
        DWORD* t = nullptr;
        *translation = VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t), &len)
                           ? *t
                           : 0;
    }
    // Each 32-bit half holds two 16-bit numbers, the higher one first: 0x00010000 in the upper
    // half gives "1.0".
    return std::to_string(info->dwFileVersionMS >> 16) + "." + std::to_string(info->dwFileVersionMS & 0xFFFF) + "." +
           std::to_string(info->dwFileVersionLS >> 16) + "." + std::to_string(info->dwFileVersionLS & 0xFFFF);
}

}  // namespace

TEST(Module, LoadsAndBindsByName) {
    HMODULE h = LoadLibraryA(kPlatformLib.c_str());
    ASSERT_NE(h, nullptr);
    // The same function must have one address whether it is bound by name at run time or linked
    // into the test program.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "GetLastError")), reinterpret_cast<void*>(&GetLastError));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(uintptr_t(1))), nullptr);  // ordinals do not exist
    EXPECT_TRUE(FreeLibrary(h));

    testsupport::TempDir dir;
    EXPECT_EQ(LoadLibraryA(dir.Path("libnothing.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    testsupport::WriteText(dir.Path("libjunk.so"), "not a library");
    EXPECT_EQ(LoadLibraryA(dir.Path("libjunk.so").c_str()), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Module, NamesOfLoadedModules) {
    HMODULE h = GetModuleHandleA("libplatform.so");
    ASSERT_NE(h, nullptr);
    char path[4096];
    const DWORD n = GetModuleFileNameA(h, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(path), kPlatformLib);
    // A buffer that is too small gets the cut path and the full count.
    char small[8];
    EXPECT_EQ(GetModuleFileNameA(h, small, sizeof small), 8u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // The 8 bytes hold 7 characters of the path and the terminating zero.
    EXPECT_EQ(std::string(small), kPlatformLib.substr(0, 7));
    // The program itself.
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
    EXPECT_EQ(GetModuleHandleA("libnosuchmodule.so"), nullptr);

    DWORD needed = 0;
    // The first call has no room and just reports the bytes needed; dividing by the handle size
    // gives the number of modules for the second call.
    ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), nullptr, 0, &needed));
    std::vector<HMODULE> mods(needed / sizeof(HMODULE));
    ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), mods.data(), needed, &needed));
    bool found = false;
    for (HMODULE m : mods) {
        char p[4096] = {};
        if (GetModuleFileNameExA(GetCurrentProcess(), m, p, sizeof p) && std::string(p) == kPlatformLib) found = true;
    }
    EXPECT_TRUE(found);
}

TEST(Module, FileVersionComesFromTheModulesOwnRecord) {
    DWORD translation = 0;
    EXPECT_EQ(FileVersion(kPlatformLib, &translation), "1.0.0.0");
    // The high word is the code page 1252, the low word the language 0x0416, Brazilian Portuguese.
    EXPECT_EQ(translation, (1252u << 16) | 0x0416u);

    // Files without a record, or that are not modules, have no version.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_DATA_NOT_FOUND);
    testsupport::TempDir dir;
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape.
    testsupport::WriteText(dir.Path("text"), "\x7f" "ELF but not really");
    EXPECT_EQ(GetFileVersionInfoSizeA(dir.Path("text").c_str(), nullptr), 0u);
    // A module cut short keeps its header but loses its section table.
    auto bytes = testsupport::ReadFile(kPlatformLib);
    bytes.resize(bytes.size() / 2);
    testsupport::WriteFile(dir.Path("cut.so"), bytes);
    EXPECT_EQ(GetFileVersionInfoSizeA(dir.Path("cut.so").c_str(), nullptr), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA(dir.Path("missing.so").c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}
