// Enveloped data: enveloping content for recipient certificates, signing and
// enveloping in one step, opening an enveloped message, checking recipient
// certificates and reading the recipients of an enveloped message.
//
// Results are handed out only on success, as a new block of the C library's
// heap one byte longer than the data and zero-filled, which the caller
// releases with free(); on failure the out parameters are left as they were.
// A missing recipient array, a count below 1, a null recipient, a negative
// length, a null content with a positive length or a null out pointer gives
// -607 before any work.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// Envelopes the content for the recipients with the given content-encryption
// algorithm (null: DES-EDE3-CBC, "1.2.840.113549.3.7"). 1; -104 size query
// failed; -705 enciphering failed; -401 memory; -430 exception.
MARSIBEL_API int32_t _Envelope(PCCERT_CONTEXT* recipients, int32_t count, PCRYPT_ALGORITHM_IDENTIFIER algorithm,
                               void* reserved, const BYTE* content, int32_t contentLength, BYTE** outData,
                               int32_t* outLength);

// Signs the content (SHA-1, the caller's attributes, the checks and
// certificates of a signature under chainFlags and crlFlags) and envelopes
// the signed message for the recipients. Not negative on success (the result
// of the last check made); a check's negative code; -104, -401, -706; -432
// exception.
MARSIBEL_API int32_t _SignAndEnvelope(PCCERT_CONTEXT signer, PCCERT_CONTEXT* recipients, int32_t count,
                                      PCRYPT_ALGORITHM_IDENTIFIER algorithm, PCRYPT_ATTRIBUTE authAttrs,
                                      int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs,
                                      DWORD chainFlags, DWORD crlFlags, BOOL interactive, const BYTE* content,
                                      int32_t contentLength, BYTE** outData, int32_t* outLength);

// Opens an enveloped message with a certificate of the store (null: the
// current user's "MY") that holds its private key. 1 with the content and,
// when outCert is not null, the recipient certificate (the caller frees it
// with CertFreeCertificateContext); -106 no store; -703 no certificate with a
// private key for any recipient; -702 other failure; -401 memory; -431
// exception; -607 bad arguments.
MARSIBEL_API int32_t _DecryptEnvelope(HCERTSTORE store, const BYTE* data, int32_t length, BYTE** outContent,
                                      int32_t* outLength, PCCERT_CONTEXT* outCert);

// Checks each certificate in order: enciphering key usage and an S type, then
// the chain at the current time. The result of the last check made: 0 for an
// empty array, a negative code at the first failure.
MARSIBEL_API int32_t _EnvelopeVerifyRecipients(PCCERT_CONTEXT* certificates, int32_t count);

// The number of recipients (low 16 bits of the count read); -104 when its
// size cannot be read, -103 when it cannot be read, -401 without memory.
MARSIBEL_API int32_t _EnvelopedDataRecipientsCount(HCRYPTMSG message);
// 0 with a new block (released with free) holding the CERT_INFO with the
// issuer and serial number of recipient `index`; -104, -103, -401; -434.
MARSIBEL_API int32_t _EnvelopedDataGetRecipientInfo(HCRYPTMSG message, DWORD index, CERT_INFO** out);
