// X509CertificateVerifier::VerifyTrustedRoot: the root of a built chain
// against the built-in roots or a policy rule's trust anchors. The verifier
// sits in x509/, below the policy classes; this one member applies a rule, so
// it is defined here beside PolicyRule and the verifier's header only names
// the class.
#include "x509/X509CertificateVerifier.h"

#include <initializer_list>
#include <memory>

#include "policy/PolicyRule.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"

namespace {

bool IsOneOf(const Utils::SmallString& type, std::initializer_list<const char*> types) {
    for (const char* t : types)
        if (type.View() == t) return true;
    return false;
}

}  // namespace

void X509CertificateVerifier::VerifyTrustedRoot(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                                                const PolicyRule* rule) {
    static const char* kWhere = "X509CertificateVerifier::VerifyTrustedRoot";
    if (!strictIcpRules) {
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    X509Certificate* root = chain.Size() > 0 ? chain.At(chain.Size() - 1) : nullptr;
    if (!rule) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    if (timeStampMode) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kTimeStampRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();
    if (IsOneOf(type, {"A1", "A2", "A3", "A4"}) && !(root && rule->AcceptsRoot(*root))) {
        StatusInfo::Create(status, kRootNotInPolicy, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}
