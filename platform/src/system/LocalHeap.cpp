#include <cstdlib>

#include "platform/winbase.h"
#include "platform/wintypes.h"

// The local heap is the C library's heap: every module of the system shares
// it, so a block handed out by one module may be released by another.
PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

PLATFORM_API HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
