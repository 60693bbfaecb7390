// The entries of a revocation list ordered by serial number, so that a list
// looked up for many certificates answers each by a binary search instead of
// a walk of its entries. Internal to the layer.
//
// Serial numbers are compared as integers, as SerialsEqual compares them:
// the sign bytes that do not change the value are not part of the key. Each
// entry's key (its significant length and its first eight significant
// bytes) is made once, when the order is made, so a comparison seldom reads
// an entry's bytes. Entries of the same serial keep the list's order, and a
// look-up gives the first of them: what a walk of the list would find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wincrypt.h"

namespace certstore {

class CrlSerialIndex {
public:
    bool Empty() const { return keys_.empty(); }

    // Orders the `count` entries (serials least significant byte first).
    void Build(const CRL_ENTRY* entries, uint32_t count);

    // The first entry of `entries` (the ones it was built over), in the
    // list's order, whose serial is the integer `serial` is; null for none.
    const CRL_ENTRY* Find(const CRL_ENTRY* entries, const CRYPT_INTEGER_BLOB& serial) const;

    // The same answer by a walk of the entries, for a list without the order.
    static const CRL_ENTRY* Scan(const CRL_ENTRY* entries, uint32_t count, const CRYPT_INTEGER_BLOB& serial);

private:
    struct Key {
        uint64_t top = 0;     // the first eight significant bytes, most significant first, zero-padded
        uint32_t length = 0;  // the number of significant bytes
        uint32_t entry = 0;   // the entry's position in the list
    };
    static Key KeyOf(const CRYPT_INTEGER_BLOB& serial, uint32_t entry);
    // <0, 0, >0 as serial a orders before, with, after serial b (the
    // entries' positions aside).
    static int Compare(const Key& a, const BYTE* pa, const Key& b, const BYTE* pb);

    std::vector<Key> keys_;
};

}  // namespace certstore
