// What a certificate or CRL object knows of the store it belongs to.
//
// The store code implements this; the certificate code reaches a context's
// store only through it, so it never depends on the store itself.
#pragma once

namespace certstore {

struct CertObject;

class ContextOwner {
public:
    // A context that joins the store holds one reference of it, given back
    // when the context object goes.
    virtual void AddContextRef() = 0;
    virtual void ReleaseContextRef() = 0;
    // Writes a certificate's persistent properties where the store keeps
    // them (a system store's folder); true with nothing to do for a store
    // held in memory. False with the last error set.
    virtual bool PersistProperties(CertObject* o) = 0;

protected:
    ~ContextOwner() = default;
};

}  // namespace certstore
