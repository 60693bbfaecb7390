// Core structures of the cryptographic interface: blobs, algorithm
// identifiers, certificate and CRL information, attributes and signer
// information, as the system's code reads and fills them. Areas add their
// functions in headers of their own (codec.h, message.h, certstore.h ...),
// all of which include this one.
#pragma once

#include "platform/wintypes.h"

// The certificate encoding sits in the low 16 bits and the message encoding in the high 16, so one
// DWORD carries both: 0x00000001 | 0x00010000 = 0x00010001.
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
#define DEFAULT_ENCODING (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)

// A length and a pointer, with nothing that says who owns the bytes or frees them. The aliases
// below are this same type, so the compiler accepts a hash where a name is expected, and functions
// cannot be overloaded on them.
struct CRYPT_INTEGER_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using PCRYPT_INTEGER_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_UINT_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_INTEGER_BLOB;
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;
using PCERT_NAME_BLOB = CRYPT_INTEGER_BLOB*;
using CERT_RDN_VALUE_BLOB = CRYPT_INTEGER_BLOB;
using PCERT_RDN_VALUE_BLOB = CRYPT_INTEGER_BLOB*;
using CERT_BLOB = CRYPT_INTEGER_BLOB;
using CRL_BLOB = CRYPT_INTEGER_BLOB;
using DATA_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_HASH_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_HASH_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_DIGEST_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DER_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_DER_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_ATTR_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_ATTR_BLOB = CRYPT_INTEGER_BLOB*;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    // Counts the low-order bits of the last byte that are not part of the value, so the length in
    // bits is cbData * 8 - cUnusedBits. A string of 9 bits has cbData 2 and cUnusedBits 7.
    DWORD cUnusedBits;
};
using PCRYPT_BIT_BLOB = CRYPT_BIT_BLOB*;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    // Still encoded, because their structure depends on the algorithm in pszObjId.
    CRYPT_OBJID_BLOB Parameters;
};
using PCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER*;

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    // The bits hold the key in its algorithm's own format. For RSA that is a further DER sequence
    // of modulus and exponent, which needs a second decoding.
    CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    // Holds another encoded structure, whose type follows from pszObjId; it must be decoded before
    // its fields can be read.
    CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;
using PCCERT_EXTENSION = const CERT_EXTENSION*;

struct CERT_EXTENSIONS {
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_EXTENSIONS = CERT_EXTENSIONS*;

// The values are those encoded in the certificate, one below the version's usual name: a version 3
// certificate has dwVersion 2.
#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

// Serial numbers are held least significant byte first.
struct CERT_INFO {
    DWORD dwVersion;
    // The number 0x0102 is held as the bytes 02 01. Reverse them before display or before
    // comparing with a serial number written most significant byte first.
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

using HCERTSTORE = void*;
using HCRYPTMSG = void*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;
using ALG_ID = unsigned int;

// Pairs the encoded certificate with its decoded fields. Passing a context as the previous one to
// a store enumeration or search, or to CertDeleteCertificateFromStore, frees it, so the caller
// must not use that pointer afterwards.
struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    // CertDeleteCertificateFromStore takes a context and no store handle, so the context has to be
    // one that belongs to a store.
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRL_ENTRY {
    // Identifies the revoked certificate only together with an issuer, since different issuers may
    // give out the same number.
    CRYPT_INTEGER_BLOB SerialNumber;
    FILETIME RevocationDate;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCRL_ENTRY = CRL_ENTRY*;

struct CRL_INFO {
    DWORD dwVersion;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME ThisUpdate;
    // X.509 makes this field optional, so code that checks whether a CRL is current has to allow
    // for one that states no next update.
    FILETIME NextUpdate;
    DWORD cCRLEntry;
    PCRL_ENTRY rgCRLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCRL_INFO = CRL_INFO*;

struct CRL_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    PCRL_INFO pCrlInfo;
    HCERTSTORE hCertStore;
};
using PCRL_CONTEXT = CRL_CONTEXT*;
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// One attribute type may carry several values. Each element of rgValue is a separately encoded
// value, so check cValue before reading the first.
struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
};
using PCRYPT_ATTRIBUTES = CRYPT_ATTRIBUTES*;

struct CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
};
using PCERT_ISSUER_SERIAL_NUMBER = CERT_ISSUER_SERIAL_NUMBER*;

#define CERT_ID_ISSUER_SERIAL_NUMBER 1
#define CERT_ID_KEY_IDENTIFIER 2
#define CERT_ID_SHA1_HASH 3

struct CERT_ID {
    // Tells which union member is valid: 1 for IssuerSerialNumber, 2 for KeyId, 3 for HashId.
    // KeyId and HashId have the same layout, so only this field tells a key identifier from a
    // certificate hash.
    DWORD dwIdChoice;
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
};
using PCERT_ID = CERT_ID*;

struct CMSG_SIGNER_INFO {
    DWORD dwVersion;
    // A signer identified by key has no issuer and serial number to put here; szOID_KEYID_RDN in
    // store.h describes the special issuer name, with an empty serial number, that stands for it.
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    // When a CMS signer has signed attributes, the signature covers their DER encoding as a SET,
    // not the content directly. The content is then bound through the messageDigest attribute, so
    // both must be checked.
    CRYPT_ATTRIBUTES AuthAttrs;
    // Outside the signature, so these can be added or changed after signing without breaking it.
    // Countersignatures (szOID_RSA_counterSign) are carried here.
    CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_SIGNER_INFO = CMSG_SIGNER_INFO*;

struct CMSG_CMS_SIGNER_INFO {
    DWORD dwVersion;
    // Replaces the separate Issuer and SerialNumber of CMSG_SIGNER_INFO, so a key identifier can
    // be given directly. Read dwIdChoice first.
    CERT_ID SignerId;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_CMS_SIGNER_INFO = CMSG_CMS_SIGNER_INFO*;

// Object identifiers used by several areas.
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
// These name a hash and RSA together, as a signature algorithm; the digest alone has its own
// identifier, such as szOID_NIST_sha256.
#define szOID_RSA_MD5RSA "1.2.840.113549.1.1.4"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_RSA_SHA384RSA "1.2.840.113549.1.1.12"
#define szOID_RSA_SHA512RSA "1.2.840.113549.1.1.13"
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signedData "1.2.840.113549.1.7.2"
#define szOID_RSA_envelopedData "1.2.840.113549.1.7.3"
#define szOID_RSA_contentType "1.2.840.113549.1.9.3"
#define szOID_RSA_messageDigest "1.2.840.113549.1.9.4"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_RSA_counterSign "1.2.840.113549.1.9.6"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_NIST_sha256 "2.16.840.1.101.3.4.2.1"
#define szOID_NIST_sha384 "2.16.840.1.101.3.4.2.2"
#define szOID_NIST_sha512 "2.16.840.1.101.3.4.2.3"
#define szOID_RSA_MD5 "1.2.840.113549.2.5"
#define szOID_X957_DSA "1.2.840.10040.4.1"
#define szOID_X957_SHA1DSA "1.2.840.10040.4.3"
#define szOID_ECC_PUBLIC_KEY "1.2.840.10045.2.1"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_ISSUER_ALT_NAME2 "2.5.29.18"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"
#define szOID_CRL_NUMBER "2.5.29.20"
#define szOID_CRL_REASON_CODE "2.5.29.21"
// CRLReason values (X509_CRL_REASON_CODE decodes to one of them).
#define CRL_REASON_UNSPECIFIED 0
#define CRL_REASON_KEY_COMPROMISE 1
#define CRL_REASON_CA_COMPROMISE 2
#define CRL_REASON_AA_COMPROMISE 10
#define szOID_CRL_DIST_POINTS "2.5.29.31"
#define szOID_CERT_POLICIES "2.5.29.32"
#define szOID_AUTHORITY_KEY_IDENTIFIER2 "2.5.29.35"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"
#define szOID_AUTHORITY_INFO_ACCESS "1.3.6.1.5.5.7.1.1"

// Value types of name attributes and name values (CERT_RDN_ATTR,
// CERT_NAME_VALUE): the string types of names, an OCTET STRING, or any other
// element kept whole.
#define CERT_RDN_ANY_TYPE 0
#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_OCTET_STRING 2
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
#define CERT_RDN_TELETEX_STRING 5
// Shares the number of CERT_RDN_TELETEX_STRING, as the other paired names below share theirs; a
// switch with both names as cases does not compile.
#define CERT_RDN_T61_STRING 5
#define CERT_RDN_VIDEOTEX_STRING 6
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_GRAPHIC_STRING 8
#define CERT_RDN_VISIBLE_STRING 9
#define CERT_RDN_ISO646_STRING 9
#define CERT_RDN_GENERAL_STRING 10
#define CERT_RDN_UNIVERSAL_STRING 11
#define CERT_RDN_INT4_STRING 11
#define CERT_RDN_BMP_STRING 12
#define CERT_RDN_UNICODE_STRING 12
#define CERT_RDN_UTF8_STRING 13
