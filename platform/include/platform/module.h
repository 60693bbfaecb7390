// Modules of the platform interface: loading shared libraries, their entry
// points, their file names, the process's module list, and file versions.
//
// File versions: each module of the system states its version once, in one
// of its source files:
//
//   #include "platform/module.h"
//   LUMIDOR_MODULE_VERSION(1, 0, 0, 5, 0x0416)   // 1.0.0.5, Portuguese (Brazil)
//
// which defines the (module-local) symbol `lumidor_module_version` in the ELF section
// ".lumidor_version" of that module. GetFileVersionInfoSizeA / GetFileVersionInfoA
// read that section from the file (loaded or not) and VerQueryValueA gives its
// fixed file-information record ("\") and its language ("\VarFileInfo\Translation").
// A file without the section has no version information (ERROR_RESOURCE_DATA_NOT_FOUND).
#pragma once

#include "platform/wintypes.h"

using PUINT = UINT*;

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_BAD_EXE_FORMAT 193L

// dlopen of the path (RTLD_NOW, RTLD_LOCAL); a name without "/" is searched
// for as the dynamic loader does (never in the current folder). Failure: null
// and ERROR_MOD_NOT_FOUND.
PLATFORM_API HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// dlsym; failure: null and ERROR_PROC_NOT_FOUND.
PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule);
// A module already loaded in the process, by its file name ("libmarsibel.so")
// or full path; null gives the program itself. The reference count is not
// changed. Failure: null and ERROR_MOD_NOT_FOUND.
PLATFORM_API HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The full path of a loaded module (null: the program). Copies at most
// nSize - 1 characters and a NUL; a path that does not fit is cut, the result
// is nSize and the last error ERROR_INSUFFICIENT_BUFFER. Failure: 0.
PLATFORM_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The current process (a pseudo handle) and its modules, program first, in
// load order. cb is the size of the array in bytes; *lpcbNeeded the size that
// all of them need.
PLATFORM_API HANDLE GetCurrentProcess(void);
PLATFORM_API BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
PLATFORM_API DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// ---- file versions ----
#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VOS__WINDOWS32 0x00000004u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

PLATFORM_API DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
PLATFORM_API BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// lpSubBlock "\" gives the VS_FIXEDFILEINFO; "\VarFileInfo\Translation" one
// DWORD: language in the low word, code page (1252) in the high word.
PLATFORM_API BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// The record a module carries (see LUMIDOR_MODULE_VERSION).
struct LumidorModuleVersion {
    char magic[8];  // "LMDVER1"
    WORD major, minor, patch, build;
    WORD language;  // 0 when not stated
    WORD reserved[3];
};

#define LUMIDOR_MODULE_VERSION(a, b, c, d, lang)                                                          \
    extern "C" __attribute__((visibility("hidden"), used, section(".lumidor_version")))                    \
    const LumidorModuleVersion lumidor_module_version = {{'L', 'M', 'D', 'V', 'E', 'R', '1', '\0'},         \
                                                         (WORD)(a), (WORD)(b), (WORD)(c), (WORD)(d),       \
                                                         (WORD)(lang), {0, 0, 0}};
