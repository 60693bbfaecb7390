// The revocation-archival attribute: revocation lists, OCSP responses and
// other revocation data archived with a signature. Held and written back,
// never judged.
#pragma once

#include "cms/attributes/CmsAttribute.h"
#include "utils/Vector.h"
#include "x509/X509Crl.h"

namespace CmsOids {
constexpr const char* kRevocationInfoArchival = "1.2.840.113583.1.1.8";
}  // namespace CmsOids

// An OCSPResponse in the platform's decoded form (OCSP_RESPONSE_INFO), in
// a buffer it owns; null when empty.
class OcspResponse : public Utils::Encodable {
public:
    OcspResponse();
    ~OcspResponse() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Frees the buffer.
    void Clear() override;

    const OCSP_RESPONSE_INFO* GetInfo() const {
        return buffer_.IsEmpty() ? nullptr : reinterpret_cast<const OCSP_RESPONSE_INFO*>(buffer_.Data());
    }

private:
    // The structure at its start, the data it points to after it.
    Utils::ByteArray buffer_;
};

class RevocationInfoArchival : public CmsAttribute {
public:
    RevocationInfoArchival();
    ~RevocationInfoArchival() override;

    // SEQUENCE { [0] SEQUENCE OF CRL, [1] SEQUENCE OF OCSPResponse, [2]
    // SEQUENCE OF other }, each present only when its list is not empty.
    // -610 without a length argument.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Elements of another tag are skipped; a failure keeps what was
    // appended before it.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Deletes every element of the three lists.
    void Clear() override;
    // Always success.
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;

    Utils::GenericVector<X509Crl> crls;
    Utils::GenericVector<OcspResponse> ocspResponses;
    // Each a DerSequence holding the element as received.
    Utils::GenericVector<Utils::Encodable> others;
};
