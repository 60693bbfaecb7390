// The decoded structures of names for the codec (platform/codec.h): strings
// of names, distinguished names and alternative names (GeneralNames).
#pragma once

#include "platform/wincrypt.h"

// ---------------------------------------------------------------------------
// Strings of names (CERT_NAME_VALUE, CERT_RDN_ATTR). The value keeps the raw
// contents octets of the encoding: 8-bit strings and UTF8String as they are,
// BMPString as big-endian UTF-16, UniversalString as big-endian UCS-4.
// CERT_RDN_OCTET_STRING holds the contents of an OCTET STRING; for any other
// tag the type is CERT_RDN_ENCODED_BLOB and the value is the whole element.

// The value types are the CERT_RDN_* numbers of wincrypt.h.

struct CERT_NAME_VALUE {
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
using PCERT_NAME_VALUE = CERT_NAME_VALUE*;

struct CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
using PCERT_RDN_ATTR = CERT_RDN_ATTR*;

// One relative distinguished name: its attributes in the order encoded.
struct CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
};
using PCERT_RDN = CERT_RDN*;

struct CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
};
using PCERT_NAME_INFO = CERT_NAME_INFO*;

// ---------------------------------------------------------------------------
// Alternative names (GeneralNames).

#define CERT_ALT_NAME_OTHER_NAME 1
#define CERT_ALT_NAME_RFC822_NAME 2
#define CERT_ALT_NAME_DNS_NAME 3
#define CERT_ALT_NAME_X400_ADDRESS 4
#define CERT_ALT_NAME_DIRECTORY_NAME 5
#define CERT_ALT_NAME_EDI_PARTY_NAME 6
#define CERT_ALT_NAME_URL 7
#define CERT_ALT_NAME_IP_ADDRESS 8
#define CERT_ALT_NAME_REGISTERED_ID 9

// otherName: the type-id and the complete encoding of the value inside the
// [0] EXPLICIT wrapper.
struct CERT_OTHER_NAME {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Value;
};
using PCERT_OTHER_NAME = CERT_OTHER_NAME*;

// The IA5String names (RFC 822, DNS, URL) are NUL-terminated wide texts, one
// code unit per byte of the encoding. A directory name is the encoded Name.
struct CERT_ALT_NAME_ENTRY {
    DWORD dwAltNameChoice;
    union {
        PCERT_OTHER_NAME pOtherName;
        LPWSTR pwszRfc822Name;
        LPWSTR pwszDNSName;
        CERT_NAME_BLOB DirectoryName;
        LPWSTR pwszURL;
        CRYPT_DATA_BLOB IPAddress;
        LPSTR pszRegisteredID;
    };
};
using PCERT_ALT_NAME_ENTRY = CERT_ALT_NAME_ENTRY*;

struct CERT_ALT_NAME_INFO {
    DWORD cAltEntry;
    PCERT_ALT_NAME_ENTRY rgAltEntry;
};
using PCERT_ALT_NAME_INFO = CERT_ALT_NAME_INFO*;
