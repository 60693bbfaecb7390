// Certificate stores: the store object and its handles, the memory store,
// CertOpenStore over the three kinds (memory here, a folder in
// StoreSystem.cpp, a message in StoreMessage.cpp), duplicating and closing.
// Finding, adding and deleting are in StoreFind, StoreAdd and StoreDelete.
#include "store/Store.h"

#include "core/HandleRegistry.h"
#include "core/Utf16.h"
#include "platform/store.h"
#include "store/StoreItems.h"

namespace certstore {

Store* NewStore(Store::Kind kind, DWORD flags) {
    auto* s = new Store();
    s->kind = kind;
    s->flags = flags;
    platform::handles::Add(s, platform::handles::Kind::Store, std::shared_ptr<Store>(s));
    return s;
}

bool CheckWritable(Store* s) {
    if (s->flags & CERT_STORE_READONLY_FLAG) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

std::shared_ptr<Store> StoreFromHandle(HCERTSTORE h) {
    return platform::handles::Acquire<Store>(h, platform::handles::Kind::Store);
}

void AddStoreRef(Store* s) { platform::handles::Reopen(s, platform::handles::Kind::Store); }

void ReleaseStore(Store* s) { platform::handles::Close(s, platform::handles::Kind::Store); }

void Store::AddContextRef() { AddStoreRef(this); }

void Store::ReleaseContextRef() { ReleaseStore(this); }

}  // namespace certstore

using namespace certstore;

PLATFORM_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD dwFlags,
                                      const void* pvPara) {
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return NewStore(Store::Kind::Memory, dwFlags);
    if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A || lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
        if (!pvPara) {
            SetLastError((DWORD)E_INVALIDARG);
            return nullptr;
        }
        std::string name = lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A
                               ? std::string(static_cast<const char*>(pvPara))
                               : platform::Utf16ToUtf8(static_cast<const WCHAR*>(pvPara));
        return OpenSystemStore(dwFlags, name);
    }
    if (lpszStoreProvider == CERT_STORE_PROV_MSG) return OpenMessageStore(pvPara, dwFlags);
    SetLastError((DWORD)ERROR_NOT_SUPPORTED);
    return nullptr;
}

PLATFORM_API HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    s->handles.fetch_add(1);
    AddStoreRef(s);
    return hCertStore;
}

PLATFORM_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD) {
    if (!hCertStore) return TRUE;
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (s->handles.fetch_sub(1) == 1) {
        // The last handle: the store lets go of its contexts; contexts that
        // callers still hold stay valid and keep the store object alive.
        std::vector<CertObject*> certs;
        std::vector<CrlObject*> crls;
        {
            Lock lock(s->mu);
            certs.swap(s->certs);
            crls.swap(s->crls);
        }
        for (CertObject* o : certs) ReleaseCert(o);
        for (CrlObject* o : crls) ReleaseCrl(o);
    }
    ReleaseStore(s);
    return TRUE;
}
