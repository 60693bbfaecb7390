// The text forms of names (platform/src/names).
//
// Name values (CERT_RDN_ATTR values and CERT_RDN_VALUE_BLOB) hold the content
// octets of the DER string as encoded: UTF-8 for UTF8String, UTF-16BE for
// BMPString, UCS-4BE for UniversalString, single bytes (Latin-1) for
// T61String, ASCII for the others. Every text produced here is UTF-8.
#pragma once

#include "platform/wincrypt.h"

// ---------------------------------------------------------------------------
// Names

// Value types of name attributes: CERT_RDN_* in wincrypt.h.

// String types of CertNameToStrA (and of CERT_NAME_RDN_TYPE).
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// The name's relative distinguished names in the order of the encoding
// (reversed with CERT_NAME_STR_REVERSE_FLAG), separated by ", " ("; " with
// SEMICOLON, "\r\n" with CRLF); the attributes of one RDN by " + " (" "
// with NO_PLUS). X.500 form: short name of the type (CN, O, OU, C, E ...,
// "OID." and the dotted OID when unknown), "=", value. A value that is empty,
// starts or ends with a blank or holds one of , + = " \r \n < > # ; is
// enclosed in double quotes with its own double quotes doubled (unless
// NO_QUOTING). Returns the text's size counting the NUL; with psz NULL or
// csz 0 only the size; a smaller buffer receives the text cut at a character
// boundary, NUL-terminated. An undecodable name gives an empty text (1).
PLATFORM_API DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz,
                                  DWORD csz);
// A value as UTF-8 text, same size rules.
PLATFORM_API DWORD CertRDNValueToStrA(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_URL_TYPE 7
#define CERT_NAME_UPN_TYPE 8
#define CERT_NAME_ISSUER_FLAG 0x00000001

// A name of the certificate's subject (issuer with CERT_NAME_ISSUER_FLAG).
// pvTypePara: the attribute's OID text (ATTR_TYPE), DWORD* string type
// (RDN_TYPE). SIMPLE_DISPLAY: the first of CN, OU, O, e-mail attribute,
// then the first e-mail or DNS name of the alternative name, then the first
// attribute. EMAIL: the first RFC 822 name of the alternative name, else the
// e-mail attribute. Returns the size counting the NUL (1 and an empty text
// when there is no such name); cchNameString 0 asks for the size only.
PLATFORM_API DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                      LPSTR pszNameString, DWORD cchNameString);
