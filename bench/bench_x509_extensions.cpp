// The engine's extension collection and name objects against OpenSSL on the
// test PKI's certificates: loading every extension of a certificate into
// typed objects (OpenSSL: X509V3_EXT_d2i of each), and decoding and printing
// a subject name on one line (OpenSSL: d2i_X509_NAME and X509_NAME_print_ex).
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "x509/X500Name.h"
#include "x509/X509ExtensionCollection.h"

namespace {

// A file that cannot be opened gives an empty vector, since the iterator over a failed stream
// equals the end iterator at once; Load then leaves that certificate out.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The three lists grow together in Load, so one index stands for the same certificate in each, and
// both sides of a comparison work on the same set.
struct Data {
    std::vector<std::vector<uint8_t>> ders;
    std::vector<PCCERT_CONTEXT> contexts;
    std::vector<X509*> certs;
};

// Built once, by whichever benchmark calls it first. Each benchmark calls it before its timing
// loop, so reading and parsing the files is not measured.
const Data& Load() {
    static Data data = [] {
        Data d;
        for (const char* name : {"root", "ca", "a1", "a3", "company", "revoked", "expired", "nosig"}) {
            std::vector<uint8_t> der = ReadFile(std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + name + ".der");
            PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
            // d2i_X509 moves the pointer it is given past what it read, hence a copy of it.
            const unsigned char* p = der.data();
            X509* x = d2i_X509(nullptr, &p, (long)der.size());
            // A certificate counts only when both parsers accept it; otherwise the two sides would
            // loop over different numbers of certificates.
            if (!c || !x) continue;
            d.contexts.push_back(c);
            d.certs.push_back(x);
            d.ders.push_back(std::move(der));
        }
        return d;
    }();
    return data;
}

void BM_EngineExtensionCollectionLoad(benchmark::State& state) {
    const Data& d = Load();
    for (auto _ : state) {
        for (PCCERT_CONTEXT c : d.contexts) {
            // A new collection for each certificate, so making and destroying it is part of the
            // measured time.
            X509ExtensionCollection coll;
            coll.Load(c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
            benchmark::DoNotOptimize(coll.Size());
        }
    }
    // An item is a certificate, not an extension: 1,000 iterations over 8 loaded certificates
    // count as 8,000 items.
    state.SetItemsProcessed(state.iterations() * (int64_t)d.contexts.size());
}
BENCHMARK(BM_EngineExtensionCollectionLoad);

void BM_OpenSslExtensionsDecode(benchmark::State& state) {
    const Data& d = Load();
    for (auto _ : state) {
        for (X509* x : d.certs) {
            for (int i = 0; i < X509_get_ext_count(x); ++i) {
                X509_EXTENSION* e = X509_get_ext(x, i);
                // Null for an extension type OpenSSL does not know or a value it cannot decode, so
                // the result is checked before it is freed.
                void* v = X509V3_EXT_d2i(e);
                const X509V3_EXT_METHOD* m = X509V3_EXT_get(e);
                // The decoded type differs from one extension to the next; the ASN.1 item of the
                // extension's method tells ASN1_item_free how to release it.
                if (v && m && m->it) ASN1_item_free(static_cast<ASN1_VALUE*>(v), ASN1_ITEM_ptr(m->it));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)d.certs.size());
}
BENCHMARK(BM_OpenSslExtensionsDecode);

void BM_EngineNameDecodeAndPrint(benchmark::State& state) {
    const Data& d = Load();
    for (auto _ : state) {
        for (PCCERT_CONTEXT c : d.contexts) {
            X500Name name;
            StatusHolder st;
            name.DecodeBuffer(&st, c->pCertInfo->Subject.pbData, c->pCertInfo->Subject.cbData);
            // Asking for the text's length makes the printing part of the measured work and keeps
            // the result in use.
            benchmark::DoNotOptimize(name.ToString().Length());
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)d.contexts.size());
}
BENCHMARK(BM_EngineNameDecodeAndPrint);

void BM_OpenSslNameDecodeAndPrint(benchmark::State& state) {
    const Data& d = Load();
    const unsigned long flags = XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT;
    for (auto _ : state) {
        for (PCCERT_CONTEXT c : d.contexts) {
            // The same subject bytes that the engine's benchmark decodes, read through a copy of
            // the pointer so that the context's own stays where it is.
            const unsigned char* p = c->pCertInfo->Subject.pbData;
            X509_NAME* n = d2i_X509_NAME(nullptr, &p, (long)c->pCertInfo->Subject.cbData);
            BIO* bio = BIO_new(BIO_s_mem());
            X509_NAME_print_ex(bio, n, 0, flags);
            char* text = nullptr;
            // The text belongs to the BIO, so it is used before BIO_free.
            benchmark::DoNotOptimize(BIO_get_mem_data(bio, &text));
            BIO_free(bio);
            X509_NAME_free(n);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)d.contexts.size());
}
BENCHMARK(BM_OpenSslNameDecodeAndPrint);

}  // namespace

BENCHMARK_MAIN();
