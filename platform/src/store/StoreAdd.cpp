// Adding to a store: the add dispositions for certificates and CRLs, the
// same path for the three kinds (a folder's files written under its
// writers' lock, a provider's source handed the encoding).
#include "store/StoreItems.h"

#include <cstring>

#include <algorithm>
#include <type_traits>

#include "platform/store.h"
#include "store/StoreFolder.h"

namespace certstore {

ptrdiff_t FindSameCert(Store* s, const uint8_t sha1[20]) {
    for (size_t i = 0; i < s->certs.size(); ++i)
        if (memcmp(s->certs[i]->sha1, sha1, 20) == 0) return (ptrdiff_t)i;
    return -1;
}

PropertyMap PersistentProps(CertObject* o) {
    PropertyMap m;
    std::lock_guard<std::mutex> lock(o->mu);
    for (auto& [id, v] : o->props)
        if (!PropertyIsVolatile(id)) m[id] = v;
    return m;
}

namespace {

// CRLs match by issuer.
ptrdiff_t FindSameCrl(Store* s, const CRL_INFO& info) {
    for (size_t i = 0; i < s->crls.size(); ++i)
        if (BlobsEqual(s->crls[i]->info.Issuer, info.Issuer)) return (ptrdiff_t)i;
    return -1;
}

// Puts a new object in the store: in place of the one at `at` (which it
// replaces), or at the end when `at` is -1.
template <typename Obj>
void Put(Store* s, Obj* o, ptrdiff_t at, const decltype(Obj::ctx)** out) {
    Attach(s, o);
    std::vector<Obj*>& list = Items<Obj>::List(s);
    if (at >= 0) {
        Obj* old = list[(size_t)at];
        list[(size_t)at] = o;
        Detach(old);
        Items<Obj>::Release(old);
    } else {
        list.push_back(o);
    }
    if (out) *out = Dup(o);
}

// The additions of the two kinds, with the store locked and in step with
// its source.
BOOL AddLocked(Store* s, CertObject* src, DWORD disposition, PCCERT_CONTEXT* out) {
    ptrdiff_t at = FindSameCert(s, src->sha1);
    CertObject* existing = at >= 0 ? s->certs[(size_t)at] : nullptr;
    if (existing) {
        switch (disposition) {
            case CERT_STORE_ADD_NEW:
                SetLastError((DWORD)CRYPT_E_EXISTS);
                return FALSE;
            case CERT_STORE_ADD_USE_EXISTING: {
                // Properties of the new context that the existing one lacks
                // are added to it.
                std::vector<PropertyChange> added;
                if (src != existing) {
                    std::scoped_lock both(src->mu, existing->mu);
                    for (auto& [id, v] : src->props)
                        if (!PropertyIsVolatile(id) && !existing->props.count(id)) {
                            existing->props[id] = v;
                            added.emplace_back(id, v);
                        }
                }
                if (!added.empty() && s->kind == Store::Kind::Folder) s->PersistProperties(existing, added);
                if (out) *out = Dup(existing);
                return TRUE;
            }
            case CERT_STORE_ADD_NEWER:
                // The same encoding is never newer.
                SetLastError((DWORD)CRYPT_E_EXISTS);
                return FALSE;
            default:
                break;  // replace (or always)
        }
    }
    if (s->kind == Store::Kind::Provider) {
        if (existing && disposition != CERT_STORE_ADD_ALWAYS) {
            if (out) *out = Dup(existing);
            return TRUE;
        }
        return AddToProvider(s, src, out);
    }
    CertObject* o = CopyCertObject(src);
    if (!o) return FALSE;
    if (existing && disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        std::scoped_lock both(o->mu, existing->mu);
        for (auto& [id, v] : existing->props)
            if (!PropertyIsVolatile(id) && !o->props.count(id)) o->props[id] = v;
    }
    // A replaced certificate keeps its place in the order.
    o->seq = existing && disposition != CERT_STORE_ADD_ALWAYS ? existing->seq : NextSequence();
    if (s->kind == Store::Kind::Folder) {
        if (!WriteFolderItem(s->folder, false, HexUpper(o->sha1, 20), o->encoded, o->seq, PersistentProps(o))) {
            ReleaseCert(o);
            return FALSE;
        }
        if (existing) disposition = CERT_STORE_ADD_REPLACE_EXISTING;  // one file per encoding
    }
    Put(s, o, existing && disposition != CERT_STORE_ADD_ALWAYS ? at : -1, out);
    return TRUE;
}

BOOL AddLocked(Store* s, CrlObject* src, DWORD disposition, PCCRL_CONTEXT* out) {
    ptrdiff_t at = disposition == CERT_STORE_ADD_ALWAYS ? -1 : FindSameCrl(s, src->info);
    CrlObject* existing = at >= 0 ? s->crls[(size_t)at] : nullptr;
    if (existing) {
        switch (disposition) {
            case CERT_STORE_ADD_NEW:
                SetLastError((DWORD)CRYPT_E_EXISTS);
                return FALSE;
            case CERT_STORE_ADD_USE_EXISTING:
                if (out) *out = Dup(existing);
                return TRUE;
            case CERT_STORE_ADD_NEWER:
                if (FileTimeValue(existing->info.ThisUpdate) >= FileTimeValue(src->info.ThisUpdate)) {
                    SetLastError((DWORD)CRYPT_E_EXISTS);
                    return FALSE;
                }
                break;
            default:
                break;
        }
    }
    if (s->kind == Store::Kind::Provider) return AddToProvider(s, src, out);
    CrlObject* o = CopyCrlObject(src);
    if (!o) return FALSE;
    o->seq = existing ? existing->seq : NextSequence();
    if (s->kind == Store::Kind::Folder) {
        std::string hex = HexUpper(o->sha1, 20);
        if (!WriteFolderItem(s->folder, true, hex, o->encoded, o->seq, {})) {
            ReleaseCrl(o);
            return FALSE;
        }
        if (existing && memcmp(existing->sha1, o->sha1, 20) != 0)
            RemoveFolderItem(s->folder, true, HexUpper(existing->sha1, 20));
    }
    // In a folder store the same encoding is one file: a new CRL with the
    // bytes of one there replaces it in place.
    if (!existing && s->kind == Store::Kind::Folder)
        for (size_t i = 0; i < s->crls.size(); ++i)
            if (memcmp(s->crls[i]->sha1, o->sha1, 20) == 0) at = (ptrdiff_t)i;
    Put(s, o, at, out);
    return TRUE;
}

template <typename Obj>
BOOL Add(Store* s, Obj* src, DWORD disposition, const decltype(Obj::ctx)** out) {
    if (out) *out = nullptr;
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (!CheckWritable(s)) return FALSE;
    if (s->kind != Store::Kind::Folder) {
        Lock lock(s->mu);
        Sync(s);
        return AddLocked(s, src, disposition, out);
    }
    // Other processes write the folder too: what is already there is looked
    // at and the new files written under the writers' lock. It is taken
    // before the store's own mutex, always in this order, so that a thread
    // that holds it (PlatformLockSystemStore) and another thread adding to
    // the same store cannot wait on each other.
    StoreWriteLock folderLock(s->folder);
    if (folderLock.error()) {
        SetLastError(folderLock.error());
        return FALSE;
    }
    Lock lock(s->mu);
    if constexpr (std::is_same_v<Obj, CertObject>) RefreshFromFolder(s, src->sha1);
    return AddLocked(s, src, disposition, out);
}

// CertAdd*ContextToStore.
template <typename Obj>
BOOL AddContext(HCERTSTORE hCertStore, typename Items<Obj>::Context ctx, DWORD disposition,
                typename Items<Obj>::Context* out) {
    if (out) *out = nullptr;
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Obj* o = Items<Obj>::FromContext(ctx);
    if (!held || !o) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    return Add(held.get(), o, disposition, out);
}

// CertAddEncoded*ToStore.
template <typename Obj>
BOOL AddEncoded(HCERTSTORE hCertStore, DWORD encoding, const BYTE* data, DWORD size, DWORD disposition,
                typename Items<Obj>::Context* out) {
    if (out) *out = nullptr;
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    if (!held) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    typename Items<Obj>::Context c = Items<Obj>::Create(encoding, data, size);
    if (!c) return FALSE;
    BOOL ok = Add(held.get(), Items<Obj>::FromContext(c), disposition, out);
    FreePrevious<Obj>(c);
    return ok;
}

}  // namespace

}  // namespace certstore

using namespace certstore;

PLATFORM_API BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                                   DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
    return AddContext<CertObject>(hCertStore, pCertContext, dwAddDisposition, ppStoreContext);
}

PLATFORM_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                   DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
    return AddEncoded<CertObject>(hCertStore, dwCertEncodingType, pbCertEncoded, cbCertEncoded, dwAddDisposition,
                                  ppCertContext);
}

PLATFORM_API BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                                           PCCRL_CONTEXT* ppStoreContext) {
    return AddContext<CrlObject>(hCertStore, pCrlContext, dwAddDisposition, ppStoreContext);
}

PLATFORM_API BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                           const BYTE* pbCrlEncoded, DWORD cbCrlEncoded, DWORD dwAddDisposition,
                                           PCCRL_CONTEXT* ppCrlContext) {
    return AddEncoded<CrlObject>(hCertStore, dwCertEncodingType, pbCrlEncoded, cbCrlEncoded, dwAddDisposition,
                                 ppCrlContext);
}
