// Deleting from a store: the entry leaves the store and its source (a
// folder's files, a provider's source), and the caller's context is freed.
#include "store/StoreItems.h"

#include <cstring>
#include <memory>

#include "store/StoreFolder.h"

namespace certstore {

namespace {

// CertDelete*FromStore: removes the context's entry (or, for a context that
// is not the store's own, the first with the same encoding) from the store
// and its source, and frees the caller's context in every case.
template <typename Obj>
BOOL DeleteFromStore(typename Items<Obj>::Context ctx) {
    Obj* o = Items<Obj>::FromContext(ctx);
    if (!o) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    Store* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(o->mu);
        if (o->inStore) s = static_cast<Store*>(o->store);
    }
    BOOL ok = TRUE;
    Obj* removed = nullptr;
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
        ok = FALSE;
    } else if (!CheckWritable(s)) {
        ok = FALSE;
    } else {
        // The folder's writers' lock first, then the store's mutex (as Add).
        std::unique_ptr<StoreWriteLock> folderLock;
        if (s->kind == Store::Kind::Folder) folderLock = std::make_unique<StoreWriteLock>(s->folder);
        Lock lock(s->mu);
        std::vector<Obj*>& list = Items<Obj>::List(s);
        ptrdiff_t at = -1;
        for (size_t i = 0; i < list.size() && at < 0; ++i)
            if (list[i] == o) at = (ptrdiff_t)i;
        for (size_t i = 0; i < list.size() && at < 0; ++i)
            if (memcmp(list[i]->sha1, o->sha1, 20) == 0) at = (ptrdiff_t)i;
        if (at < 0) {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            ok = FALSE;
        } else {
            Obj* target = list[(size_t)at];
            if (s->kind == Store::Kind::Folder) {
                if (folderLock->error()) {
                    SetLastError(folderLock->error());
                    ok = FALSE;
                } else {
                    ok = RemoveFolderItem(s->folder, Items<Obj>::kCrl, HexUpper(target->sha1, 20)) ? TRUE : FALSE;
                }
            }
            else if (s->kind == Store::Kind::Provider)
                ok = Items<Obj>::ProviderDelete(*s->provider, target->encoded) ? TRUE : FALSE;
            if (ok) {
                list.erase(list.begin() + at);
                Detach(target);
                Detach(o);
                removed = target;
            }
        }
    }
    DWORD err = GetLastError();
    if (removed) Items<Obj>::Release(removed);
    Items<Obj>::Release(o);
    SetLastError(ok ? ERROR_SUCCESS : err);
    return ok;
}

}  // namespace

}  // namespace certstore

using namespace certstore;

PLATFORM_API BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    return DeleteFromStore<CertObject>(pCertContext);
}

PLATFORM_API BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext) { return DeleteFromStore<CrlObject>(pCrlContext); }
