// OpenSSL's parse of a certificate object, shared by the objects of one
// encoding through a process-wide cache (cert/X509Cache.h).
#include "cert/CertObject.h"
#include "cert/X509Cache.h"
#include "core/OpenSsl.h"

#include <openssl/x509.h>

#include <mutex>
#include <string>

namespace certstore {

namespace {

// The parses of certificates, shared by the objects of one encoding (see
// cert/X509Cache.h). 64 MiB holds the parses of some five thousand
// certificates of the usual size; past that the cache keeps as much as the
// certificate objects held at once, so that a list of a larger store opened
// anew finds the parses of the list before it, up to 256 MiB (some twenty
// thousand certificates), beyond which a list parses what it lists.
constexpr size_t kSharedParsesBudget = size_t{64} << 20;
constexpr size_t kSharedParsesCeiling = size_t{256} << 20;

X509Cache& SharedParses() {
    static X509Cache* cache = new X509Cache(kSharedParsesBudget, kSharedParsesCeiling);  // lives to the end of the process
    return *cache;
}

std::string ParseName(const CertObject* o) {
    return std::string(reinterpret_cast<const char*>(o->sha1), sizeof o->sha1) + std::to_string(o->encoded.size());
}

}  // namespace

X509* CertX509(CertObject* o) {
    std::lock_guard<std::mutex> lock(o->mu);
    if (!o->x509) {
        const std::string name = ParseName(o);
        o->x509 = SharedParses().Find(name, o->encoded.data(), o->encoded.size());
        if (!o->x509) {
            X509* x = platform::ossl::ParseX509(o->encoded.data(), o->encoded.size()).release();
            if (!x) return nullptr;
            o->x509 = x;
            SharedParses().Add(name, o->encoded.data(), o->encoded.size(), x);
        }
        SharedParses().Held(o->encoded.size());
    }
    X509_up_ref(o->x509);
    return o->x509;
}

void ReleaseCertX509(CertObject* o) {
    if (!o->x509) return;
    X509_free(o->x509);
    o->x509 = nullptr;
    SharedParses().Released(o->encoded.size());
}

}  // namespace certstore
