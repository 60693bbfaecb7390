// Result-code texts and the log channel of the signature library.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"

// The client's log function. iCrit: 0 error or exception, 1 retry or warning,
// 3 information. aszFunction: the logging function's name, without the
// export's leading underscore. iEventId: a result code, a platform error
// number or 0. Every empty text arrives as a null pointer; the texts are valid
// only during the call. The callback may be called from the library's
// download thread as well as from the client's thread.
typedef void (*LogCallback)(int32_t iCrit, const char* aszFunction, int32_t iEventId, const char* aszEventMsg,
                            const char* aszEventDetails);

// The Portuguese text of a result code; "Erro não especificado" for a code
// without a text of its own. Static text: neither freed nor changed.
MARSIBEL_API const char* _ErrorDescription(int32_t code);

// Registers the log function and switches the channel on; a null argument is
// ignored. Returns its argument.
MARSIBEL_API LogCallback _SetLogCallback(LogCallback callback);
