// The decoded structures of certificate and CRL extensions for the codec
// (platform/codec.h): key usage, basic constraints, policies, distribution
// points, key identifiers, information access and key usage purposes.
#pragma once

#include "platform/codecnames.h"  // CERT_ALT_NAME_INFO
#include "platform/wincrypt.h"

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
