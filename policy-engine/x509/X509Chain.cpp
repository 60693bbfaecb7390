/*
 * Asks the platform for the chain of one certificate and keeps the answer as a context plus one
 * owned certificate object per element. Both Build overloads go through BuildAt, which resets the
 * object, calls the chain engine, stores the context and loads the elements. The status reports
 * only whether a chain was made, so callers must read GetErrorStatus afterwards to learn whether
 * it is trusted.
 */
#include "x509/X509Chain.h"

#include <ostream>

#include "x509/X509Store.h"

X509Chain::~X509Chain() { Reset(); }

void X509Chain::Reset() {
    DestroyAll();
    if (chainContext) {
        CertFreeCertificateChain(chainContext);
        chainContext = nullptr;
    }
}

void X509Chain::BuildAt(StatusHolder* status, const X509Certificate& certificate, LPFILETIME time, HCERTSTORE extra,
                        const char* failureName) {
    // A chain object may be built again: the earlier elements and context go
    // first, so element 0 is always the certificate of this build.
    Reset();
    CERT_CHAIN_PARA para{};
    para.cbSize = 16;
    // With no usage identifiers listed, this match restricts the chain to no particular usage.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT context = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate.GetContext(), time, extra, &para, 0, nullptr, &context)) {
        Utils::ApiFailure(status, -1, __LINE__, "X509Chain::Build", failureName, nullptr);
        return;
    }
    chainContext = context;
    // Only the first simple chain becomes elements; the others stay reachable through the context.
    if (context->cChain > 0 && context->rgpChain) LoadElements(context->rgpChain[0]);
    StatusInfo::Create(status, 1, __LINE__, "X509Chain::Build");
}

void X509Chain::Build(StatusHolder* status, const X509Certificate& certificate) {
    BuildAt(status, certificate, nullptr, nullptr, "CertGetCertificateChain");
}

void X509Chain::Build(StatusHolder* status, const X509Certificate& certificate, const X509ChainPolicy& policy) {
    FILETIME time = policy.time.GetFileTime();
    // An unset time is passed as null, which the platform takes as now. The pointer to the local
    // is needed only during this call.
    BuildAt(status, certificate, policy.time.IsSet() ? &time : nullptr, policy.store ? policy.store->store : nullptr,
            "CertGetCertificateChain(X509ChainPolicy)");
}

void X509Chain::LoadElements(PCCERT_SIMPLE_CHAIN simpleChain) {
    if (!simpleChain || !simpleChain->rgpElement) return;
    for (DWORD i = 0; i < simpleChain->cElement; ++i) {
        PCCERT_CHAIN_ELEMENT element = simpleChain->rgpElement[i];
        // The vector owns the new object until DestroyAll. Elements without a context are skipped,
        // so positions can then differ from the platform's.
        if (element && element->pCertContext) Add(new X509Certificate(element->pCertContext));
    }
}

DWORD X509Chain::GetErrorStatus() const {
    // Zero would mean no error, so an object without a context reports a partial chain instead.
    return chainContext ? chainContext->TrustStatus.dwErrorStatus : (DWORD)CERT_TRUST_IS_PARTIAL_CHAIN;
}

void X509Chain::Print(std::ostream& os) const {
    uint32_t index = 0;
    for (X509Certificate* element : *this) {
        os << "[" << index++ << "] ";
        element->GetSubject().Print(os);
        os << "\n";
    }
}
