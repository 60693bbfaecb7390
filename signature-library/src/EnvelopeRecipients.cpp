// The recipients of an enveloped message, read through the message functions.
#include <cstdlib>
#include <cstring>

#include "Holders.h"
#include "LogDispatch.h"
#include "marsibel/Envelope.h"
#include "marsibel/Export.h"
#include "marsibel/ResultCodes.h"
#include "platform/message.h"

#ifndef CMSG_RECIPIENT_COUNT_PARAM
#define CMSG_RECIPIENT_COUNT_PARAM 17
#endif
#ifndef CMSG_RECIPIENT_INFO_PARAM
#define CMSG_RECIPIENT_INFO_PARAM 19
#endif

// Asks for the parameter's size, reads it into a temporary block and returns the number of
// recipients, which is not negative; the block is freed on return.
MARSIBEL_API int32_t _EnvelopedDataRecipientsCount(HCRYPTMSG message) {
    // The handler logs code 0 and hands back the count as it stood.
    int32_t count = marsibel::result::BUFFER_SIZE_FAILED;
    return GuardExportWith(
        "EnvelopedDataRecipientsCount", 0, true,
        [&]() -> int32_t {
            DWORD size = 0;
            if (!message || !CryptMsgGetParam(message, CMSG_RECIPIENT_COUNT_PARAM, 0, nullptr, &size)) {
                LogSystemError(0, "CryptMsgGetParam");
                return marsibel::result::BUFFER_SIZE_FAILED;
            }
            // At least one byte is asked for, because calloc of 0 may return null and would then
            // pass for a lack of memory.
            HeapBlock block(calloc(size ? size : 1, 1));
            if (!block) return marsibel::result::NO_MEMORY;
            // Fewer bytes than a DWORD are refused, since the copy below reads a whole one.
            if (!CryptMsgGetParam(message, CMSG_RECIPIENT_COUNT_PARAM, 0, block.get(), &size) ||
                size < sizeof(DWORD)) {
                LogSystemError(0, "CryptMsgGetParam");
                return marsibel::result::MSG_PARAM_FAILED;
            }
            DWORD value = 0;
            memcpy(&value, block.get(), sizeof value);
            // Only the low 16 bits are kept, so the count lies between 0 and 65535: 0x00010002
            // would give 2.
            count = (int32_t)(value & 0xFFFF);
            return count;
        },
        [&] { return count; });
}

// `index` picks the recipient and goes to the platform unchanged, so a number out of range fails
// at the size query. Success is 0 here, not 1 as in the enveloping calls.
MARSIBEL_API int32_t _EnvelopedDataGetRecipientInfo(HCRYPTMSG message, DWORD index, CERT_INFO** out) {
    return GuardExport("EnvelopedDataGetRecipientInfo", marsibel::result::RECIPIENT_INFO_EXCEPTION, [&]() -> int32_t {
        if (!out) return marsibel::result::NULL_POINTER;
        DWORD size = 0;
        if (!message || !CryptMsgGetParam(message, CMSG_RECIPIENT_INFO_PARAM, index, nullptr, &size)) {
            LogSystemError(0, "CryptMsgGetParam");
            return marsibel::result::BUFFER_SIZE_FAILED;
        }
        // The block can be larger than a CERT_INFO: the issuer and serial number bytes lie in it
        // too, and the structure points to them. It must therefore stay in one piece and is freed
        // as a whole.
        void* block = calloc(size ? size : 1, 1);
        if (!block) return marsibel::result::NO_MEMORY;
        *out = static_cast<CERT_INFO*>(block);
        if (!CryptMsgGetParam(message, CMSG_RECIPIENT_INFO_PARAM, index, block, &size)) {
            LogSystemError(0, "CryptMsgGetParam");
            return marsibel::result::MSG_PARAM_FAILED;
        }
        return 0;
    });
}
