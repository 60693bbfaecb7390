// The receipt of a signed message: each signer's holder data and the
// verdicts of signature, chain, revocation and key usage, optionally after
// the signed document itself, as a plain report (CR LF line ends) or as a
// tag-structured text for a program to read.
//
// The receipt is bytes with a length: the document is copied byte for byte
// and may hold NUL bytes. It is handed out as a new block of the C heap one
// byte longer than the receipt, ending with a NUL, which the caller releases
// with free(); *outReceipt is overwritten (a block it held is not released).
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// Receipt mask bits. A mask of 0 means 0xFFFF (plain report, the document
// and every field).
#define RECEIPT_TAGS 0x80000000u        // tag rendering; clear: plain report
#define RECEIPT_DOCUMENT 0x1u           // the signed content first
#define RECEIPT_CPF 0x2u
#define RECEIPT_RG 0x4u
#define RECEIPT_PIS 0x8u
#define RECEIPT_BIRTH_DATE 0x10u
#define RECEIPT_VOTER 0x20u             // the four voter-registration fields
#define RECEIPT_ISSUER 0x40u
#define RECEIPT_EMAIL 0x80u
#define RECEIPT_SERIAL 0x100u
#define RECEIPT_VALIDITY 0x200u
#define RECEIPT_SIGNING_TIME 0x400u
#define RECEIPT_SIGNATURE 0x800u        // the signer's signature value in hexadecimal
#define RECEIPT_CEI 0x2000u             // tag rendering only
#define RECEIPT_CRL 0x4000u             // tag rendering only
#define RECEIPT_FIELD_BITS 0x6FFEu

// Builds the signer list (_BuildSignerInfoList with verifyFlags, crlFlags and
// reserved, and the progress window that comes with it) and renders it.
// The result is that of reading the content (_SignedDataExtractContent): 1
// when the message carries content, its negative code otherwise (-309 for a
// detached signature); -605 after an exception while rendering (the receipt
// then holds what was rendered); -607 when an out parameter is null; -401
// without memory (nothing handed out). A failing signer list does not change
// the result. The receipt is handed out with every result but -607 and -401.
MARSIBEL_API int32_t _GeraRecibo(HCRYPTMSG message, uint32_t verifyFlags, uint32_t crlFlags, int32_t reserved,
                                 uint32_t receiptMask, char** outReceipt, DWORD* outLength);
