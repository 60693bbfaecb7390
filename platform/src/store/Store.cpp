// Certificate stores: memory, system (a folder) and provider (message)
// stores, with adding, enumerating, finding and deleting.
#include "store/Store.h"

#include "core/HandleRegistry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/Paths.h"
#include "core/Utf16.h"
#include "names/NameText.h"
#include "names/NameParse.h"
#include "store/StoreFolder.h"

namespace certstore {

namespace {

std::atomic<MessageStoreProviderFactory> g_messageFactory{nullptr};

using Lock = std::lock_guard<std::recursive_mutex>;

Store* NewStore(Store::Kind kind, DWORD flags) {
    auto* s = new Store();
    s->kind = kind;
    s->flags = flags;
    platform::handles::Add(s, platform::handles::Kind::Store, std::shared_ptr<Store>(s));
    return s;
}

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

void Sync(Store* s) {
    if (s->kind != Store::Kind::Provider) return;
    DWORD saved = GetLastError();
    SyncList<CertObject>(s, s->provider->Certificates());
    SyncList<CrlObject>(s, s->provider->Crls());
    SetLastError(saved);
}

template <typename Obj>
size_t PositionAfter(const std::vector<Obj*>& list, const void* prevCtx) {
    if (!prevCtx) return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (&list[i]->ctx == prevCtx) return i + 1;
    return list.size();
}

bool CheckWritable(Store* s) {
    if (s->flags & CERT_STORE_READONLY_FLAG) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The key identifier that a CERT_INFO's issuer stands for (szOID_KEYID_RDN).
bool KeyIdOfIssuer(const CERT_NAME_BLOB& issuer, std::vector<uint8_t>& keyId) {
    std::vector<Rdn> rdns;
    if (!issuer.pbData || !ParseName(issuer.pbData, issuer.cbData, rdns)) return false;
    if (rdns.size() != 1 || rdns[0].size() != 1) return false;
    const NameAttr& a = rdns[0][0];
    if (a.oid != szOID_KEYID_RDN || a.valueType != CERT_RDN_OCTET_STRING) return false;
    keyId.assign(a.value, a.value + a.valueSize);
    return true;
}

bool MatchesKeyId(CertObject* o, const uint8_t* id, size_t n) {
    std::vector<uint8_t> ski = SubjectKeyIdentifier(&o->info);
    return ski.size() == n && (n == 0 || memcmp(ski.data(), id, n) == 0);
}

bool MatchesIssuerSerial(CertObject* o, const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
    return BlobsEqual(o->info.Issuer, issuer) && SerialsEqual(o->info.SerialNumber, serial);
}

bool MatchesCertInfo(CertObject* o, const CERT_INFO* id) {
    std::vector<uint8_t> keyId;
    if (id->SerialNumber.cbData == 0 && KeyIdOfIssuer(id->Issuer, keyId))
        return MatchesKeyId(o, keyId.data(), keyId.size());
    return MatchesIssuerSerial(o, id->Issuer, id->SerialNumber);
}

bool ContainsNoCase(const std::string& hay, const char* needle) {
    size_t n = strlen(needle);
    if (n == 0) return true;
    if (hay.size() < n) return false;
    for (size_t i = 0; i + n <= hay.size(); ++i) {
        size_t k = 0;
        for (; k < n; ++k) {
            char a = hay[i + k], b = needle[k];
            if (a >= 'A' && a <= 'Z') a = (char)(a + 32);
            if (b >= 'A' && b <= 'Z') b = (char)(b + 32);
            if (a != b) break;
        }
        if (k == n) return true;
    }
    return false;
}

bool Matches(CertObject* o, DWORD findType, const void* para) {
    const CERT_INFO& ci = o->info;
    switch (findType) {
        case CERT_FIND_ANY:
            return true;
        case CERT_FIND_SHA1_HASH: {
            auto* h = static_cast<const CRYPT_HASH_BLOB*>(para);
            return h->cbData == 20 && memcmp(h->pbData, o->sha1, 20) == 0;
        }
        case CERT_FIND_SUBJECT_NAME:
            return BlobsEqual(ci.Subject, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_ISSUER_NAME:
            return BlobsEqual(ci.Issuer, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_PUBLIC_KEY:
            return CertComparePublicKeyInfo(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&ci.SubjectPublicKeyInfo),
                                            static_cast<CERT_PUBLIC_KEY_INFO*>(const_cast<void*>(para))) != FALSE;
        case CERT_FIND_SUBJECT_CERT:
            return MatchesCertInfo(o, static_cast<const CERT_INFO*>(para));
        case CERT_FIND_EXISTING: {
            CertObject* other = CertFromContext(static_cast<PCCERT_CONTEXT>(para));
            return other && memcmp(other->sha1, o->sha1, 20) == 0;
        }
        case CERT_FIND_KEY_IDENTIFIER: {
            auto* h = static_cast<const CRYPT_HASH_BLOB*>(para);
            return MatchesKeyId(o, h->pbData, h->cbData);
        }
        case CERT_FIND_CERT_ID: {
            auto* id = static_cast<const CERT_ID*>(para);
            switch (id->dwIdChoice) {
                case CERT_ID_ISSUER_SERIAL_NUMBER:
                    return MatchesIssuerSerial(o, id->IssuerSerialNumber.Issuer, id->IssuerSerialNumber.SerialNumber);
                case CERT_ID_KEY_IDENTIFIER:
                    return MatchesKeyId(o, id->KeyId.pbData, id->KeyId.cbData);
                case CERT_ID_SHA1_HASH:
                    return id->HashId.cbData == 20 && memcmp(id->HashId.pbData, o->sha1, 20) == 0;
                default:
                    return false;
            }
        }
        case CERT_FIND_SUBJECT_STR_A:
        case CERT_FIND_ISSUER_STR_A: {
            const CERT_NAME_BLOB& name = findType == CERT_FIND_SUBJECT_STR_A ? ci.Subject : ci.Issuer;
            std::string text = NameToText(name.pbData, name.cbData, CERT_SIMPLE_NAME_STR);
            return ContainsNoCase(text, static_cast<const char*>(para));
        }
        default:
            return false;
    }
}

bool KnownFindType(DWORD t) {
    switch (t) {
        case CERT_FIND_ANY:
        case CERT_FIND_SHA1_HASH:
        case CERT_FIND_SUBJECT_NAME:
        case CERT_FIND_ISSUER_NAME:
        case CERT_FIND_PUBLIC_KEY:
        case CERT_FIND_SUBJECT_CERT:
        case CERT_FIND_EXISTING:
        case CERT_FIND_KEY_IDENTIFIER:
        case CERT_FIND_CERT_ID:
        case CERT_FIND_SUBJECT_STR_A:
        case CERT_FIND_ISSUER_STR_A:
            return true;
        default:
            return false;
    }
}

// Index of the certificate with the same encoding, or -1.
ptrdiff_t FindSameCert(Store* s, const uint8_t sha1[20]) {
    for (size_t i = 0; i < s->certs.size(); ++i)
        if (memcmp(s->certs[i]->sha1, sha1, 20) == 0) return (ptrdiff_t)i;
    return -1;
}

// CRLs match by issuer.
ptrdiff_t FindSameCrl(Store* s, const CRL_INFO& info) {
    for (size_t i = 0; i < s->crls.size(); ++i)
        if (BlobsEqual(s->crls[i]->info.Issuer, info.Issuer)) return (ptrdiff_t)i;
    return -1;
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

PropertyMap PersistentProps(CertObject* o) {
    PropertyMap m;
    std::lock_guard<std::mutex> lock(o->mu);
    for (auto& [id, v] : o->props)
        if (!PropertyIsVolatile(id)) m[id] = v;
    return m;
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

// A certificate that another process put in the folder after this store
// read it joins the store, in its place in the order, so that an addition
// sees it (called with the writers' lock held).
void RefreshFromFolder(Store* s, const uint8_t sha1[20]) {
    if (FindSameCert(s, sha1) >= 0) return;
    FolderItem it;
    if (!LoadFolderItem(s->folder, false, HexUpper(sha1, 20), it)) return;
    CertObject* o = ParseCertificate(it.encoded.data(), it.encoded.size());
    if (!o) return;
    o->props = std::move(it.props);
    o->seq = it.seq;
    Attach(s, o);
    auto at = std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c->seq > o->seq; });
    s->certs.insert(at, o);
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
                bool changed = false;
                if (src != existing) {
                    std::scoped_lock both(src->mu, existing->mu);
                    for (auto& [id, v] : src->props)
                        if (!PropertyIsVolatile(id) && !existing->props.count(id)) {
                            existing->props[id] = v;
                            changed = true;
                        }
                }
                if (changed && s->kind == Store::Kind::Folder) s->PersistProperties(existing);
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

// Reads a system store's certificates (or CRLs) from its folder, in the
// order of addition; a file that does not parse is not shown.
template <typename Obj>
void LoadItems(Store* s) {
    std::vector<std::string> skipped;
    for (FolderItem& it : LoadFolder(s->folder, Items<Obj>::kCrl, &skipped)) {
        Obj* o = Items<Obj>::Parse(it.encoded.data(), it.encoded.size());
        if (!o) continue;
        if constexpr (!Items<Obj>::kCrl) o->props = std::move(it.props);
        o->seq = it.seq;
        Attach(s, o);
        Items<Obj>::List(s).push_back(o);
    }
    // The certificates and the CRLs are read from one folder: a folder that
    // is not read is one line.
    for (std::string& line : skipped)
        if (std::find(s->skipped.begin(), s->skipped.end(), line) == s->skipped.end())
            s->skipped.push_back(std::move(line));
}

HCERTSTORE OpenSystemStore(DWORD flags, const std::string& name) {
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location == 0) location = CERT_SYSTEM_STORE_CURRENT_USER;
    std::string folder;
    if (!SystemStoreFolder(location, name, folder)) return nullptr;
    bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (flags & CERT_STORE_OPEN_EXISTING_FLAG) {
        if (access(folder.c_str(), F_OK) != 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    } else if (!(flags & CERT_STORE_READONLY_FLAG) || access(folder.c_str(), F_OK) != 0) {
        if (!EnsureStoreFolder(folder, machine)) return nullptr;
    }
    Store* s = NewStore(Store::Kind::Folder, flags);
    s->folder = folder;
    LoadItems<CertObject>(s);
    LoadItems<CrlObject>(s);
    SetLastError(ERROR_SUCCESS);
    return s;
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

std::shared_ptr<Store> StoreFromHandle(HCERTSTORE h) {
    return platform::handles::Acquire<Store>(h, platform::handles::Kind::Store);
}

void AddStoreRef(Store* s) { platform::handles::Reopen(s, platform::handles::Kind::Store); }

void ReleaseStore(Store* s) { platform::handles::Close(s, platform::handles::Kind::Store); }

void Store::AddContextRef() { AddStoreRef(this); }

void Store::ReleaseContextRef() { ReleaseStore(this); }

bool Store::PersistProperties(CertObject* o) {
    Store* s = this;
    if (s->kind != Store::Kind::Folder) return true;
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(o->mu);
        seq = o->seq;
    }
    StoreWriteLock folderLock(s->folder);
    if (folderLock.error()) {
        SetLastError(folderLock.error());
        return false;
    }
    const std::string hex = HexUpper(o->sha1, 20);
    // A certificate that another process removed meanwhile gets no
    // properties file of its own.
    if (!FolderItemExists(s->folder, false, hex)) {
        SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        return false;
    }
    return WriteFolderProps(s->folder, false, hex, seq, PersistentProps(o));
}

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
    if (lpszStoreProvider == CERT_STORE_PROV_MSG) {
        MessageStoreProviderFactory f = g_messageFactory.load();
        if (!f || !pvPara) {
            SetLastError((DWORD)(pvPara ? ERROR_NOT_SUPPORTED : E_INVALIDARG));
            return nullptr;
        }
        std::shared_ptr<CertStoreProvider> p = f(const_cast<void*>(pvPara));
        if (!p) return nullptr;
        return OpenProviderStore(std::move(p), dwFlags);
    }
    SetLastError((DWORD)ERROR_NOT_SUPPORTED);
    return nullptr;
}

PLATFORM_API HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY, LPCSTR szSubsystemProtocol) {
    if (!szSubsystemProtocol) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

namespace {

bool SystemStoreFolderOf(DWORD flags, LPCSTR name, std::string& folder, bool& machine) {
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location == 0) location = CERT_SYSTEM_STORE_CURRENT_USER;
    machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (!name) {
        SetLastError((DWORD)E_INVALIDARG);
        return false;
    }
    return SystemStoreFolder(location, name, folder);
}

}  // namespace

PLATFORM_API BOOL PlatformLockSystemStore(DWORD dwFlags, LPCSTR pszStoreName) {
    std::string folder;
    bool machine = false;
    if (!SystemStoreFolderOf(dwFlags, pszStoreName, folder, machine) || !EnsureStoreFolder(folder, machine))
        return FALSE;
    std::string why;
    if (!TrustedStoreFolder(folder, &why)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!platform::LockFolder(folder)) {
        SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE);
        return FALSE;
    }
    RemoveStaleFiles(folder);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PLATFORM_API BOOL PlatformUnlockSystemStore(DWORD dwFlags, LPCSTR pszStoreName) {
    std::string folder;
    bool machine = false;
    if (!SystemStoreFolderOf(dwFlags, pszStoreName, folder, machine)) return FALSE;
    platform::UnlockFolder(folder);
    return TRUE;
}

PLATFORM_API LPSTR PlatformStoreSkippedEntries(HCERTSTORE hCertStore) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    if (!held) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    std::string text;
    {
        Lock lock(held->mu);
        for (const std::string& line : held->skipped) text += line + "\n";
    }
    return platform::SkippedText(text);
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

PLATFORM_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

PLATFORM_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                                       const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    PCCERT_CONTEXT result = nullptr;
    if (!s || !KnownFindType(dwFindType) || (dwFindType != CERT_FIND_ANY && !pvFindPara)) {
        SetLastError((DWORD)E_INVALIDARG);
    } else {
        Lock lock(s->mu);
        if (!pPrevCertContext) Sync(s);
        for (size_t i = PositionAfter(s->certs, pPrevCertContext); i < s->certs.size(); ++i) {
            if (Matches(s->certs[i], dwFindType, pvFindPara)) {
                result = Dup(s->certs[i]);
                break;
            }
        }
        if (!result) SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    }
    FreePrevious<CertObject>(pPrevCertContext);
    return result;
}

PLATFORM_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD, PCERT_INFO pCertId) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    if (!s || !pCertId) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    Lock lock(s->mu);
    Sync(s);
    for (CertObject* o : s->certs)
        if (MatchesCertInfo(o, pCertId)) return Dup(o);
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}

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

PLATFORM_API BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    return DeleteFromStore<CertObject>(pCertContext);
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

PLATFORM_API PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    Store* s = held.get();
    PCCRL_CONTEXT result = nullptr;
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
    } else {
        Lock lock(s->mu);
        if (!pPrevCrlContext) Sync(s);
        size_t i = PositionAfter(s->crls, pPrevCrlContext);
        if (i < s->crls.size()) result = Dup(s->crls[i]);
        else SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    }
    FreePrevious<CrlObject>(pPrevCrlContext);
    return result;
}

PLATFORM_API BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext) { return DeleteFromStore<CrlObject>(pCrlContext); }
