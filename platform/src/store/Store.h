// The store object behind an HCERTSTORE.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cert/CertObject.h"
#include "store/StoreProvider.h"

namespace certstore {

struct Store {
    enum class Kind { Memory, Folder, Provider };

    uint32_t magic = kMagic;
    Kind kind = Kind::Memory;
    DWORD flags = 0;
    // References: one per open handle (CertOpenStore, CertDuplicateStore)
    // and one per context object that belongs to the store.
    std::atomic<int> refs{1};
    std::atomic<int> handles{1};

    std::recursive_mutex mu;
    std::vector<CertObject*> certs;  // each holds one reference
    std::vector<CrlObject*> crls;

    std::string folder;                            // Kind::Folder
    std::shared_ptr<CertStoreProvider> provider;   // Kind::Provider

    static constexpr uint32_t kMagic = 0x53544F52;  // "STOR"
};

Store* StoreFromHandle(HCERTSTORE h);
void AddStoreRef(Store* s);
void ReleaseStore(Store* s);

// Writes the properties of a system store's certificate to its folder;
// false with the last error set.
bool PersistCertProperties(Store* s, CertObject* o);

}  // namespace certstore
