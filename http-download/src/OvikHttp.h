// The HTTP download library: its two exported functions and, inside, the
// time limits of its downloads.
#pragma once

#include <stdint.h>

#include "platform/wintypes.h"

#define OVIKHTTP_API extern "C" __attribute__((visibility("default")))

// Reads the URL to its end in at most 100 reads of 8,192 bytes, discarding
// the bytes: 1 when a read met the end (a body of at most 99 full reads,
// 811,008 bytes); 0 when the hundredth read still delivered bytes; -1 no
// memory for the read buffer; -2 an exception; otherwise the platform's error
// number of the call that failed (12002 when a wait passes the time-out, or
// when the headers come slower than the low-speed rule allows). A body that
// trickles slower than the low-speed rule has not reached its end either:
// 0. `proxy` (or null) is "host:port" or "http://host:port".
OVIKHTTP_API int _RetrieveCRLbyURL(const char* url, const char* proxy);

// An HTTP/1.0 GET of `path` on `server` (a host name, or "http://" and a host
// name) at `port` (its low 16 bits), directly or through `proxy`. 1 with
// *data (malloc'ed, exactly the announced length; one byte for a length of 0,
// released with free) and *size; -3 the server answered 401 or 407; -2 an
// exception; -1 no memory for the body; otherwise the platform's error
// number: 87 a null argument, 12006 a scheme other than http, 12150 no
// Content-Length, 12153 a Content-Length that is not all digits or is above
// 16 MiB, the read's error for a body shorter than announced, 12002 when a
// wait passes the time-out or the answer comes slower than the low-speed
// rule allows (a slow but steady download is read to its end). On any result
// but 1, *data is null and *size 0. The status is not otherwise examined.
OVIKHTTP_API int _GetFile(const char* server, const char* path, int port, const char* proxy, char** data, int* size);

namespace ovikhttp {

// The time limits of a download: each wait (connect, send, receive), and the
// low-speed rule: a download whose average speed stays below
// `lowSpeedBytes` a second for `lowSpeedMs` fails. Tests shorten them.
struct Limits {
    DWORD waitMs = 10000;
    DWORD lowSpeedBytes = 64;
    DWORD lowSpeedMs = 30000;
};
Limits& CurrentLimits();

}  // namespace ovikhttp
