// Provider stores: a store whose certificates and CRLs are a source's
// (CERT_STORE_PROV_MSG: a signed message's), kept in step with it on each
// enumeration and addition.
#include "store/StoreItems.h"

#include <cstring>

namespace certstore {

namespace {

std::atomic<MessageStoreProviderFactory> g_messageFactory{nullptr};

// The provider's current lists; contexts of encodings already held are kept.
template <typename Obj>
void SyncList(Store* s, const std::vector<std::vector<uint8_t>>& now) {
    std::vector<Obj*>& have = Items<Obj>::List(s);
    std::vector<Obj*> next;
    next.reserve(now.size());
    std::vector<bool> used(have.size(), false);
    for (const auto& enc : now) {
        Obj* found = nullptr;
        for (size_t i = 0; i < have.size(); ++i) {
            if (!used[i] && have[i]->encoded == enc) {
                used[i] = true;
                found = have[i];
                break;
            }
        }
        if (!found) {
            found = Items<Obj>::Parse(enc.data(), enc.size());
            if (!found) continue;  // an entry that does not parse is not shown
            Attach(s, found);
        }
        next.push_back(found);
    }
    for (size_t i = 0; i < have.size(); ++i) {
        if (!used[i]) {
            Detach(have[i]);
            Items<Obj>::Release(have[i]);
        }
    }
    have.swap(next);
}

}  // namespace

void Sync(Store* s) {
    if (s->kind != Store::Kind::Provider) return;
    DWORD saved = GetLastError();
    SyncList<CertObject>(s, s->provider->Certificates());
    SyncList<CrlObject>(s, s->provider->Crls());
    SetLastError(saved);
}

// Hands an addition to a provider store's source and returns the context of
// what the source then shows for it (the last with the same encoding).
template <typename Obj>
BOOL AddToProvider(Store* s, Obj* src, const decltype(Obj::ctx)** out) {
    if (!Items<Obj>::ProviderAdd(*s->provider, src->encoded)) return FALSE;
    Sync(s);
    const std::vector<Obj*>& list = Items<Obj>::List(s);
    for (size_t i = list.size(); i > 0; --i)
        if (memcmp(list[i - 1]->sha1, src->sha1, 20) == 0) {
            if (out) *out = Dup(list[i - 1]);
            return TRUE;
        }
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return FALSE;
}

template BOOL AddToProvider<CertObject>(Store*, CertObject*, const CERT_CONTEXT**);
template BOOL AddToProvider<CrlObject>(Store*, CrlObject*, const CRL_CONTEXT**);

bool CertStoreProvider::DeleteCertificate(const uint8_t*, size_t) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool CertStoreProvider::DeleteCrl(const uint8_t*, size_t) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

void SetMessageStoreProviderFactory(MessageStoreProviderFactory factory) { g_messageFactory.store(factory); }

HCERTSTORE OpenProviderStore(std::shared_ptr<CertStoreProvider> provider, DWORD flags) {
    if (!provider) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    Store* s = NewStore(Store::Kind::Provider, flags);
    s->provider = std::move(provider);
    Lock lock(s->mu);
    Sync(s);
    return s;
}

HCERTSTORE OpenMessageStore(const void* pvPara, DWORD dwFlags) {
    MessageStoreProviderFactory f = g_messageFactory.load();
    if (!f || !pvPara) {
        SetLastError((DWORD)(pvPara ? ERROR_NOT_SUPPORTED : E_INVALIDARG));
        return nullptr;
    }
    std::shared_ptr<CertStoreProvider> p = f(const_cast<void*>(pvPara));
    if (!p) return nullptr;
    return OpenProviderStore(std::move(p), dwFlags);
}

}  // namespace certstore
