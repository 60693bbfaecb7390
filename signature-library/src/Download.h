// The library's HTTP/1.0 download of revocation lists, its waiting side
// (GetFile): a worker started for the URL (DownloadThread.h), waited for
// step by step; and the bounds of every download.
#pragma once

#include <cstdint>
#include <string>

// The longest list downloaded is the platform's kCrlMaxDownloadBytes
// (platform/crlfetch.h), which is the HTTP layer's cap on a body.

namespace marsibel {

// The waiter's step and the number of steps before it gives up.
constexpr int kDownloadPollMs = 500;
constexpr int kDownloadMaxPolls = 120;
// The deadline of one transfer: the waiter's whole wait (60 s).
constexpr uint32_t kDownloadDeadlineMs = static_cast<uint32_t>(kDownloadPollMs) * kDownloadMaxPolls;

// The result codes of a download (marsibel/ResultCodes.h):
//   INTERNET_INIT_FAILED   the HTTP client could not be set up
//   CRL_DOWNLOAD_FAILED    transport failure, bad or short body
//   CERT_CRL_FAILED        no length and no DER header
//   SIGNER_CRL_FAILED      status above 300
//   CRL_HTTP_TIMEOUT       no answer in time
//   CRL_HTTP_UNAUTHORISED  not authorised (401, 407)
//   CRL_EXCEPTION          an exception

// Downloads url on a worker thread and waits for it (animating the progress
// window when it is shown) for at most `maxPolls` steps of kDownloadPollMs,
// which is also the worker's deadline;
// `pollsUsed`, when given, receives the number of steps waited. 1 with the
// body in *data (malloc'ed, caller frees) and its length; a negative code
// otherwise.
int GetFile(const std::string& url, const std::string& proxy, const std::string& user,
            const std::string& password, uint8_t** data, int32_t* length, int maxPolls = kDownloadMaxPolls,
            int* pollsUsed = nullptr);

}  // namespace marsibel
