// A signer's signed attributes: its signing time read as compact text,
// whether it has an attribute of a type, and the signing-time attribute the
// library makes for a new signer (_GetGMTTime, _CreateSigningTimeAttr).
#include "SignedAttributes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Holders.h"
#include "LogDispatch.h"
#include "MessageAccess.h"
#include "TextHelpers.h"
#include "marsibel/Export.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/SharedString.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/dervalues.h"
#include "platform/message.h"
#include "platform/winbase.h"

using marsibel::msgparams::ReadParam;

namespace {

const char* const kSigningTimeOid = "1.2.840.113549.1.9.5";

// The compact text (YYMMDDhhmmss) of a signing-time value. The value is one
// DER UTCTime of 13 characters (0x17 0x0D YYMMDDhhmmss Z), or a
// GeneralizedTime of the years a UTCTime can hold, which some producers write
// and which the message layer and the engine read too; its fraction, if any,
// is dropped as the compact text has whole seconds.
bool CompactSigningTime(const CRYPT_ATTR_BLOB& value, std::string& out) {
    const BYTE* p = value.pbData;
    if (!p) return false;
    if (value.cbData == 15 && p[0] == 0x17 && p[1] == 0x0D) {
        out.assign(reinterpret_cast<const char*>(p) + 2, 12);
        return true;
    }
    if (value.cbData < 2 || p[0] != der::kGeneralizedTime) return false;
    der::Reader r(p, value.cbData);
    FILETIME ft{};
    std::string utc;
    if (der::ReadTime(r, ft) != der::Error::None || !r.empty()) return false;
    if (der::FormatUtcTime(ft, utc) != der::Error::None || utc.size() != 13) return false;
    out = utc.substr(0, 12);
    return true;
}

}  // namespace

int32_t GetSigningTime(HCRYPTMSG hMsg, DWORD index, char** outText, DWORD* outLen) {
    char* text = nullptr;
    return GuardExport("GetSigningTime", marsibel::result::SIGNING_TIME_EXCEPTION, [&]() -> int32_t {
        DWORD cb = 0;
        if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &cb)) {
            // A signer without signed attributes has no signing time.
            if (GetLastError() == (DWORD)CRYPT_E_ATTRIBUTES_MISSING) return 0;
            LogSystemError(0, "CryptMsgGetParam");
            return marsibel::result::BUFFER_SIZE_FAILED;
        }
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, true);
        if (r < 0) return r;
        if (b.size() < sizeof(CRYPT_ATTRIBUTES)) return marsibel::result::MSG_PARAM_FAILED;
        auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(b.data());
        for (DWORD i = 0; i < attrs->cAttr; ++i) {
            const CRYPT_ATTRIBUTE& a = attrs->rgAttr[i];
            if (!a.pszObjId || std::strcmp(a.pszObjId, kSigningTimeOid) != 0) continue;
            std::string compact;
            if (a.cValue < 1 || !a.rgValue || !CompactSigningTime(a.rgValue[0], compact)) {
                std::free(text);
                text = nullptr;
                return marsibel::result::INVALID_SIGNING_TIME;
            }
            char* t = HeapText(compact);
            if (!t) {
                std::free(text);
                text = nullptr;
                return marsibel::result::NO_MEMORY;
            }
            std::free(text);  // a later signing-time attribute replaces an earlier one
            text = t;
        }
        if (!text) return 0;
        if (outText) *outText = text;
        else std::free(text);
        text = nullptr;
        if (outLen) *outLen = 12;
        return 1;
    }, [&] { std::free(text); });
}

bool HasSignedAttribute(HCRYPTMSG hMsg, DWORD index, const char* oid) {
    std::vector<BYTE> b;
    DWORD cb = 0;
    if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &cb)) return false;
    if (ReadParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, false) < 0 || b.size() < sizeof(CRYPT_ATTRIBUTES))
        return false;
    auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(b.data());
    for (DWORD i = 0; i < attrs->cAttr; ++i)
        if (attrs->rgAttr[i].pszObjId && std::strcmp(attrs->rgAttr[i].pszObjId, oid) == 0) return true;
    return false;
}

MARSIBEL_API SharedString _GetGMTTime(void) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    return HeapText(platform::TimeText(st, platform::TimeTextForm::TwoDigitYear).c_str());
}

MARSIBEL_API int32_t _CreateSigningTimeAttr(CRYPT_ATTRIBUTE* pAttr, const char* aszTime) {
    // The one maker of the signing-time attribute of the library: _Sign and
    // _CoSign take theirs from here. Its handler logs and returns the result
    // as it stood (-401 until the attribute is built).
    HeapPtr<char> now;
    HeapPtr<BYTE> bytes;
    HeapPtr<CRYPT_ATTR_BLOB> blob;
    int32_t result = marsibel::result::NO_MEMORY;
    return GuardExportWith(
        "CreateSigningTimeAttr", result, false,
        [&]() -> int32_t {
            if (!pAttr) return marsibel::result::INVALID_ARGUMENTS;
            const char* text = aszTime;
            if (!text || !*text) {
                now.reset(_GetGMTTime());
                if (!now) return marsibel::result::NO_MEMORY;
                text = now.get();
            }
            // Only a compact time text of 12 digits of a calendar time makes a
            // valid UTCTime.
            if (!IsCalendarTime(text)) return marsibel::result::INVALID_ARGUMENTS;
            // The 15 bytes of the DER UTCTime (0x17 0x0D, the 12 digits, "Z")
            // in a block of 16.
            bytes.reset(static_cast<BYTE*>(std::calloc(16, 1)));
            blob.reset(static_cast<CRYPT_ATTR_BLOB*>(std::calloc(1, sizeof(CRYPT_ATTR_BLOB))));
            if (!bytes || !blob) return marsibel::result::NO_MEMORY;
            bytes.get()[0] = 0x17;
            bytes.get()[1] = 0x0D;
            std::memcpy(bytes.get() + 2, text, 12);
            bytes.get()[14] = 'Z';
            blob.get()->cbData = 15;
            blob.get()->pbData = bytes.release();
            pAttr->pszObjId = const_cast<char*>(kSigningTimeOid);
            pAttr->cValue = 1;
            pAttr->rgValue = blob.release();
            result = 0;
            return result;
        },
        [&] { return result; });
}

MARSIBEL_API int32_t _DestroySigningTimeAttr(CRYPT_ATTRIBUTE attr) {
    if (attr.rgValue) {
        std::free(attr.rgValue[0].pbData);
        std::free(attr.rgValue);
    }
    return 1;
}
