// Revocation lists: distribution points, download of a list by URL and the
// URL of the last list whose fetch failed while co-signing.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// crlFlags, the revocation word of the signing, verification and list
// functions (each says which bits it honours).
#define CRL_FLAG_FATAL 0x1u                 // a list that cannot be fetched is a failure
#define CRL_FLAG_EMBED 0x2u                 // put the fetched list into the message
#define CRL_FLAG_AT_CURRENT_TIME 0x10u      // signer lists: judge a revocation at the current time
#define CRL_FLAG_CHECK_EFFECTIVE_DATE 0x20u // signer lists: compare thisUpdate with the signing time
#define CRL_FLAG_CHECK_ISSUER 0x40u         // the list's issuer must be found and verify it
#define CRL_FLAG_SKIP 0x80u                 // no revocation work (low byte tested)
#define CRL_FLAG_WAIT_MASK 0xFF00u          // wait between attempts, units of 10 seconds
#define CRL_FLAG_ATTEMPTS_MASK 0xFF0000u    // number of attempts

// The distribution-point URLs of _GetCDPs: each a NUL-terminated text in its
// own block of the C heap; the caller frees each item and then `items`
// (free), or calls _FreeCdpList.
typedef struct CdpList {
    char** items;
    int32_t count;
} CdpList;

// The first distribution-point URL containing scheme + "://" (compared in
// upper case), unchanged in case, in a new block (caller frees). 1, or -822
// (none), -134, -401.
MARSIBEL_API int32_t _GetCDP(PCCERT_CONTEXT certificate, const char* scheme, char** outUrl);
// Appends every distribution-point URL to the list and sets the count. 1, or
// -822, -134, -401.
MARSIBEL_API int32_t _GetCDPs(PCCERT_CONTEXT certificate, int32_t* outCount, CdpList* list);
MARSIBEL_API void _FreeCdpList(CdpList* list);
// Downloads and decodes the list at url (DER, PEM or bare Base64). 1 with
// the list (free it with CertFreeCRLContext), or a negative code.
MARSIBEL_API int32_t _GetCrlFromUrl(const char* url, PCCRL_CONTEXT* outCrl);
// The URL of the list whose fetch failed during the last co-signing (259
// characters at most; the library's own buffer, not freed by the caller).
MARSIBEL_API const char* _GetLastCrlUrl(void);
