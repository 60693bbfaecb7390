// What the signature-policy and signing-certificate attributes share in
// their checks: the certificate of the signer being verified. Internal to
// the two attributes.
#pragma once

#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/ResultCodes.h"
#include "utils/StatusInfo.h"
#include "x509/X509Certificate.h"

namespace SignerAttributeShared {

// The certificate of the signer that `verifier` checks; false, with the
// status set under `place`, without a verifier or a certificate.
inline bool SignerCertificate(StatusHolder* status, CmsSignerInfoVerifier* verifier, X509Certificate& certificate,
                              const char* place) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, place);
        return false;
    }
    StatusHolder inner;
    verifier->GetSignerCertificate(&inner, certificate);
    return !StatusInfo::WrapIfFailed(status, &inner, place);
}

}  // namespace SignerAttributeShared
