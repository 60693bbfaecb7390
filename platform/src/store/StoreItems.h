// What the units of the certificate store share: the one path for a
// store's certificates and its CRLs (Items), attaching and detaching a
// store's objects, and the helpers each store kind and operation calls.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/cert.h"
#include "store/Store.h"

namespace certstore {

using Lock = std::lock_guard<std::recursive_mutex>;

// A new store of the kind, with its first handle.
Store* NewStore(Store::Kind kind, DWORD flags);

// What differs between a store's certificates and its CRLs; everything else
// below is one path for both.
template <typename Obj>
struct Items;

template <>
struct Items<CertObject> {
    using Context = PCCERT_CONTEXT;
    static constexpr bool kCrl = false;
    static std::vector<CertObject*>& List(Store* s) { return s->certs; }
    static CertObject* FromContext(Context c) { return CertFromContext(c); }
    static CertObject* Parse(const uint8_t* p, size_t n) { return ParseCertificate(p, n); }
    static Context Create(DWORD enc, const BYTE* p, DWORD n) { return CertCreateCertificateContext(enc, p, n); }
    static void Free(Context c) { CertFreeCertificateContext(c); }
    static void AddRef(CertObject* o) { AddCertRef(o); }
    static void Release(CertObject* o) { ReleaseCert(o); }
    static bool ProviderAdd(CertStoreProvider& p, const std::vector<uint8_t>& e) {
        return p.AddCertificate(e.data(), e.size());
    }
    static bool ProviderDelete(CertStoreProvider& p, const std::vector<uint8_t>& e) {
        return p.DeleteCertificate(e.data(), e.size());
    }
};

template <>
struct Items<CrlObject> {
    using Context = PCCRL_CONTEXT;
    static constexpr bool kCrl = true;
    static std::vector<CrlObject*>& List(Store* s) { return s->crls; }
    static CrlObject* FromContext(Context c) { return CrlFromContext(c); }
    static CrlObject* Parse(const uint8_t* p, size_t n) { return ParseCrl(p, n); }
    static Context Create(DWORD enc, const BYTE* p, DWORD n) { return CertCreateCRLContext(enc, p, n); }
    static void Free(Context c) { CertFreeCRLContext(c); }
    static void AddRef(CrlObject* o) { AddCrlRef(o); }
    static void Release(CrlObject* o) { ReleaseCrl(o); }
    static bool ProviderAdd(CertStoreProvider& p, const std::vector<uint8_t>& e) { return p.AddCrl(e.data(), e.size()); }
    static bool ProviderDelete(CertStoreProvider& p, const std::vector<uint8_t>& e) {
        return p.DeleteCrl(e.data(), e.size());
    }
};

// Attaches a fresh object to the store (it takes the object's first reference).
template <typename Obj>
void Attach(Store* s, Obj* o) {
    AddStoreRef(s);
    std::lock_guard<std::mutex> lock(o->mu);
    o->store = s;
    o->inStore = true;
    o->ctx.hCertStore = s;
}

template <typename Obj>
void Detach(Obj* o) {
    std::lock_guard<std::mutex> lock(o->mu);
    o->inStore = false;
}

template <typename Obj>
const decltype(Obj::ctx)* Dup(Obj* o) {
    Items<Obj>::AddRef(o);
    return &o->ctx;
}

// Frees the caller's previous context of an enumeration, keeping the last
// error the enumeration set.
template <typename Obj>
void FreePrevious(typename Items<Obj>::Context prev) {
    if (!prev) return;
    DWORD err = GetLastError();
    Items<Obj>::Free(prev);
    SetLastError(err);
}

// A provider store's lists made the provider's current ones (the last error
// kept); other kinds are left as they are.
void Sync(Store* s);

// The position in the list just after the caller's previous context (0
// for none, the end for one that is not in the list). `cursor` is where the
// store's last step handed a context out: an enumeration that goes on from
// there finds its place at once, so a walk of the whole store is linear.
template <typename Obj>
size_t PositionAfter(const std::vector<Obj*>& list, const void* prevCtx, size_t cursor) {
    if (!prevCtx) return 0;
    if (cursor < list.size() && &list[cursor]->ctx == prevCtx) return cursor + 1;
    for (size_t i = 0; i < list.size(); ++i)
        if (&list[i]->ctx == prevCtx) return i + 1;
    return list.size();
}

// False, with ERROR_ACCESS_DENIED, for a read-only store.
bool CheckWritable(Store* s);

// Index of the certificate with the same encoding, or -1.
ptrdiff_t FindSameCert(Store* s, const uint8_t sha1[20]);

// The certificate's properties that are written to a folder.
PropertyMap PersistentProps(CertObject* o);

// Folder stores (StoreSystem.cpp).
HCERTSTORE OpenSystemStore(DWORD flags, const std::string& name);
// A certificate that another process put in the folder after this store
// read it joins the store, in its place in the order, so that an addition
// sees it (called with the writers' lock held).
void RefreshFromFolder(Store* s, const uint8_t sha1[20]);

// Provider stores (StoreMessage.cpp).
HCERTSTORE OpenMessageStore(const void* para, DWORD flags);
// Hands an addition to a provider store's source and returns the context of
// what the source then shows for it (the last with the same encoding).
template <typename Obj>
BOOL AddToProvider(Store* s, Obj* src, const decltype(Obj::ctx)** out);
extern template BOOL AddToProvider<CertObject>(Store*, CertObject*, const CERT_CONTEXT**);
extern template BOOL AddToProvider<CrlObject>(Store*, CrlObject*, const CRL_CONTEXT**);

}  // namespace certstore
