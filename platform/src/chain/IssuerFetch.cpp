// The retrieval of missing issuers from their published locations (see
// IssuerFetch.h): the locations of a certificate, what a location holds, the
// process's answers, and which of the certificates may stand as the issuer.
#include "chain/IssuerFetch.h"
#include "chain/IssuerFetchShared.h"
#include "core/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::chain {

namespace {

using ossl::X509Ptr;

constexpr size_t kMaxLocations = 4;      // of one certificate
constexpr size_t kMaxRemembered = 512;   // locations the process keeps
// What is taken of one location's answer: the first certificates of a body
// (a CA publishes its own certificate, or a few of them), of those only the
// first few named as the child's issuer are tried, and only with keys no
// larger than any a CA of the chains uses (a 16384-bit key takes some 20 ms
// to check a signature with, so a bundle of them would cost seconds). Every
// child's answer is kept with the location's.
constexpr size_t kMaxBodyCertificates = 32;
constexpr size_t kMaxCandidates = 4;
constexpr int kMaxCandidateKeyBits = 8192;
constexpr size_t kMaxChildrenPerLocation = 64;

// ---- what a location holds ----

void TakeStack(STACK_OF(X509)* certs, std::vector<X509Ptr>& into) {
    for (int i = 0; certs && i < sk_X509_num(certs) && into.size() < kMaxBodyCertificates; ++i) {
        X509* x = sk_X509_value(certs, i);
        if (x && X509_up_ref(x)) into.emplace_back(x);
    }
}

bool FromPkcs7(PKCS7* p7, std::vector<X509Ptr>& into) {
    if (!p7) return false;
    if (OBJ_obj2nid(p7->type) == NID_pkcs7_signed && p7->d.sign) TakeStack(p7->d.sign->cert, into);
    PKCS7_free(p7);
    return true;
}

// The certificates of a body: a DER certificate, a DER PKCS #7 bundle, or
// PEM text holding certificates or bundles.
std::vector<X509Ptr> ParseBody(const std::vector<uint8_t>& body) {
    std::vector<X509Ptr> certs;
    if (body.empty()) return certs;
    if (X509Ptr one = ossl::ParseX509(body.data(), body.size())) {
        certs.push_back(std::move(one));
        return certs;
    }
    const unsigned char* p = body.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()));
    if (p7 && p == body.data() + body.size()) {
        FromPkcs7(p7, certs);
        ERR_clear_error();
        return certs;
    }
    if (p7) PKCS7_free(p7);
    ossl::BioPtr bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    if (!bio) return certs;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    while (certs.size() < kMaxBodyCertificates && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
        const std::string kind = name ? name : "";
        if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE") {
            if (X509Ptr x = ossl::ParseX509(data, static_cast<size_t>(len))) certs.push_back(std::move(x));
        } else if (kind == "PKCS7" || kind == "CERTIFICATE CHAIN") {
            const unsigned char* q = data;
            FromPkcs7(d2i_PKCS7(nullptr, &q, len), certs);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        name = header = nullptr;
        data = nullptr;
    }
    ERR_clear_error();
    return certs;
}

// ---- the process's answers ----

struct Kept {
    long long when = 0;
    std::vector<X509Ptr> certs;  // empty: nothing usable came
    // Of `certs`, those that may stand as the issuer of each child met, by
    // the SHA-256 of the child's encoding.
    std::map<std::string, std::vector<X509Ptr>> issuersOf;
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, Kept> byUrl;
    std::map<std::string, std::shared_ptr<std::mutex>> inFlight;
};

Cache& TheCache() {
    static Cache* cache = new Cache();  // used by chains built while the process ends
    return *cache;
}

std::vector<X509Ptr> Copies(const std::vector<X509Ptr>& certs) {
    std::vector<X509Ptr> out;
    for (auto& c : certs)
        if (X509_up_ref(c.get())) out.emplace_back(c.get());
    return out;
}

// The process's answer for `url` while it is kept (a day, or
// kKeepFailureSeconds for nothing); null otherwise. Under the cache's lock.
Kept* Fresh(Cache& cache, const std::string& url) {
    auto it = cache.byUrl.find(url);
    if (it == cache.byUrl.end()) return nullptr;
    const long long keep = it->second.certs.empty() ? kKeepFailureSeconds : kKeepSeconds;
    return NowSeconds() - it->second.when < keep ? &it->second : nullptr;
}

bool Remembered(Cache& cache, const std::string& url, std::vector<X509Ptr>& out) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    Kept* k = Fresh(cache, url);
    if (!k) return false;
    out = Copies(k->certs);
    return true;
}

// Keeps the answer of `url` (certificates, or none), `age` seconds old.
void Remember(Cache& cache, const std::string& url, const std::vector<X509Ptr>& certs, long long age) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Bounded, whatever number of locations the files met name: the oldest
    // answer makes room.
    if (cache.byUrl.size() >= kMaxRemembered && cache.byUrl.find(url) == cache.byUrl.end()) {
        auto oldest = cache.byUrl.begin();
        for (auto it = cache.byUrl.begin(); it != cache.byUrl.end(); ++it)
            if (it->second.when < oldest->second.when) oldest = it;
        cache.byUrl.erase(oldest);
    }
    Kept& k = cache.byUrl[url];
    k.when = NowSeconds() - age;
    k.certs = Copies(certs);
    k.issuersOf.clear();
    cache.inFlight.erase(url);
}

// Whether the host of `url` gave no answer at all a short while ago, by
// this process's memory or the disk's.
bool HostSilent(Cache& cache, const std::string& url) {
    Location where;
    if (!ParseLocation(url, where)) return false;
    const std::string host = SilentHostKey(where);
    std::vector<X509Ptr> none;
    if (Remembered(cache, host, none)) return true;
    std::vector<uint8_t> body;
    long long age = 0;
    if (ReadCached(host, body, &age) != Cached::Failed) return false;
    Remember(cache, host, none, age);
    return true;
}

std::string ChildKey(X509* child) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!X509_digest(child, EVP_sha256(), md, &n)) {
        ERR_clear_error();
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(md), n);
}

bool KeyTooLarge(EVP_PKEY* key) { return EVP_PKEY_get_bits(key) > kMaxCandidateKeyBits; }

}  // namespace

std::vector<std::string> CaIssuerLocations(X509* cert) {
    std::vector<std::string> urls;
    int crit = 0;
    auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, &crit, nullptr));
    ERR_clear_error();
    if (!aia) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia) && urls.size() < kMaxLocations; ++i) {
        ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
        if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
        std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), static_cast<size_t>(ASN1_STRING_length(uri)));
        if (url.find('\0') != std::string::npos) continue;
        const std::string lower = Lower(url.substr(0, 8));
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) continue;
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
    }
    AUTHORITY_INFO_ACCESS_free(aia);
    return urls;
}

std::vector<X509Ptr> CertificatesAt(const std::string& url, bool* fetched) {
    if (fetched) *fetched = false;
    Cache& cache = TheCache();
    std::vector<X509Ptr> out;
    if (Remembered(cache, url, out)) return out;
    // One fetch of a URL at a time: a second chain that needs it waits for
    // the first one's answer.
    std::shared_ptr<std::mutex> mine;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto& slot = cache.inFlight[url];
        if (!slot) slot = std::make_shared<std::mutex>();
        mine = slot;
    }
    std::lock_guard<std::mutex> one(*mine);
    if (Remembered(cache, url, out)) return out;

    std::vector<uint8_t> body;
    std::vector<X509Ptr> certs;
    long long age = 0;
    const Cached onDisk = ReadCached(url, body, &age);
    if (onDisk == Cached::Failed) {
        // Another start found nothing there a short while ago.
        Remember(cache, url, certs, age);
        return certs;
    }
    if (onDisk == Cached::Body) certs = ParseBody(body);
    if (certs.empty()) {
        age = 0;
        body.clear();
        if (HostSilent(cache, url)) {
            // Its host gave no answer to another of its locations a short
            // while ago: nothing is asked of it.
            std::lock_guard<std::mutex> lock(cache.mutex);
            cache.inFlight.erase(url);
            return certs;
        }
        if (fetched) *fetched = true;
        Location silent;
        const Fetched got = Fetch(url, body, &silent);
        if (got == Fetched::NoTime) {
            // Not the location's answer: the next chain that needs it asks.
            std::lock_guard<std::mutex> lock(cache.mutex);
            cache.inFlight.erase(url);
            return certs;
        }
        if (got == Fetched::Silent) {
            const std::string host = SilentHostKey(silent);
            WriteCached(host, {});
            Remember(cache, host, {}, 0);
        }
        if (got == Fetched::Body) certs = ParseBody(body);
        // Its certificates for a day, or that it gave none for a while.
        WriteCached(url, certs.empty() ? std::vector<uint8_t>() : body);
    }
    Remember(cache, url, certs, age);
    return certs;
}

std::vector<X509Ptr> UsableIssuers(X509* child, const std::vector<X509Ptr>& candidates) {
    std::vector<X509Ptr> usable;
    size_t named = 0;
    for (auto& c : candidates) {
        X509* x = c.get();
        if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(child)) != 0) continue;
        if (++named > kMaxCandidates) break;
        const uint32_t flags = X509_get_extension_flags(x);
        if (flags & EXFLAG_INVALID) continue;
        if (!(flags & EXFLAG_BCONS) || !(flags & EXFLAG_CA)) continue;
        if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & KU_KEY_CERT_SIGN)) continue;
        EVP_PKEY* key = X509_get0_pubkey(x);
        const bool verifies = key && !KeyTooLarge(key) && X509_verify(child, key) == 1;
        ERR_clear_error();
        if (!verifies) continue;
        if (X509_up_ref(x)) usable.emplace_back(x);
    }
    return usable;
}

std::vector<X509Ptr> IssuersAt(const std::string& url, X509* child) {
    Cache& cache = TheCache();
    const std::string key = ChildKey(child);
    if (!key.empty()) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (Kept* k = Fresh(cache, url)) {
            auto it = k->issuersOf.find(key);
            if (it != k->issuersOf.end()) return Copies(it->second);
        }
    }
    std::vector<X509Ptr> certs = CertificatesAt(url);
    std::vector<X509Ptr> usable = UsableIssuers(child, certs);
    if (!key.empty()) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // Kept with the answer it was found in (not with a newer one).
        Kept* k = Fresh(cache, url);
        if (k && k->certs.size() == certs.size() &&
            std::equal(certs.begin(), certs.end(), k->certs.begin(),
                       [](const X509Ptr& a, const X509Ptr& b) { return a.get() == b.get(); })) {
            if (k->issuersOf.size() >= kMaxChildrenPerLocation) k->issuersOf.erase(k->issuersOf.begin());
            k->issuersOf[key] = Copies(usable);
        }
    }
    return usable;
}

}  // namespace platform::chain
