// The HTTP client interface the system downloads with: sessions, connections
// and requests in the manner of WinINet, over libcurl.
//
// What it does:
// - HTTP/1.0 or HTTP/1.1 GET (the verb and version the caller names; only
//   GET is carried out), directly or through an HTTP proxy given to
//   InternetOpenA;
// - only the http scheme (https when the request asks for
//   INTERNET_FLAG_SECURE); redirects are followed only to http;
// - the connect, receive and send time-outs set with InternetSetOptionA on the
//   session, the connection or the request; a receive time-out is the longest
//   wait for the next bytes of the answer;
// - a deadline (INTERNET_OPTION_DEADLINE), set the same way: no wait of a
//   request goes past it, however the server trickles its bytes;
// - a low-speed rule (INTERNET_OPTION_LOW_SPEED_LIMIT and _TIME), set the
//   same way;
// - at the end of the process (exit, or PlatformCancelTransfers) every
//   running transfer is cancelled and fails with
//   ERROR_INTERNET_OPERATION_CANCELLED, so no download holds the exit;
// - the body is streamed: InternetReadFile hands out what has arrived and
//   waits for more, holding no more than a bounded amount in memory; a body
//   longer than kInternetMaxBodyBytes fails;
// - failures set the last error to WinINet's numbers (12xxx).
#pragma once

#include "platform/wintypes.h"

using HINTERNET = void*;
using LPHINTERNET = HINTERNET*;
using INTERNET_PORT = WORD;

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

// InternetOpenA access types.
#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

// InternetConnectA services.
#define INTERNET_SERVICE_HTTP 3

// Request flags.
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100u

// InternetSetOptionA / InternetQueryOptionA options (values are DWORD
// milliseconds).
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
// This layer's own option: the end of every transfer of the handle, in
// milliseconds from the moment it is set (0: none). Sending and reading fail
// with ERROR_INTERNET_TIMEOUT once it has passed, even while bytes still come
// in; requests take it from their connection or session unless they have
// their own. Only set, never queried.
#define INTERNET_OPTION_DEADLINE 0x4C440001
// This layer's own low-speed rule: a transfer whose average speed stays below
// INTERNET_OPTION_LOW_SPEED_LIMIT bytes a second for
// INTERNET_OPTION_LOW_SPEED_TIME milliseconds (counted in whole seconds,
// rounded up) fails with ERROR_INTERNET_TIMEOUT, so a trickling server is
// stopped while a slow but steady one is read to its end. Both must be set
// (0: no rule); requests take them from their connection or session unless
// they have their own. Only set, never queried.
#define INTERNET_OPTION_LOW_SPEED_LIMIT 0x4C440002
#define INTERNET_OPTION_LOW_SPEED_TIME 0x4C440003

// HttpQueryInfoA.
#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_CONTENT_TYPE 1
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

#define HTTP_STATUS_OK 200
#define HTTP_STATUS_DENIED 401
#define HTTP_STATUS_NOT_FOUND 404
#define HTTP_STATUS_PROXY_AUTH_REQ 407

// Schemes of URL_COMPONENTSA::nScheme.
using INTERNET_SCHEME = int;
#define INTERNET_SCHEME_UNKNOWN (-1)
#define INTERNET_SCHEME_DEFAULT 0
#define INTERNET_SCHEME_FTP 1
#define INTERNET_SCHEME_GOPHER 2
#define INTERNET_SCHEME_HTTP 3
#define INTERNET_SCHEME_HTTPS 4
#define INTERNET_SCHEME_FILE 5

// Error numbers of the HTTP client.
#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_OUT_OF_HANDLES 12001L
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_PROTOCOL_NOT_FOUND 12008L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_HEADER 12153L
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154L
#define ERROR_HTTP_REDIRECT_FAILED 12156L

// The longest body a request delivers; a longer one fails with
// ERROR_INTERNET_CONNECTION_ABORTED once the limit is passed.
constexpr uint64_t kInternetMaxBodyBytes = 64ull * 1024 * 1024;

// Cancels every running transfer of the process and every one started
// afterwards: the process is ending. Called at exit by the layer itself, and
// by an owner of download threads before it joins them.
PLATFORM_API void PlatformCancelTransfers(void);
// Whether the process is ending (PlatformCancelTransfers was called).
PLATFORM_API BOOL PlatformTransfersCancelled(void);

struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTSA = URL_COMPONENTSA*;

// Splits a URL. For each component: a null pointer with a nonzero length asks
// for a pointer into the URL and its length; a buffer with its size (in
// characters, including the NUL) asks for a NUL-terminated copy (too small:
// ERROR_INSUFFICIENT_BUFFER and the needed size); zero length: not asked.
// The path includes the query and fragment unless the extra information is
// asked for too. dwUrlLength 0 means the URL is NUL-terminated.
PLATFORM_API BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                    LPURL_COMPONENTSA lpUrlComponents);

PLATFORM_API HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                                     LPCSTR lpszProxyBypass, DWORD dwFlags);

PLATFORM_API HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName,
                                        INTERNET_PORT nServerPort, LPCSTR lpszUserName,
                                        LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                                        DWORD_PTR dwContext);

PLATFORM_API HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb,
                                        LPCSTR lpszObjectName, LPCSTR lpszVersion,
                                        LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                                        DWORD dwFlags, DWORD_PTR dwContext);

PLATFORM_API BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                     DWORD dwBufferLength);
PLATFORM_API BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                       LPDWORD lpdwBufferLength);

// Sends the request and waits for the headers of the answer.
PLATFORM_API BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders,
                                   DWORD dwHeadersLength, LPVOID lpOptional,
                                   DWORD dwOptionalLength);

// The status code (HTTP_QUERY_STATUS_CODE), the status text or a header of
// the answer, as text (NUL-terminated; *lpdwBufferLength receives its length
// without the NUL) or, with HTTP_QUERY_FLAG_NUMBER, as a DWORD. A header the
// answer lacks: ERROR_HTTP_HEADER_NOT_FOUND.
PLATFORM_API BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                                 LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);

// Reads the next bytes of the body; 0 bytes read and TRUE at its end.
PLATFORM_API BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer,
                                   DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);

PLATFORM_API BOOL InternetCloseHandle(HINTERNET hInternet);

// Opens a whole URL on a session: the URL is split (InternetCrackUrlA), a
// connection and an HTTP GET request are made on the session as
// InternetConnectA and HttpOpenRequestA make them (so the host and path
// checks, the session's time-outs, the body cap and the redirect rule apply),
// and the request is sent (the extra headers are not sent). Only http URLs:
// any other scheme fails with ERROR_INTERNET_UNRECOGNIZED_SCHEME. Returns the
// request's handle, which InternetReadFile reads and InternetCloseHandle
// closes (the connection goes with it), or null with the last error set.
PLATFORM_API HINTERNET InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR lpszHeaders,
                                        DWORD dwHeadersLength, DWORD dwFlags, DWORD_PTR dwContext);

// The layer keeps no download cache: there is never an entry to remove, and
// the answer is FALSE with ERROR_FILE_NOT_FOUND.
PLATFORM_API BOOL DeleteUrlCacheEntryA(LPCSTR lpszUrlName);
