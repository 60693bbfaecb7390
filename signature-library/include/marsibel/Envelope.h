// Enveloped data: the recipients of an enveloped message.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// The number of recipients (low 16 bits of the count read); -104 when its
// size cannot be read, -103 when it cannot be read, -401 without memory.
MARSIBEL_API int32_t _EnvelopedDataRecipientsCount(HCRYPTMSG message);
// 0 with a new block (released with free) holding the CERT_INFO with the
// issuer and serial number of recipient `index`; -104, -103, -401; -434.
MARSIBEL_API int32_t _EnvelopedDataGetRecipientInfo(HCRYPTMSG message, DWORD index, CERT_INFO** out);
