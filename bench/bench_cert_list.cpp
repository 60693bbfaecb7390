// _BuildCertsList of a store of 10, 100 and 400 certificates with the chain
// check on (revocation off), each list of a store made for it, in a
// temporary profile whose ROOT and CA stores hold the test PKI's root and CA. The certificates are made at start, each
// a leaf of the test CA over the a1 key with its own serial number and name.
// per_cert_ms is the list's time divided by its count: it stays flat when
// the list's work grows linearly. Needs a LUMIDOR_TESTING build (the test
// PKI and its helpers).
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/certstore.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

X509* ReadCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
}

EVP_PKEY* ReadKey(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
}

// A leaf of the CA over `key`, valid from yesterday for a year.
std::vector<uint8_t> MakeLeaf(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, int serial) {
    std::vector<uint8_t> der;
    X509* x = X509_new();
    if (!x) return der;
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x5000 + serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
    X509_set_issuer_name(x, X509_get_subject_name(ca));
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"BR", -1, -1, 0);
    const std::string cn = "TITULAR " + std::to_string(serial) + ":12345678901";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn.c_str(), -1, -1, 0);
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, ca, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                              std::pair{NID_authority_key_identifier, "keyid"}}) {
        if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    }
    if (X509_sign(x, caKey, EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        int n = i2d_X509(x, &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    X509_free(x);
    return der;
}

struct Fixture {
    testsupport::TempProfile profile;
    std::vector<std::vector<uint8_t>> leaves;
    bool ok = false;
    Fixture() {
        for (const char* store : {"ROOT", "CA"})
            if (!testsupport::AddCertificateToSystemStore(store, Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der")))
                return;
        X509* ca = ReadCert(Pki("ca.pem"));
        EVP_PKEY* caKey = ReadKey(Pki("ca.key"));
        EVP_PKEY* key = ReadKey(Pki("a1.key"));
        if (ca && caKey && key) {
            for (int i = 0; i < 400; ++i) {
                leaves.push_back(MakeLeaf(ca, caKey, key, i));
                if (leaves.back().empty()) break;
            }
            ok = leaves.size() == 400;
        }
        X509_free(ca);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(key);
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void BM_BuildCertsList(benchmark::State& state) {
    Fixture& f = Data();
    const auto n = static_cast<size_t>(state.range(0));
    if (!f.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    // Each list is of a store opened for it, as the application opens the
    // store it lists: every list pays for reading its certificates once, and
    // the figure does not depend on how many lists a run makes. Making the
    // store is not timed.
    auto makeStore = [&] {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        for (size_t i = 0; i < n && s; ++i)
            CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, f.leaves[i].data(), (DWORD)f.leaves[i].size(),
                                             CERT_STORE_ADD_ALWAYS, nullptr);
        return s;
    };
    double elapsedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HCERTSTORE store = makeStore();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        CertListItem* list = nullptr;
        int32_t count = 0;
        _BuildCertsList(store, 0, 0, CRL_FLAG_SKIP, 0, &list, &count);
        const bool ok = count == (int32_t)n && list && list[0].iChainStatus >= 0;
        if (list) _FreeCertsList(list, count);
        elapsedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (store) CertCloseStore(store, 0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("wrong certificate count or the chain check failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    state.counters["per_cert_ms"] = elapsedMs / (double)(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_BuildCertsList)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
