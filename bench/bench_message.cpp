// Loading and counting a signed message with 100 signers and 100
// certificates: the library's _SignedDataLoad and counts, the platform's
// message functions alone, and OpenSSL's own CMS decoder on the same bytes.
// The message is made at start from the committed test PKI: openssl signs
// with three keys, the signers are appended round-robin up to 100 and 100
// certificates are issued by the test CA. The file is left at
// $TMPDIR/bench_message_100x100.p7s for timing `openssl cms -cmsout` beside it.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "marsibel/Messages.h"
#include "platform/message.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The paths are put between single quotes in Sh's commands, so the source root may hold spaces but
// no single quote.
std::string Pki(const std::string& n) { return std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + n; }

// A command that does not end with status 0 throws, so a failed step stops the making of the
// message. Message's static then stays unset, and a later call would start over.
void Sh(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Asks twice: the null buffer gets the size into cb, then the second call fills a buffer of that
// size. The result is a copy, so it outlives the message handle.
Bytes Param(HCRYPTMSG h, DWORD type, DWORD index) {
    DWORD cb = 0;
    CryptMsgGetParam(h, type, index, nullptr, &cb);
    Bytes b(cb);
    CryptMsgGetParam(h, type, index, b.data(), &cb);
    return b;
}

// The initialiser runs once, on the first call. Each benchmark calls this before its loop, so the
// signing and issuing stay out of the timing.
const Bytes& Message() {
    static Bytes message = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_message";
        Sh("mkdir -p '" + dir + "'");
        Sh("printf 'conteudo do documento' > '" + dir + "/content'");
        std::vector<std::string> who{"a1", "a3", "company"};
        std::vector<Bytes> signers;
        for (const auto& w : who) {
            // The -nocerts option keeps the signers' certificates out of the messages; they are
            // added further down, which lets the certificate count come to exactly 100. With
            // -nodetach the content is kept inside.
            Sh("openssl cms -sign -binary -nodetach -md sha256 -nocerts -in '" + dir + "/content' -signer '" +
               Pki(w + ".pem") + "' -inkey '" + Pki(w + ".key") + "' -outform DER -out '" + dir + "/" + w + ".p7s'");
            signers.push_back(Read(dir + "/" + w + ".p7s"));
        }
        // The first signed message is the base the others are added to, so it already holds signer
        // 0 and the loop below adds 99 more.
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        CryptMsgUpdate(h, signers[0].data(), (DWORD)signers[0].size(), TRUE);
        Bytes sha256{0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
        for (int i = 1; i < 100; ++i) {
            // With three sources, i = 1 takes a3, 2 takes company and 3 takes a1 again. Up to i =
            // 99, and with the base, a1 signs 34 times and the other two 33 times each.
            const Bytes& src = signers[(size_t)i % signers.size()];
            HCRYPTMSG s = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
            CryptMsgUpdate(s, src.data(), (DWORD)src.size(), TRUE);
            // Index 0 is enough, as each source message was signed with one key. The bytes are
            // copied out before the source handle closes.
            Bytes si = Param(s, CMSG_ENCODED_SIGNER, 0);
            CryptMsgClose(s);
            platform::msg::AppendSigner(h, si.data(), si.size(), sha256.data(), sha256.size());
        }
        // 100 certificates: the three signers', the CA, the root and 95 issued now.
        for (const char* f : {"a1.der", "a3.der", "company.der", "ca.der", "root.der"}) {
            Bytes c = Read(Pki(f));
            // The blob only points into c, so c has to stay alive until the control call returns.
            CRYPT_INTEGER_BLOB b{(DWORD)c.size(), c.data()};
            CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &b);
        }
        // One request serves all 95 certificates, so they share key and subject and are told apart
        // by serial, 5000 to 5094. Together with the five files above that makes 100.
        Sh("openssl req -new -key '" + Pki("a1.key") + "' -subj /CN=Bench -out '" + dir + "/req.csr'");
        for (int i = 0; i < 95; ++i) {
            std::string out = dir + "/c" + std::to_string(i) + ".der";
            Sh("openssl x509 -req -in '" + dir + "/req.csr' -CA '" + Pki("ca.pem") + "' -CAkey '" + Pki("ca.key") +
               "' -set_serial " + std::to_string(5000 + i) + " -days 365 -outform DER -out '" + out + "'");
            Bytes c = Read(out);
            CRYPT_INTEGER_BLOB b{(DWORD)c.size(), c.data()};
            CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &b);
        }
        // Encoded only now, after every signer and certificate has been added; the copy lets the
        // handle be closed next.
        Bytes all = Param(h, CMSG_ENCODED_MESSAGE, 0);
        CryptMsgClose(h);
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_message_100x100.p7s";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), (std::streamsize)all.size());
        // Goes to stderr to stay out of the benchmark results, which are printed to stdout by
        // default.
        std::fprintf(stderr, "message: %zu bytes in %s\n", all.size(), path.c_str());
        return all;
    }();
    return message;
}

// The counts are checked in every iteration, inside the timing, against what Message put in: 100
// signers, 100 certificates and no revocation list. The handle that the load gives belongs to the
// caller and is closed each time.
void LibraryLoadAndCount(benchmark::State& state) {
    const Bytes& m = Message();
    for (auto _ : state) {
        HCRYPTMSG h = nullptr;
        if (_SignedDataLoad(&h, m.data(), (DWORD)m.size()) != 0) state.SkipWithError("load failed");
        int32_t signers = _SignedDataGetSignerInfoCount(h);
        int32_t certs = _SignedDataGetCertCount(h);
        int32_t crls = _SignedDataGetCrlCount(h);
        if (signers != 100 || certs != 100 || crls != 0) state.SkipWithError("wrong counts");
        benchmark::DoNotOptimize(signers + certs + crls);
        CryptMsgClose(h);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)m.size());
}
BENCHMARK(LibraryLoadAndCount)->Unit(benchmark::kMicrosecond);

void PlatformLoadCountAndReadSigners(benchmark::State& state) {
    const Bytes& m = Message();
    for (auto _ : state) {
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        CryptMsgUpdate(h, m.data(), (DWORD)m.size(), TRUE);
        // cb is the size of n in bytes, as the count parameter is written straight into that
        // DWORD.
        DWORD n = 0, cb = 4;
        CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, &n, &cb);
        size_t total = 0;
        // Each Param call asks for the size and then the data, so 100 signers cost 200 parameter
        // calls and 100 buffers. Certificates are not counted here.
        for (DWORD i = 0; i < n; ++i) total += Param(h, CMSG_CMS_SIGNER_INFO_PARAM, i).size();
        benchmark::DoNotOptimize(total);
        CryptMsgClose(h);
    }
}
BENCHMARK(PlatformLoadCountAndReadSigners)->Unit(benchmark::kMicrosecond);

void OpenSslDecodeAndCount(benchmark::State& state) {
    const Bytes& m = Message();
    for (auto _ : state) {
        const unsigned char* p = m.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)m.size());
        if (!cms) state.SkipWithError("openssl decode failed");
        // The signer stack is borrowed from cms and must not be freed, while get1 returns a
        // certificate stack of the caller's own, with a reference to each certificate; hence
        // sk_X509_pop_free below.
        STACK_OF(CMS_SignerInfo)* si = CMS_get0_SignerInfos(cms);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        // Only the sum is checked: 100 signers and 100 certificates give 200.
        int n = sk_CMS_SignerInfo_num(si) + sk_X509_num(certs);
        if (n != 200) state.SkipWithError("wrong counts");
        benchmark::DoNotOptimize(n);
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);
    }
}
BENCHMARK(OpenSslDecodeAndCount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
