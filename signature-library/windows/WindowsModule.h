// The library's windows (its message boxes and its progress window) are a
// module of their own, libmarsibel-windows.so beside libmarsibel.so, which
// alone links Qt: the library opens it on first use, when a window is to be
// shown and the process has Qt's widgets loaded, so that a program that
// calls the library and never shows a window never loads Qt.
//
// The module hands out one table of its operations; the library calls
// nothing else of it.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace marsibel {

inline constexpr char kWindowsModuleFile[] = "libmarsibel-windows.so";
inline constexpr char kWindowsTableEntry[] = "MarsibelWindowsTable";

struct WindowsTable {
    // The size of the module's table: a table smaller than the library's
    // comes from another build and is not used.
    uint32_t size;
    // The message box behind the platform's MessageBoxA (a
    // PLATFORM_MESSAGEBOX_HOOK without its context).
    int (*ShowMessageBox)(HWND hWnd, LPCSTR text, LPCSTR caption, UINT type);
    // The progress window of a signer-list build; lines are UTF-8.
    bool (*CreateVerifyProgress)();
    void (*CloseVerifyProgress)();
    void (*VerifyProgressAddLine)(const char* line);
    void (*VerifyProgressReplaceLastLine)(const char* line);
    void (*VerifyProgressSetMax)(int max);
    void (*VerifyProgressStep)();
    void (*VerifyProgressRepaint)();
    void (*AnimateVerifyProgress)();
};

// The module's one export, named kWindowsTableEntry.
using WindowsTableFn = const WindowsTable* (*)();

}  // namespace marsibel
