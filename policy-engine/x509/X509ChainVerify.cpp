// The chain rules of a certificate: its chain built and trusted, its root
// one that the ICP-Brasil rules or the signature policy accept, and every
// authority above it fit to sign certificates.
#include "x509/X509CertificateVerifier.h"

#include <memory>

#include "platform/chain.h"
#include "utils/ResultCodes.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"
#include "x509/X509Store.h"
#include "x509/X509VerifierShared.h"

using X509VerifierShared::IsOneOf;

// Runs the checks from general to specific and stops at the first failure: build, trust status,
// root, then the key usage of each authority. The caller's chain object is filled on the way and
// keeps its elements after a later check fails.
void X509CertificateVerifier::VerifyChain(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                                          X509Store* store, const Utils::DateTime* time, const TrustAnchorRule* rule) {
    static const char* kWhere = "X509CertificateVerifier::VerifyChain";
    StatusHolder inner;
    // The policy overload needs both values. With only one of them, the chain is built at the
    // current time without the additional store.
    if (store && time) {
        X509ChainPolicy policy;
        policy.time.SetValue(time->GetValue());
        policy.store = store;
        chain.Build(&inner, certificate, policy);
    } else {
        chain.Build(&inner, certificate);
    }
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // An untrusted chain still counts as a successful build, so the trust status is turned into a
    // result code here; a negative one ends the verification.
    int32_t trust = ChainTrustStatusToCode(chain.GetErrorStatus());
    if (trust < 0) {
        StatusInfo::Create(status, trust, __LINE__, kWhere);
        return;
    }
    VerifyTrustedRoot(&inner, certificate, chain, rule);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    bool first = true;
    // Element 0 is the certificate under test, not an authority. In a chain of three, elements 1
    // and 2 are checked; a chain of one has nothing to check here.
    for (X509Certificate* element : chain) {
        if (first) {
            first = false;
            continue;
        }
        VerifyAuthorityKeyUsage(&inner, *element);
        if (!StatusInfo::IsOk(inner)) {
            StatusInfo::Create(status, StatusInfo::CodeOf(inner), __LINE__, kWhere);
            return;
        }
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyTrustedRoot(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                                                const TrustAnchorRule* rule) {
    static const char* kWhere = "X509CertificateVerifier::VerifyTrustedRoot";
    if (!strictIcpRules) {
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    // The last element stands for the root. An empty chain gives null, which the checks below that
    // need a root treat as not accepted.
    X509Certificate* root = chain.Size() > 0 ? chain.At(chain.Size() - 1) : nullptr;
    if (!rule) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    // Time-stamp mode is decided before the rule is consulted: the root must be built in, and a
    // failure has its own code.
    if (timeStampMode) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kTimeStampRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();
    // The rule's accepted roots bind these four types only. For example, type A3 with a root the
    // rule does not accept ends in kRootNotInPolicy.
    if (IsOneOf(type, {"A1", "A2", "A3", "A4"}) && !(root && rule->AcceptsRoot(*root))) {
        StatusInfo::Create(status, kRootNotInPolicy, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}
