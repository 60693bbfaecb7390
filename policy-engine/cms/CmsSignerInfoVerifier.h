// What the attributes' own checks read of the signer being verified: the
// validity of its certificate and the inner content type of its message.
// The verification of a signer implements it.
#pragma once

#include "platform/winbase.h"
#include "utils/ByteArray.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class X509Certificate;

class CmsSignerInfoVerifier {
public:
    virtual ~CmsSignerInfoVerifier() = default;
    // NotBefore and NotAfter of the signer's certificate.
    virtual void GetSignerValidity(StatusHolder* status, FILETIME* notBefore, FILETIME* notAfter) = 0;
    // The eContentType of the message the signer belongs to.
    virtual void GetMessageContentType(StatusHolder* status, Utils::SmallString* contentType) = 0;
    // The signer's certificate; a verification that cannot tell it fails
    // (-1), so that the signing-certificate check never passes unchecked.
    virtual void GetSignerCertificate(StatusHolder* status, X509Certificate& certificate) {
        (void)certificate;
        StatusInfo::Create(status, -1, __LINE__, "CmsSignerInfoVerifier::GetSignerCertificate",
                           "Certificado do assinante indisponivel");
    }
    // The signature value (encrypted digest) of the signer, as the platform
    // gives it: what a signature time-stamp token stamps. A verifier that
    // cannot give it reports -1.
    virtual void GetSignerSignatureValue(StatusHolder* status, Utils::ByteArray* value) {
        if (value) value->Clear();
        StatusInfo::Create(status, -1, __LINE__, "CmsSignerInfoVerifier::GetSignerSignatureValue");
    }
};
