// The library's windows, reached through the windows module opened on first
// use.
#include "LibraryWindows.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "LogDispatch.h"
#include "WindowsModule.h"
#include "platform/module.h"
#include "platform/msgbox.h"

namespace {

using marsibel::WindowsTable;

std::atomic<const WindowsTable*> g_table{nullptr};
std::mutex g_openMutex;
bool g_openTried = false;  // under g_openMutex: the module is opened once, or never

// Whether Qt's widgets are loaded in the process, asked without loading
// them: without them no thread has a QApplication, so no window can be
// shown and the module (which links them) is not opened.
bool WidgetsLoaded() {
    void* widgets = dlopen(LUMIDOR_QT_WIDGETS_SONAME, RTLD_LAZY | RTLD_NOLOAD);
    if (!widgets) return false;
    dlclose(widgets);  // still loaded: NOLOAD only counted a reference
    return true;
}

// The folder of the file that holds this code (libmarsibel.so, or a program
// built with the library's archive), links resolved; never the current
// folder. Empty when it cannot be told.
std::string OwnFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&OwnFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
        !map)
        return {};
    std::string file;
    if (map->l_name && map->l_name[0]) {
        file = map->l_name;
    } else {  // the program itself
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return {};
        file.assign(self, static_cast<size_t>(n));
    }
    char real[PATH_MAX];
    if (realpath(file.c_str(), real)) file = real;
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos || file[0] != '/') return {};
    return file.substr(0, slash);
}

// Opens the module and takes its table; null when either is missing or the
// table is of another build. The module is never closed: Qt cannot be
// unloaded from a running process.
const WindowsTable* OpenModule(std::string* failure) {
    const std::string folder = OwnFolder();
    if (folder.empty()) {
        *failure = marsibel::kWindowsModuleFile;
        return nullptr;
    }
    const std::string path = folder + "/" + marsibel::kWindowsModuleFile;
    *failure = path;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return nullptr;
    auto entry = reinterpret_cast<marsibel::WindowsTableFn>(GetProcAddress(module, marsibel::kWindowsTableEntry));
    const WindowsTable* table = entry ? entry() : nullptr;
    if (!table || table->size < sizeof(WindowsTable)) return nullptr;
    failure->clear();
    return table;
}

// The module's table, opened now when a window may be shown; null when no
// window can be. The caller's last error is kept: opening is not the
// caller's call.
const WindowsTable* Windows() {
    if (const WindowsTable* table = g_table.load(std::memory_order_acquire)) return table;
    if (!WidgetsLoaded()) return nullptr;
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        if (g_openTried) return g_table.load(std::memory_order_acquire);
        g_openTried = true;
        const DWORD lastError = GetLastError();
        g_table.store(OpenModule(&failure), std::memory_order_release);
        SetLastError(lastError);
    }
    // Logged outside the lock: the client's callback may show a box itself.
    if (!failure.empty()) LogEvent(0, "LoadLibraryA", 0, "Erro ao carregar " + failure);
    return g_table.load(std::memory_order_acquire);
}

// The table when the module is open, without opening it: a window exists
// only once it is.
const WindowsTable* OpenedWindows() { return g_table.load(std::memory_order_acquire); }

int ShowMessageBox(void*, HWND hWnd, LPCSTR text, LPCSTR caption, UINT type) {
    const WindowsTable* windows = Windows();
    if (!windows) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return windows->ShowMessageBox(hWnd, text, caption, type);
}

}  // namespace

namespace MessageDialog {

void Register() { PlatformSetMessageBoxHook(&ShowMessageBox, nullptr); }

void Unregister() { PlatformSetMessageBoxHook(nullptr, nullptr); }

}  // namespace MessageDialog

namespace marsibel {

bool CreateVerifyProgress() {
    const WindowsTable* windows = Windows();
    return windows && windows->CreateVerifyProgress();
}

void CloseVerifyProgress() {
    if (const WindowsTable* windows = OpenedWindows()) windows->CloseVerifyProgress();
}

void VerifyProgressAddLine(const std::string& line) {
    if (const WindowsTable* windows = OpenedWindows()) windows->VerifyProgressAddLine(line.c_str());
}

void VerifyProgressReplaceLastLine(const std::string& line) {
    if (const WindowsTable* windows = OpenedWindows()) windows->VerifyProgressReplaceLastLine(line.c_str());
}

void VerifyProgressSetMax(int max) {
    if (const WindowsTable* windows = OpenedWindows()) windows->VerifyProgressSetMax(max);
}

void VerifyProgressStep() {
    if (const WindowsTable* windows = OpenedWindows()) windows->VerifyProgressStep();
}

void VerifyProgressRepaint() {
    if (const WindowsTable* windows = OpenedWindows()) windows->VerifyProgressRepaint();
}

void AnimateVerifyProgress() {
    if (const WindowsTable* windows = OpenedWindows()) windows->AnimateVerifyProgress();
}

}  // namespace marsibel
