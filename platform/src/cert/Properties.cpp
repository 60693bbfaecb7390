// Properties of certificate contexts.
//
// Stored form of each value: CERT_KEY_PROV_INFO_PROP_ID as a small DER record
// of our own (cert/KeyProvInfo.h), the provider handles as their raw bytes,
// every other property as the bytes of its blob. A context of a system store
// writes its properties to the store's folder when one changes.
#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "cert/CertObject.h"
#include "cert/KeyProvInfo.h"

namespace certstore {

// Sets, reads and enumerates the properties of a certificate object, kept as bytes in a map
// ordered by property ID and guarded by the object's mutex. Setting converts the caller's
// structure to bytes, swaps them in under the lock and then passes a lasting change to the store.
// Reading computes digests from the certificate, copies out held values, and tries to derive those
// that are not held. One process-wide hook is told of handle values that are replaced or removed.
static std::atomic<PropertyReleaseHook> g_releaseHook{nullptr};

void SetPropertyReleaseHook(PropertyReleaseHook hook) { g_releaseHook.store(hook); }

void ReleaseProperty(DWORD propId, const std::vector<uint8_t>& value) {
    // Loaded once, so the test and the call use the same hook even if another thread changes it in
    // between.
    PropertyReleaseHook hook = g_releaseHook.load();
    if (hook && PropertyIsVolatile(propId)) hook(propId, value);
}

// These values carry live handles, so they are never handed to the store, and they alone reach the
// release hook.
bool PropertyIsVolatile(DWORD propId) {
    return propId == CERT_KEY_PROV_HANDLE_PROP_ID || propId == CERT_KEY_CONTEXT_PROP_ID;
}

namespace {

// The size protocol of the getters: a null buffer asks for the size, and one too small is left
// untouched while the needed size is reported. A 32-byte digest with *pcbData at 20 sets it to 32
// and fails with ERROR_MORE_DATA.
bool CopyOut(const uint8_t* data, size_t size, void* pvData, DWORD* pcbData) {
    if (!pvData) {
        *pcbData = (DWORD)size;
        return true;
    }
    if (*pcbData < size) {
        *pcbData = (DWORD)size;
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (size) memcpy(pvData, data, size);
    *pcbData = (DWORD)size;
    return true;
}

// The digests of the encoding, computed, never stored.
bool IsDigestProperty(DWORD propId) {
    return propId == CERT_SHA1_HASH_PROP_ID || propId == CERT_MD5_HASH_PROP_ID || propId == CERT_SHA256_HASH_PROP_ID;
}

BOOL DigestOut(const CertObject* o, DWORD propId, void* pvData, DWORD* pcbData) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    switch (propId) {
        case CERT_SHA1_HASH_PROP_ID:
            return CopyOut(o->sha1, 20, pvData, pcbData) ? TRUE : FALSE;
        case CERT_MD5_HASH_PROP_ID:
            EVP_Digest(o->encoded.data(), o->encoded.size(), digest, &len, EVP_md5(), nullptr);
            return CopyOut(digest, len, pvData, pcbData) ? TRUE : FALSE;
        // Only SHA-256 arrives here, since the caller lets through just the IDs that
        // IsDigestProperty accepts.
        default:  // CERT_SHA256_HASH_PROP_ID
            EVP_Digest(o->encoded.data(), o->encoded.size(), digest, &len, EVP_sha256(), nullptr);
            return CopyOut(digest, len, pvData, pcbData) ? TRUE : FALSE;
    }
}

// A property that the context does not hold: the key identifier and the key
// spec are derived, any other is not found. Called with o->mu held.
BOOL DerivedPropertyOut(CertObject* o, DWORD propId, void* pvData, DWORD* pcbData) {
    if (propId == CERT_KEY_IDENTIFIER_PROP_ID) {
        // Reached only when no identifier is held, so one set explicitly takes precedence over
        // this one.
        std::vector<uint8_t> id = SubjectKeyIdentifier(&o->info);
        return CopyOut(id.data(), id.size(), pvData, pcbData) ? TRUE : FALSE;
    }
    if (propId == CERT_KEY_SPEC_PROP_ID) {
        // From the key provider information or the cached key.
        DWORD spec = 0;
        auto kp = o->props.find(CERT_KEY_PROV_INFO_PROP_ID);
        auto kc = o->props.find(CERT_KEY_CONTEXT_PROP_ID);
        KeyProvFields f;
        // The key context wins over the provider information when both are held. The size test
        // makes sure the copy below fills the whole structure.
        if (kc != o->props.end() && kc->second.size() == sizeof(CERT_KEY_CONTEXT)) {
            CERT_KEY_CONTEXT c;
            memcpy(&c, kc->second.data(), sizeof c);
            spec = c.dwKeySpec;
        } else if (kp != o->props.end() && ReadKeyProvInfo(kp->second, f)) {
            spec = (DWORD)f.spec;
        } else {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            return FALSE;
        }
        return CopyOut((const uint8_t*)&spec, sizeof spec, pvData, pcbData) ? TRUE : FALSE;
    }
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return FALSE;
}

// The stored key provider information laid out as a CRYPT_KEY_PROV_INFO
// block in the caller's buffer.
BOOL KeyProvInfoOut(const std::vector<uint8_t>& value, void* pvData, DWORD* pcbData) {
    KeyProvFields f;
    if (!ReadKeyProvInfo(value, f)) {
        SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    // The first pass only measures, so a size query or a short buffer is answered before anything
    // is written.
    size_t size = MaterializeKeyProvInfo(f, nullptr);
    if (!pvData) {
        *pcbData = (DWORD)size;
        return TRUE;
    }
    if (*pcbData < size) {
        *pcbData = (DWORD)size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // The caller's block may be unaligned: lay it out aside and copy.
    if (((uintptr_t)pvData % alignof(CRYPT_KEY_PROV_INFO)) != 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    // Written straight into the caller's buffer because the block holds absolute pointers into
    // itself; a byte copy placed elsewhere would still point at the old place.
    MaterializeKeyProvInfo(f, static_cast<uint8_t*>(pvData));
    *pcbData = (DWORD)size;
    return TRUE;
}

}  // namespace
}  // namespace certstore

using namespace certstore;

// The input is checked and converted before the lock is taken, so a refused value leaves the old
// one in place. The change in memory comes before the store's write, and a failed write does not
// undo it.
PLATFORM_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                                    const void* pvData) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o || dwPropId == 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (IsDigestProperty(dwPropId)) {
        // Digests of the encoding are computed, never stored.
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    std::vector<uint8_t> value;
    // Null data means removal, which also succeeds when the property is not there.
    bool remove = pvData == nullptr;
    if (!remove) {
        switch (dwPropId) {
            case CERT_KEY_PROV_INFO_PROP_ID:
                value = SerializeKeyProvInfo(static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
                break;
            case CERT_KEY_PROV_HANDLE_PROP_ID: {
                auto* h = static_cast<const HCRYPTPROV*>(pvData);
                value.assign((const uint8_t*)h, (const uint8_t*)h + sizeof(HCRYPTPROV));
                break;
            }
            case CERT_KEY_CONTEXT_PROP_ID: {
                auto* kc = static_cast<const CERT_KEY_CONTEXT*>(pvData);
                // An exact size is required because the whole structure is stored and
                // DerivedPropertyOut later accepts only that length.
                if (kc->cbSize != sizeof(CERT_KEY_CONTEXT)) {
                    SetLastError((DWORD)E_INVALIDARG);
                    return FALSE;
                }
                value.assign((const uint8_t*)kc, (const uint8_t*)kc + sizeof(CERT_KEY_CONTEXT));
                break;
            }
            default: {
                auto* b = static_cast<const CRYPT_DATA_BLOB*>(pvData);
                // An empty blob is accepted and held as an empty value, which is not the same as
                // removing the property.
                if (b->cbData && !b->pbData) {
                    SetLastError((DWORD)E_INVALIDARG);
                    return FALSE;
                }
                value.assign(b->pbData, b->pbData + b->cbData);
                break;
            }
        }
    }
    ContextOwner* store = nullptr;
    std::optional<std::vector<uint8_t>> persisted;  // what the store writes: the value, or none
    {
        std::lock_guard<std::mutex> lock(o->mu);
        auto it = o->props.find(dwPropId);
        if (it != o->props.end()) {
            // The hook runs with o->mu held, so it must not call back into anything that locks
            // this object. The flag lets the caller keep the old handle open.
            if (!(dwFlags & CERT_STORE_NO_CRYPT_RELEASE_FLAG)) ReleaseProperty(dwPropId, it->second);
            o->props.erase(it);
        }
        if (o->store && o->inStore && !PropertyIsVolatile(dwPropId) && !(dwFlags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG)) {
            store = o->store;
            // Copied before the move below empties `value`. Left unset, it tells the store that
            // the property is gone.
            if (!remove) persisted = value;
        }
        if (!remove) o->props[dwPropId] = std::move(value);
    }
    // Called after the lock is released, so the store's work does not hold up other users of the
    // object's properties.
    if (store && !store->PersistProperties(o, {PropertyChange(dwPropId, persisted)}) &&
        !(dwFlags & CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG))
        return FALSE;
    return TRUE;
}

PLATFORM_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                                    DWORD* pcbData) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o || !pcbData) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (IsDigestProperty(dwPropId)) return DigestOut(o, dwPropId, pvData, pcbData);
    std::vector<uint8_t> value;
    {
        std::lock_guard<std::mutex> lock(o->mu);
        auto it = o->props.find(dwPropId);
        // Runs with the lock still held, as deriving the key spec looks up other properties in the
        // same map.
        if (it == o->props.end()) return DerivedPropertyOut(o, dwPropId, pvData, pcbData);
        // A copy, so that the output can be built without the lock while another thread replaces
        // the property.
        value = it->second;
    }
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) return KeyProvInfoOut(value, pvData, pcbData);
    return CopyOut(value.data(), value.size(), pvData, pcbData) ? TRUE : FALSE;
}

// Start with 0 and pass back each ID returned: with 2 and 11 held, the calls give 2, 11, then 0.
// The search is for the next greater ID, so it goes on correctly even if the last one was removed
// meanwhile. Computed digests and derived values are not listed.
PLATFORM_API DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o) return 0;
    std::lock_guard<std::mutex> lock(o->mu);
    auto it = o->props.upper_bound(dwPropId);
    return it == o->props.end() ? 0 : it->first;
}
