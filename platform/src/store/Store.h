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

// In the layer's handle table under its own address (the HCERTSTORE), which
// counts its references: one per open handle (CertOpenStore,
// CertDuplicateStore) and one per context object that belongs to the store.
// So a context's hCertStore stays a usable handle while the context lives.
struct Store final : ContextOwner {
    enum class Kind { Memory, Folder, Provider };

    Kind kind = Kind::Memory;
    DWORD flags = 0;
    // Open handles only: the last close lets go of the store's contexts.
    std::atomic<int> handles{1};

    std::recursive_mutex mu;
    std::vector<CertObject*> certs;  // each holds one reference
    std::vector<CrlObject*> crls;
    // Where the last step of an enumeration or search stood in `certs` and
    // `crls`: the next step, handed that context back, starts there instead
    // of looking for it from the front (a hint, checked before it is used).
    size_t certCursor = 0, crlCursor = 0;

    std::string folder;                            // Kind::Folder
    // What the folder held that was not read when the store was opened
    // ("<path>: <reason>"), for the certificate manager to show.
    std::vector<std::string> skipped;
    std::shared_ptr<CertStoreProvider> provider;   // Kind::Provider

    void AddContextRef() override;
    void ReleaseContextRef() override;
    bool PersistProperties(CertObject* o, const std::vector<PropertyChange>& changes) override;
};

// The store of a live handle, held for the caller while in use; null when
// the value is not a live store.
std::shared_ptr<Store> StoreFromHandle(HCERTSTORE h);
void AddStoreRef(Store* s);
void ReleaseStore(Store* s);


}  // namespace certstore
