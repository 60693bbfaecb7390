// The roots a caller's rule accepts at the top of a built chain. The
// certificate verifier asks it, for an A1..A4 certificate, whether the chain's
// root is one of them; the signature policies above this folder answer it
// (PolicyRule), so the verifier applies a policy's roots without knowing the
// policies.
#pragma once

class X509Certificate;

class TrustAnchorRule {
public:
    // Whether the root certificate is one of the rule's trust anchors.
    virtual bool AcceptsRoot(const X509Certificate& root) const = 0;

protected:
    TrustAnchorRule() = default;
    TrustAnchorRule(const TrustAnchorRule&) = default;
    TrustAnchorRule& operator=(const TrustAnchorRule&) = default;
    ~TrustAnchorRule() = default;
};
