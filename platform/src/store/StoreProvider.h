// The interface behind a store that shows the certificates and CRLs of
// something else: the message store (CERT_STORE_PROV_MSG) is one over an open
// signed message.
//
// The message model implements CertStoreProvider for a message and registers
// a factory with SetMessageStoreProviderFactory (a static initialiser of its
// own unit does). CertOpenStore(CERT_STORE_PROV_MSG, ..., hMsg) then asks the
// factory for a provider of that handle and keeps it for the store's life;
// the provider should hold its own reference of the message.
//
// The store is a live view: it asks the provider for the current lists at
// the start of every enumeration and search, reusing the contexts of the
// encodings it already had, and hands additions to the provider.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wincrypt.h"

namespace certstore {

class PLATFORM_EXPORT CertStoreProvider {
public:
    virtual ~CertStoreProvider() = default;

    // The encoded certificates (CRLs), in the source's order.
    virtual std::vector<std::vector<uint8_t>> Certificates() = 0;
    virtual std::vector<std::vector<uint8_t>> Crls() = 0;

    // Adds an encoded certificate (CRL) to the source. False with the last
    // error set when it cannot be added.
    virtual bool AddCertificate(const uint8_t* data, size_t size) = 0;
    virtual bool AddCrl(const uint8_t* data, size_t size) = 0;

    // Removes the first certificate (CRL) with exactly these bytes; the
    // default refuses (ERROR_NOT_SUPPORTED).
    virtual bool DeleteCertificate(const uint8_t* data, size_t size);
    virtual bool DeleteCrl(const uint8_t* data, size_t size);
};

// A provider for an open message handle, or null (last error set) when the
// handle is not a message.
using MessageStoreProviderFactory = std::shared_ptr<CertStoreProvider> (*)(HCRYPTMSG message);

// Registered by the message model.
PLATFORM_EXPORT void SetMessageStoreProviderFactory(MessageStoreProviderFactory factory);

// Opens a store over a provider (used by CertOpenStore for messages; other
// sources may use it too). Null with the last error set on failure.
PLATFORM_EXPORT HCERTSTORE OpenProviderStore(std::shared_ptr<CertStoreProvider> provider, DWORD flags);

}  // namespace certstore
