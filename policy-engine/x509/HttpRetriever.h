// The engine's download of a revocation list over HTTP, by the platform's
// rules of fetching a list (platform/crlfetch.h): http only (https with the
// secure flag), 10-second time-outs and a 30-second deadline for one Get, a
// status of 200, a Content-Length of digits only under the platform's cap,
// and a complete body. An answer asking for credentials (401, 407) fails
// without a dialog and without a second request.
#pragma once

#include "platform/crlfetch.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class CryptoLog;

namespace Utils {

// Engine codes of the download (they reach only the log).
enum RetrieverCode : int32_t {
    kRetrieverBadUrl = -207,       // the URL cannot be split
    kRetrieverNoHandle = -121,     // session, connection or request not opened; a scheme not fetched
    kRetrieverFailed = -109,       // send, status, length or body
    kRetrieverException = -418,    // an exception during the download
};

class HttpRetriever : public NonCopyable<HttpRetriever> {
public:
    static constexpr const char* kUserAgent = "OvikZentrafil";
    static constexpr DWORD kRequestFlags = 0x84400000u;  // reload, no cache write, keep connection
    static constexpr DWORD kDeadlineMs = 30000;

    HttpRetriever() = default;
    virtual ~HttpRetriever();

    // Downloads the bytes behind the URL into `body`. 1, or a code above.
    void Get(StatusHolder* status, const SmallString& url, ByteArray& body);
    // Scheme, host name, path and port of a URL; -207 when the platform
    // cannot split it.
    void CrackUrl(StatusHolder* status, const SmallString& url, SmallString& scheme, SmallString& host,
                  SmallString& path, WORD& port);
    // Closes the request, the connection and the session, in this order.
    void Close();
    // Writes through the attached log, when there is one.
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The waits of one download; tests shorten them.
    void SetWaits(DWORD timeoutMs, DWORD deadlineMs) {
        timeoutMs_ = timeoutMs;
        deadlineMs_ = deadlineMs;
    }

private:
    HINTERNET session_ = nullptr;
    HINTERNET request_ = nullptr;
    HINTERNET connection_ = nullptr;
    SmallString proxy_;         // empty: the platform's configured settings
    CryptoLog* log_ = nullptr;  // borrowed; none attached
    DWORD timeoutMs_ = kCrlFetchTimeoutMs;
    DWORD deadlineMs_ = kDeadlineMs;
};

}  // namespace Utils
