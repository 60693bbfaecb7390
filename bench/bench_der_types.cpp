// Decoding and re-encoding DER with the engine's DER types, beside OpenSSL's
// d2i_/i2d_ of the same structures (a certificate, a signed message, an
// algorithm identifier).
//
// OpenSSL's headers come first: the platform's structure-type names that
// OpenSSL uses for its own types then stay out of the way.
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerConstructedType.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "utils/DateTime.h"

namespace {

// Gives the file's bytes as they are; a file that cannot be opened gives an empty vector and no
// error, since the iterator of a failed stream equals the end iterator at once.
std::vector<uint8_t> Load(const char* name) {
    std::string path = std::string(LUMIDOR_SOURCE_ROOT) + "/../shared/data/rfc4134/" + name;
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The file is read on the first call only. The benchmarks call this ahead of their loops, so the
// read stays out of the timing, and the reference they get holds until the program ends.
const std::vector<uint8_t>& Certificate() {
    static const std::vector<uint8_t> v = Load("AliceRSASignByCarl.cer");
    return v;
}
const std::vector<uint8_t>& Message() {
    static const std::vector<uint8_t> v = Load("4.2.bin");
    return v;
}
const std::vector<uint8_t> kAlgorithm = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                         0x03, 0x04, 0x02, 0x01, 0x05, 0x00};

// Decodes every constructed element with the containers and every
// primitive with its value type, then encodes each again: a full parse
// and re-encoding with the engine's types.
size_t DeepRoundTrip(const BYTE* data, DWORD size) {
    // Sums the encoded lengths of every level, so nested content counts once for itself and once
    // for each container round it. For 30 03 02 01 05, re-encoded unchanged, the integer gives 3
    // and the sequence 5, so the result is 8.
    size_t bytes = 0;
    DerConstructedType container;
    StatusHolder st;
    container.DecodeBuffer(&st, data, size);
    // A level that does not decode adds nothing; the caller's loop then goes on with the next
    // sibling.
    if (!StatusInfo::IsOk(st)) return 0;
    for (uint32_t i = 0; i < container.Count(); ++i) {
        const CRYPT_DER_BLOB* e = container.Element(i);
        BYTE tag = e->pbData[0];
        Utils::ByteArray out;
        // Bit 0x20 of a DER identifier byte marks a constructed element: 0x30 (SEQUENCE), 0x31
        // (SET) and 0xA0 have it, 0x02 does not. The recursion gets the element with its header,
        // because the callee starts by decoding that header itself.
        if (tag & 0x20) {
            bytes += DeepRoundTrip(e->pbData, e->cbData);
            continue;
        }
        Utils::Encodable* value = nullptr;
        // These are declared outside the switch because value points at one of them after it ends.
        // All are built for each primitive element, whichever is used, so their construction is
        // part of the measured time.
        DerInteger integer;
        DerObjectIdentifier oid;
        DerOctetString octets;
        DerNull null;
        DerAnyString<4> printable;
        DerAnyString<13> utf8;
        Utils::DateTime time;
        // The cases are universal tags, and both time forms, 0x17 and 0x18, go to DateTime. Other
        // primitives, such as BOOLEAN (0x01), BIT STRING (0x03) or context tags like 0x80, leave
        // value null and are carried only by the container's own encoding. DER held inside an
        // OCTET STRING is not descended into.
        switch (tag) {
            case 0x02: value = &integer; break;
            case 0x06: value = &oid; break;
            case 0x04: value = &octets; break;
            case 0x05: value = &null; break;
            case 0x13: value = &printable; break;
            case 0x0C: value = &utf8; break;
            case 0x17: case 0x18: value = &time; break;
            default: break;
        }
        if (value) {
            value->DecodeBuffer(&st, e->pbData, e->cbData);
            value->Encode(&st, out);
            bytes += out.Length();
        }
    }
    Utils::ByteArray out;
    // The container encodes the elements it decoded itself; the children's new encodings were only
    // measured for length and do not feed into this one.
    container.Encode(&st, out);
    return bytes + out.Length();
}

// A single decode and encode of the outer sequence, without DeepRoundTrip's descent; set against
// the deep benchmark, it shows what visiting the nested elements costs.
void BM_Engine_Certificate_TopLevel(benchmark::State& state) {
    const auto& der = Certificate();
    for (auto _ : state) {
        DerSequence seq;
        StatusHolder st;
        seq.DecodeBuffer(&st, der.data(), (DWORD)der.size());
        Utils::ByteArray out;
        seq.Encode(&st, out);
        benchmark::DoNotOptimize(out.Data());
    }
    // Counts the input once per iteration, however often nested bytes were handled, so the rates
    // of the benchmarks over the same file compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}

void BM_Engine_Certificate_Deep(benchmark::State& state) {
    const auto& der = Certificate();
    for (auto _ : state) benchmark::DoNotOptimize(DeepRoundTrip(der.data(), (DWORD)der.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}

void BM_OpenSSL_Certificate_d2i_i2d(benchmark::State& state) {
    const auto& der = Certificate();
    for (auto _ : state) {
        // d2i moves the pointer it is given past what it read, so each iteration needs a fresh
        // copy of the start address.
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, (long)der.size());
        // A null output pointer makes i2d allocate the buffer itself; the caller then owns it and
        // releases it with OPENSSL_free.
        unsigned char* out = nullptr;
        int n = i2d_X509(x, &out);
        benchmark::DoNotOptimize(n);
        OPENSSL_free(out);
        X509_free(x);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}

void BM_Engine_SignedMessage_Deep(benchmark::State& state) {
    const auto& der = Message();
    for (auto _ : state) benchmark::DoNotOptimize(DeepRoundTrip(der.data(), (DWORD)der.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}

void BM_OpenSSL_SignedMessage_d2i_i2d(benchmark::State& state) {
    const auto& der = Message();
    for (auto _ : state) {
        const unsigned char* p = der.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)der.size());
        unsigned char* out = nullptr;
        int n = i2d_CMS_ContentInfo(cms, &out);
        benchmark::DoNotOptimize(n);
        OPENSSL_free(out);
        CMS_ContentInfo_free(cms);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)der.size());
}

void BM_Engine_AlgorithmIdentifier(benchmark::State& state) {
    for (auto _ : state) {
        AlgorithmIdentifier alg;
        StatusHolder st;
        alg.DecodeBuffer(&st, kAlgorithm.data(), (DWORD)kAlgorithm.size());
        Utils::ByteArray out;
        alg.Encode(&st, out);
        benchmark::DoNotOptimize(out.Data());
    }
}

void BM_OpenSSL_AlgorithmIdentifier(benchmark::State& state) {
    for (auto _ : state) {
        const unsigned char* p = kAlgorithm.data();
        X509_ALGOR* a = d2i_X509_ALGOR(nullptr, &p, (long)kAlgorithm.size());
        unsigned char* out = nullptr;
        int n = i2d_X509_ALGOR(a, &out);
        benchmark::DoNotOptimize(n);
        OPENSSL_free(out);
        X509_ALGOR_free(a);
    }
}

}  // namespace

BENCHMARK(BM_Engine_Certificate_TopLevel);
BENCHMARK(BM_Engine_Certificate_Deep);
BENCHMARK(BM_OpenSSL_Certificate_d2i_i2d);
BENCHMARK(BM_Engine_SignedMessage_Deep);
BENCHMARK(BM_OpenSSL_SignedMessage_d2i_i2d);
BENCHMARK(BM_Engine_AlgorithmIdentifier);
BENCHMARK(BM_OpenSSL_AlgorithmIdentifier);
BENCHMARK_MAIN();
