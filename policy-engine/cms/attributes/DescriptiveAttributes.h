// The attributes that describe the signature: friendly name, signer
// description and commitment type.
#pragma once

#include "cms/attributes/CmsAttribute.h"
#include "utils/SmallString.h"

// friendlyName and signingDescription: an OCTET STRING of the text's bytes.
class OctetTextAttribute : public CmsAttribute {
public:
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    Utils::SmallString text;

protected:
    // The place texts of the three operations (static texts).
    OctetTextAttribute(const char* oid, const char* encodePlace, const char* decodePlace, const char* verifyPlace);

private:
    const char* encodePlace_;
    const char* decodePlace_;
    const char* verifyPlace_;
};

class FriendlyNameAttribute : public OctetTextAttribute {
public:
    FriendlyNameAttribute();
};

class SignerDescriptionAttribute : public OctetTextAttribute {
public:
    SignerDescriptionAttribute();
};

// commitment type: SEQUENCE { OBJECT IDENTIFIER }; qualifiers are neither
// written nor read.
class CommitmentTypeAttribute : public CmsAttribute {
public:
    CommitmentTypeAttribute();
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    Utils::SmallString text;
};
