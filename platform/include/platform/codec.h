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

#include <type_traits>

#include "platform/winbase.h"  // LocalAlloc, LocalFree
#include "platform/wincrypt.h"

// ---------------------------------------------------------------------------
// Structure types.

struct StructType {
    uintptr_t number;
    const char* oid;
    constexpr StructType(uintptr_t n) : number(n), oid(nullptr) {}
    // Any other integer type (int literals, DWORD) is a structure number too.
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr StructType(T n) : number((uintptr_t)n), oid(nullptr) {}
    constexpr StructType(const char* s) : number(0), oid(s) {}
};

// The constants live in namespace structtype and, for the usual spelling, in
// the global namespace as well. OpenSSL's headers declare types named
// X509_NAME and OCSP_RESPONSE: a file that includes them first (or defines
// PLATFORM_CODEC_SCOPED_NAMES) gets those two only as structtype::X509_NAME
// and structtype::OCSP_RESPONSE.
namespace structtype {
inline constexpr StructType X509_NAME_VALUE{(uintptr_t)6};        // CERT_NAME_VALUE
inline constexpr StructType X509_ANY_STRING{(uintptr_t)6};        // CERT_NAME_VALUE
inline constexpr StructType X509_NAME{(uintptr_t)7};              // CERT_NAME_INFO
inline constexpr StructType X509_ALTERNATE_NAME{(uintptr_t)12};   // CERT_ALT_NAME_INFO
inline constexpr StructType X509_KEY_USAGE{(uintptr_t)14};        // CRYPT_BIT_BLOB
inline constexpr StructType X509_BASIC_CONSTRAINTS2{(uintptr_t)15};  // CERT_BASIC_CONSTRAINTS2_INFO
inline constexpr StructType X509_CERT_POLICIES{(uintptr_t)16};    // CERT_POLICIES_INFO
inline constexpr StructType PKCS_UTC_TIME{(uintptr_t)17};         // FILETIME, UTCTime only
inline constexpr StructType X509_OCTET_STRING{(uintptr_t)25};     // CRYPT_DATA_BLOB
inline constexpr StructType X509_BITS{(uintptr_t)26};             // CRYPT_BIT_BLOB, as encoded
inline constexpr StructType X509_MULTI_BYTE_INTEGER{(uintptr_t)28};  // CRYPT_INTEGER_BLOB, LSB first
inline constexpr StructType X509_ENUMERATED{(uintptr_t)29};       // int
inline constexpr StructType X509_CRL_REASON_CODE{(uintptr_t)29};  // int
inline constexpr StructType X509_CHOICE_OF_TIME{(uintptr_t)30};   // FILETIME, UTCTime or GeneralizedTime (*)
inline constexpr StructType X509_AUTHORITY_KEY_ID2{(uintptr_t)31};   // CERT_AUTHORITY_KEY_ID2_INFO
inline constexpr StructType X509_AUTHORITY_INFO_ACCESS{(uintptr_t)32};  // CERT_AUTHORITY_INFO_ACCESS
inline constexpr StructType PKCS_CONTENT_INFO{(uintptr_t)33};     // CRYPT_CONTENT_INFO
inline constexpr StructType X509_SEQUENCE_OF_ANY{(uintptr_t)34};  // CRYPT_SEQUENCE_OF_ANY
inline constexpr StructType X509_CRL_DIST_POINTS{(uintptr_t)35};  // CRL_DIST_POINTS_INFO
inline constexpr StructType X509_ENHANCED_KEY_USAGE{(uintptr_t)36};  // CERT_ENHKEY_USAGE
inline constexpr StructType OCSP_RESPONSE{(uintptr_t)67};         // OCSP_RESPONSE_INFO
inline constexpr StructType CMS_SIGNER_INFO{(uintptr_t)501};      // held by the engine, not handled here
}  // namespace structtype

inline constexpr StructType X509_NAME_VALUE = structtype::X509_NAME_VALUE;
inline constexpr StructType X509_ANY_STRING = structtype::X509_ANY_STRING;
inline constexpr StructType X509_ALTERNATE_NAME = structtype::X509_ALTERNATE_NAME;
inline constexpr StructType X509_KEY_USAGE = structtype::X509_KEY_USAGE;
inline constexpr StructType X509_BASIC_CONSTRAINTS2 = structtype::X509_BASIC_CONSTRAINTS2;
inline constexpr StructType X509_CERT_POLICIES = structtype::X509_CERT_POLICIES;
inline constexpr StructType PKCS_UTC_TIME = structtype::PKCS_UTC_TIME;
inline constexpr StructType X509_OCTET_STRING = structtype::X509_OCTET_STRING;
inline constexpr StructType X509_BITS = structtype::X509_BITS;
inline constexpr StructType X509_MULTI_BYTE_INTEGER = structtype::X509_MULTI_BYTE_INTEGER;
inline constexpr StructType X509_ENUMERATED = structtype::X509_ENUMERATED;
inline constexpr StructType X509_CRL_REASON_CODE = structtype::X509_CRL_REASON_CODE;
inline constexpr StructType X509_CHOICE_OF_TIME = structtype::X509_CHOICE_OF_TIME;
inline constexpr StructType X509_AUTHORITY_KEY_ID2 = structtype::X509_AUTHORITY_KEY_ID2;
inline constexpr StructType X509_AUTHORITY_INFO_ACCESS = structtype::X509_AUTHORITY_INFO_ACCESS;
inline constexpr StructType PKCS_CONTENT_INFO = structtype::PKCS_CONTENT_INFO;
inline constexpr StructType X509_SEQUENCE_OF_ANY = structtype::X509_SEQUENCE_OF_ANY;
inline constexpr StructType X509_CRL_DIST_POINTS = structtype::X509_CRL_DIST_POINTS;
inline constexpr StructType X509_ENHANCED_KEY_USAGE = structtype::X509_ENHANCED_KEY_USAGE;
inline constexpr StructType CMS_SIGNER_INFO = structtype::CMS_SIGNER_INFO;
#if !defined(OPENSSL_TYPES_H) && !defined(PLATFORM_CODEC_SCOPED_NAMES)
inline constexpr StructType X509_NAME = structtype::X509_NAME;
inline constexpr StructType OCSP_RESPONSE = structtype::OCSP_RESPONSE;
#endif

// (*) Written as UTCTime for whole seconds of 1950 through 2049 and as
// GeneralizedTime otherwise (with the fraction of a second when there is one).
// "2.5.29.24" (invalidity date) is always written as GeneralizedTime.

// Object identifiers accepted as structure types, with the structure of the
// value: szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14" (CRYPT_DATA_BLOB),
// szOID_KEY_USAGE "2.5.29.15" (CRYPT_BIT_BLOB), szOID_SUBJECT_ALT_NAME2
// "2.5.29.17" and szOID_ISSUER_ALT_NAME2 "2.5.29.18" (CERT_ALT_NAME_INFO),
// szOID_BASIC_CONSTRAINTS2 "2.5.29.19" (CERT_BASIC_CONSTRAINTS2_INFO),
// szOID_CRL_NUMBER "2.5.29.20" (int), szOID_CRL_REASON_CODE "2.5.29.21"
// (int), szOID_INVALIDITY_DATE "2.5.29.24" (FILETIME), szOID_CRL_DIST_POINTS
// "2.5.29.31", szOID_CERT_POLICIES "2.5.29.32", szOID_AUTHORITY_KEY_IDENTIFIER2
// "2.5.29.35", szOID_ENHANCED_KEY_USAGE "2.5.29.37", szOID_AUTHORITY_INFO_ACCESS
// "1.3.6.1.5.5.7.1.1", szOID_RSA_signingTime "1.2.840.113549.1.9.5" (FILETIME,
// UTCTime only).
#define szOID_INVALIDITY_DATE "2.5.29.24"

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

// ---------------------------------------------------------------------------
// Extensions.

// Key usage bits of the first byte (X509_KEY_USAGE gives the BIT STRING as a
// CRYPT_BIT_BLOB: bytes as encoded, cUnusedBits from the encoding).
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04
#define CERT_CRL_SIGN_KEY_USAGE 0x02

struct CERT_BASIC_CONSTRAINTS2_INFO {
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
};
using PCERT_BASIC_CONSTRAINTS2_INFO = CERT_BASIC_CONSTRAINTS2_INFO*;

// A policy qualifier's value is kept as its complete encoding.
struct CERT_POLICY_QUALIFIER_INFO {
    LPSTR pszPolicyQualifierId;
    CRYPT_OBJID_BLOB Qualifier;
};
using PCERT_POLICY_QUALIFIER_INFO = CERT_POLICY_QUALIFIER_INFO*;

struct CERT_POLICY_INFO {
    LPSTR pszPolicyIdentifier;
    DWORD cPolicyQualifier;  // 0: no qualifiers field
    CERT_POLICY_QUALIFIER_INFO* rgPolicyQualifier;
};
using PCERT_POLICY_INFO = CERT_POLICY_INFO*;

struct CERT_POLICIES_INFO {
    DWORD cPolicyInfo;
    CERT_POLICY_INFO* rgPolicyInfo;
};
using PCERT_POLICIES_INFO = CERT_POLICIES_INFO*;

#define CRL_DIST_POINT_NO_NAME 0
#define CRL_DIST_POINT_FULL_NAME 1
#define CRL_DIST_POINT_ISSUER_RDN_NAME 2

// A name relative to the CRL issuer is kept as the encoded
// RelativeDistinguishedName (a SET, tag 0x31).
struct CRL_DIST_POINT_NAME {
    DWORD dwDistPointNameChoice;
    union {
        CERT_ALT_NAME_INFO FullName;
        CRYPT_DER_BLOB IssuerRDN;
    };
};
using PCRL_DIST_POINT_NAME = CRL_DIST_POINT_NAME*;

// ReasonFlags with cbData 0 is absent; CRLIssuer with cAltEntry 0 is absent.
struct CRL_DIST_POINT {
    CRL_DIST_POINT_NAME DistPointName;
    CRYPT_BIT_BLOB ReasonFlags;
    CERT_ALT_NAME_INFO CRLIssuer;
};
using PCRL_DIST_POINT = CRL_DIST_POINT*;

struct CRL_DIST_POINTS_INFO {
    DWORD cDistPoint;
    PCRL_DIST_POINT rgDistPoint;
};
using PCRL_DIST_POINTS_INFO = CRL_DIST_POINTS_INFO*;

// Absent fields: KeyId.cbData 0, AuthorityCertIssuer.cAltEntry 0,
// AuthorityCertSerialNumber.cbData 0. The serial number is least
// significant byte first.
struct CERT_AUTHORITY_KEY_ID2_INFO {
    CRYPT_DATA_BLOB KeyId;
    CERT_ALT_NAME_INFO AuthorityCertIssuer;
    CRYPT_INTEGER_BLOB AuthorityCertSerialNumber;
};
using PCERT_AUTHORITY_KEY_ID2_INFO = CERT_AUTHORITY_KEY_ID2_INFO*;

#define szOID_PKIX_OCSP "1.3.6.1.5.5.7.48.1"
#define szOID_PKIX_CA_ISSUERS "1.3.6.1.5.5.7.48.2"

struct CERT_ACCESS_DESCRIPTION {
    LPSTR pszAccessMethod;
    CERT_ALT_NAME_ENTRY AccessLocation;
};
using PCERT_ACCESS_DESCRIPTION = CERT_ACCESS_DESCRIPTION*;

struct CERT_AUTHORITY_INFO_ACCESS {
    DWORD cAccDescr;
    PCERT_ACCESS_DESCRIPTION rgAccDescr;
};
using PCERT_AUTHORITY_INFO_ACCESS = CERT_AUTHORITY_INFO_ACCESS*;

struct CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
using PCTL_USAGE = CTL_USAGE*;
using CERT_ENHKEY_USAGE = CTL_USAGE;
using PCERT_ENHKEY_USAGE = CTL_USAGE*;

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
