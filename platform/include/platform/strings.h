// Text forms of binary data: Base64, with or without the marker lines of the
// PEM form.
#pragma once

#include "platform/wintypes.h"

#define CRYPT_STRING_BASE64HEADER 0x00000000u  // "-----BEGIN ...-----" lines around Base64
#define CRYPT_STRING_BASE64 0x00000001u        // Base64 alone
#define CRYPT_STRING_BASE64_ANY 0x00000006u    // either of the two

// Decodes Base64 text of `cchString` characters (0: NUL-terminated).
// Blanks, tabs, CR and LF anywhere in the Base64 are skipped; padding is
// optional at the end and allowed nowhere else. With
// CRYPT_STRING_BASE64HEADER the text must hold a "-----BEGIN <label>-----"
// line and the matching "-----END <label>-----" line; with
// CRYPT_STRING_BASE64_ANY the marker lines are optional.
// A null pbBinary asks for the size: *pcbBinary receives the exact number of
// bytes. A buffer smaller than that: FALSE with ERROR_MORE_DATA and the size
// in *pcbBinary. Text that is not Base64: FALSE with ERROR_INVALID_DATA.
// *pdwSkip (optional) receives the characters before the Base64 (the marker
// line and what precedes it), *pdwFlags (optional) the form found.
PLATFORM_API BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                       DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);
