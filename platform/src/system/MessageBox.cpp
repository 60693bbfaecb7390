// MessageBoxA over the hook that the library or the application registers;
// the layer itself shows nothing and links no UI toolkit.
#include <mutex>

#include "platform/msgbox.h"
#include "platform/wintypes.h"

namespace {

std::mutex g_hookMutex;
PLATFORM_MESSAGEBOX_HOOK g_hook = nullptr;
void* g_hookContext = nullptr;

bool ValidButtons(UINT type) { return (type & 0x0F) <= MB_RETRYCANCEL; }

}  // namespace

PLATFORM_API void PlatformSetMessageBoxHook(PLATFORM_MESSAGEBOX_HOOK hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook;
    g_hookContext = context;
}

PLATFORM_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    if (!ValidButtons(uType)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PLATFORM_MESSAGEBOX_HOOK hook;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
        context = g_hookContext;
    }
    if (!hook) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // The box is modal: the hook runs outside the lock, so a box may be
    // shown while another thread registers a hook.
    return hook(context, hWnd, lpText, lpCaption, uType);
}
