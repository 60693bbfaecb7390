#include "platform/wintypes.h"

// One last-error slot per thread, shared by every module that links the layer.
static thread_local DWORD t_lastError = 0;

PLATFORM_API DWORD GetLastError(void) { return t_lastError; }
PLATFORM_API void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
