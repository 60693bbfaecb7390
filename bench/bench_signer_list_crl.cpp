// _BuildSignerInfoList with revocation on (crlFlags 1, the application's
// "Verificar CRL") over a message of 10 signers whose certificates name one
// revocation list of 100,000 entries (about 3.3 MB) served by the local test
// server, and the root's list of the intermediate above them, beside OpenSSL
// over the same bytes and root: both lists downloaded once with libcurl, then
// CMS_verify with X509_V_FLAG_CRL_CHECK_ALL (every certificate of each chain
// against its issuer's list, as the signer list checks them). Wall-clock
// time (the downloads are part of the work). The library's downloads go
// through the server as its proxy, which answers the root's list at the
// address the committed intermediate names. Needs a LUMIDOR_TESTING build
// (the test PKI and the local server).
//
// BM_CrlRatio runs both interleaved and reports the medians and their ratio
// as counters.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// <curl/curl.h> brings the socket header's CMSG_DATA macro; the message
// API's constant of that name is the one meant below.
#undef CMSG_DATA

#include "BenchSupport.h"
#include "HttpServer.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Settings.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "SignerFixtures.h"
#include "platform/openssl.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

constexpr int kSigners = 10;
constexpr int kEntries = 100000;

namespace ossl = platform::ossl;
using testsupport::ReadCert;
using testsupport::ReadKey;

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str())) {
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
}

// The run's files: the profile (root in ROOT, CA in CA), the list, the server
// and the message of 10 signers of the test CA, each naming the list.
struct Fixture {
    testsupport::TempProfile profile;
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::HttpServer> server;
    std::string url, rootUrl;
    std::vector<uint8_t> message;
    bool ok = false;

    Fixture() {
        for (const char* store : {"ROOT", "CA"}) {
            HCERTSTORE s = CertOpenSystemStoreA(0, store);
            auto der = testsupport::ReadFile(Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der"));
            CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            CertCloseStore(s, 0);
        }
        ossl::X509Ptr ca = ReadCert(Pki("ca.pem"));
        ossl::PkeyPtr caKey = ReadKey(Pki("ca.key"));
        ossl::PkeyPtr key = ReadKey(Pki("a1.key"));
        if (!ca || !caKey || !key) return;
        const time_t now = time(nullptr);

        // The list: 100,000 16-byte serials, none of them the signers'.
        ossl::X509CrlPtr crl(X509_CRL_new());
        X509_CRL_set_version(crl.get(), 1);
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get()));
        ASN1_TIME* t = ASN1_TIME_set(nullptr, now - 3600);
        X509_CRL_set1_lastUpdate(crl.get(), t);
        ASN1_TIME_set(t, now + 30 * 86400);
        X509_CRL_set1_nextUpdate(crl.get(), t);
        ASN1_TIME_set(t, now - 7200);
        bench::AddRevokedSerials(crl.get(), kEntries, t);
        X509_CRL_sort(crl.get());
        X509_CRL_sign(crl.get(), caKey.get(), EVP_sha256());
        unsigned char* der = nullptr;
        int n = i2d_X509_CRL(crl.get(), &der);
        std::vector<uint8_t> list(der, der + n);
        OPENSSL_free(der);
        testsupport::WriteFile(dir.Path("big.crl"), list);
        // The root's list, listing nothing: what the intermediate names.
        ossl::X509Ptr root = ReadCert(Pki("root.pem"));
        ossl::PkeyPtr rootKey = ReadKey(Pki("root.key"));
        if (!root || !rootKey) return;
        ossl::X509CrlPtr rootCrl(X509_CRL_new());
        X509_CRL_set_version(rootCrl.get(), 1);
        X509_CRL_set_issuer_name(rootCrl.get(), X509_get_subject_name(root.get()));
        ASN1_TIME_set(t, now - 3600);
        X509_CRL_set1_lastUpdate(rootCrl.get(), t);
        ASN1_TIME_set(t, now + 30 * 86400);
        X509_CRL_set1_nextUpdate(rootCrl.get(), t);
        X509_CRL_sign(rootCrl.get(), rootKey.get(), EVP_sha256());
        der = nullptr;
        n = i2d_X509_CRL(rootCrl.get(), &der);
        testsupport::WriteFile(dir.Path("root.crl"), std::vector<uint8_t>(der, der + n));
        OPENSSL_free(der);
        server = std::make_unique<testsupport::HttpServer>(R"({"/big.crl": {"body_file": ")" + dir.Path("big.crl") +
                                                               R"("}, "/root.crl": {"body_file": ")" +
                                                               dir.Path("root.crl") + R"("}})",
                                                           true);
        if (!server->running()) return;
        url = server->Url("/big.crl");
        rootUrl = server->Url("/root.crl");
        _SetProxy(1, "127.0.0.1", server->port());

        // The signers: certificates of the test CA with a1's key.
        ossl::X509StackPtr extra(sk_X509_new_null());
        sk_X509_push(extra.get(), X509_dup(ca.get()));
        ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, CMS_BINARY | CMS_PARTIAL));
        std::vector<ossl::X509Ptr> certs;
        for (int i = 0; i < kSigners; ++i) {
            ossl::X509Ptr c(X509_new());
            X509_set_version(c.get(), 2);
            ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 0x7E5700 + i);
            X509_set_issuer_name(c.get(), X509_get_subject_name(ca.get()));
            X509_NAME* name = X509_NAME_new();
            X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"BR", -1, -1, 0);
            const std::string cn = "SIGNATARIO " + std::to_string(i);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn.c_str(), -1, -1, 0);
            X509_set_subject_name(c.get(), name);
            X509_NAME_free(name);
            ASN1_TIME_set(t, now - 86400);
            X509_set1_notBefore(c.get(), t);
            ASN1_TIME_set(t, now + 365 * 86400);
            X509_set1_notAfter(c.get(), t);
            X509_set_pubkey(c.get(), key.get());
            AddExt(c.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
            AddExt(c.get(), ca.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
            AddExt(c.get(), ca.get(), NID_authority_key_identifier, "keyid");
            AddExt(c.get(), ca.get(), NID_crl_distribution_points, "URI:" + url);
            X509_sign(c.get(), caKey.get(), EVP_sha256());
            if (!CMS_add1_signer(cms.get(), c.get(), key.get(), EVP_sha256(), CMS_BINARY | CMS_PARTIAL)) return;
            certs.push_back(std::move(c));
        }
        ASN1_TIME_free(t);
        const std::string text(4096, 'x');
        ossl::BioPtr content(BIO_new_mem_buf(text.data(), (int)text.size()));
        if (!CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY)) return;
        der = nullptr;
        n = i2d_CMS_ContentInfo(cms.get(), &der);
        if (n > 0) message.assign(der, der + n);
        OPENSSL_free(der);
        ok = !message.empty();
    }
};

Fixture& Get() {
    static Fixture* f = new Fixture();
    return *f;
}

// The application's list with revocation on; every signer unrevoked.
bool ListOnce(const std::vector<uint8_t>& bytes) {
    HCRYPTMSG h = nullptr;
    if (_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()) != 0) return false;
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    _BuildSignerInfoList(h, 2, 0x1, 0, &list, &count);
    bool ok = list && count == kSigners;
    for (int32_t i = 0; ok && i < count; ++i)
        ok = list[i].iSignatureStatus == 1 && list[i].iChainStatus == 0 && list[i].iCrlStatus == 1;
    if (list) _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    return ok;
}

size_t Collect(char* p, size_t size, size_t n, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), p, p + size * n);
    return size * n;
}

// One list downloaded with libcurl and decoded; null on failure.
ossl::X509CrlPtr CurlList(const std::string& url) {
    std::vector<uint8_t> body;
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const bool got = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    if (!got) return nullptr;
    const unsigned char* p = body.data();
    return ossl::X509CrlPtr(d2i_X509_CRL(nullptr, &p, (long)body.size()));
}

// OpenSSL: both lists downloaded with libcurl, then CMS_verify of every
// signer with its chain to the root, each certificate below the root checked
// against its issuer's list.
bool OpensslOnce(const Fixture& f) {
    ossl::X509CrlPtr crl = CurlList(f.url), rootCrl = CurlList(f.rootUrl);
    ossl::X509StorePtr store(X509_STORE_new());
    ossl::X509Ptr root = ReadCert(Pki("root.pem"));
    if (!crl || !rootCrl || !store || !root) return false;
    X509_STORE_add_cert(store.get(), root.get());
    X509_STORE_add_crl(store.get(), crl.get());
    X509_STORE_add_crl(store.get(), rootCrl.get());
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    const unsigned char* p = f.message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, (long)f.message.size()));
    const bool ok = cms && CMS_verify(cms.get(), nullptr, store.get(), nullptr, nullptr, CMS_BINARY) == 1;
    ERR_clear_error();
    return ok;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_BuildSignerInfoListCrl(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.ok) return state.SkipWithError("the fixture could not be made");
    for (auto _ : state)
        if (!ListOnce(f.message)) return state.SkipWithError("the list is not what the message holds");
}
BENCHMARK(BM_BuildSignerInfoListCrl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslCurlCmsVerifyCrl(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.ok) return state.SkipWithError("the fixture could not be made");
    for (auto _ : state)
        if (!OpensslOnce(f)) return state.SkipWithError("CMS_verify failed");
}
BENCHMARK(BM_OpensslCurlCmsVerifyCrl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both, interleaved, 15 runs each: the medians and their ratio.
void BM_CrlRatio(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.ok) return state.SkipWithError("the fixture could not be made");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int i = 0; i < 15; ++i) {
            auto a = std::chrono::steady_clock::now();
            if (!ListOnce(f.message)) return state.SkipWithError("the list failed");
            auto b = std::chrono::steady_clock::now();
            if (!OpensslOnce(f)) return state.SkipWithError("CMS_verify failed");
            auto c = std::chrono::steady_clock::now();
            ours.push_back(Ms(a, b));
            theirs.push_back(Ms(b, c));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double o = median(ours), t = median(theirs);
    state.counters["list_ms"] = o;
    state.counters["openssl_ms"] = t;
    state.counters["list_per_openssl"] = t > 0 ? o / t : 0;
}
BENCHMARK(BM_CrlRatio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
