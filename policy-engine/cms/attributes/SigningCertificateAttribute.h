// The ESS signing-certificate attributes (version 1 with SHA-1, version 2).
#pragma once

#include "cms/attributes/CmsAttribute.h"
#include "platform/hashprov.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"

class X509Certificate;

namespace CmsAttributeCodes {
constexpr int32_t kCertificateHashMismatch = -241;
constexpr int32_t kIssuerSerialMismatch = -242;
}  // namespace CmsAttributeCodes

namespace CmsOids {
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
}  // namespace CmsOids

// ESS SigningCertificate: the first ESSCertID (certificate hash and,
// optionally, the issuer and serial of the certificate).
class SigningCertificateAttribute : public CmsAttribute, public Utils::NonCopyable<SigningCertificateAttribute> {
public:
    SigningCertificateAttribute();
    ~SigningCertificateAttribute() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;
    // CheckCertificate against the signer's certificate from the verifier.
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;

    // Hash, issuer name and serial number of the certificate.
    void SetValuesFromCertificate(StatusHolder* status, X509Certificate& certificate);
    // The record against a signer's certificate: -241 when the hash
    // differs; -242 when issuer (encoded bytes) or serial (as integers)
    // differ; issuer and serial are not compared when the record has none.
    void CheckCertificate(StatusHolder* status, X509Certificate& certificate) const;

    // The algorithm the hash is made with: SHA-1 for version 1; for
    // version 2 SHA-256 unless a decoded record names SHA-384 or SHA-512.
    ALG_ID GetHashAlgorithm() const { return hashAlgorithm_; }
    const Utils::ByteArray& GetCertificateHash() const { return certificateHash_; }
    void SetCertificateHash(const Utils::ByteArray& hash) { certificateHash_ = hash; }
    // DER of the issuer's Name; empty when the record has no issuer and serial.
    const Utils::ByteArray& GetIssuer() const { return issuer_; }
    void SetIssuer(const Utils::ByteArray& issuer) { issuer_ = issuer; }
    // Serial number, least significant byte first; empty when absent.
    const Utils::ByteArray& GetSerialNumber() const { return serialNumber_; }
    void SetSerialNumber(const Utils::ByteArray& serial) { serialNumber_ = serial; }

    // Whether two serial numbers, least significant byte first, are the
    // same positive integer (zero bytes at the top, such as DER's sign
    // byte, aside).
    static bool SameSerial(const Utils::ByteArray& a, const Utils::ByteArray& b);

protected:
    SigningCertificateAttribute(const char* oid, ALG_ID hashAlgorithm);

private:
    bool IsVersion2() const { return defaultAlgorithm_ != CALG_SHA1; }

    ALG_ID defaultAlgorithm_;
    ALG_ID hashAlgorithm_;
    Utils::ByteArray certificateHash_;
    Utils::ByteArray issuer_;
    Utils::ByteArray serialNumber_;
};

// ESS SigningCertificateV2: the same record with ESSCertIDv2.
class SigningCertificateAttributeV2 : public SigningCertificateAttribute {
public:
    SigningCertificateAttributeV2();
    ~SigningCertificateAttributeV2() override = default;
};
