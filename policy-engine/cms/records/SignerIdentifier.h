// SignerIdentifier ::= CHOICE { issuerAndSerialNumber, subjectKeyIdentifier [0] }.
// The issuer is held as its complete encoded Name; a decoded identifier
// writes itself back unchanged.
#pragma once

#include "asn1/DerValues.h"
#include "platform/wincrypt.h"

class SignerIdentifier : public Utils::Encodable {
public:
    static constexpr int32_t kIssuerAndSerialNumber = 1;
    static constexpr int32_t kSubjectKeyIdentifier = 2;

    SignerIdentifier() : Encodable(X509_SEQUENCE_OF_ANY) {}
    ~SignerIdentifier() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Takes issuerAndSerialNumber (a SEQUENCE of two), the [0] IMPLICIT
    // OCTET STRING of CMS, or a SEQUENCE holding one [0] element.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // Choice 1 with the certificate's issuer and serial number.
    void SetIssuerAndSerialNumber(StatusHolder* status, PCCERT_CONTEXT certificate);

    int32_t choice = kIssuerAndSerialNumber;
    Utils::ByteArray issuer;  // the encoded Name
    DerInteger serialNumber;  // least significant byte first
    Utils::ByteArray keyIdentifier;

private:
    Utils::ByteArray original_;
    bool sequenceKeyId_ = false;  // the key identifier came inside a SEQUENCE
};
