// Modules: LoadLibraryA and GetProcAddress over dlopen and dlsym, the file
// names of the process's modules, and the version information each of our
// modules carries in a section of its own (LUMIDOR_MODULE_VERSION), read
// from the file by GetFileVersionInfoA.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/wintypes.h"

LUMIDOR_MODULE_VERSION(1, 0, 0, 0, 0x0416)

namespace {

// ReadVersionRecord compares whole section names with this text, so it has to equal the name under
// which LUMIDOR_MODULE_VERSION stores the record.
const char kVersionSection[] = ".lumidor_version";
// Marks both the record in the file and the block handed to callers. It is compared as 8 raw
// bytes, the final zero included.
const char kMagic[8] = {'L', 'M', 'D', 'V', 'E', 'R', '1', '\0'};

// The block that GetFileVersionInfoA fills: our own layout.
struct VersionBlock {
    char magic[8];
    VS_FIXEDFILEINFO fixed;
    // Language in the low word, code page in the high word; 0 means that the module names no
    // language.
    DWORD translation;
};

std::string BaseName(const std::string& p) {
    const auto s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// readlink does not terminate its result, so the string is built from the returned length. Empty
// on failure.
std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// A null handle and a link map without a name both mean the program itself. Other names are
// resolved through symbolic links, so a library opened as libx.so that links to libx.so.1.2 is
// reported, and found by GetModuleHandleA, as libx.so.1.2.
std::string PathOf(HMODULE h) {
    if (!h) return ProgramPath();
    link_map* lm = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return {};
    if (!lm->l_name || !lm->l_name[0]) return ProgramPath();
    char real[4096];
    if (realpath(lm->l_name, real)) return real;
    return lm->l_name;
}

struct LoadedModule {
    std::string path;  // "" for the program
};

// Copies the name, because info belongs to the loader and is only good during the callback.
// Returning 0 lets the iteration go on.
int CollectModule(dl_phdr_info* info, size_t, void* data) {
    auto* list = static_cast<std::vector<LoadedModule>*>(data);
    list->push_back(LoadedModule{info->dlpi_name ? info->dlpi_name : ""});
    return 0;
}

std::vector<HMODULE> ModuleHandles() {
    std::vector<LoadedModule> mods;
    dl_iterate_phdr(&CollectModule, &mods);
    std::vector<HMODULE> out;
    for (const auto& m : mods) {
        // RTLD_NOLOAD yields a handle only for what is already loaded, so listing modules never
        // loads one. It still adds a reference, which the dlclose below gives back.
        void* h = dlopen(m.path.empty() ? nullptr : m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h) continue;  // the kernel's virtual object and the like
        dlclose(h);        // still loaded: the handle stays valid
        out.push_back(h);
    }
    return out;
}

// Returns the length without the terminator, or 0 when there is no path or no buffer. With both
// missing, the absent path decides the error.
DWORD CopyName(const std::string& path, LPSTR out, DWORD n) {
    if (path.empty() || !out || n == 0) {
        SetLastError(path.empty() ? ERROR_MOD_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A cut name is still terminated and the return value equals n: "/a/bcd" with n = 4 stores
    // "/a/" and returns 4.
    if (path.size() + 1 > n) {
        std::memcpy(out, path.data(), n - 1);
        out[n - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return n;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// pread may deliver less than asked, so the loop continues from where it stopped. An error or the
// end of the file before size bytes makes it fail.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<char*>(buf) + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the version record of an ELF file (64-bit, little-endian) from its
// section table; every offset and size is checked against the file.
DWORD ReadVersionRecord(const char* path, LumidorModuleVersion& rec) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERROR_FILE_NOT_FOUND;
    // Every break before the section search leaves this result in place. The do/while(false) gives
    // all of them one exit, where the descriptor is closed.
    DWORD result = ERROR_BAD_EXE_FORMAT;
    do {
        const off_t fileSize = lseek(fd, 0, SEEK_END);
        Elf64_Ehdr eh{};
        if (fileSize < static_cast<off_t>(sizeof eh) || !ReadAt(fd, 0, &eh, sizeof eh)) break;
        // The entry size must equal Elf64_Shdr because the table is read straight into an array of
        // them, and the name table's index must lie inside that array.
        if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
            eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
            eh.e_shstrndx >= eh.e_shnum)
            break;
        const uint64_t tableSize = uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
        // Written as a subtraction because e_shoff + tableSize could wrap around for a huge
        // offset; the first comparison keeps the subtraction from going below zero.
        if (eh.e_shoff > uint64_t(fileSize) || tableSize > uint64_t(fileSize) - eh.e_shoff) break;
        std::vector<Elf64_Shdr> sh(eh.e_shnum);
        if (!ReadAt(fd, eh.e_shoff, sh.data(), tableSize)) break;
        const Elf64_Shdr& strs = sh[eh.e_shstrndx];
        // The 1 MiB limit bounds the allocation that follows, whatever size the header claims.
        if (strs.sh_type != SHT_STRTAB || strs.sh_size > (1u << 20) || strs.sh_offset > uint64_t(fileSize) ||
            strs.sh_size > uint64_t(fileSize) - strs.sh_offset)
            break;
        // The extra zero byte stops strcmp even if the table's last name has no terminator.
        std::vector<char> names(strs.sh_size + 1, '\0');
        if (!ReadAt(fd, strs.sh_offset, names.data(), strs.sh_size)) break;
        // The tables are readable from here on, so finding no matching section means a module
        // without a version record, not a bad file.
        result = ERROR_RESOURCE_DATA_NOT_FOUND;
        for (const auto& s : sh) {
            if (s.sh_name >= strs.sh_size || std::strcmp(names.data() + s.sh_name, kVersionSection) != 0) continue;
            // The first section with the right name decides. rec may already be overwritten when
            // the magic fails, so callers use it only after ERROR_SUCCESS.
            if (s.sh_type != SHT_PROGBITS || s.sh_size != sizeof rec || s.sh_offset > uint64_t(fileSize) ||
                sizeof rec > uint64_t(fileSize) - s.sh_offset || !ReadAt(fd, s.sh_offset, &rec, sizeof rec) ||
                std::memcmp(rec.magic, kMagic, sizeof kMagic) != 0) {
                result = ERROR_BAD_EXE_FORMAT;
                break;
            }
            result = ERROR_SUCCESS;
            break;
        }
    } while (false);
    close(fd);
    return result;
}

}  // namespace

// RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
// library's symbols out of the lookups of libraries loaded afterwards.
PLATFORM_API HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* h = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

// A null name is caught by the same comparison, since it too lies below 0x10000. A symbol whose
// address is null counts as not found.
PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Names only: a value below 0x10000 would be an ordinal, which we do not have.
    if (!hModule || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    dlerror();
    void* p = dlsym(hModule, lpProcName);
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

// Gives back one reference taken by LoadLibraryA. Handles from GetModuleHandleA and
// EnumProcessModules hold no reference of their own and must not be released here.
PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule || dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Null asks for the program. Otherwise the first module whose resolved path or bare file name
// equals the text wins; the comparison is case-sensitive and adds no suffix.
PLATFORM_API HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) {
        void* h = dlopen(nullptr, RTLD_LAZY);
        if (h) dlclose(h);
        return h;
    }
    const std::string wanted = lpModuleName;
    for (HMODULE h : ModuleHandles()) {
        const std::string path = PathOf(h);
        if (path.empty()) continue;
        if (path == wanted || BaseName(path) == wanted) return h;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

PLATFORM_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return CopyName(PathOf(hModule), lpFilename, nSize);
}

// A pseudo-handle that needs no closing. The functions below accept this value alone, so they
// serve only the calling process.
PLATFORM_API HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Always reports the bytes needed for the full list and copies what fits: with 5 modules, 8-byte
// handles and cb = 16, it stores 2 handles, sets 40 and still returns TRUE. Callers compare the
// two sizes.
PLATFORM_API BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
    if (hProcess != GetCurrentProcess() || !lpcbNeeded || (cb && !lphModule)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto mods = ModuleHandles();
    *lpcbNeeded = static_cast<DWORD>(mods.size() * sizeof(HMODULE));
    const size_t fit = std::min<size_t>(mods.size(), cb / sizeof(HMODULE));
    for (size_t i = 0; i < fit; ++i) lphModule[i] = mods[i];
    return TRUE;
}

PLATFORM_API DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyName(PathOf(hModule), lpFilename, nSize);
}

// The size is the same for every module that has a record; 0 means none could be read, with the
// reason in the last error.
PLATFORM_API DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    LumidorModuleVersion rec{};
    const DWORD r = ReadVersionRecord(lptstrFilename, rec);
    if (r != ERROR_SUCCESS) {
        SetLastError(r);
        return 0;
    }
    return sizeof(VersionBlock);
}

PLATFORM_API BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
    if (!lpData || dwLen < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    LumidorModuleVersion rec{};
    const DWORD r = ReadVersionRecord(lptstrFilename, rec);
    if (r != ERROR_SUCCESS) {
        SetLastError(r);
        return FALSE;
    }
    VersionBlock block{};
    std::memcpy(block.magic, kMagic, sizeof kMagic);
    block.fixed.dwSignature = VS_FFI_SIGNATURE;
    block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    block.fixed.dwFileVersionMS = (DWORD(rec.major) << 16) | rec.minor;
    block.fixed.dwFileVersionLS = (DWORD(rec.patch) << 16) | rec.build;
    block.fixed.dwProductVersionMS = block.fixed.dwFileVersionMS;
    block.fixed.dwProductVersionLS = block.fixed.dwFileVersionLS;
    block.fixed.dwFileOS = VOS__WINDOWS32;
    // Code page 1252 is 0x04E4, so language 0x0416 gives 0x04E40416. Language 0 leaves 0, and
    // VerQueryValueA then reports no translation.
    block.translation = rec.language ? (DWORD(1252) << 16) | rec.language : 0;
    std::memcpy(lpData, &block, sizeof block);
    return TRUE;
}

// Hands out pointers into the caller's block, not copies: they last as long as the block and are
// not freed separately. Lengths are in bytes, and on failure the outputs stay unchanged.
PLATFORM_API BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = static_cast<VersionBlock*>(const_cast<void*>(pBlock));
    // Accepts only blocks filled by GetFileVersionInfoA, which puts the magic at the start.
    if (std::memcmp(block->magic, kMagic, sizeof kMagic) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (std::strcmp(lpSubBlock, "\\") == 0) {
        *lplpBuffer = &block->fixed;
        *puLen = sizeof block->fixed;
        return TRUE;
    }
    if (std::strcmp(lpSubBlock, "\\VarFileInfo\\Translation") == 0 && block->translation) {
        *lplpBuffer = &block->translation;
        *puLen = sizeof block->translation;
        return TRUE;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
