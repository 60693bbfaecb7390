// Revocation look-ups in large lists, made at start and signed with the test
// CA's key: lists of 100,000 entries (about 4 MB) and of 1,000,000 with
// 16-byte serials, each listing a copy of the test PKI's a1 certificate whose
// serial orders after every other (so a walk of the list meets it last).
//
// - the library's VerifyRevocation and the engine's X509Crl::IsRevoked, for
//   a certificate that is listed (that copy) and one that is not (a3), beside
//   OpenSSL's X509_CRL_get0_by_serial over its own parse of the same list.
//   Each list is looked up once before the timing, as every side orders a
//   list's entries on a look-up (OpenSSL on the first, the platform on the
//   second), so the figures are those of a list that serves many
//   certificates.
// - the first two look-ups of a freshly decoded list through
//   CertFindCertificateInCRL (the scan, then the making of its order), and
//   X509_CRL_get0_by_serial's first (its sort).
// - the decoding of the list into a CRL context, OpenSSL's d2i_X509_CRL,
//   and `openssl crl -noout` on the file.
#include "BenchSupport.h"
#include "CrlChecks.h"

#include "platform/certstore.h"
#include "platform/openssl.h"
#include "x509/X509Certificate.h"
#include "x509/X509Crl.h"

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ossl = platform::ossl;

std::string Pki(const std::string& name) { return std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + name; }

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ossl::X509Ptr ParseCert(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    return ossl::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

ossl::X509CrlPtr ParseList(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    return ossl::X509CrlPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

// a1 with the serial 2^121, above every serial the lists are made of, signed
// again by the CA; empty on failure.
std::vector<uint8_t> LastListedCertificate() {
    std::vector<uint8_t> der;
    ossl::X509Ptr x = ParseCert(ReadAll(Pki("a1.der")));
    ossl::PkeyPtr key;
    if (FILE* kf = std::fopen(Pki("ca.key").c_str(), "r")) {
        key.reset(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
        std::fclose(kf);
    }
    BIGNUM* bn = BN_new();
    ASN1_INTEGER* serial = nullptr;
    if (bn && BN_set_bit(bn, 121)) serial = BN_to_ASN1_INTEGER(bn, nullptr);
    if (x && key && serial && X509_set_serialNumber(x.get(), serial) && X509_sign(x.get(), key.get(), EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        int n = i2d_X509(x.get(), &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    return der;
}

// The two certificates looked up: the copy of a1 that every list lists last,
// and a3, which none lists; as bytes, platform contexts, engine certificates
// and OpenSSL parses.
struct Probes {
    std::vector<uint8_t> listedDer = LastListedCertificate(), unlistedDer = ReadAll(Pki("a3.der"));
    PCCERT_CONTEXT listed = nullptr, unlisted = nullptr;
    X509Certificate engineListed, engineUnlisted;
    ossl::X509Ptr opensslListed = ParseCert(listedDer), opensslUnlisted = ParseCert(unlistedDer);
    Probes() {
        listed = CertCreateCertificateContext(X509_ASN_ENCODING, listedDer.data(), (DWORD)listedDer.size());
        unlisted = CertCreateCertificateContext(X509_ASN_ENCODING, unlistedDer.data(), (DWORD)unlistedDer.size());
        engineListed.SetContext(listed);
        engineUnlisted.SetContext(unlisted);
    }
    ~Probes() {
        engineListed.Clear();
        engineUnlisted.Clear();
        if (listed) CertFreeCertificateContext(listed);
        if (unlisted) CertFreeCertificateContext(unlisted);
    }
    bool Ok() const { return listed && unlisted && opensslListed && opensslUnlisted; }
};

Probes& GetProbes() {
    static Probes p;
    return p;
}

// A list of `entries` entries, the listed probe's among them, in a
// temporary folder.
struct Fixture {
    std::string dir, crlPath;
    std::vector<uint8_t> crl;
    PCCRL_CONTEXT context = nullptr;
    X509Crl engine;
    ossl::X509CrlPtr openssl;

    explicit Fixture(int entries) {
        dir = (std::filesystem::temp_directory_path() /
               ("bench_revocation." + std::to_string(getpid()) + "." + std::to_string(entries)))
                  .string();
        std::filesystem::create_directories(dir);
        crlPath = dir + "/big.crl";
        ossl::PkeyPtr key;
        ossl::X509Ptr ca;
        if (FILE* kf = std::fopen(Pki("ca.key").c_str(), "r")) {
            key.reset(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
            std::fclose(kf);
        }
        if (FILE* cf = std::fopen(Pki("ca.pem").c_str(), "r")) {
            ca.reset(PEM_read_X509(cf, nullptr, nullptr, nullptr));
            std::fclose(cf);
        }
        Probes& probes = GetProbes();
        if (!key || !ca || !probes.Ok()) return;
        ossl::X509CrlPtr x(X509_CRL_new());
        X509_CRL_set_version(x.get(), 1);
        X509_CRL_set_issuer_name(x.get(), X509_get_subject_name(ca.get()));
        ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr));
        ASN1_TIME* next = ASN1_TIME_set(nullptr, time(nullptr) + 86400 * 30);
        X509_CRL_set1_lastUpdate(x.get(), now);
        X509_CRL_set1_nextUpdate(x.get(), next);
        bench::AddRevokedSerials(x.get(), entries - 1, now);
        X509_REVOKED* last = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(last, X509_get_serialNumber(probes.opensslListed.get()));
        X509_REVOKED_set_revocationDate(last, now);
        X509_CRL_add0_revoked(x.get(), last);
        X509_CRL_sort(x.get());
        X509_CRL_sign(x.get(), key.get(), EVP_sha256());
        unsigned char* der = nullptr;
        int len = i2d_X509_CRL(x.get(), &der);
        if (len > 0) crl.assign(der, der + len);
        OPENSSL_free(der);
        ASN1_TIME_free(now);
        ASN1_TIME_free(next);
        if (crl.empty()) return;
        bench::WriteFileWhole(crlPath, crl.data(), crl.size());

        context = CertCreateCRLContext(X509_ASN_ENCODING, crl.data(), static_cast<DWORD>(crl.size()));
        StatusHolder status;
        engine.DecodeBuffer(&status, crl.data(), static_cast<DWORD>(crl.size()));
        openssl = ParseList(crl);
        std::fprintf(stderr, "list: %d entries, %zu bytes, %s\n", entries, crl.size(), crlPath.c_str());
    }
    ~Fixture() {
        engine.Clear();
        if (context) CertFreeCRLContext(context);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    bool Ok() const { return context && !engine.IsEmpty() && openssl; }
};

Fixture& Get(int entries) {
    static std::map<int, std::unique_ptr<Fixture>> lists;
    auto& f = lists[entries];
    if (!f) f = std::make_unique<Fixture>(entries);
    return *f;
}

bool OpensslListed(X509_CRL* crl, X509* cert) {
    X509_REVOKED* entry = nullptr;
    return X509_CRL_get0_by_serial(crl, &entry, X509_get_serialNumber(cert)) == 1;
}

// Whether the engine, the library and OpenSSL each find the listed probe
// and not a3 in the list (looked up once each, which also has every side order it).
bool AllAgree(Fixture& f) {
    Probes& p = GetProbes();
    std::unique_ptr<X509CrlEntry> entry;
    FILETIME when{};
    return f.engine.IsRevoked(p.engineListed, &entry) && entry && !f.engine.IsRevoked(p.engineUnlisted, nullptr) &&
           marsibel::VerifyRevocation(f.context, p.listed, &when) != 1 &&
           marsibel::VerifyRevocation(f.context, p.unlisted, &when) == 1 &&
           OpensslListed(f.openssl.get(), p.opensslListed.get()) &&
           !OpensslListed(f.openssl.get(), p.opensslUnlisted.get());
}

// state.range(0): the list's entries; state.range(1): 1 for the listed
// certificate, 0 for the unlisted one.
template <typename Lookup>
void RunLookups(benchmark::State& state, Lookup&& lookup) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    if (!f.Ok() || !GetProbes().Ok()) {
        state.SkipWithError("the list or the certificates could not be made");
        return;
    }
    if (!AllAgree(f)) {
        state.SkipWithError("the look-ups disagree on what the list holds");
        return;
    }
    const bool listed = state.range(1) != 0;
    for (auto _ : state) {
        if (lookup(f, GetProbes(), listed) != listed) {
            state.SkipWithError("a look-up gave the wrong answer");
            break;
        }
    }
}

void LookupArgs(benchmark::internal::Benchmark* b) {
    for (int entries : {100000, 1000000})
        for (int listed : {0, 1}) b->Args({entries, listed});
    b->ArgNames({"entries", "listed"})->Unit(benchmark::kMicrosecond);
}

// The engine's look-up: X509Crl::IsRevoked, with the entry it gives.
void BM_EngineIsRevoked(benchmark::State& state) {
    RunLookups(state, [](Fixture& f, Probes& p, bool listed) {
        std::unique_ptr<X509CrlEntry> entry;
        const bool revoked = f.engine.IsRevoked(listed ? p.engineListed : p.engineUnlisted, &entry);
        return revoked && (entry != nullptr);
    });
}
BENCHMARK(BM_EngineIsRevoked)->Apply(LookupArgs);

// The library's look-up: VerifyRevocation, with the revocation date.
void BM_VerifyRevocation(benchmark::State& state) {
    RunLookups(state, [](Fixture& f, Probes& p, bool listed) {
        FILETIME when{};
        return marsibel::VerifyRevocation(f.context, listed ? p.listed : p.unlisted, &when) != 1;
    });
}
BENCHMARK(BM_VerifyRevocation)->Apply(LookupArgs);

// OpenSSL's look-up over its parse of the same list.
void BM_OpensslGet0BySerial(benchmark::State& state) {
    RunLookups(state, [](Fixture& f, Probes& p, bool listed) {
        return OpensslListed(f.openssl.get(), (listed ? p.opensslListed : p.opensslUnlisted).get());
    });
}
BENCHMARK(BM_OpensslGet0BySerial)->Apply(LookupArgs);

// The first two look-ups of a list just decoded, the library's way: the
// platform scans on the first and orders the list on the second. Decoding is
// not timed.
void BM_FirstLookupsOfAList(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    Probes& p = GetProbes();
    if (!f.Ok() || !p.Ok()) {
        state.SkipWithError("the list or the certificates could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, f.crl.data(), static_cast<DWORD>(f.crl.size()));
        state.ResumeTiming();
        PCRL_ENTRY none = nullptr, listed = nullptr;
        const bool ok = c && CertFindCertificateInCRL(p.unlisted, c, 0, nullptr, &none) && !none &&
                        CertFindCertificateInCRL(p.listed, c, 0, nullptr, &listed) && listed;
        state.PauseTiming();
        if (c) CertFreeCRLContext(c);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a look-up gave the wrong answer");
            break;
        }
    }
}
BENCHMARK(BM_FirstLookupsOfAList)->Arg(100000)->Arg(1000000)->ArgName("entries")->Unit(benchmark::kMillisecond);

// OpenSSL's first look-up of a list just decoded (which sorts its entries).
void BM_OpensslFirstLookup(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    Probes& p = GetProbes();
    if (!f.Ok() || !p.Ok()) {
        state.SkipWithError("the list or the certificates could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ossl::X509CrlPtr x = ParseList(f.crl);
        state.ResumeTiming();
        const bool ok = x && OpensslListed(x.get(), p.opensslListed.get());
        state.PauseTiming();
        x.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a look-up gave the wrong answer");
            break;
        }
    }
}
BENCHMARK(BM_OpensslFirstLookup)->Arg(100000)->Arg(1000000)->ArgName("entries")->Unit(benchmark::kMillisecond);

// Decoding the list of 100,000 into a CRL context.
void BM_CertCreateCRLContext(benchmark::State& state) {
    Fixture& f = Get(100000);
    for (auto _ : state) {
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, f.crl.data(), static_cast<DWORD>(f.crl.size()));
        benchmark::DoNotOptimize(c);
        if (c) CertFreeCRLContext(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.crl.size()));
}
BENCHMARK(BM_CertCreateCRLContext)->Unit(benchmark::kMillisecond);

// `openssl crl -noout` on the same file (a whole process, wall-clock time).
void BM_OpensslCrlNoout(benchmark::State& state) {
    Fixture& f = Get(100000);
    std::string cmd = "openssl crl -inform DER -noout -in '" + f.crlPath + "'";
    for (auto _ : state) {
        int rc = std::system(cmd.c_str());
        if (rc != 0) {
            state.SkipWithError("openssl crl failed");
            break;
        }
    }
}
BENCHMARK(BM_OpensslCrlNoout)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSL's own decoding of the list in this process, for comparison.
void BM_OpensslD2iCrl(benchmark::State& state) {
    Fixture& f = Get(100000);
    for (auto _ : state) {
        ossl::X509CrlPtr x = ParseList(f.crl);
        benchmark::DoNotOptimize(x.get());
    }
}
BENCHMARK(BM_OpensslD2iCrl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
