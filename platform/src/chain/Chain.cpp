// CertGetCertificateChain over OpenSSL's X509 verification.
//
// The verification runs with a callback that records every error on the
// element where it was found and lets the verification go on, so the chain
// is built as far as it goes and each element carries all of its faults.
#include "platform/chain.h"
#include "platform/certstore.h"
#include "platform/winbase.h"

#include "cert/CertObject.h"
#include "chain/IssuerFetch.h"
#include "core/HandleRegistry.h"
#include "core/OpenSsl.h"
#include "store/StoreFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using platform::ossl::X509Ptr;

struct ChainHolder {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    ~ChainHolder() {
        for (auto& e : elements)
            if (e.pCertContext) CertFreeCertificateContext(e.pCertContext);
    }
};


X509Ptr ParseCert(const BYTE* der, DWORD size) {
    return platform::ossl::ParseX509(der, size);
}

// 100 ns units since 1601 -> seconds since 1970.
time_t FileTimeToUnix(const FILETIME& ft) {
    return static_cast<time_t>(std::max<int64_t>(0, platform::FileTimeToUnixSeconds(ft)));
}

// OpenSSL's parse of a context: the one kept by our own context objects
// (parsed once for all the chains built on it), else a fresh one.
X509Ptr ContextX509(PCCERT_CONTEXT c) {
    if (certstore::CertObject* o = certstore::CertFromContext(c)) return X509Ptr(certstore::CertX509(o));
    return ParseCert(c->pbCertEncoded, c->cbCertEncoded);
}

// The certificates of a store, parsed, in the store's order. One read for a
// run, where it serves every chain of the run, also knows where each subject
// name is (by the hash of the name's canonical form, which is what OpenSSL
// compares names by).
struct StoreCertList {
    std::vector<X509Ptr> certs;
    bool indexed = false;
    std::unordered_multimap<unsigned long, size_t> bySubject;
    std::vector<size_t> unindexed;  // subjects whose hash could not be had

    void Index() {
        for (size_t i = 0; i < certs.size(); ++i) {
            int ok = 0;
            const unsigned long key = X509_NAME_hash_ex(X509_get_subject_name(certs[i].get()), nullptr, nullptr, &ok);
            if (ok == 1) bySubject.emplace(key, i);
            else unindexed.push_back(i);
        }
        indexed = true;
    }
};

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

struct SystemCerts;

// What this thread's open run of chains has read, for every chain of the run:
// the stores, each kept with a handle of its own so that its address names
// the same store for the whole run; the system's anchors and issuers as the
// run's first chain found them (the user's engine's, the machine's); and the
// contexts made for the chains' elements, by the certificate each was made
// from (a reference of which is held, so that its address names it for the
// whole run); and the copies made of the leaves, by the digest and length
// of their bytes. Null while no run is open.
//
// A run keeps the first few stores it meets (a list's own store and the
// additional one); a store met after those is read for its chain alone, as
// outside a run, so that a caller that opens a store of its own for each
// chain (one per signer) does not have every one of them kept, with all its
// certificates, to the run's end.
constexpr size_t kRunStores = 8;

struct ChainRun {
    int depth = 0;
    std::vector<std::pair<HCERTSTORE, std::shared_ptr<const StoreCertList>>> stores;
    std::shared_ptr<const SystemCerts> system[2];
    std::unordered_map<X509*, PCCERT_CONTEXT> elements;
    std::unordered_map<std::string, PCCERT_CONTEXT> leaves;
    // The certificate signatures that verified in the run's chains, each by
    // the whole encodings of the certificate and of the issuer whose key
    // verified it (see SignatureKey).
    std::unordered_set<std::string> verified;
    ~ChainRun() {
        for (auto& [x, c] : elements) {
            CertFreeCertificateContext(c);
            X509_free(x);
        }
        for (auto& [key, copy] : leaves) CertFreeCertificateContext(copy);
        for (auto& s : stores) CertCloseStore(s.first, 0);
    }
};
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

// ---- the system stores a chain reads ----
//
// The anchors (ROOT) and the issuers (CA) of the user and of the machine are
// parsed once and kept while their folders hold the same certificate files.
// A system store writes each certificate as a new file named by its SHA-1 and
// renames it into place, so the names and inode numbers of the ".cer" files
// change whenever a store's certificates do, whichever process wrote them.

using FolderKey = std::vector<std::string>;

// The ".cer" files of a folder with their inode numbers, sorted; "-" when the
// folder cannot be read.
std::string ScanFolder(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return "-";
    std::vector<std::string> entries;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cer") == 0)
            entries.push_back(name + ":" + std::to_string(static_cast<unsigned long long>(e->d_ino)));
    }
    closedir(d);
    std::sort(entries.begin(), entries.end());
    std::string sig = "+";
    for (auto& e : entries) sig += e + "/";
    return sig;
}

// ScanFolder's answer, read again only when the folder's status says it may
// have changed. Adding, removing or renaming an entry sets the folder's
// change time to the current time; the last answer is kept only for a
// folder whose change time lies a whole second before the scan that gave
// it began, so a change made during or just after that scan, within the
// same tick of a coarse clock, still shows as a different time.
std::string FolderSignature(const std::string& folder) {
    struct Seen {
        dev_t dev;
        ino_t ino;
        timespec changed, modified;
        std::string signature;
    };
    static std::mutex mu;
    static std::map<std::string, Seen> seen;
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return "-";  // no folder to read, as ScanFolder would find
    {
        std::lock_guard<std::mutex> lock(mu);
        auto it = seen.find(folder);
        if (it != seen.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same(it->second.changed, st.st_ctim) && same(it->second.modified, st.st_mtim))
            return it->second.signature;
    }
    timespec began{};
    clock_gettime(CLOCK_REALTIME, &began);
    std::string signature = ScanFolder(folder);
    std::lock_guard<std::mutex> lock(mu);
    if (st.st_ctim.tv_sec + 1 < began.tv_sec && st.st_mtim.tv_sec + 1 < began.tv_sec)
        seen[folder] = Seen{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, signature};
    else
        seen.erase(folder);
    return signature;
}

struct SystemCerts {
    FolderKey key;
    platform::ossl::X509StorePtr anchors;
    std::vector<X509Ptr> roots;    // what `anchors` holds
    std::vector<X509Ptr> issuers;  // the CA stores
};

void LoadFolderCerts(const std::string& folder, std::vector<X509Ptr>& into) {
    for (certstore::FolderItem& it : certstore::LoadFolder(folder, false))
        if (X509Ptr x = ParseCert(it.encoded.data(), static_cast<DWORD>(it.encoded.size()))) into.push_back(std::move(x));
}

// The anchors and issuers for the user's engine (user and machine stores) or
// the machine's (machine stores only), as their folders hold them now; null
// when memory runs out.
std::shared_ptr<const SystemCerts> CurrentSystemChainCerts(bool machineOnly) {
    struct Folders {
        std::vector<std::string> roots, cas;
    } folders;
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        if (machineOnly && location == CERT_SYSTEM_STORE_CURRENT_USER) continue;
        std::string f;
        if (certstore::SystemStoreFolder(location, "ROOT", f)) folders.roots.push_back(f);
        if (certstore::SystemStoreFolder(location, "CA", f)) folders.cas.push_back(f);
    }
    FolderKey key;
    for (auto* list : {&folders.roots, &folders.cas})
        for (auto& f : *list) {
            key.push_back(f);
            key.push_back(FolderSignature(f));
        }

    static std::mutex cacheMutex;
    static std::shared_ptr<const SystemCerts> cache[2];
    std::lock_guard<std::mutex> lock(cacheMutex);
    std::shared_ptr<const SystemCerts>& slot = cache[machineOnly ? 1 : 0];
    if (slot && slot->key == key) return slot;

    auto fresh = std::make_shared<SystemCerts>();
    fresh->key = std::move(key);
    fresh->anchors.reset(X509_STORE_new());
    if (!fresh->anchors) return nullptr;
    for (auto& f : folders.roots) LoadFolderCerts(f, fresh->roots);
    for (auto& r : fresh->roots) X509_STORE_add_cert(fresh->anchors.get(), r.get());  // the store takes its own reference
    for (auto& f : folders.cas) LoadFolderCerts(f, fresh->issuers);
    slot = std::move(fresh);
    return slot;
}

// The anchors and issuers of a chain: those this thread's run found first
// (the folders are read, and their status checked, once per run), else
// those the folders hold now.
std::shared_ptr<const SystemCerts> SystemChainCerts(bool machineOnly) {
    std::shared_ptr<const SystemCerts>* kept = t_run ? &t_run->system[machineOnly ? 1 : 0] : nullptr;
    if (kept && *kept) return *kept;
    std::shared_ptr<const SystemCerts> found = CurrentSystemChainCerts(machineOnly);
    if (kept) *kept = found;
    return found;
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

DWORD ErrorBits(int err) {
    switch (err) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        case X509_V_ERR_INVALID_EXTENSION:
            return CERT_TRUST_INVALID_EXTENSION;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
        case X509_V_ERR_PERMITTED_VIOLATION:
            return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
        default:
            // An error without a trust bit of its own still fails the chain.
            return CERT_TRUST_INVALID_EXTENSION;
    }
}

// What the verification callback found, by depth.
struct Findings {
    std::map<int, DWORD> bits;
};
thread_local Findings* t_findings = nullptr;

int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
    if (!ok && t_findings) {
        int err = X509_STORE_CTX_get_error(ctx);
        int depth = X509_STORE_CTX_get_error_depth(ctx);
        DWORD bits = ErrorBits(err);
        // OpenSSL links no issuer to a certificate whose extensions it cannot
        // read (a malformed subject alternative name or distribution-point
        // extension): the fault is the certificate's extension, not a
        // missing issuer.
        X509* current = X509_STORE_CTX_get_current_cert(ctx);
        if (bits == CERT_TRUST_IS_PARTIAL_CHAIN && current && (X509_get_extension_flags(current) & EXFLAG_INVALID))
            bits = CERT_TRUST_INVALID_EXTENSION;
        t_findings->bits[depth] |= bits;
    }
    return 1;  // go on: every fault is recorded, none hides another
}

bool SelfIssued(X509* x) { return X509_check_issued(x, x) == X509_V_OK; }

// ---- the signatures and validity periods of a built chain ----
//
// Within a run, the chain's signatures and validity periods are checked by
// RunVerify below rather than by OpenSSL's own step, which it follows check
// for check (the same errors at the same depths, through the same callback,
// in the same order), with one difference: a certificate's signature that
// verified under an issuer earlier in the run is not verified again. Lists
// of signers or certificates build many chains through the same issuers,
// and these signatures were most of a chain's cost. Outside a run, and for a
// chain with anything OpenSSL's step treats specially (extensions it could
// not read, proxy certificates, flags this layer does not set), OpenSSL's
// own step does the work.

// The key under which a run remembers that `subject`'s signature verified
// with `issuer`'s key: the length of the subject's encoding, then the whole
// encodings of both, so that it names exactly that pair of certificates (a
// digest of them would not). Empty when an encoding cannot be had.
std::string SignatureKey(X509* subject, X509* issuer) {
    unsigned char* s = nullptr;
    unsigned char* i = nullptr;
    const int sn = i2d_X509(subject, &s);
    const int in = sn > 0 ? i2d_X509(issuer, &i) : 0;
    std::string key;
    if (sn > 0 && in > 0) {
        try {
            const auto len = static_cast<uint32_t>(sn);
            key.reserve(sizeof len + static_cast<size_t>(sn) + static_cast<size_t>(in));
            key.append(reinterpret_cast<const char*>(&len), sizeof len);
            key.append(reinterpret_cast<const char*>(s), static_cast<size_t>(sn));
            key.append(reinterpret_cast<const char*>(i), static_cast<size_t>(in));
        } catch (const std::bad_alloc&) {
            key.clear();
        }
    }
    OPENSSL_free(s);
    OPENSSL_free(i);
    ERR_clear_error();
    return key;
}

// Whether `subject`'s signature verifies with `key`, the public key of
// `issuer`: remembered for the run once it has.
bool SignatureVerifies(ChainRun& run, X509* subject, X509* issuer, EVP_PKEY* key) {
    std::string id = SignatureKey(subject, issuer);
    if (!id.empty() && run.verified.count(id)) return true;
    if (X509_verify(subject, key) <= 0) return false;
    if (!id.empty()) {
        try {
            run.verified.insert(std::move(id));
        } catch (const std::bad_alloc&) {
            // Not remembered: a later chain verifies it again.
        }
    }
    return true;
}

// Reports an error on a certificate at a depth to the verification
// callback, as OpenSSL's step does; false when the callback stops the
// verification.
bool Report(X509_STORE_CTX* ctx, X509* x, int depth, int err) {
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, x);
    X509_STORE_CTX_set_error(ctx, err);
    X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(ctx);
    return !cb || cb(0, ctx) != 0;
}

// Whether `x` names itself as its issuer (names and key identifiers), whether
// or not its key usage allows it to sign certificates: OpenSSL's test for
// the top of a chain being self-issued.
bool LikelySelfIssued(X509* x) {
    const int r = X509_check_issued(x, x);
    return r == X509_V_OK || r == X509_V_ERR_KEYUSAGE_NO_CERTSIGN || r == X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
}

// Whether the issuer's key usage allows it to sign the subject: a
// certificate signer for certificates (RFC 5280 4.2.1.3).
int SigningAllowed(X509* issuer) {
    return (X509_get_key_usage(issuer) & KU_KEY_CERT_SIGN) ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
}

// The validity period of `x` at the verification's time, each fault
// reported at `depth`.
bool CheckValidity(X509_STORE_CTX* ctx, X509* x, int depth) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    time_t at = 0;
    time_t* when = nullptr;
    if (flags & X509_V_FLAG_USE_CHECK_TIME) {
        at = X509_VERIFY_PARAM_get_time(param);
        when = &at;
    } else if (flags & X509_V_FLAG_NO_CHECK_TIME) {
        return true;
    }
    int i = X509_cmp_time(X509_get0_notBefore(x), when);
    if (i == 0 && !Report(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD)) return false;
    if (i > 0 && !Report(ctx, x, depth, X509_V_ERR_CERT_NOT_YET_VALID)) return false;
    i = X509_cmp_time(X509_get0_notAfter(x), when);
    if (i == 0 && !Report(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD)) return false;
    if (i < 0 && !Report(ctx, x, depth, X509_V_ERR_CERT_HAS_EXPIRED)) return false;
    return true;
}

// OpenSSL's own step, which RunVerify hands the unusual chains to; set for
// the chain being verified.
thread_local int (*t_builtinVerify)(X509_STORE_CTX*) = nullptr;

int RunVerify(X509_STORE_CTX* ctx) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    const int count = chain ? sk_X509_num(chain) : 0;
    const unsigned long special = X509_V_FLAG_CHECK_SS_SIGNATURE | X509_V_FLAG_PARTIAL_CHAIN;
    bool usual = t_run && count > 0 && !(X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx)) & special);
    for (int k = 0; usual && k < count; ++k)
        usual = !(X509_get_extension_flags(sk_X509_value(chain, k)) & (EXFLAG_INVALID | EXFLAG_PROXY));
    if (!usual) return t_builtinVerify ? t_builtinVerify(ctx) : 0;

    int n = count - 1;
    X509* xi = sk_X509_value(chain, n);
    X509* xs = xi;
    X509_STORE_CTX_set_error_depth(ctx, n);
    if (!LikelySelfIssued(xi)) {
        // The top is not self-issued: its own signature cannot be checked,
        // the one below it is checked with its key.
        if (n > 0) {
            --n;
            X509_STORE_CTX_set_error_depth(ctx, n);
            xs = sk_X509_value(chain, n);
        } else if (!Report(ctx, xi, 0, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)) {
            return 0;
        }
    }
    while (n >= 0) {
        // A self-issued top's own signature is not checked (it adds nothing).
        if (xs != xi) {
            const int allowed = SigningAllowed(xi);
            if (allowed != X509_V_OK && !Report(ctx, xi, n + 1, allowed)) return 0;
            EVP_PKEY* key = X509_get0_pubkey(xi);
            if (!key) {
                if (!Report(ctx, xi, n + 1, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)) return 0;
            } else if (!SignatureVerifies(*t_run, xs, xi, key) &&
                       !Report(ctx, xs, n, X509_V_ERR_CERT_SIGNATURE_FAILURE)) {
                return 0;
            }
        }
        if (!CheckValidity(ctx, xs, n)) return 0;
        // Success at this depth; an earlier error stays.
        X509_STORE_CTX_set_current_cert(ctx, xs);
        X509_STORE_CTX_set_error_depth(ctx, n);
        X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(ctx);
        if (cb && !cb(1, ctx)) return 0;
        if (--n >= 0) {
            xi = xs;
            xs = sk_X509_value(chain, n);
        }
    }
    return 1;
}

// Offers the certificates of the lists as issuers for a chain from `leaf`.
// OpenSSL takes as the issuer of a certificate only one whose subject is that
// certificate's issuer name, so of an indexed list only the certificates
// named so, step by step from the leaf, the system's issuers and anchors (all
// of which can be in the chain), can ever be taken. Only those are offered,
// in their list's order, so the choice among them is the one OpenSSL makes
// among all; a list without the index is offered whole.
void OfferIssuers(STACK_OF(X509)* untrusted, X509* leaf, const SystemCerts& system,
                  const std::vector<const StoreCertList*>& lists) {
    std::vector<std::vector<char>> taken(lists.size());
    bool indexed = false;
    for (size_t l = 0; l < lists.size(); ++l) {
        if (!lists[l]->indexed) continue;
        indexed = true;
        taken[l].assign(lists[l]->certs.size(), 0);
        for (size_t i : lists[l]->unindexed) taken[l][i] = 1;
    }
    if (indexed) {
        std::vector<const X509_NAME*> todo{X509_get_issuer_name(leaf)};
        for (const auto* set : {&system.issuers, &system.roots})
            for (auto& x : *set) todo.push_back(X509_get_issuer_name(x.get()));
        std::unordered_set<unsigned long> seen;
        while (!todo.empty()) {
            const X509_NAME* name = todo.back();
            todo.pop_back();
            int ok = 0;
            const unsigned long key = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
            if (ok != 1) {
                // A name that cannot be hashed: everything is offered.
                for (size_t l = 0; l < lists.size(); ++l) std::fill(taken[l].begin(), taken[l].end(), 1);
                break;
            }
            if (!seen.insert(key).second) continue;
            for (size_t l = 0; l < lists.size(); ++l) {
                if (!lists[l]->indexed) continue;
                auto [from, to] = lists[l]->bySubject.equal_range(key);
                for (auto it = from; it != to; ++it) {
                    if (taken[l][it->second]) continue;
                    taken[l][it->second] = 1;
                    todo.push_back(X509_get_issuer_name(lists[l]->certs[it->second].get()));
                }
            }
        }
    }
    for (size_t l = 0; l < lists.size(); ++l)
        for (size_t i = 0; i < lists[l]->certs.size(); ++i)
            if (!lists[l]->indexed || taken[l][i]) sk_X509_push(untrusted, lists[l]->certs[i].get());
}

}  // namespace

PLATFORM_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                          LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                          PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID /*pvReserved*/,
                                          PCCERT_CHAIN_CONTEXT* ppChainContext) {
    if (ppChainContext) *ppChainContext = nullptr;
    if (!pCertContext || !ppChainContext || !pCertContext->pbCertEncoded) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    if (pChainPara && pChainPara->RequestedUsage.Usage.cUsageIdentifier != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);  // usages are not checked by this engine
        return FALSE;
    }
    if (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    X509Ptr leaf = ContextX509(pCertContext);
    if (!leaf) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return FALSE;
    }

    // Anchors: the ROOT stores (the machine's only for the machine engine
    // and, as on the platform, for the user's engine as well); issuers: the
    // CA stores, the certificate's own store (a message's certificates) and
    // the additional store.
    std::shared_ptr<const SystemCerts> system = SystemChainCerts(hChainEngine == HCCE_LOCAL_MACHINE);
    std::shared_ptr<const StoreCertList> own, additional;
    try {
        own = StoreCerts(pCertContext->hCertStore);
        if (hAdditionalStore != pCertContext->hCertStore) additional = StoreCerts(hAdditionalStore);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }

    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); });
    platform::ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!system || !untrusted || !ctx) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    for (auto& o : system->issuers) sk_X509_push(untrusted.get(), o.get());
    try {
        std::vector<const StoreCertList*> lists;
        for (const StoreCertList* list : {own.get(), additional.get()})
            if (list) lists.push_back(list);
        OfferIssuers(untrusted.get(), leaf.get(), *system, lists);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    time_t when = pTime ? FileTimeToUnix(*pTime) : std::time(nullptr);
    Findings findings;
    // Builds the chain from what `untrusted` offers now.
    auto verify = [&]() -> bool {
        ctx.reset(X509_STORE_CTX_new());
        findings = Findings{};
        if (!ctx || !X509_STORE_CTX_init(ctx.get(), system->anchors.get(), leaf.get(), untrusted.get())) return false;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
        X509_VERIFY_PARAM_set_time(param, when);  // sets X509_V_FLAG_USE_CHECK_TIME
        X509_VERIFY_PARAM_set_depth(param, 32);
        X509_STORE_CTX_set_verify_cb(ctx.get(), VerifyCallback);
        if (t_run) {
            t_builtinVerify = X509_STORE_CTX_get_verify(ctx.get());
            X509_STORE_CTX_set_verify(ctx.get(), RunVerify);
        }
        t_findings = &findings;
        X509_verify_cert(ctx.get());
        t_findings = nullptr;
        return true;
    };
    if (!verify()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }

    // A chain that stops short of an anchor: the issuer missing at the top is
    // fetched from the locations its child publishes, and the chain built
    // again with what may stand as that issuer, step by step up to the
    // chain's depth (at most kMaxIssuerFetches locations in all, each within
    // the thread's fetch budget when one is set). What is fetched is only
    // offered as an issuer, never as an anchor.
    constexpr int kMaxIssuerFetches = 5;
    std::vector<X509Ptr> fetched;  // held for the chain's build
    bool notRetrieved = false;
    for (int budget = kMaxIssuerFetches; budget > 0;) {
        STACK_OF(X509)* sofar = X509_STORE_CTX_get0_chain(ctx.get());
        const int count = sofar ? sk_X509_num(sofar) : 0;
        if (count <= 0) break;
        X509* top = sk_X509_value(sofar, count - 1);
        bool partial = false;
        for (auto& [depth, bits] : findings.bits)
            if (depth >= count - 1 && (bits & CERT_TRUST_IS_PARTIAL_CHAIN)) partial = true;
        if (!partial || SelfIssued(top)) break;
        std::vector<std::string> urls;
        try {
            urls = platform::chain::CaIssuerLocations(top);
        } catch (const std::bad_alloc&) {
            break;
        }
        if (urls.empty()) break;
        std::vector<X509Ptr> usable;
        try {
            for (const std::string& url : urls) {
                if (budget <= 0) break;
                --budget;
                std::vector<X509Ptr> found = platform::chain::UsableIssuers(top, platform::chain::CertificatesAt(url));
                for (auto& x : found) usable.push_back(std::move(x));
                if (!usable.empty()) break;
            }
        } catch (const std::bad_alloc&) {
            usable.clear();
        }
        if (usable.empty()) {
            notRetrieved = true;
            break;
        }
        for (auto& x : usable) {
            sk_X509_push(untrusted.get(), x.get());
            fetched.push_back(std::move(x));
        }
        if (!verify()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }

    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    int n = built ? sk_X509_num(built) : 0;
    if (n <= 0) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }

    auto holder = std::make_shared<ChainHolder>();
    holder->elements.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        X509* x = sk_X509_value(built, i);
        CERT_CHAIN_ELEMENT& e = holder->elements[static_cast<size_t>(i)];
        e.cbSize = sizeof e;
        if (i == 0) {
            e.pCertContext = LeafContext(pCertContext);
        } else {
            e.pCertContext = ElementContext(x);
        }
        if (!e.pCertContext) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        auto it = findings.bits.find(i);
        e.TrustStatus.dwErrorStatus = it == findings.bits.end() ? 0 : it->second;
        if (SelfIssued(x)) e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        if (i + 1 < n) {
            X509* issuer = sk_X509_value(built, i + 1);
            e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
            // The validity of a certificate lies within that of its issuer.
            if (ASN1_TIME_compare(X509_get0_notBefore(x), X509_get0_notBefore(issuer)) < 0 ||
                ASN1_TIME_compare(X509_get0_notAfter(x), X509_get0_notAfter(issuer)) > 0)
                e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_NESTED;
        }
    }
    // Errors found past the last element (the missing issuer of the top one).
    for (auto& [depth, bits] : findings.bits)
        if (depth >= n) holder->elements.back().TrustStatus.dwErrorStatus |= bits;

    // A top element that is not self-issued but whose issuer is already in
    // the chain: the chain runs in a circle rather than stopping short.
    X509* top = sk_X509_value(built, n - 1);
    if (!SelfIssued(top)) {
        bool cyclic = false;
        for (int i = 0; i < n - 1 && !cyclic; ++i) cyclic = X509_check_issued(sk_X509_value(built, i), top) == X509_V_OK;
        if (!cyclic) {
            for (int u = 0; u < sk_X509_num(untrusted.get()) && !cyclic; ++u) {
                X509* o = sk_X509_value(untrusted.get(), u);
                if (X509_check_issued(o, top) == X509_V_OK && X509_cmp(o, top) != 0) {
                    for (int i = 0; i < n && !cyclic; ++i) cyclic = X509_cmp(o, sk_X509_value(built, i)) == 0;
                }
            }
        }
        if (cyclic) {
            DWORD& st = holder->elements.back().TrustStatus.dwErrorStatus;
            st = (st & ~static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN)) | CERT_TRUST_IS_CYCLIC;
        }
    }

    DWORD chainError = 0, chainInfo = 0;
    if (notRetrieved && (holder->elements.back().TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN)) {
        holder->elements.back().TrustStatus.dwInfoStatus |= CERT_TRUST_ISSUER_NOT_RETRIEVED;
        chainInfo |= CERT_TRUST_ISSUER_NOT_RETRIEVED;
    }
    holder->elementPtrs.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        holder->elementPtrs[static_cast<size_t>(i)] = &holder->elements[static_cast<size_t>(i)];
        chainError |= holder->elements[static_cast<size_t>(i)].TrustStatus.dwErrorStatus;
    }
    if (holder->elements.back().TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) chainInfo |= CERT_TRUST_IS_SELF_SIGNED;
    holder->simple.cbSize = sizeof holder->simple;
    holder->simple.TrustStatus = {chainError, chainInfo};
    holder->simple.cElement = static_cast<DWORD>(n);
    holder->simple.rgpElement = holder->elementPtrs.data();
    holder->simplePtr = &holder->simple;
    holder->context.cbSize = sizeof holder->context;
    holder->context.TrustStatus = {chainError, chainInfo};
    holder->context.cChain = 1;
    holder->context.rgpChain = &holder->simplePtr;

    const CERT_CHAIN_CONTEXT* result = &holder->context;
    platform::handles::Add(result, platform::handles::Kind::Chain, std::move(holder));
    *ppChainContext = result;
    return TRUE;
}

PLATFORM_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    // A value that is not a live chain is left alone.
    if (pChainContext) platform::handles::Close(pChainContext, platform::handles::Kind::Chain);
}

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
