// The rules of fetching a revocation list over HTTP, in one place for every
// download of a list (the signature library's worker and the engine's
// retriever): which URLs are fetched, the time-outs, the one status that
// carries a list, the Content-Length that is accepted, and a body that must
// be complete. Each caller opens its own session, connection and request and
// turns the outcomes below into its own result codes.
#pragma once

#include "platform/wincrypt.h"
#include "platform/wininet.h"

// The longest revocation list fetched: the HTTP layer's cap on a body (real
// lists of ICP-Brasil authorities pass 20 MB). A Content-Length (or a length
// read from the list's own DER header) above it fails before anything is
// allocated for the body.
constexpr uint64_t kCrlMaxDownloadBytes = kInternetMaxBodyBytes;

// The connect, send and receive time-out of one download.
constexpr DWORD kCrlFetchTimeoutMs = 10000;

// Outcomes of the checks.
using CRL_FETCH_RESULT = int32_t;
#define CRL_FETCH_OK 0
#define CRL_FETCH_AUTH_REQUIRED 1     // 401 or 407: no dialog, no second request
#define CRL_FETCH_BAD_STATUS 2        // any status other than 200
#define CRL_FETCH_NO_LENGTH 3         // the answer has no Content-Length
#define CRL_FETCH_BAD_LENGTH 4        // not all digits, or above the cap
#define CRL_FETCH_PLATFORM_FAILURE 5  // a call failed; the last error tells which failure
#define CRL_FETCH_SHORT_BODY 6        // the body ended before the length wanted
#define CRL_FETCH_PAST_DEADLINE 7     // the download ran past its deadline (ERROR_INTERNET_TIMEOUT)
#define CRL_FETCH_WRONG_ISSUER 8      // the list's issuer name is not the issuer's subject
#define CRL_FETCH_BAD_SIGNATURE 9     // the issuer's key does not verify the list
#define CRL_FETCH_NOT_COMPLETE 10     // a delta or partitioned list
#define CRL_FETCH_UNKNOWN_CRITICAL 11 // a critical extension of the list or of an entry that is not known here
#define CRL_FETCH_OTHER_SCOPE 12      // the list is of a distribution point the certificate does not name

// The end of a download in monotonic milliseconds; 0: no deadline.
struct CRL_FETCH_DEADLINE {
    uint64_t endMs;
};

// Sets *deadline to `ms` milliseconds from now (0: none).
PLATFORM_API void CrlFetchSetDeadline(CRL_FETCH_DEADLINE* deadline, DWORD ms);

// The request flags for a URL of the scheme: http as it is, https with
// INTERNET_FLAG_SECURE added to the base flags. Any other scheme (ldap,
// file, ftp...) is not fetched: FALSE with ERROR_INTERNET_UNRECOGNIZED_SCHEME.
PLATFORM_API BOOL CrlFetchRequestFlags(INTERNET_SCHEME scheme, DWORD baseFlags, LPDWORD flags);

// A Content-Length text of `size` characters: decimal digits only (no sign,
// no blank), at most `cap`. FALSE for anything else.
PLATFORM_API BOOL CrlFetchParseLength(LPCSTR text, DWORD size, uint64_t cap, uint64_t* length);

// Sets the connect, send and receive time-outs of the request to
// `timeoutMs` (less when the deadline is nearer) and the deadline itself
// (INTERNET_OPTION_DEADLINE), and sends it without headers or body: a server
// trickling its headers does not hold the send past the deadline.
// CRL_FETCH_OK, CRL_FETCH_PAST_DEADLINE or CRL_FETCH_PLATFORM_FAILURE (the
// send's last error). `deadline` may be null.
PLATFORM_API CRL_FETCH_RESULT CrlFetchSend(HINTERNET request, DWORD timeoutMs, const CRL_FETCH_DEADLINE* deadline);

// The status and the Content-Length of a sent request: CRL_FETCH_OK with
// both; CRL_FETCH_AUTH_REQUIRED, CRL_FETCH_BAD_STATUS (status set),
// CRL_FETCH_NO_LENGTH, CRL_FETCH_BAD_LENGTH (status set) or
// CRL_FETCH_PLATFORM_FAILURE. `status` and `length` may be null.
PLATFORM_API CRL_FETCH_RESULT CrlFetchCheckResponse(HINTERNET request, uint64_t cap, LPDWORD status,
                                                    uint64_t* length);

// Reads `want` bytes of the body into `into`, never more, however long the
// body is. CRL_FETCH_OK when all came; CRL_FETCH_SHORT_BODY when the body
// ended first; CRL_FETCH_PAST_DEADLINE; CRL_FETCH_PLATFORM_FAILURE (a failed
// read, a receive time-out among them). *got receives the bytes read in
// every case. Each wait is bounded by `timeoutMs` and the deadline, and the
// whole read by the deadline, however slowly the bytes come.
PLATFORM_API CRL_FETCH_RESULT CrlFetchReadBody(HINTERNET request, BYTE* into, uint64_t want, uint64_t* got,
                                               DWORD timeoutMs, const CRL_FETCH_DEADLINE* deadline);

// The bytes of a downloaded list: DER, or Base64 text with or without the
// "-----BEGIN X509 CRL-----" marker lines (line breaks of either kind). A new
// CRL context (free it with CertFreeCRLContext), or null with the last error
// of the decoder (CRYPT_E_ASN1_BADTAG, ERROR_INVALID_DATA...).
PLATFORM_API PCCRL_CONTEXT CrlFetchDecodeList(const BYTE* data, DWORD size);

// Whether a downloaded list may stand for the issuer's revocation list:
// CRL_FETCH_NOT_COMPLETE for a delta list (2.5.29.27) or a partitioned list
// (an issuing distribution point that limits it to some certificates, some
// reasons or another issuer's certificates); CRL_FETCH_UNKNOWN_CRITICAL for a
// critical extension of the list or of any of its entries that this layer
// does not know (RFC 5280 5.3: such a list is not used);
// CRL_FETCH_WRONG_ISSUER when the list's issuer name is not the issuer's
// subject; CRL_FETCH_BAD_SIGNATURE when the issuer's key does not verify it;
// else CRL_FETCH_OK. A caller that finds the list unfit tries the
// certificate's next distribution point.
PLATFORM_API CRL_FETCH_RESULT CrlFetchCheckList(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer);

// The completeness part of CrlFetchCheckList alone: TRUE when the list is
// neither a delta list, nor partitioned, nor carries a critical extension
// (of its own or of an entry) this layer does not know (an issuing
// distribution point that only names its point is complete). FALSE, with
// E_INVALIDARG, for a null list.
PLATFORM_API BOOL CrlFetchIsCompleteList(PCCRL_CONTEXT crl);

// Whether the list's scope takes in the certificate (RFC 5280 6.3.3
// (b)(2)(i)): TRUE for a list whose issuing distribution point names no
// point; a list that names one covers only the certificates among whose CRL
// distribution points that name appears (a name compared by its encoding; a
// point with a cRLIssuer counts only when it names the list's issuer).
// FALSE for any other certificate, one without distribution points among
// them, and for a malformed extension; FALSE with E_INVALIDARG for a null
// argument. A list that does not cover the certificate proves nothing about
// it: the caller tries its next distribution point.
PLATFORM_API BOOL CrlFetchListCovers(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate);
