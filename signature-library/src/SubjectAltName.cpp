// _GetSubjectAltNameByOID: one ICP-Brasil other name of a certificate.
#include <cstdlib>
#include <string>

#include "HolderFields.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "marsibel/Export.h"
#include "marsibel/Lists.h"
#include "marsibel/ResultCodes.h"
#include "platform/wincrypt.h"

MARSIBEL_API int32_t _GetSubjectAltNameByOID(PCCERT_CONTEXT cert, const char* oid, char** outValue,
                                             int32_t* outLength) {
    // Cleared before anything can fail, so each failure leaves null and 0.
    if (outValue) *outValue = nullptr;
    if (outLength) *outLength = 0;
    return GuardExport("GetSubjectAltNameByOID", marsibel::result::SUBJECT_ALT_NAME_FAILED, [&]() -> int32_t {
        if (!cert || !oid || !outValue || !outLength) return 0;
        std::string text = SubjectAltNameValue(cert, oid);
        // A name that is not there also returns 0, the same as success; the caller tells them
        // apart by outValue being null.
        if (text.empty()) return 0;
        // The length counts the terminator; the block is one byte longer still.
        size_t length = text.size() + 1;
        // Copies the terminator as well: "abc" gives length 4 in a block of 5 bytes.
        char* block = reinterpret_cast<char*>(HeapCopy(text.c_str(), length));
        if (!block) return marsibel::result::NO_MEMORY;
        *outValue = block;
        *outLength = (int32_t)length;
        return 0;
    });
}
