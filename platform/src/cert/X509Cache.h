// OpenSSL's parses of certificates, shared by every certificate object of
// the same encoding. Internal to the layer.
//
// A message's certificates and a store's are new objects each time the
// store is opened, and a list of a store parses every certificate it holds,
// so the parses are kept across objects: a certificate is parsed once however
// many stores, lists and chains meet it. The cache is bounded by the memory
// its parses take (estimated from the size of their encodings), the least
// recently used going first. The bound is a floor that grows, up to a
// ceiling, with the cost of the parses that live certificate objects held at
// one time: a store listed again finds all its parses still there, however
// large, once its objects are gone, and the cache never keeps more than the
// process once held at once (nor more than the ceiling).
//
// An entry is found by a short name of its bytes (a digest and length, which
// the caller computes once per object) and taken only when the bytes kept
// with it are exactly the caller's: two encodings that share a digest never
// share a parse, nor the public key read from it.
#pragma once

#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace certstore {

class X509Cache {
public:
    // What a parse is taken to cost: OpenSSL's structures take about six to
    // seven times the encoding's size, the kept copy of the bytes one more.
    static constexpr size_t kCostPerByte = 8;
    static constexpr size_t kCostPerEntry = 256;

    // `budget` is what the cache may always keep; with a `ceiling` above it,
    // the cache may keep as much as the objects held at their peak (Held and
    // Released), up to the ceiling.
    explicit X509Cache(size_t budget, size_t ceiling = 0) : budget_(budget), ceiling_(std::max(budget, ceiling)) {}
    ~X509Cache() {
        for (auto& e : entries_) X509_free(e.x509);
    }
    X509Cache(const X509Cache&) = delete;
    X509Cache& operator=(const X509Cache&) = delete;

    // A new reference to the parse of exactly the bytes p[0..n) (the caller
    // frees it with X509_free), or null.
    X509* Find(const std::string& name, const uint8_t* p, size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = index_.find(name);
        if (it == index_.end()) return nullptr;
        Entry& e = *it->second;
        if (e.bytes.size() != n || (n && std::memcmp(e.bytes.data(), p, n) != 0)) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);  // the most recently used first
        X509_up_ref(e.x509);
        return e.x509;
    }

    // Keeps the parse `x` of the bytes p[0..n) (the cache takes a reference
    // of its own). An entry already under the name stays as it is.
    void Add(const std::string& name, const uint8_t* p, size_t n, X509* x) {
        const size_t cost = Cost(n);
        std::lock_guard<std::mutex> lock(mu_);
        if (!x || cost > Bound() || index_.count(name)) return;
        try {
            entries_.push_front(Entry{name, std::vector<uint8_t>(p, p + n), x, cost});
        } catch (const std::bad_alloc&) {
            return;
        }
        try {
            index_.emplace(name, entries_.begin());
        } catch (const std::bad_alloc&) {
            entries_.pop_front();
            return;
        }
        X509_up_ref(x);
        used_ += cost;
        while (used_ > Bound() && !entries_.empty()) {
            Entry& oldest = entries_.back();
            used_ -= oldest.cost;
            index_.erase(oldest.name);
            X509_free(oldest.x509);
            entries_.pop_back();
        }
    }

    // A certificate object took a parse of an encoding of n bytes, and one
    // let go of it.
    void Held(size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        held_ += Cost(n);
        peakHeld_ = std::max(peakHeld_, held_);
    }
    void Released(size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        held_ -= std::min(held_, Cost(n));
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(mu_);
        return entries_.size();
    }

    static constexpr size_t Cost(size_t encodedSize) { return kCostPerEntry + kCostPerByte * encodedSize; }

private:
    struct Entry {
        std::string name;
        std::vector<uint8_t> bytes;
        X509* x509;  // one reference, the cache's
        size_t cost;
    };
    // What the cache may keep now; called with mu_ held.
    size_t Bound() const { return std::clamp(peakHeld_, budget_, ceiling_); }

    std::mutex mu_;
    const size_t budget_, ceiling_;
    size_t used_ = 0;
    size_t held_ = 0, peakHeld_ = 0;  // the cost of the parses objects hold, now and at most
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace certstore
