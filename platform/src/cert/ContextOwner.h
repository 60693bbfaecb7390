// What a certificate or CRL object knows of the store it belongs to.
//
// The store code implements this; the certificate code reaches a context's
// store only through it, so it never depends on the store itself.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace certstore {

struct CertObject;

// A property that was set (its value, in its stored form) or removed (none).
using PropertyChange = std::pair<DWORD, std::optional<std::vector<uint8_t>>>;

class ContextOwner {
public:
    // A context that joins the store holds one reference of it, given back
    // when the context object goes.
    virtual void AddContextRef() = 0;
    virtual void ReleaseContextRef() = 0;
    // Writes changes of a certificate's persistent properties where the
    // store keeps them (a system store's folder): what is kept there, as it
    // is there now, with only these changed; the object then holds what was
    // written. True with nothing to do for a store held in memory. False
    // with the last error set.
    virtual bool PersistProperties(CertObject* o, const std::vector<PropertyChange>& changes) = 0;

protected:
    ~ContextOwner() = default;
};

}  // namespace certstore
