// The decoded structures of containers for the codec (platform/codec.h):
// SEQUENCE OF ANY, ContentInfo and OCSPResponse.
#pragma once

#include "platform/wincrypt.h"

// ---------------------------------------------------------------------------
// Containers.

// SEQUENCE OF ANY: each blob is one element's complete encoding.
struct CRYPT_SEQUENCE_OF_ANY {
    DWORD cValue;
    PCRYPT_DER_BLOB rgValue;
};
using PCRYPT_SEQUENCE_OF_ANY = CRYPT_SEQUENCE_OF_ANY*;

// ContentInfo: Content is the complete encoding of the content inside the
// [0] EXPLICIT wrapper (cbData 0 when the content is absent).
struct CRYPT_CONTENT_INFO {
    LPSTR pszObjId;
    CRYPT_DER_BLOB Content;
};
using PCRYPT_CONTENT_INFO = CRYPT_CONTENT_INFO*;

// OCSPResponse: the response status and, when responseBytes are present,
// the response type and the contents of its OCTET STRING (the
// BasicOCSPResponse for id-pkix-ocsp-basic); pszObjId null when absent.
#define OCSP_SUCCESSFUL_RESPONSE 0
#define OCSP_MALFORMED_REQUEST_RESPONSE 1
#define OCSP_INTERNAL_ERROR_RESPONSE 2
#define OCSP_TRY_LATER_RESPONSE 3
#define OCSP_SIG_REQUIRED_RESPONSE 5
#define OCSP_UNAUTHORIZED_RESPONSE 6
#define szOID_PKIX_OCSP_BASIC_SIGNED_RESPONSE "1.3.6.1.5.5.7.48.1.1"

struct OCSP_RESPONSE_INFO {
    DWORD dwStatus;
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Value;
};
using POCSP_RESPONSE_INFO = OCSP_RESPONSE_INFO*;
