// The signature time-stamp token (an unsigned attribute): the token as a
// signed message, the TSTInfo it encapsulates, and its check against the
// signature it stamps.
#pragma once

#include <memory>

#include "cms/attributes/CmsAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/records/TimeStampTokenInfo.h"
#include "utils/ByteArray.h"
#include "utils/DateTime.h"

namespace CmsAttributeCodes {
constexpr int32_t kTokenSignerCount = -244;     // the token has no signer or more than one
constexpr int32_t kTokenImprintMismatch = -245; // the imprint is not the hash of the stamped signature
constexpr int32_t kTokenSignerNoEssCertificate = -249;  // the token's signer names no signing certificate
constexpr int32_t kFutureGenTime = -250;  // genTime lies ahead of the verification, beyond the clock skew
constexpr int32_t kGenTimeNotGeneralized = -251;  // genTime is a UTCTime, not the GeneralizedTime RFC 3161 asks
}  // namespace CmsAttributeCodes

class TimeStampTokenAttribute : public CmsAttribute {
public:
    TimeStampTokenAttribute();
    ~TimeStampTokenAttribute() override;

    // The token message's encoding.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Opens the token and decodes its TSTInfo. A token whose encapsulated
    // content is not id-ct-TSTInfo is refused (-243): only a TSTInfo the
    // authority signed as such may give a signature its time.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Clears the message and deletes the TSTInfo.
    void Clear() override;
    // -610 without a decoded TSTInfo or verifier; -246 when the stamped
    // signer belongs to a token itself (a token inside a token is never
    // verified, so nesting cannot recurse); -244 unless the token has exactly
    // one signer; -245 when the imprint is not the hash of the verifier's
    // signature value; -249 when the token's signer names no signing
    // certificate. Then the token is verified as a message one level deeper,
    // its signer's certificate under the time-stamp rules (the content type
    // is id-ct-TSTInfo) and at its signing time, or at genTime when it has
    // none; that verification's failure is returned wrapped. For a signer
    // that no ICP-Brasil policy holds (IsHeldToIcpPolicy false) the
    // authority is checked without the ICP-Brasil certificate rules, and a
    // chain that is not trusted, when every other step passed, is logged
    // and not returned.
    // A genTime later than the moment of verification (beyond the clock
    // skew of the signing-time rule) gives -250 before the token message is
    // verified.
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    // The same check for a token that is to give the signer a trusted time:
    // every step must pass, the authority's chain included, whatever policy
    // holds the signer, and genTime must be a GeneralizedTime as RFC 3161
    // asks (-251 for a UTCTime, before any other step).
    void VerifyAsTrustedTime(StatusHolder* status, CmsSignerInfoVerifier* verifier);
    // True for a signer of type A1 to A4 with a signature-policy attribute
    // (and whenever the signer cannot be read).
    static bool IsHeldToIcpPolicy(CmsSignerInfoVerifier* verifier);

    // Steps of the check, usable on their own:
    // the number of the token's signers (-244 unless exactly one);
    void CheckSignerCount(StatusHolder* status);
    // the imprint against the hash of the stamped signature value, with the
    // imprint's algorithm (-245 when it differs, -610 without a TSTInfo);
    void CheckImprint(StatusHolder* status, const Utils::ByteArray& signatureValue);
    // the token's signer carries an ESS signing-certificate attribute, v1
    // or v2, among its signed ones (-249), as a time-stamp authority must.
    void CheckTokenSigner(StatusHolder* status);

    // genTime not later than now beyond the clock skew (-250; -610 without
    // a decoded TSTInfo).
    void CheckGenTime(StatusHolder* status);

    // genTime of the TSTInfo; -610 without a decoded TSTInfo.
    void GetGenTime(StatusHolder* status, Utils::DateTime* time) const;

    CmsSignedData& GetToken() { return token_; }
    // Null until a token is decoded.
    TimeStampTokenInfo* GetTokenInfo() const { return info_.get(); }

private:
    void VerifyToken(StatusHolder* status, CmsSignerInfoVerifier* verifier, bool tolerateUntrustedAuthority);

    CmsSignedData token_;
    std::unique_ptr<TimeStampTokenInfo> info_;
};
