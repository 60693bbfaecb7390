// A certificate chain built by the platform's chain engine: its elements as
// certificates of their own (element 0 the certificate, the last the root)
// and the platform's chain context with its trust status.
#pragma once

#include <iosfwd>

#include "platform/chain.h"
#include "utils/DateTime.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"
#include "utils/Vector.h"
#include "x509/X509Certificate.h"

class X509Store;

// The parameters of a build at a given time.
struct X509ChainPolicy {
    // Zero means now.
    Utils::DateTime time;
    // Searched for issuers besides the platform's stores; borrowed, may be null.
    X509Store* store = nullptr;

    Utils::DateTime GetTime() const { return Utils::DateTime(time.GetValue()); }
};

class X509Chain : public Utils::NonCopyable<X509Chain>,
                  public Utils::Vector<X509Certificate>,
                  public Utils::Printable<X509Chain> {
public:
    X509Chain() = default;
    // Deletes the elements and releases the chain context.
    ~X509Chain() override;

    // A chain for the certificate at the current time. -1 when the platform
    // makes no chain. A chain that is built but not trusted is a success:
    // the caller reads the trust status.
    void Build(StatusHolder* status, const X509Certificate& certificate);
    // A chain at the policy's time with the policy's store as additional store.
    void Build(StatusHolder* status, const X509Certificate& certificate, const X509ChainPolicy& policy);

    // Appends one certificate per element of a simple chain, in order.
    void LoadElements(PCCERT_SIMPLE_CHAIN simpleChain);
    // Deletes the elements and releases the chain context.
    void Reset();

    PCCERT_CHAIN_CONTEXT GetChainContext() const { return chainContext; }
    // The chain's overall error status; CERT_TRUST_IS_PARTIAL_CHAIN when not built.
    DWORD GetErrorStatus() const;

    // One line per element: its index and subject; nothing when empty.
    void Print(std::ostream& os) const;

    // Read directly by the trust test and the verifier.
    PCCERT_CHAIN_CONTEXT chainContext = nullptr;

private:
    void BuildAt(StatusHolder* status, const X509Certificate& certificate, LPFILETIME time, HCERTSTORE extra,
                 const char* failureName);
};
