// The signing-time attribute.
#pragma once

#include "cms/attributes/CmsAttribute.h"
#include "platform/wintypes.h"
#include "utils/SmallString.h"

// signingTime: the text is 12 digits YYMMDDhhmmss (14 digits YYYYMMDDhhmmss
// are accepted for encoding); the value is written as a UTCTime and read in
// either time form (a GeneralizedTime outside 1950..2049 gives 14 digits).
class SigningTimeAttribute : public CmsAttribute {
public:
    SigningTimeAttribute();
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    // The time of the text.
    void ToFileTime(StatusHolder* status, FILETIME* time) const;
    // Sets the text from a time (years 1950 to 2049).
    void ToString(StatusHolder* status, const FILETIME& time);
    // Status 1 when the time of the text lies within [notBefore, notAfter],
    // both ends included; -314 otherwise.
    void CheckWithin(StatusHolder* status, const FILETIME& notBefore, const FILETIME& notAfter) const;
    Utils::SmallString text;
};
