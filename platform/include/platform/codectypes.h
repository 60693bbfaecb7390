// The structure types of the codec (platform/codec.h): what a structure type
// names, its numbers, and the object identifiers accepted as types.
#pragma once

#include <cstdint>
#include <type_traits>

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
