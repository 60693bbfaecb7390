// Properties of certificate contexts.
//
// Stored form of each value: CERT_KEY_PROV_INFO_PROP_ID as a small DER record
// of our own (below), the provider handles as their raw bytes, every other
// property as the bytes of its blob. A context of a system store writes its
// properties to the store's folder when one changes.
#include <openssl/evp.h>

#include <cstring>

#include "cert/CertObject.h"
#include "platform/der.h"

namespace certstore {

static std::atomic<PropertyReleaseHook> g_releaseHook{nullptr};

void SetPropertyReleaseHook(PropertyReleaseHook hook) { g_releaseHook.store(hook); }

void ReleaseProperty(DWORD propId, const std::vector<uint8_t>& value) {
    PropertyReleaseHook hook = g_releaseHook.load();
    if (hook && PropertyIsVolatile(propId)) hook(propId, value);
}

bool PropertyIsVolatile(DWORD propId) {
    return propId == CERT_KEY_PROV_HANDLE_PROP_ID || propId == CERT_KEY_CONTEXT_PROP_ID;
}

namespace {

size_t WLen(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// KeyProvInfo ::= SEQUENCE { container OCTET STRING (UTF-16LE), provider
//   OCTET STRING, provType INTEGER, flags INTEGER, keySpec INTEGER,
//   params SEQUENCE OF SEQUENCE { param INTEGER, data OCTET STRING, flags INTEGER } }
// A null text is stored as an absent [0]/[1] in place of the OCTET STRING.
std::vector<uint8_t> SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO* k) {
    der::Writer w;
    w.Begin(der::kSequence);
    auto text = [&](LPCWSTR s, uint32_t nullTag) {
        if (!s) {
            w.Add(nullTag, nullptr, 0);
            return;
        }
        std::vector<uint8_t> b;
        for (size_t i = 0, n = WLen(s); i < n; ++i) {
            b.push_back((uint8_t)(s[i] & 0xFF));
            b.push_back((uint8_t)(s[i] >> 8));
        }
        w.Add(der::kOctetString, b);
    };
    text(k->pwszContainerName, der::ContextTag(0, false));
    text(k->pwszProvName, der::ContextTag(1, false));
    w.Uint(k->dwProvType);
    w.Uint(k->dwFlags);
    w.Uint(k->dwKeySpec);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < k->cProvParam && k->rgProvParam; ++i) {
        const CRYPT_KEY_PROV_PARAM& p = k->rgProvParam[i];
        w.Begin(der::kSequence);
        w.Uint(p.dwParam);
        w.Add(der::kOctetString, p.pbData, p.pbData ? p.cbData : 0);
        w.Uint(p.dwFlags);
        w.End();
    }
    w.End();
    w.End();
    return w.Take();
}

struct KeyProvFields {
    bool hasContainer = false, hasProvider = false;
    std::u16string container, provider;
    uint64_t type = 0, flags = 0, spec = 0;
    struct Param {
        uint64_t id, flags;
        const uint8_t* p;
        size_t n;
    };
    std::vector<Param> params;
};

bool ReadKeyProvInfo(const std::vector<uint8_t>& v, KeyProvFields& f) {
    der::Reader top(v.data(), v.size());
    der::Reader seq;
    if (!top.Read(der::kSequence, seq)) return false;
    auto text = [&](uint32_t nullTag, bool& has, std::u16string& out) {
        der::Reader c;
        if (seq.Read(nullTag, c)) {
            has = false;
            return true;
        }
        if (!seq.Read(der::kOctetString, c) || (c.size() & 1)) return false;
        has = true;
        for (size_t i = 0; i < c.size(); i += 2) out += (char16_t)(c.data()[i] | (c.data()[i + 1] << 8));
        return true;
    };
    if (!text(der::ContextTag(0, false), f.hasContainer, f.container)) return false;
    if (!text(der::ContextTag(1, false), f.hasProvider, f.provider)) return false;
    if (!seq.ReadUint64(f.type) || !seq.ReadUint64(f.flags) || !seq.ReadUint64(f.spec)) return false;
    der::Reader params;
    if (!seq.Read(der::kSequence, params)) return false;
    while (!params.empty()) {
        der::Reader p, data;
        KeyProvFields::Param x{};
        if (!params.Read(der::kSequence, p) || !p.ReadUint64(x.id) || !p.Read(der::kOctetString, data) ||
            !p.ReadUint64(x.flags))
            return false;
        x.p = data.data();
        x.n = data.size();
        f.params.push_back(x);
    }
    return true;
}

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// Lays the key provider information out as one block at `out` (when given);
// returns the block's size.
size_t MaterializeKeyProvInfo(const KeyProvFields& f, uint8_t* out) {
    size_t off = sizeof(CRYPT_KEY_PROV_INFO);
    off = AlignUp(off, alignof(CRYPT_KEY_PROV_PARAM));
    size_t paramsAt = off;
    off += f.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
    std::vector<size_t> dataAt;
    for (const auto& p : f.params) {
        dataAt.push_back(off);
        off += p.n;
    }
    off = AlignUp(off, 2);
    size_t containerAt = off;
    if (f.hasContainer) off += (f.container.size() + 1) * 2;
    size_t providerAt = off;
    if (f.hasProvider) off += (f.provider.size() + 1) * 2;
    if (!out) return off;
    memset(out, 0, off);
    auto* k = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(out);
    k->dwProvType = (DWORD)f.type;
    k->dwFlags = (DWORD)f.flags;
    k->dwKeySpec = (DWORD)f.spec;
    k->cProvParam = (DWORD)f.params.size();
    k->rgProvParam = f.params.empty() ? nullptr : reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(out + paramsAt);
    for (size_t i = 0; i < f.params.size(); ++i) {
        CRYPT_KEY_PROV_PARAM& p = k->rgProvParam[i];
        p.dwParam = (DWORD)f.params[i].id;
        p.dwFlags = (DWORD)f.params[i].flags;
        p.cbData = (DWORD)f.params[i].n;
        p.pbData = f.params[i].n ? out + dataAt[i] : nullptr;
        if (f.params[i].n) memcpy(out + dataAt[i], f.params[i].p, f.params[i].n);
    }
    if (f.hasContainer) {
        k->pwszContainerName = reinterpret_cast<LPWSTR>(out + containerAt);
        memcpy(out + containerAt, f.container.data(), f.container.size() * 2);
    }
    if (f.hasProvider) {
        k->pwszProvName = reinterpret_cast<LPWSTR>(out + providerAt);
        memcpy(out + providerAt, f.provider.data(), f.provider.size() * 2);
    }
    return off;
}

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
    if (size) memcpy(pvData, data, size);
    *pcbData = (DWORD)size;
    return true;
}

}  // namespace
}  // namespace certstore

using namespace certstore;

PLATFORM_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                                    const void* pvData) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o || dwPropId == 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (dwPropId == CERT_SHA1_HASH_PROP_ID || dwPropId == CERT_MD5_HASH_PROP_ID ||
        dwPropId == CERT_SHA256_HASH_PROP_ID) {
        // Digests of the encoding are computed, never stored.
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    std::vector<uint8_t> value;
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
                if (kc->cbSize != sizeof(CERT_KEY_CONTEXT)) {
                    SetLastError((DWORD)E_INVALIDARG);
                    return FALSE;
                }
                value.assign((const uint8_t*)kc, (const uint8_t*)kc + sizeof(CERT_KEY_CONTEXT));
                break;
            }
            default: {
                auto* b = static_cast<const CRYPT_DATA_BLOB*>(pvData);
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
    {
        std::lock_guard<std::mutex> lock(o->mu);
        auto it = o->props.find(dwPropId);
        if (it != o->props.end()) {
            if (!(dwFlags & CERT_STORE_NO_CRYPT_RELEASE_FLAG)) ReleaseProperty(dwPropId, it->second);
            o->props.erase(it);
        }
        if (!remove) o->props[dwPropId] = std::move(value);
        if (o->store && o->inStore && !PropertyIsVolatile(dwPropId) && !(dwFlags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG))
            store = o->store;
    }
    if (store && !store->PersistProperties(o) && !(dwFlags & CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG))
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
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    switch (dwPropId) {
        case CERT_SHA1_HASH_PROP_ID:
            return CopyOut(o->sha1, 20, pvData, pcbData) ? TRUE : FALSE;
        case CERT_MD5_HASH_PROP_ID:
            EVP_Digest(o->encoded.data(), o->encoded.size(), digest, &len, EVP_md5(), nullptr);
            return CopyOut(digest, len, pvData, pcbData) ? TRUE : FALSE;
        case CERT_SHA256_HASH_PROP_ID:
            EVP_Digest(o->encoded.data(), o->encoded.size(), digest, &len, EVP_sha256(), nullptr);
            return CopyOut(digest, len, pvData, pcbData) ? TRUE : FALSE;
        default:
            break;
    }
    std::vector<uint8_t> value;
    {
        std::lock_guard<std::mutex> lock(o->mu);
        auto it = o->props.find(dwPropId);
        if (it == o->props.end()) {
            if (dwPropId == CERT_KEY_IDENTIFIER_PROP_ID) {
                std::vector<uint8_t> id = SubjectKeyIdentifier(&o->info);
                return CopyOut(id.data(), id.size(), pvData, pcbData) ? TRUE : FALSE;
            }
            if (dwPropId == CERT_KEY_SPEC_PROP_ID) {
                // From the key provider information or the cached key.
                DWORD spec = 0;
                auto kp = o->props.find(CERT_KEY_PROV_INFO_PROP_ID);
                auto kc = o->props.find(CERT_KEY_CONTEXT_PROP_ID);
                KeyProvFields f;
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
        value = it->second;
    }
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
        KeyProvFields f;
        if (!ReadKeyProvInfo(value, f)) {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            return FALSE;
        }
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
        MaterializeKeyProvInfo(f, static_cast<uint8_t*>(pvData));
        *pcbData = (DWORD)size;
        return TRUE;
    }
    return CopyOut(value.data(), value.size(), pvData, pcbData) ? TRUE : FALSE;
}

PLATFORM_API DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o) return 0;
    std::lock_guard<std::mutex> lock(o->mu);
    auto it = o->props.upper_bound(dwPropId);
    return it == o->props.end() ? 0 : it->first;
}
