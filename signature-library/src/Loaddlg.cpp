// The library's older progress form is not used; its exported pointer stays
// null for clients that look for it.
#include "platform/wintypes.h"

extern "C" {
PLATFORM_EXPORT void* _LoadDlgForm = nullptr;
}
