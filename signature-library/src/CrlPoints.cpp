// A certificate's revocation-list distribution points, and the exported
// functions that list them.
#include "CrlPoints.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Holders.h"
#include "LogDispatch.h"
#include "marsibel/Export.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/crl.h"

namespace marsibel {

// Asks CryptGetObjectUrl twice, first with no buffer to learn the size, then to fill a block of
// that size. URLs are appended to urls, which is not cleared, and a result of 1 means at least one
// was added.
int32_t ReadCdpUrls(PCCERT_CONTEXT cert, std::vector<std::string>& urls) {
    DWORD size = 0;
    if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                           CRYPT_GET_URL_FROM_EXTENSION, nullptr, &size, nullptr, nullptr, nullptr)) {
        LogSystemError(0, "CryptGetObjectUrl");
        return result::NO_CRL_URLS;
    }
    if (size == 0) return result::URL_SHOW_FAILED;
    // Allocated as 64-bit words so that the structure and the pointers inside it are aligned. The
    // size is rounded up: 20 bytes take (20 + 7) / 8 = 3 words.
    std::unique_ptr<uint64_t[]> block(new (std::nothrow) uint64_t[(size + 7) / 8]);
    if (!block) return result::NO_MEMORY;
    auto* array = reinterpret_cast<PCRYPT_URL_ARRAY>(block.get());
    if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                           CRYPT_GET_URL_FROM_EXTENSION, array, &size, nullptr, nullptr, nullptr)) {
        LogSystemError(0, "CryptGetObjectUrl");
        return result::NO_CRL_URLS;
    }
    if (array->cUrl == 0) return result::NO_CRL_URLS;
    for (DWORD i = 0; i < array->cUrl; ++i) {
        std::string url;
        // One byte per wide character; anything from 0x80 up becomes '?', so the text stays ASCII.
        for (const WCHAR* w = array->rgwszUrl[i]; *w; ++w) url += *w < 0x80 ? static_cast<char>(*w) : '?';
        urls.push_back(url);
    }
    return 1;
}

}  // namespace marsibel

using namespace marsibel;

namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

MARSIBEL_API int32_t _GetCDPs(PCCERT_CONTEXT certificate, int32_t* outCount, CdpList* list) {
    return GuardExport("GetCDPs", result::NO_CRL_URLS, [&]() -> int32_t {
        if (!certificate || !list) return result::NO_CRL_URLS;
        std::vector<std::string> urls;
        int32_t r = ReadCdpUrls(certificate, urls);
        if (r < 0) return r;
        // New URLs go after those already in the list: a count of 2 and 3 URLs need 5 slots. The
        // total is never 0 here, since ReadCdpUrls fails when it finds none.
        size_t total = static_cast<size_t>(list->count) + urls.size();
        // A null items makes this a plain allocation. On failure the old block stays valid and
        // still belongs to the list.
        char** items = static_cast<char**>(std::realloc(list->items, total * sizeof(char*)));
        if (!items) return result::NO_MEMORY;
        list->items = items;
        for (const std::string& u : urls) {
            char* copy = HeapText(u);
            if (!copy) return result::NO_MEMORY;
            // The count rises only once a copy is stored, so after a failure midway _FreeCdpList
            // releases exactly the filled slots.
            list->items[list->count++] = copy;
        }
        // The number added by this call, not the list's total.
        if (outCount) *outCount = static_cast<int32_t>(urls.size());
        return 1;
    });
}

MARSIBEL_API void _FreeCdpList(CdpList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) std::free(list->items[i]);
    std::free(list->items);
    // Cleared so that the list can be filled again or freed twice.
    list->items = nullptr;
    list->count = 0;
}

MARSIBEL_API int32_t _GetCDP(PCCERT_CONTEXT certificate, const char* scheme, char** outUrl) {
    return GuardExport("GetCDP", result::NO_CRL_URLS, [&]() -> int32_t {
        if (!certificate || !outUrl) return result::NO_CRL_URLS;
        std::vector<std::string> urls;
        int32_t r = ReadCdpUrls(certificate, urls);
        if (r < 0) return r;
        std::string pattern = Upper(scheme ? scheme : "") + "://";
        for (const std::string& u : urls) {
            if (Upper(u).find(pattern) != std::string::npos) {
                char* copy = HeapText(u);
                if (!copy) return result::NO_MEMORY;
                *outUrl = copy;
                return 1;
            }
        }
        return result::NO_CRL_URLS;
    });
}
