// The structure codec: CryptEncodeObject / CryptDecodeObject(Ex).
//
// A structure type names the ASN.1 type and the structure that holds its
// value; it is either one of the numbers below or the text of an object
// identifier (extension identifiers such as "2.5.29.15" name the type of
// that extension's value).
//
// Decoding is strict DER: definite minimal lengths, every length checked
// against its container, nothing left over after the value, minimal
// INTEGERs, BOOLEANs 00/FF. The decoded structure is self-contained: the
// caller's block holds the structure at its start and every array, text and
// byte string it points to after it, each aligned to 8 bytes relative to the
// block's start. A null output buffer asks for the exact size; a buffer that
// is too small gives FALSE with ERROR_MORE_DATA and the size needed.
//
// Re-encoding a decoded structure gives back the bytes it was decoded from
// (strings keep their type and raw contents, SET OFs keep their order,
// INTEGERs keep their bytes). The time types are the exception: a FILETIME
// carries no encoding form, so it is written in the standard form for it.
#pragma once

#include "platform/winbase.h"  // exports: LocalAlloc, LocalFree
#include "platform/wincrypt.h"

#include "platform/codectypes.h"       // exports: structure types
#include "platform/codecnames.h"       // exports: names, alternative names
#include "platform/codecextensions.h"  // exports: extensions
#include "platform/codeccontainers.h"  // exports: SEQUENCE OF ANY, ContentInfo, OCSPResponse

// ---------------------------------------------------------------------------
// Flags and parameters.

#define CRYPT_DECODE_NOCOPY_FLAG 0x1      // accepted; the block is self-contained all the same
#define CRYPT_DECODE_ALLOC_FLAG 0x8000    // *(void**)pvStructInfo = new block (LocalFree, or pfnFree)
#define CRYPT_ENCODE_ALLOC_FLAG 0x8000    // *(BYTE**)pvEncoded = new block (LocalFree, or pfnFree)

using PFN_CRYPT_ALLOC = void* (*)(size_t cbSize);
using PFN_CRYPT_FREE = void (*)(void* pv);

struct CRYPT_DECODE_PARA {
    DWORD cbSize;
    PFN_CRYPT_ALLOC pfnAlloc;
    PFN_CRYPT_FREE pfnFree;
};
using PCRYPT_DECODE_PARA = CRYPT_DECODE_PARA*;

struct CRYPT_ENCODE_PARA {
    DWORD cbSize;
    PFN_CRYPT_ALLOC pfnAlloc;
    PFN_CRYPT_FREE pfnFree;
};
using PCRYPT_ENCODE_PARA = CRYPT_ENCODE_PARA*;

// Errors of the codec beyond the ASN.1 ones of wintypes.h.
#ifndef CRYPT_E_INVALID_NUMERIC_STRING
#define CRYPT_E_INVALID_NUMERIC_STRING ((HRESULT)0x80092020L)
#define CRYPT_E_INVALID_PRINTABLE_STRING ((HRESULT)0x80092021L)
#define CRYPT_E_INVALID_IA5_STRING ((HRESULT)0x80092022L)
#define CRYPT_E_NOT_CHAR_STRING ((HRESULT)0x80092024L)
#endif

// ---------------------------------------------------------------------------
// Functions.

// Encodes the structure into pbEncoded (null: size query). FALSE with
// ERROR_MORE_DATA and the size needed when *pcbEncoded is too small.
PLATFORM_API BOOL CryptEncodeObject(DWORD dwCertEncodingType, StructType lpszStructType,
                                    const void* pvStructInfo, BYTE* pbEncoded, DWORD* pcbEncoded);

// As CryptEncodeObject; with CRYPT_ENCODE_ALLOC_FLAG pvEncoded receives a new
// block (pEncodePara's pfnAlloc when given, else LocalAlloc).
PLATFORM_API BOOL CryptEncodeObjectEx(DWORD dwCertEncodingType, StructType lpszStructType,
                                      const void* pvStructInfo, DWORD dwFlags,
                                      PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded,
                                      DWORD* pcbEncoded);

// Decodes one complete DER value into pvStructInfo (null: size query).
PLATFORM_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, StructType lpszStructType,
                                    const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                    void* pvStructInfo, DWORD* pcbStructInfo);

// As CryptDecodeObject; with CRYPT_DECODE_ALLOC_FLAG pvStructInfo receives a
// new block (pDecodePara's pfnAlloc when given, else LocalAlloc) and
// *pcbStructInfo its size.
PLATFORM_API BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, StructType lpszStructType,
                                      const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                      PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                                      DWORD* pcbStructInfo);
