// One HTTP/1.0 GET of a revocation list (OvikHttpGetFile) under the
// platform's rules of fetching a list, and the DER header that gives the
// body's length when the server announces none.
#include "HttpGetFile.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "platform/crlfetch.h"
#include "platform/dervalues.h"
#include "platform/wininet.h"

namespace marsibel {

namespace {

constexpr const char* kUserAgent = "OvikClientHttpDLL";
constexpr DWORD kRequestFlags = 0x84400000u;  // reload, no cache write, keep connection
constexpr DWORD kDerProbeBytes = 10;

// A download failure of the platform: its time-out becomes the download
// time-out, everything else a failed download; the platform's number goes to
// the log.
int PlatformFailure(const char* function) {
    DWORD err = GetLastError();
    LogEvent(0, "OvikHttpGetFile", static_cast<int>(err), function, "GetLastError=" + std::to_string(err));
    return err == ERROR_INTERNET_TIMEOUT ? result::CRL_HTTP_TIMEOUT : result::CRL_DOWNLOAD_FAILED;
}

struct Handles {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    ~Handles() {
        if (request) InternetCloseHandle(request);
        if (connection) InternetCloseHandle(connection);
        if (session) InternetCloseHandle(session);
    }
};

// The session, the connection and the GET request, through the proxy when
// one is given. 0, or result::INTERNET_INIT_FAILED.
int OpenRequest(Handles& h, const std::string& server, const std::string& path, uint32_t port, const char* proxy) {
    bool viaProxy = proxy != nullptr && *proxy != '\0';
    h.session = InternetOpenA(kUserAgent, viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                              viaProxy ? proxy : nullptr, nullptr, 0);
    if (!h.session) {
        PlatformFailure("InternetOpenA");
        return result::INTERNET_INIT_FAILED;
    }
    h.connection = InternetConnectA(h.session, server.c_str(), static_cast<INTERNET_PORT>(port & 0xFFFF), "", "",
                                    INTERNET_SERVICE_HTTP, 0, 0);
    if (!h.connection) {
        PlatformFailure("InternetConnectA");
        return result::INTERNET_INIT_FAILED;
    }
    LPCSTR accept[] = {"*/*", nullptr};
    h.request = HttpOpenRequestA(h.connection, "GET", path.c_str(), "HTTP/1.0", "", accept, kRequestFlags, 0);
    if (!h.request) {
        PlatformFailure("HttpOpenRequestA");
        return result::INTERNET_INIT_FAILED;
    }
    return 0;
}

// No length: take it from the DER header of the body, whose first bytes are
// kept in `head` (no more of them than the list has). 0 with the length, or
// a negative code.
int LengthFromDerHeader(HINTERNET request, CRL_FETCH_DEADLINE& deadline, std::vector<uint8_t>& head,
                        uint64_t& announcedLength) {
    head.resize(kDerProbeBytes);
    uint64_t got = 0;
    CRL_FETCH_RESULT probe = CrlFetchReadBody(request, head.data(), kDerProbeBytes, &got, kCrlFetchTimeoutMs, &deadline);
    if (probe != CRL_FETCH_OK && probe != CRL_FETCH_SHORT_BODY) return PlatformFailure("InternetReadFile");
    head.resize(static_cast<size_t>(got));
    uint8_t tag = 0;
    uint32_t contentLength = 0;
    int headerSize = GetDerLength(head.data(), head.size(), &tag, &contentLength);
    if (head.size() < kDerProbeBytes || headerSize == 0 || tag != 0x30) return result::CERT_CRL_FAILED;
    uint64_t total = uint64_t{contentLength} + static_cast<uint64_t>(headerSize);
    if (total > kCrlMaxDownloadBytes) {
        LogEvent(0, "OvikHttpGetFile", result::CRL_DOWNLOAD_FAILED, _ErrorDescription(result::CRL_DOWNLOAD_FAILED),
               "DER length " + std::to_string(total));
        return result::CRL_DOWNLOAD_FAILED;
    }
    announcedLength = total;
    if (head.size() > total) head.resize(static_cast<size_t>(total));
    return 0;
}

// Status and Content-Length follow the platform's rules of fetching a list.
// 0 with the body's length (and any of its bytes already read in `head`), or
// a negative code.
int BodyLength(HINTERNET request, CRL_FETCH_DEADLINE& deadline, std::vector<uint8_t>& head,
               uint64_t& announcedLength) {
    switch (CrlFetchCheckResponse(request, kCrlMaxDownloadBytes, nullptr, &announcedLength)) {
        case CRL_FETCH_OK: return 0;
        case CRL_FETCH_AUTH_REQUIRED: return result::CRL_HTTP_UNAUTHORISED;
        case CRL_FETCH_BAD_STATUS: return result::SIGNER_CRL_FAILED;
        case CRL_FETCH_BAD_LENGTH:
            LogEvent(0, "OvikHttpGetFile", result::CRL_DOWNLOAD_FAILED, _ErrorDescription(result::CRL_DOWNLOAD_FAILED), "Content-Length");
            return result::CRL_DOWNLOAD_FAILED;
        case CRL_FETCH_NO_LENGTH: return LengthFromDerHeader(request, deadline, head, announcedLength);
        default: return PlatformFailure("HttpQueryInfoA");
    }
}

// The body, after the bytes already read in `head`, into a block of the
// announced length. 1 with the block, or a negative code.
int ReadBody(HINTERNET request, CRL_FETCH_DEADLINE& deadline, const std::vector<uint8_t>& head, int32_t announced,
             uint8_t** data, int32_t* length) {
    // One byte more than the data, zeroed, as every buffer of the library.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(announced) + 1, 1));
    if (!block) return result::CRL_DOWNLOAD_FAILED;
    if (!head.empty()) std::memcpy(block, head.data(), head.size());
    DWORD filled = static_cast<DWORD>(head.size());
    // Never past the announced length; the rest of a longer body is left unread.
    uint64_t got = 0;
    CRL_FETCH_RESULT read = CrlFetchReadBody(request, block + filled, static_cast<DWORD>(announced) - filled, &got,
                                             kCrlFetchTimeoutMs, &deadline);
    if (read != CRL_FETCH_OK && read != CRL_FETCH_SHORT_BODY) {
        std::free(block);
        return PlatformFailure("InternetReadFile");
    }
    filled += static_cast<DWORD>(got);
    if (read == CRL_FETCH_SHORT_BODY) {
        LogEvent(0, "OvikHttpGetFile", result::CRL_DOWNLOAD_FAILED, _ErrorDescription(result::CRL_DOWNLOAD_FAILED),
               "Recebidos " + std::to_string(filled) + " de " + std::to_string(announced) + " bytes");
        std::free(block);
        return result::CRL_DOWNLOAD_FAILED;
    }
    *data = block;
    *length = announced;
    return 1;
}

}  // namespace

int GetDerLength(const uint8_t* bytes, size_t size, uint8_t* tag, uint32_t* contentLength) {
    if (size < 2) return 0;
    *tag = bytes[0];
    if ((bytes[0] & 0x1F) == 0x1F) return 0;  // multi-byte tags are no list header
    // The length octets as they stand (a server's list need not be minimal).
    der::Header h;
    if (der::ReadHeader(bytes, size, true, h) != der::Error::None || h.indefinite) return 0;
    if (h.headerSize > 6 || h.length > 0x7FFFFFFFu) return 0;  // more than 4 length bytes, or too long
    *contentLength = static_cast<uint32_t>(h.length);
    return static_cast<int>(h.headerSize);
}

int OvikHttpGetFile(const std::string& server, const std::string& path, uint32_t port,
                    const char* proxy, uint8_t** data, int32_t* length, uint32_t deadlineMs) {
    *data = nullptr;
    *length = 0;
    try {
        // The whole transfer ends by its deadline, however the server
        // trickles: the platform honours it inside every wait.
        CRL_FETCH_DEADLINE deadline{};
        CrlFetchSetDeadline(&deadline, deadlineMs == 0 ? 1 : deadlineMs);
        Handles h;
        int r = OpenRequest(h, server, path, port, proxy);
        if (r < 0) return r;
        // Time-outs, status, Content-Length and a complete body follow the
        // platform's rules of fetching a list.
        if (CrlFetchSend(h.request, kCrlFetchTimeoutMs, &deadline) != CRL_FETCH_OK)
            return PlatformFailure("HttpSendRequestA");
        uint64_t announcedLength = 0;
        std::vector<uint8_t> head;
        r = BodyLength(h.request, deadline, head, announcedLength);
        if (r < 0) return r;
        return ReadBody(h.request, deadline, head, static_cast<int32_t>(announcedLength), data, length);
    } catch (const std::exception& e) {
        LogEvent(0, "OvikHttpGetFile", result::CRL_EXCEPTION, _ErrorDescription(result::CRL_EXCEPTION),
               std::string("Exceção - ") + e.what());
        return result::CRL_EXCEPTION;
    } catch (...) {
        return result::CRL_EXCEPTION;
    }
}

}  // namespace marsibel
