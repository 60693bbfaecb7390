// One HTTP/1.0 GET of a revocation list under the platform's rules of
// fetching a list, and the DER header that gives the body's length when the
// server announces none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Download.h"

namespace marsibel {

// One HTTP/1.0 GET, ended by `deadlineMs` from now at the latest
// (CRL_HTTP_TIMEOUT). 1 with the body (malloc'ed) and its length, or a
// negative code.
int OvikHttpGetFile(const std::string& server, const std::string& path, uint32_t port,
                    const char* proxy, uint8_t** data, int32_t* length,
                    uint32_t deadlineMs = kDownloadDeadlineMs);

// Reads a DER header from `size` first bytes: the tag, the content length and
// the header's size; 0 when the header is malformed, truncated, indefinite or
// its length does not fit 31 bits.
int GetDerLength(const uint8_t* bytes, size_t size, uint8_t* tag, uint32_t* contentLength);

}  // namespace marsibel
