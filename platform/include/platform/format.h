// CryptFormatObject: a readable text of an encoded extension value.
#pragma once

#include "platform/wincrypt.h"

#define CRYPT_FORMAT_STR_MULTI_LINE 0x0001
#define CRYPT_FORMAT_STR_NO_HEX 0x0010

// Formats the value of the extension (or attribute) named by lpszStructType
// (an identifier text): key usage, basic constraints, certificate policies,
// CRL distribution points, authority and subject key identifiers, authority
// information access, extended key usage and alternative names are written
// as text; any other value as its bytes in hexadecimal. The result is a
// NUL-terminated UTF-16 text; *pcbFormat is its size in bytes (terminator
// included). A null pbFormat asks for the size; a buffer that is too small
// gives FALSE with ERROR_MORE_DATA. A value that does not decode gives FALSE
// with the codec's error.
PLATFORM_API BOOL CryptFormatObject(DWORD dwCertEncodingType, DWORD dwFormatType, DWORD dwFormatStrType,
                                    void* pFormatStruct, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                    DWORD cbEncoded, void* pbFormat, DWORD* pcbFormat);
