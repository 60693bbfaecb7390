// The structure codec against OpenSSL's d2i_/i2d_ on the names and the
// extensions of the test PKI's certificates.
//
// Our decoding is the two-pass form the system uses (size query, then the
// decoding into a block of that size); OpenSSL's is d2i followed by free.
// OpenSSL's i2d of a parsed X509_NAME returns the encoding cached at
// parsing, so its name encoding figure is a copy, not an encoding.
#include <benchmark/benchmark.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codec.h"

namespace {

// An extension as both sides need it: the dotted OID selects the codec's structure type, the item
// drives OpenSSL's template functions, and the value holds the DER inside the extension's OCTET
// STRING. The item points to OpenSSL's static tables and is not freed.
struct Ext {
    std::string oid;
    const ASN1_ITEM* item;
    std::vector<uint8_t> value;
};

struct Data {
    std::vector<std::vector<uint8_t>> names;
    std::vector<Ext> exts;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Built once, on the first call, and kept until exit, so the repeated runs the benchmark library
// makes of a function don't read the certificates again. The references and OID pointers taken
// from it stay valid for the same reason.
const Data& Load() {
    static Data data = [] {
        Data d;
        for (const char* name : {"root", "ca", "a1", "a3", "company", "revoked", "expired", "nosig"}) {
            std::vector<uint8_t> der = ReadFile(std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + name + ".der");
            const unsigned char* p = der.data();
            X509* x = d2i_X509(nullptr, &p, (long)der.size());
            // A file that can't be read gives an empty vector, which doesn't parse either, so that
            // certificate just adds no inputs.
            if (!x) continue;
            for (const X509_NAME* n : {X509_get_subject_name(x), X509_get_issuer_name(x)}) {
                unsigned char* out = nullptr;
                int len = i2d_X509_NAME(n, &out);
                d.names.emplace_back(out, out + len);
                OPENSSL_free(out);
            }
            for (int i = 0; i < X509_get_ext_count(x); ++i) {
                X509_EXTENSION* e = X509_get_ext(x, i);
                char oid[128];
                // The final 1 asks for dotted digits even when OpenSSL knows a name for the OID;
                // ExtType passes this text on as the structure type.
                OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(e), 1);
                const X509V3_EXT_METHOD* m = X509V3_EXT_get(e);
                // Extensions OpenSSL doesn't know, or handles without an ASN1_ITEM, are left out
                // for both sides, so the two work on the same set.
                if (!m || !m->it) continue;
                const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
                // The bytes are copied because v belongs to x, which is freed below.
                d.exts.push_back({oid, ASN1_ITEM_ptr(m->it), {v->data, v->data + v->length}});
            }
            X509_free(x);
        }
        return d;
    }();
    return data;
}

// One decoded block per input, for the encoding benchmarks.
std::vector<std::vector<uint64_t>> DecodeAll(StructType (*type)(size_t), const std::vector<std::vector<uint8_t>>& in) {
    std::vector<std::vector<uint64_t>> out;
    for (size_t i = 0; i < in.size(); ++i) {
        DWORD cb = 0;
        CryptDecodeObject(X509_ASN_ENCODING, type(i), in[i].data(), (DWORD)in[i].size(), 0, nullptr, &cb);
        // Words of 64 bits keep the block aligned for structures that hold pointers. The division
        // rounds down, hence the extra word: 20 bytes give 3 words, or 24 bytes. Growth of the
        // outer vector moves the blocks without changing their addresses, so pointers inside a
        // decoded structure still hold; copying a block would leave them aimed at the old one.
        out.emplace_back(cb / 8 + 1);
        CryptDecodeObject(X509_ASN_ENCODING, type(i), in[i].data(), (DWORD)in[i].size(), 0, out.back().data(), &cb);
    }
    return out;
}

// Keeps the order of Load().exts, since ExtType looks up the type of input i by the same index.
std::vector<std::vector<uint8_t>> ExtValues() {
    std::vector<std::vector<uint8_t>> v;
    for (const Ext& e : Load().exts) v.push_back(e.value);
    return v;
}

StructType NameType(size_t) { return structtype::X509_NAME; }
StructType ExtType(size_t i) { return Load().exts[i].oid.c_str(); }

// The caller's inputs are complete before the timed loop starts, so loading and copying them is
// not measured. Both passes for each input are.
void Decode(benchmark::State& state, StructType (*type)(size_t), const std::vector<std::vector<uint8_t>>& in) {
    std::vector<uint64_t> block(4096);
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            DWORD cb = 0;
            CryptDecodeObject(X509_ASN_ENCODING, type(i), in[i].data(), (DWORD)in[i].size(), 0, nullptr, &cb);
            // The block starts at 32,768 bytes and only grows, so allocation seldom enters the
            // timing. A size of 40,000 would give 5,001 words, or 40,008 bytes.
            if (cb > block.size() * 8) block.resize(cb / 8 + 1);
            benchmark::DoNotOptimize(CryptDecodeObject(X509_ASN_ENCODING, type(i), in[i].data(), (DWORD)in[i].size(),
                                                       0, block.data(), &cb));
            bytes += in[i].size();
        }
    }
    // bytes already adds up over the iterations, unlike the item count below, which has to be
    // multiplied by them.
    state.SetBytesProcessed((int64_t)bytes);
    state.SetItemsProcessed((int64_t)(state.iterations() * in.size()));
}

void Encode(benchmark::State& state, StructType (*type)(size_t), const std::vector<std::vector<uint8_t>>& in) {
    // Decoded before the loop, so only the size query and the encoding are timed.
    auto decoded = DecodeAll(type, in);
    std::vector<uint8_t> out(8192);
    for (auto _ : state) {
        for (size_t i = 0; i < decoded.size(); ++i) {
            DWORD cb = 0;
            CryptEncodeObject(X509_ASN_ENCODING, type(i), decoded[i].data(), nullptr, &cb);
            if (cb > out.size()) out.resize(cb);
            benchmark::DoNotOptimize(CryptEncodeObject(X509_ASN_ENCODING, type(i), decoded[i].data(), out.data(), &cb));
        }
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * decoded.size()));
}

void BM_Codec_NameDecode(benchmark::State& state) { Decode(state, NameType, Load().names); }
void BM_Codec_NameEncode(benchmark::State& state) { Encode(state, NameType, Load().names); }
void BM_Codec_ExtensionDecode(benchmark::State& state) { Decode(state, ExtType, ExtValues()); }
void BM_Codec_ExtensionEncode(benchmark::State& state) { Encode(state, ExtType, ExtValues()); }

void BM_OpenSsl_NameDecode(benchmark::State& state) {
    const auto& names = Load().names;
    for (auto _ : state) {
        for (const auto& n : names) {
            // d2i advances the pointer it is given, so each parse starts from a fresh one.
            const unsigned char* p = n.data();
            X509_NAME* x = d2i_X509_NAME(nullptr, &p, (long)n.size());
            benchmark::DoNotOptimize(x);
            X509_NAME_free(x);
        }
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * names.size()));
}

void BM_OpenSsl_NameEncodeCached(benchmark::State& state) {
    std::vector<X509_NAME*> parsed;
    for (const auto& n : Load().names) {
        const unsigned char* p = n.data();
        parsed.push_back(d2i_X509_NAME(nullptr, &p, (long)n.size()));
    }
    std::vector<uint8_t> out(8192);
    for (auto _ : state) {
        for (X509_NAME* x : parsed) {
            // i2d writes at o and moves it past the output; resetting it reuses the buffer. It
            // takes no capacity, so every encoding must fit in out.
            unsigned char* o = out.data();
            benchmark::DoNotOptimize(i2d_X509_NAME(x, &o));
        }
    }
    for (X509_NAME* x : parsed) X509_NAME_free(x);
    state.SetItemsProcessed((int64_t)(state.iterations() * parsed.size()));
}

void BM_OpenSsl_ExtensionDecode(benchmark::State& state) {
    const auto& exts = Load().exts;
    for (auto _ : state) {
        for (const Ext& e : exts) {
            const unsigned char* p = e.value.data();
            ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, (long)e.value.size(), e.item);
            benchmark::DoNotOptimize(v);
            // A value must be freed with the item that parsed it, as the item describes its
            // layout.
            ASN1_item_free(v, e.item);
        }
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * exts.size()));
}

void BM_OpenSsl_ExtensionEncode(benchmark::State& state) {
    const auto& exts = Load().exts;
    std::vector<ASN1_VALUE*> parsed;
    for (const Ext& e : exts) {
        const unsigned char* p = e.value.data();
        // Pushed for every extension, so parsed[i] and exts[i] stay paired in the encoding and
        // freeing loops.
        parsed.push_back(ASN1_item_d2i(nullptr, &p, (long)e.value.size(), e.item));
    }
    std::vector<uint8_t> out(8192);
    for (auto _ : state) {
        for (size_t i = 0; i < exts.size(); ++i) {
            unsigned char* o = out.data();
            benchmark::DoNotOptimize(ASN1_item_i2d(parsed[i], &o, exts[i].item));
        }
    }
    for (size_t i = 0; i < exts.size(); ++i) ASN1_item_free(parsed[i], exts[i].item);
    state.SetItemsProcessed((int64_t)(state.iterations() * exts.size()));
}

}  // namespace

// Benchmarks run in the order registered, which puts each codec figure directly above its OpenSSL
// counterpart.
BENCHMARK(BM_Codec_NameDecode);
BENCHMARK(BM_OpenSsl_NameDecode);
BENCHMARK(BM_Codec_NameEncode);
BENCHMARK(BM_OpenSsl_NameEncodeCached);
BENCHMARK(BM_Codec_ExtensionDecode);
BENCHMARK(BM_OpenSsl_ExtensionDecode);
BENCHMARK(BM_Codec_ExtensionEncode);
BENCHMARK(BM_OpenSsl_ExtensionEncode);
BENCHMARK_MAIN();
