// The download of one revocation list from a URL and its decoding, the
// fetch-failure codes, and the last URL tried on this thread.
#include "CrlDownload.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Asn1oid.h"
#include "Download.h"
#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/crlfetch.h"
#include "platform/strings.h"

namespace marsibel {

namespace {

// Caps the bytes shown at kCrlLogDumpBytes to keep the log line short; the dots mark a dump that
// was cut.
std::string HexDump(const uint8_t* data, size_t size) {
    size_t n = std::min(size, kCrlLogDumpBytes);
    std::string s = platform::HexUpper(data, n);
    if (n < size) s += "...";
    return s;
}

bool StartsWithHttp(const std::string& url) { return strncasecmp(url.c_str(), "http://", 7) == 0; }

}  // namespace

// Sorts result codes by this fixed list alone. A code that is not in it gives false, so a new
// download code that should count as a fetch failure has to be added here.
bool IsCrlFetchFailure(int32_t code) {
    switch (code) {
        case result::SIGNER_CRL_FAILED:
        case result::INTERNET_INIT_FAILED:
        case result::CRL_DOWNLOAD_FAILED:
        case result::CRL_HTTP_TIMEOUT:
        case result::CRL_HTTP_UNAUTHORISED:
        case result::CRL_SIGNATURE_INVALID:
        case result::CRL_ISSUER_FAILED:
            return true;
        default:
            return false;
    }
}

// The short form uses the standard poll limit and doesn't report the polls used.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl) {
    return RetrieveCRLbyURL(url, outCrl, kDownloadMaxPolls, nullptr);
}

// Returns 1 with a context the caller must free, or an error code with outCrl left null. It only
// downloads and decodes; the list's signature, issuer and dates are not judged here.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl, int maxPolls, int* pollsUsed) {
    *outCrl = nullptr;
    // The same copy serves the download and the error text, so the log names the proxy settings
    // that were handed to GetFile.
    const Asn1oid::ProxySettings proxy = Asn1oid::Proxy();
    try {
        // The HTTP/1.0 client speaks plain http only.
        if (!StartsWithHttp(url)) {
            LogEvent(0, "RetrieveCRLbyURL", result::SIGNER_CRL_FAILED, _ErrorDescription(result::SIGNER_CRL_FAILED),
                     "Url=[" + url + "]");
            return result::SIGNER_CRL_FAILED;
        }
        uint8_t* data = nullptr;
        int32_t length = 0;
        int polls = 0;
        int32_t r = GetFile(url, proxy.Text(), "", "", &data, &length, maxPolls, &polls);
        // The polls are added, not assigned, and before the result is tested, so failed downloads
        // count too. A caller can share one total among several addresses: 40 already used plus 15
        // gives 55. It must start the total itself.
        if (pollsUsed) *pollsUsed += polls;
        if (r < 0) {
            LogEvent(0, "RetrieveCRLbyURL", r, _ErrorDescription(r), "GetFile");
            return r;
        }
        // DER, or Base64 text with or without the PEM marker lines: the
        // platform's one rule for a downloaded list.
        PCCRL_CONTEXT crl = data ? CrlFetchDecodeList(data, static_cast<DWORD>(length)) : nullptr;
        std::string dump;
        size_t decodedSize = static_cast<size_t>(length);
        if (!crl && data && length > 0) {
            // The decoding error is saved because the calls below may overwrite it. It is put back
            // before the block ends, so that LogSystemError further down reports the failed
            // decoding.
            DWORD err = GetLastError();
            dump = "CRL=[" + HexDump(data, static_cast<size_t>(length)) + "]";
            DWORD derLength = 0;
            // With no output buffer this only works out the decoded size for the log. If the bytes
            // are not Base64 text, decodedSize keeps the number of bytes received.
            if (CryptStringToBinaryA(reinterpret_cast<const char*>(data), static_cast<DWORD>(length),
                                     CRYPT_STRING_BASE64_ANY, nullptr, &derLength, nullptr, nullptr))
                decodedSize = derLength;
            std::memset(data, 0, static_cast<size_t>(length));
            SetLastError(err);
        }
        bool received = length > 0;
        std::free(data);
        if (crl) {
            *outCrl = crl;
            return 1;
        }
        DWORD err = LogSystemError(0, "CertCreateCRLContext");
        // snprintf cuts a text that is too long for the buffer and still terminates it, so a very
        // long address shortens the log line and does no more.
        char detail[4096];
        std::snprintf(detail, sizeof detail, "Url=[%s]; GetLastError[%d]; ProxyAddr=[%s], ProxyPort=[%s]", url.c_str(),
                      static_cast<int>(err), proxy.host.c_str(), proxy.port.c_str());
        LogEvent(0, "RetrieveCRLbyURL", result::CERT_CRL_FAILED, _ErrorDescription(result::CERT_CRL_FAILED), detail);
        // The dump and the size are logged only if bytes arrived; an empty answer has nothing to
        // show.
        if (received) {
            LogEvent(3, "RetrieveCRLbyURL", result::CERT_CRL_FAILED, _ErrorDescription(result::CERT_CRL_FAILED), dump);
            LogEvent(3, "RetrieveCRLbyURL", result::CERT_CRL_FAILED, _ErrorDescription(result::CERT_CRL_FAILED),
                     "Tamanho da CRL[" + std::to_string(decodedSize) + "]");
        }
        return result::CERT_CRL_FAILED;
    } catch (...) {
        LogException("RetrieveCRLbyURL", result::CRL_EXCEPTION);
        return result::CRL_EXCEPTION;
    }
}

}  // namespace marsibel

using namespace marsibel;

MARSIBEL_API int32_t _GetCrlFromUrl(const char* url, PCCRL_CONTEXT* outCrl) {
    // This test has to come first, because RetrieveCRLbyURL writes null through outCrl before it
    // looks at anything else. On success the caller owns the context.
    if (!outCrl) return result::NULL_POINTER;
    return RetrieveCRLbyURL(url ? url : "", outCrl);
}

// Each thread reads its own copy, so a co-signature on another thread never
// rewrites the text a caller is reading.
MARSIBEL_API const char* _GetLastCrlUrl(void) { return Asn1oid::LastCrlUrlForThisThread(); }
