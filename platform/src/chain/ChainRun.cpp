// This thread's run of chains: the stores it has read, and the contexts made
// for the elements and leaves of its chains, kept for every chain of the run.
#include "chain/ChainShared.h"

#include "cert/CertObject.h"
#include "core/OpenSsl.h"

#include <mutex>
#include <new>

namespace platform::chain {

X509Ptr ParseCert(const BYTE* der, DWORD size) {
    return platform::ossl::ParseX509(der, size);
}

// OpenSSL's parse of a context: the one kept by our own context objects
// (parsed once for all the chains built on it), else a fresh one.
X509Ptr ContextX509(PCCERT_CONTEXT c) {
    if (certstore::CertObject* o = certstore::CertFromContext(c)) return X509Ptr(certstore::CertX509(o));
    return ParseCert(c->pbCertEncoded, c->cbCertEncoded);
}

namespace {

// Every certificate of a store, parsed. The store is read through a handle
// of its own: the certificate's store may have no open handle left (its
// caller closed it and kept the certificate), and the contexts that an
// enumeration makes belong to the store until its last handle is closed, so
// reading it without one would leave them and the store holding each other.
void CollectStore(HCERTSTORE own, StoreCertList& into) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(own, c)) != nullptr) {
        if (X509Ptr x = ContextX509(c)) into.certs.push_back(std::move(x));
    }
}

}  // namespace

thread_local ChainRun* t_run = nullptr;

// The parsed certificates of a store: what this thread's run read of it
// before, else the store read now (and kept for the run). Null for no store.
std::shared_ptr<const StoreCertList> StoreCerts(HCERTSTORE store) {
    if (!store) return nullptr;
    if (t_run)
        for (auto& s : t_run->stores)
            if (s.first == store) return s.second;
    HCERTSTORE own = CertDuplicateStore(store);
    if (!own) return nullptr;
    std::shared_ptr<StoreCertList> list;
    try {
        list = std::make_shared<StoreCertList>();
        CollectStore(own, *list);
        if (t_run && own == store && t_run->stores.size() < kRunStores) {
            list->Index();
            t_run->stores.emplace_back(own, list);
            return list;
        }
    } catch (...) {
        CertCloseStore(own, 0);
        throw;
    }
    CertCloseStore(own, 0);
    return list;
}

// A context of a chain element other than the leaf: one of its own, with the
// certificate's bytes and no store. Within a run the context made for a
// certificate serves every chain of the run that has it (a chain's contexts
// are only read), so the issuers that most chains share are not encoded
// and parsed again for each.
PCCERT_CONTEXT ElementContext(X509* x) {
    if (t_run) {
        auto it = t_run->elements.find(x);
        if (it != t_run->elements.end()) return CertDuplicateCertificateContext(it->second);
    }
    PCCERT_CONTEXT made = nullptr;
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    if (len > 0) made = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(len));
    OPENSSL_free(der);
    if (made && t_run) {
        try {
            t_run->elements.emplace(x, made);
            X509_up_ref(x);
            CertDuplicateCertificateContext(made);
        } catch (const std::bad_alloc&) {
            // Not kept: the next chain makes its own.
        }
    }
    return made;
}

namespace {

// Whether a leaf's copy still has exactly the properties of the context it
// copies that a copy takes.
bool SameProperties(certstore::CertObject* src, certstore::CertObject* copy) {
    if (src == copy) return true;
    std::scoped_lock lock(src->mu, copy->mu);
    auto it = copy->props.begin();
    for (auto& [id, value] : src->props) {
        if (certstore::PropertyIsVolatile(id)) continue;
        if (it == copy->props.end() || it->first != id || it->second != value) return false;
        ++it;
    }
    return it == copy->props.end();
}

}  // namespace

// The leaf's context in a chain: one of the chain's own, with the caller's
// bytes and properties but no store (a chain keeps no store or message
// alive). Within a run a copy made before serves a later chain of the same
// certificate while its properties are still those of the caller's context.
PCCERT_CONTEXT LeafContext(PCCERT_CONTEXT c) {
    certstore::CertObject* src = certstore::CertFromContext(c);
    if (!src) return CertCreateCertificateContext(X509_ASN_ENCODING, c->pbCertEncoded, c->cbCertEncoded);
    std::string key;
    if (t_run) {
        try {
            key.assign(reinterpret_cast<const char*>(src->sha1), sizeof src->sha1);
            key += std::to_string(src->encoded.size());
        } catch (const std::bad_alloc&) {
            key.clear();
        }
    }
    if (!key.empty()) {
        auto it = t_run->leaves.find(key);
        certstore::CertObject* kept = it != t_run->leaves.end() ? certstore::CertFromContext(it->second) : nullptr;
        if (kept && kept->encoded == src->encoded && SameProperties(src, kept))
            return CertDuplicateCertificateContext(it->second);
    }
    certstore::CertObject* own = certstore::CopyCertObject(src);
    if (!own) return nullptr;
    if (!key.empty()) {
        try {
            auto [it, fresh] = t_run->leaves.try_emplace(std::move(key), nullptr);
            if (!fresh) CertFreeCertificateContext(it->second);
            it->second = CertDuplicateCertificateContext(&own->ctx);
        } catch (const std::bad_alloc&) {
            // Not kept: the next chain makes its own.
        }
    }
    return &own->ctx;
}

}  // namespace platform::chain

using platform::chain::ChainRun;
using platform::chain::t_run;

PLATFORM_API void PlatformBeginChainRun() {
    if (!t_run) t_run = new (std::nothrow) ChainRun();
    // Without the room for a run, each chain reads its stores as it would
    // outside one.
    if (t_run) ++t_run->depth;
}

PLATFORM_API void PlatformEndChainRun() {
    if (!t_run || --t_run->depth > 0) return;
    delete t_run;
    t_run = nullptr;
}
