/*
 * Downloads a URL into a byte array through WinINet. Get splits the URL, turns its scheme into
 * request flags, opens the session, the connection and the request in that order, then sends,
 * checks the answer and reads the body. Each step runs only when the one before succeeded, and a
 * failure returns at once with its own status. The handles live in members and stay open after Get
 * returns, until the next Get, Close or the destructor.
 */
#include "x509/HttpRetriever.h"

#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>

#include "platform/crlfetch.h"
#include "utils/CryptoLog.h"
#include "utils/ResultCodes.h"

namespace Utils {

namespace {

constexpr const char* kWhere = "Utils::HttpRetriever::Get";

// -code with the platform's last error of `api` as cause.
void PlatformFailed(StatusHolder* status, int32_t code, int32_t line, const char* api) {
    Utils::ApiFailure(status, code, line, kWhere, api, nullptr);
}

// -109 whose cause is a status of its own (the HTTP status, the length).
void Refused(StatusHolder* status, int32_t causeCode, int32_t line, const char* causeWhere, const std::string& text) {
    // The text goes into both the cause and the outer status. An answer of 404 gives a -109 with
    // "HTTP 404", and beneath it a cause whose code is 404 itself.
    StatusHolder cause;
    StatusInfo::Create(&cause, causeCode, line, causeWhere, text.c_str());
    StatusInfo::CreateWithCause(status, kRetrieverFailed, &cause, line, kWhere, text.c_str());
}

}  // namespace

HttpRetriever::~HttpRetriever() { Close(); }

// Each handle is set to null once closed, so a repeated call, such as the destructor's after an
// explicit Close, does nothing.
void HttpRetriever::Close() {
    if (request_) {
        InternetCloseHandle(request_);
        request_ = nullptr;
    }
    if (connection_) {
        InternetCloseHandle(connection_);
        connection_ = nullptr;
    }
    if (session_) {
        InternetCloseHandle(session_);
        session_ = nullptr;
    }
}

void HttpRetriever::Trace(const char* format, ...) {
    // Without a log the arguments are not even formatted.
    if (!log_ || !format) return;
    va_list args;
    va_start(args, format);
    SmallString text;
    text.FormatV(format, args);
    va_end(args);
    log_->Write(text.CStr());
}

void HttpRetriever::CrackUrl(StatusHolder* status, const SmallString& url, SmallString& scheme, SmallString& host,
                             SmallString& path, WORD& port) {
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    // A nonzero length with a null pointer asks InternetCrackUrl to point into the URL text
    // instead of filling a buffer, so url must stay unchanged until the parts are taken below.
    uc.dwSchemeLength = 1;
    uc.dwHostNameLength = 1;
    uc.dwUrlPathLength = 1;
    if (!InternetCrackUrlA(url.CStr(), 0, 0, &uc)) {
        Utils::ApiFailure(status, kRetrieverBadUrl, __LINE__, "Utils::HttpRetriever::CrackUrl",
                          "InternetCrackUrl", nullptr);
        return;
    }
    // The parts are not NUL-terminated inside the URL, so each is taken by its length.
    scheme.Assign(uc.dwSchemeLength, uc.lpszScheme);
    host.Assign(uc.dwHostNameLength, uc.lpszHostName);
    path.Assign(uc.dwUrlPathLength, uc.lpszUrlPath);
    port = uc.nPort;
    StatusInfo::Create(status, OK, __LINE__, "Utils::HttpRetriever::CrackUrl");
}

void HttpRetriever::Get(StatusHolder* status, const SmallString& url, ByteArray& body) {
    try {
        Trace("HttpRetriever::Get(%s)", url.CStr());
        // Handles left by an earlier Get are closed first; the assignments below would otherwise
        // overwrite and leak them.
        Close();

        SmallString scheme, host, path;
        WORD port = 0;
        StatusHolder inner;
        CrackUrl(&inner, url, scheme, host, path, port);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // Only http is fetched, and https over TLS; ldap, file and the rest
        // never reach a connection.
        URL_COMPONENTSA uc{};
        // This second pass is for nScheme alone, which CrackUrl does not hand out. The component
        // lengths stay 0, so no parts are asked for.
        uc.dwStructSize = sizeof uc;
        InternetCrackUrlA(url.CStr(), 0, 0, &uc);
        DWORD flags = 0;
        // A scheme that is not fetched gets the same -121 as a handle that could not be opened,
        // before a session exists.
        if (!CrlFetchRequestFlags(uc.nScheme, kRequestFlags, &flags)) {
            PlatformFailed(status, kRetrieverNoHandle, __LINE__, "InternetConnect");
            return;
        }

        if (proxy_.IsEmpty()) {
            session_ = InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
            if (!session_) return PlatformFailed(status, kRetrieverNoHandle, __LINE__, "InternetOpen(INTERNET_OPEN_TYPE_PRECONFIG)");
        } else {
            session_ = InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PROXY, proxy_.CStr(), nullptr, 0);
            if (!session_) return PlatformFailed(status, kRetrieverNoHandle, __LINE__, "InternetOpen(INTERNET_OPEN_TYPE_PROXY)");
        }
        Trace("InternetConnect(%d)", (int)port);
        // For HTTP this only prepares a handle; the network is first used when the request is
        // sent.
        connection_ = InternetConnectA(session_, host.CStr(), port, "", "", INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection_) return PlatformFailed(status, kRetrieverNoHandle, __LINE__, "InternetConnect");
        Trace("HttpOpenRequest(%d)", (int)flags);
        // The accepted types are a list ended by a null pointer, so this one names none.
        LPCSTR noTypes[] = {nullptr};
        request_ = HttpOpenRequestA(connection_, "GET", path.CStr(), "HTTP/1.0", "", noTypes, flags, 0);
        if (!request_) return PlatformFailed(status, kRetrieverNoHandle, __LINE__, "HttpOpenRequest");

        // The send and the body read share this one deadline, while timeoutMs_ is passed to each
        // of them. With the default 30000 ms, a send that took 12 seconds leaves at most 18 for
        // the rest.
        CRL_FETCH_DEADLINE deadline;
        CrlFetchSetDeadline(&deadline, deadlineMs_);
        CRL_FETCH_RESULT sent = CrlFetchSend(request_, timeoutMs_, &deadline);
        if (sent != CRL_FETCH_OK) return PlatformFailed(status, kRetrieverFailed, __LINE__, "HttpSendRequest");

        DWORD httpStatus = 0;
        uint64_t length = 0;
        switch (CrlFetchCheckResponse(request_, kCrlMaxDownloadBytes, &httpStatus, &length)) {
            case CRL_FETCH_OK: break;
            case CRL_FETCH_AUTH_REQUIRED:
            case CRL_FETCH_BAD_STATUS:
                return Refused(status, (int32_t)httpStatus, __LINE__,
                               "HttpQueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)",
                               "HTTP " + std::to_string(httpStatus));
            case CRL_FETCH_BAD_LENGTH:
                return Refused(status, kRetrieverFailed, __LINE__, "HttpQueryInfo(HTTP_QUERY_CONTENT_LENGTH)",
                               "Content-Length inválido ou acima de " + std::to_string(kCrlMaxDownloadBytes) + " bytes");
            case CRL_FETCH_NO_LENGTH:
                return PlatformFailed(status, kRetrieverFailed, __LINE__, "HttpQueryInfo(HTTP_QUERY_CONTENT_LENGTH)");
            default:
                // httpStatus starts at 0, so a value still 0 names the status query as the failed
                // call, and another value the length query.
                return PlatformFailed(status, kRetrieverFailed, __LINE__,
                                      httpStatus == 0 ? "HttpQueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)"
                                                      : "HttpQueryInfo(HTTP_QUERY_CONTENT_LENGTH)");
        }

        // The length is at most the cap here, so the array is bounded.
        body.Resize(0);
        // Until here a failed Get leaves body as the caller passed it. From here on a failure can
        // leave it at the announced length and partly filled, so the status must be read before
        // the bytes are used.
        body.Resize((uint32_t)length);
        uint64_t got = 0;
        switch (CrlFetchReadBody(request_, body.Data(), length, &got, timeoutMs_, &deadline)) {
            case CRL_FETCH_OK: break;
            case CRL_FETCH_SHORT_BODY:
                return Refused(status, kRetrieverFailed, __LINE__, "InternetReadFile",
                               "Recebidos " + std::to_string(got) + " de " + std::to_string(length) + " bytes");
            default: return PlatformFailed(status, kRetrieverFailed, __LINE__, "InternetReadFile");
        }
        StatusInfo::Create(status, OK, __LINE__, kWhere);
    } catch (const std::exception& e) {
        // Covers exceptions from the strings and arrays above. Handles already opened stay in the
        // members, so the next Close still finds them.
        StatusInfo::Create(status, kRetrieverException, __LINE__, kWhere, e.what());
    }
}

}  // namespace Utils
