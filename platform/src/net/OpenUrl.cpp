// InternetOpenUrlA and DeleteUrlCacheEntryA, on the layer's one request path.
#include <string>

#include "platform/wininet.h"

// Opens a URL in one call by chaining the layer's own steps: crack the URL, connect, open a GET
// request and send it. Only http URLs go on to the connection. On success the caller holds the
// request handle alone and closes just that. The cache deletion call looks at nothing and reports
// the entry as not found.
PLATFORM_API HINTERNET InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR /*lpszHeaders*/,
                                        DWORD /*dwHeadersLength*/, DWORD dwFlags, DWORD_PTR dwContext) {
    if (!hInternet || !lpszUrl) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char host[256] = {}, path[2048] = {};
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    if (!InternetCrackUrlA(lpszUrl, 0, 0, &uc)) {
        // A host over 255 characters or a path over 2047 does not fit with its NUL. The caller
        // passed no buffer, so the size error is turned into an invalid URL.
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (uc.nScheme != INTERNET_SCHEME_HTTP) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    HINTERNET connection =
        InternetConnectA(hInternet, host, uc.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, dwContext);
    if (!connection) return nullptr;
    LPCSTR accept[] = {"*/*", nullptr};
    HINTERNET request = HttpOpenRequestA(connection, "GET", path, "HTTP/1.1", nullptr, accept,
                                         dwFlags & ~INTERNET_FLAG_SECURE, dwContext);
    // The request holds its connection; the caller has only the request.
    InternetCloseHandle(connection);
    if (!request) return nullptr;
    if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
        // Closing the request may change the last error, so the send's error is kept and put back.
        DWORD err = GetLastError();
        InternetCloseHandle(request);
        SetLastError(err);
        return nullptr;
    }
    return request;
}

PLATFORM_API BOOL DeleteUrlCacheEntryA(LPCSTR /*lpszUrlName*/) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}
