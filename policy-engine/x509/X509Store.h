// The certificate store of a signed message, opened under a verify-only
// provider context.
#pragma once

#include "utils/CryptoProvider.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"

class X509Store : public Utils::NonCopyable<X509Store> {
public:
    X509Store() = default;
    // Closes the store; its status is released unexamined.
    virtual ~X509Store();

    // Closes what is open, then opens the store of a signed message on its
    // message handle (the message keeps the handle). -106 when the platform
    // cannot open it; a provider failure is wrapped.
    void Open(StatusHolder* status, HCRYPTMSG message);
    // Releases the provider context and closes the store; -159 when the
    // platform cannot close it (the handle stays held).
    void Close(StatusHolder* status);

    HCERTSTORE GetHandle() const { return store; }

    // Read directly by the message and the chain build.
    HCERTSTORE store = nullptr;
    CryptoProvider provider;
};
