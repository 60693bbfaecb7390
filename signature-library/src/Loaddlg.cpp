// The pointers to the library's progress forms that it exports for clients
// that look for them. Neither is ever set: the older form is not used, and
// the progress window of a signer-list build lives in the windows module.
#include "platform/wintypes.h"

extern "C" {
PLATFORM_EXPORT void* _LoadDlgForm = nullptr;
PLATFORM_EXPORT void* _LoadDlgDavroForm = nullptr;
}
