// What a new signer needs: the signing certificate, the certificates to
// place in the message, the signed and unsigned attributes, the digest and
// signature algorithms and the key.
//
// With a policy rule, VerifySignaturePolicy checks the key length, decides
// the certificates to include, completes the signed attributes with the
// signature-policy and signing-certificate attributes and takes the rule's
// algorithms; without a rule the signer keeps what its caller set.
#pragma once

#include <span>
#include <vector>

#include "cms/attributes/CmsAttributeCollection.h"
#include "utils/CryptoProvider.h"
#include "utils/Vector.h"
#include "x509/X509Certificate.h"

class PolicyRule;
class X509Chain;

class CmsSigner : public Utils::NonCopyable<CmsSigner> {
public:
    CmsSigner() = default;
    virtual ~CmsSigner();

    void SetHashAlgorithm(const char* oid) { hashAlgorithm_ = oid; }
    void SetSignatureAlgorithm(const char* oid) { signatureAlgorithm_ = oid; }
    Utils::SmallString GetHashAlgorithm() const { return hashAlgorithm_; }
    Utils::SmallString GetSignatureAlgorithm() const { return signatureAlgorithm_; }

    // All borrowed: the caller keeps them alive while the signer is in use.
    void SetCertificate(X509Certificate* certificate) { certificate_ = certificate; }
    X509Certificate* GetCertificate() const { return certificate_; }
    void SetSignedAttributes(CmsAttributeCollection* attributes) { signed_ = attributes; }
    void SetUnsignedAttributes(CmsAttributeCollection* attributes) { unsigned_ = attributes; }
    CmsAttributeCollection* GetSignedAttributes() const { return signed_; }
    CmsAttributeCollection* GetUnsignedAttributes() const { return unsigned_; }
    void SetPolicyRule(PolicyRule* rule) { rule_ = rule; }

    PolicyRule* GetPolicyRule() const { return rule_; }

    // The certificates to include (the contexts are borrowed).
    void SetCertificates(const PCCERT_CONTEXT* contexts, uint32_t count);
    // The chain's contexts without its last element, the root. -610 for an
    // empty chain (nothing changes).
    void SetCertificatesFromChain(StatusHolder* status, const X509Chain& chain);
    // The owned array, or the own-certificate slot when the rule chose the
    // signer's certificate alone.
    std::span<const PCCERT_CONTEXT> GetCertificateContexts() const {
        return includeOwn_ ? std::span<const PCCERT_CONTEXT>(&ownCertificate_, 1)
                           : std::span<const PCCERT_CONTEXT>(certificates_);
    }
    uint32_t GetCertificateCount() const { return (uint32_t)GetCertificateContexts().size(); }
    // Appends a new X509Certificate on a duplicate of each context.
    void GetCertificates(Utils::GenericVector<X509Certificate>& out) const;

    // The private key of the certificate, acquired on first use; -610
    // without a certificate.
    void GetProvider(StatusHolder* status, CryptoProvider** provider);

    // Applies the policy rule: a key shorter than its minimum is -240; the
    // inclusion mode; the signature-policy attribute and the signing-
    // certificate attribute the rule asks for, each added only when the
    // collection lacks it (so a second call adds nothing); the rule's
    // algorithms (paired with a given digest's, -239 when the rule has no
    // pair). Without a rule nothing changes.
    void VerifySignaturePolicy(StatusHolder* status, const Utils::ByteArray& contentDigest);

private:
    // Steps of VerifySignaturePolicy: the signature-policy attribute and the
    // signing-certificate attribute, each added when absent.
    void AddPolicyAttributes(StatusHolder* status);

    X509Certificate* certificate_ = nullptr;
    CmsAttributeCollection* signed_ = nullptr;
    CmsAttributeCollection* unsigned_ = nullptr;
    PolicyRule* rule_ = nullptr;
    std::vector<PCCERT_CONTEXT> certificates_;
    bool includeOwn_ = false;
    Utils::SmallString hashAlgorithm_;
    Utils::SmallString signatureAlgorithm_;
    CryptoProvider provider_;
    PCCERT_CONTEXT ownCertificate_ = nullptr;
};
