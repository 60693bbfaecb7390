// The attributes that speak of the signed content: its messageDigest and
// its contentType.
#pragma once

#include "cms/attributes/CmsAttribute.h"
#include "utils/ByteArray.h"
#include "utils/SmallString.h"

// messageDigest: an OCTET STRING.
class MessageDigestAttribute : public CmsAttribute {
public:
    MessageDigestAttribute();
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { digest.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    Utils::ByteArray digest;
};

// contentType: an OBJECT IDENTIFIER, held as its dotted text.
class ContentTypeAttribute : public CmsAttribute {
public:
    ContentTypeAttribute();
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    // Status 1 when the message's inner content type equals the text; -243 otherwise.
    void CheckContentType(StatusHolder* status, const Utils::SmallString& messageContentType) const;
    Utils::SmallString text;
};
