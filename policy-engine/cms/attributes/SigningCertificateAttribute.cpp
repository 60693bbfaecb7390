// The ESS signing-certificate attributes (version 1 with SHA-1, version 2):
// the record of the signer's certificate, its encoding, and its check
// against the certificate that verifies the signer.
#include "cms/attributes/SigningCertificateAttribute.h"

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "asn1/GeneralNames.h"
#include "utils/Algorithms.h"
#include "utils/ResultCodes.h"
#include "x509/X509Certificate.h"

using namespace CmsAttributeCodes;
using Utils::OK;

namespace {
// One hash algorithm under its two names: the identifier found in the encoding and the platform's
// number used to compute it.
struct HashName {
    const char* oid;
    ALG_ID algorithm;
};
// The hashes a version 2 record may name. An algorithm outside this list makes the decode fail, so
// a new entry here is also a new algorithm that CheckCertificate will compute.
constexpr HashName kEssV2Hashes[] = {
    {"2.16.840.1.101.3.4.2.1", CALG_SHA_256},
    {"2.16.840.1.101.3.4.2.2", CALG_SHA_384},
    {"2.16.840.1.101.3.4.2.3", CALG_SHA_512},
};
}  // namespace

SigningCertificateAttribute::SigningCertificateAttribute()
    : SigningCertificateAttribute(CmsOids::kSigningCertificate, CALG_SHA1) {}

// The default stays fixed for the object's life and also tells the version, because IsVersion2
// compares it with SHA-1. The current algorithm starts equal to it and changes when a decoded
// record names another.
SigningCertificateAttribute::SigningCertificateAttribute(const char* oid, ALG_ID hashAlgorithm)
    : CmsAttribute(oid, (uintptr_t)0), defaultAlgorithm_(hashAlgorithm), hashAlgorithm_(hashAlgorithm) {}

SigningCertificateAttributeV2::SigningCertificateAttributeV2()
    : SigningCertificateAttribute(CmsOids::kSigningCertificateV2, CALG_SHA_256) {}

// The algorithm returns to the default too; otherwise a SHA-512 named by an earlier record would
// carry over to one that names none.
void SigningCertificateAttribute::Clear() {
    hashAlgorithm_ = defaultAlgorithm_;
    certificateHash_.Clear();
    issuer_.Clear();
    serialNumber_.Clear();
}

// The fields change only after the hash has succeeded, so a failure keeps the former record.
// Issuer and serial come from the same getters that CheckCertificate uses, so the record matches
// the certificate it was made from.
void SigningCertificateAttribute::SetValuesFromCertificate(StatusHolder* status, X509Certificate& certificate) {
    static const char* kPlace = "SigningCertificateAttribute::SetValuesFromCertificate";
    StatusHolder inner;
    Utils::ByteArray hash;
    Utils::Algorithms::ComputeHash(&inner, hashAlgorithm_, certificate, hash);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    certificateHash_ = hash;
    issuer_ = certificate.GetIssuerName();
    serialNumber_ = certificate.GetSerialNumber();
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

void SigningCertificateAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kPlace = "SigningCertificateAttribute::EncodeBuffer";
    // A record without a certificate hash identifies nothing, so it is refused with the same
    // status as a missing length.
    if (!length || certificateHash_.IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kPlace);
        return;
    }
    DerOctetString hash(certificateHash_);
    GeneralNames names(issuer_);
    DerInteger serial(serialNumber_);
    DerSequence issuerSerial;
    issuerSerial.AddObject(&names);
    issuerSerial.AddObject(&serial);
    DerSequence certId;
    certId.AddObject(&hash);
    // Issuer and serial travel as a pair: when either is empty the whole element is left out, and
    // the record rests on the hash alone.
    if (!issuer_.IsEmpty() && !serialNumber_.IsEmpty()) certId.AddObject(&issuerSerial);
    // The identifier sits two levels deep, in a list of certificates inside the outer sequence;
    // DecodeBuffer opens the same levels through index 0.
    DerSequence certs;
    certs.AddObject(&certId);
    DerSequence outer;
    outer.AddObject(&certs);
    StatusHolder inner;
    outer.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

// The first identifier in the list is the one read, since ESS gives that position to the signing
// certificate. As in the policy attribute, locals hold the values until all reads have succeeded,
// and a failure leaves the record cleared.
void SigningCertificateAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kPlace = "SigningCertificateAttribute::DecodeBuffer";
    Clear();
    StatusHolder inner;
    DerSequence outer;
    outer.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    DerSequence certs;
    outer.GetObject(&inner, 0, &certs);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    DerSequence certId;
    certs.GetObject(&inner, 0, &certId);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;

    // ESSCertIDv2 may name its hash algorithm first (absent: SHA-256).
    ALG_ID algorithm = defaultAlgorithm_;
    // Position of the hash within the identifier: 0 when it comes first, 1 when an algorithm
    // precedes it.
    uint32_t at = 0;
    const CRYPT_DER_BLOB* first = certId.Element(0);
    // The first byte tells the two layouts apart: 0x30 is the DER tag of a sequence, here the
    // algorithm, while a hash is an octet string and starts with 0x04. The null and length tests
    // must precede the read of that byte.
    if (IsVersion2() && first && first->cbData > 0 && first->pbData[0] == 0x30) {
        AlgorithmIdentifier identifier;
        certId.GetObject(&inner, 0, &identifier);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        // Zero marks "not found", so an unlisted algorithm is caught after the loop and does not
        // fall back to the default.
        algorithm = 0;
        for (const HashName& h : kEssV2Hashes)
            if (identifier.GetAlgorithm() == h.oid) algorithm = h.algorithm;
        if (!algorithm) {
            StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kPlace, identifier.GetAlgorithm());
            return;
        }
        at = 1;
    }
    DerOctetString hash;
    certId.GetObject(&inner, at, &hash);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;

    Utils::ByteArray issuer, serialNumber;
    // Issuer and serial are optional and follow the hash. With an algorithm present, at is 1 and
    // three elements are needed to have them at index 2; without one, two elements suffice.
    if (certId.Count() > at + 1) {
        DerSequence issuerSerial;
        certId.GetObject(&inner, at + 1, &issuerSerial);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        GeneralNames names;
        issuerSerial.GetObject(&inner, 0, &names);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        DerInteger serial;
        issuerSerial.GetObject(&inner, 1, &serial);
        if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
        issuer = names.name;
        serialNumber = serial.value;
    }
    hashAlgorithm_ = algorithm;
    certificateHash_ = hash.value;
    issuer_ = issuer;
    serialNumber_ = serialNumber;
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

bool SigningCertificateAttribute::SameSerial(const Utils::ByteArray& a, const Utils::ByteArray& b) {
    // Serial numbers are positive: least significant byte first, the zero
    // bytes at the top (DER's sign byte, or padding) carry no value, so a
    // side that keeps the sign byte equals one that drops it.
    auto significant = [](const Utils::ByteArray& v) {
        // The count stops at one byte, so the number zero keeps a length of 1 and a length of 0
        // means an empty array. The bytes 80 00 count as 1 and equal a lone 80, while 00 01, which
        // is 256, keeps both.
        uint32_t n = v.Length();
        const BYTE* d = v.Data();
        while (n > 1 && d[n - 1] == 0x00) --n;
        return n;
    };
    const uint32_t na = significant(a), nb = significant(b);
    // Two empty serials are not equal: an absent number must not match another absent one.
    if (na != nb || na == 0) return false;
    for (uint32_t i = 0; i < na; ++i)
        if (a.Data()[i] != b.Data()[i]) return false;
    return true;
}

void SigningCertificateAttribute::CheckCertificate(StatusHolder* status, X509Certificate& certificate) const {
    static const char* kPlace = "SigningCertificateAttribute::Verify";
    StatusHolder inner;
    Utils::ByteArray hash;
    // The certificate is hashed with the record's own algorithm, so a decoded record that names
    // SHA-384 is compared with a SHA-384 hash.
    Utils::Algorithms::ComputeHash(&inner, hashAlgorithm_, certificate, hash);
    if (StatusInfo::WrapIfFailed(status, &inner, kPlace)) return;
    if (!(hash == certificateHash_)) {
        StatusInfo::Create(status, kCertificateHashMismatch, __LINE__, kPlace);
        return;
    }
    // The comparison is skipped when both are empty. If just one is, it still runs, and a missing
    // serial then fails because SameSerial rejects an empty side.
    if (issuer_.IsEmpty() && serialNumber_.IsEmpty()) {
        StatusInfo::Create(status, OK, __LINE__, kPlace);
        return;
    }
    // The serial is compared as a number but the issuer byte by byte, so the same name in another
    // encoding does not match.
    if (!SameSerial(certificate.GetSerialNumber(), serialNumber_) || !(certificate.GetIssuerName() == issuer_)) {
        StatusInfo::Create(status, kIssuerSerialMismatch, __LINE__, kPlace);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kPlace);
}

void SigningCertificateAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    static const char* kPlace = "SigningCertificateAttribute::Verify";
    X509Certificate certificate;
    if (!SignerCertificate(status, verifier, certificate, kPlace)) return;
    // CheckCertificate writes straight to the caller's status and uses the same place name, so no
    // wrapping is needed.
    CheckCertificate(status, certificate);
}
