// The verification of every signer of a signed message: one
// CmsSignerInfoVerifier per signer, in signer order, all sharing one
// certificate verifier; the result is 1 or the first failing signer's
// status, wrapped. A failing signer does not stop the later ones; their
// outcomes stay in their verifiers (the vector's elements).
//
// Nesting depth: a message verified on its own has depth 0. A time-stamp
// token's message is verified by a CmsSignedDataVerifier made with the
// depth of the stamped signer's message plus one; a signer of a message
// at depth 1 or more that carries a signature time-stamp token of its own
// fails with -246 (CmsVerifierCodes::kNestedTimeStampToken), so tokens
// inside tokens never recurse.
#pragma once

#include <cstdint>

#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/DateTime.h"
#include "utils/InputStream.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"
#include "utils/Vector.h"
#include "x509/X509CertificateVerifier.h"

class CmsSignedData;

class CmsSignedDataVerifier : public Utils::Vector<CmsSignerInfoVerifier>,
                              public Utils::NonCopyable<CmsSignedDataVerifier> {
public:
    // The message is borrowed and must outlive the verifier. The
    // certificate verifier starts with its defaults: strict ICP-Brasil rules
    // on, revocation, time-stamp mode and authority mode off.
    explicit CmsSignedDataVerifier(CmsSignedData& message, uint32_t depth = 0);
    ~CmsSignedDataVerifier() override;

    // Verifies every signer (the stream form when externalContent is set);
    // 1 with no signer at all. The certificate verifier's time-stamp mode is
    // set from the message's content type (on for id-ct-TSTInfo, off
    // otherwise) at the start of each run; a content type that cannot be
    // read ends the run before any signer. The verifiers of an earlier run
    // are destroyed first.
    void Verify(StatusHolder* status);

    CmsSignedData& GetMessage() const { return message_; }
    // The options (strictIcpRules, checkRevocation, timeStampMode, caMode)
    // and downloads of the certificate steps, shared by every signer.
    X509CertificateVerifier& GetCertificateVerifier() { return certificateVerifier_; }
    const X509CertificateVerifier& GetCertificateVerifier() const { return certificateVerifier_; }
    uint32_t GetDepth() const { return depth_; }

    // The time a signer is judged at when it has neither a time-stamp token
    // nor a signing time (none by default: such a signer gets -230). The
    // verification of a time-stamp token sets the token's genTime here for
    // the token's own signer.
    void SetDefaultReferenceTime(const Utils::DateTime& time) { defaultReferenceTime_ = time.GetValue(); }
    void ClearDefaultReferenceTime() { defaultReferenceTime_ = 0; }
    // False (time untouched) when none is set.
    bool GetDefaultReferenceTime(Utils::DateTime& time) const {
        if (!defaultReferenceTime_) return false;
        time.SetValue(defaultReferenceTime_);
        return true;
    }

    // Detached content for the engine's own signature check (borrowed, null
    // by default). It is read to its end once per Verify and every signer
    // checks the same bytes.
    Utils::InputStream* externalContent = nullptr;

private:
    X509CertificateVerifier certificateVerifier_;
    CmsSignedData& message_;
    uint32_t depth_;
    uint64_t defaultReferenceTime_ = 0;  // a DateTime value; 0: none
};
