// Library settings and the binding of the signature-policy engine.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"

// Loads the engine (libpelorin.so) from the folder and binds OvikSignMessage,
// OvikVerifyMessage and OvikAddSigner, in this order. Nonzero when the module
// and all three were found; 0 at the first failure (the entry points bound
// before it keep their new addresses). A folder whose engine path would be
// longer than 259 characters fails without loading anything. The engine is
// never unloaded.
MARSIBEL_API int32_t _LoadAdapter(const char* folder);

// The signature-policy name and version handed to the engine (null = empty).
MARSIBEL_API void _SetPolicyId(const char* name);
MARSIBEL_API void _SetPolicyVersion(const char* version);

// Replaces the proxy settings read at start-up: the host (null = empty), the
// port as decimal text and the enabled flag (low byte of `enabled`, nonzero = on).
MARSIBEL_API void _SetProxy(int32_t enabled, const char* host, int32_t port);
