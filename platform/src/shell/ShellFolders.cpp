// Special folders and path appending.
#include "platform/shell.h"

#include "core/Paths.h"
#include "platform/winbase.h"

#include <cstring>
#include <string>

// Serves one folder, and only without a token. No buffer size is passed, so the caller must
// provide MAX_PATH characters.
PLATFORM_API HRESULT SHGetFolderPathA(HWND /*hwnd*/, int csidl, HANDLE hToken, DWORD /*dwFlags*/, LPSTR pszPath) {
    if (pszPath == nullptr || hToken != nullptr || csidl != CSIDL_APPDATA) return E_INVALIDARG;
    std::string path = platform::UserDataHome();
    if (path.size() >= MAX_PATH) return E_FAIL;
    std::memcpy(pszPath, path.c_str(), path.size() + 1);
    return S_OK;
}

PLATFORM_API BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore) {
    if (pszPath == nullptr || pszMore == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    while (*pszMore == '/') ++pszMore;
    // Stops at MAX_PATH, so a buffer without a NUL is refused, not read beyond its end.
    size_t have = strnlen(pszPath, MAX_PATH);
    if (have >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    size_t more = std::strlen(pszMore);
    // Only between two non-empty parts: "/a" and "/a/" with "b" both give "/a/b", and an empty
    // path stays relative.
    bool separator = have > 0 && pszPath[have - 1] != '/' && more > 0;
    if (have + (separator ? 1 : 0) + more >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    if (separator) pszPath[have++] = '/';
    // The extra byte is the NUL, for which the >= above left room.
    std::memcpy(pszPath + have, pszMore, more + 1);
    return TRUE;
}
