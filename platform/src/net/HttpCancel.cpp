// libcurl set up once, and every transfer cancelled at exit.
#include "net/HttpInternal.h"

namespace platform::http {

std::atomic<bool> g_cancelled{false};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the statics that exist by now, so it runs before
        // their destructors: a thread they join finds its transfer cancelled.
        std::atexit([] { PlatformCancelTransfers(); });
    });
}

// libcurl's progress callback: a nonzero answer aborts the transfer.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_cancelled.load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace platform::http

using namespace platform::http;

PLATFORM_API void PlatformCancelTransfers(void) { g_cancelled.store(true, std::memory_order_release); }

PLATFORM_API BOOL PlatformTransfersCancelled(void) { return g_cancelled.load(std::memory_order_acquire) ? TRUE : FALSE; }
