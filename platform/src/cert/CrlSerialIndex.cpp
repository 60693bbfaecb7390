// The order of a revocation list's entries by serial number (see
// cert/CrlSerialIndex.h).
#include "cert/CrlSerialIndex.h"

#include <algorithm>
#include <cstring>

#include "cert/CertObject.h"

namespace certstore {

// The key holds the entry's position and no pointer to its serial, so a comparison that needs the
// remaining bytes must be given them separately.
CrlSerialIndex::Key CrlSerialIndex::KeyOf(const CRYPT_INTEGER_BLOB& serial, uint32_t entry) {
    Key k;
    k.entry = entry;
    k.length = static_cast<uint32_t>(SignificantSerialLength(serial));
    // Least significant byte first: the most significant is the last one.
    const uint32_t head = std::min<uint32_t>(k.length, 8);
    // The bytes 03 02 01 are the integer 0x010203 and give 0x0102030000000000. A shorter serial is
    // padded with zeros, which the separate length tells from real zero bytes.
    for (uint32_t i = 0; i < head; ++i) k.top |= uint64_t{serial.pbData[k.length - 1 - i]} << (56 - 8 * i);
    return k;
}

// Build sorts and Find searches with this one order; if the two differed, the binary search would
// miss entries.
int CrlSerialIndex::Compare(const Key& a, const BYTE* pa, const Key& b, const BYTE* pb) {
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    if (a.top != b.top) return a.top < b.top ? -1 : 1;
    // Only the bytes that did not fit in top are left: for a length of 10, indexes 1 and then 0.
    for (uint32_t i = a.length > 8 ? a.length - 8 : 0; i > 0; --i)
        if (pa[i - 1] != pb[i - 1]) return pa[i - 1] < pb[i - 1] ? -1 : 1;
    return 0;
}

// The keys refer to entries by position, so the array must stay unchanged for as long as Find is
// used with it.
void CrlSerialIndex::Build(const CRL_ENTRY* entries, uint32_t count) {
    std::vector<Key> keys(count);
    for (uint32_t i = 0; i < count; ++i) keys[i] = KeyOf(entries[i].SerialNumber, i);
    // Equal serials in the list's order: the position is the last key.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int c = Compare(a, entries[a.entry].SerialNumber.pbData, b, entries[b.entry].SerialNumber.pbData);
        return c != 0 ? c < 0 : a.entry < b.entry;
    });
    keys_ = std::move(keys);
}

const CRL_ENTRY* CrlSerialIndex::Find(const CRL_ENTRY* entries, const CRYPT_INTEGER_BLOB& serial) const {
    const Key probe = KeyOf(serial, 0);
    auto it = std::lower_bound(keys_.begin(), keys_.end(), probe, [&](const Key& e, const Key& p) {
        return Compare(e, entries[e.entry].SerialNumber.pbData, p, serial.pbData) < 0;
    });
    // The lower bound is the first key not below the probe, which may belong to a greater serial.
    // Among equal serials it is the earliest entry, thanks to the tie-break in Build.
    if (it == keys_.end() || Compare(*it, entries[it->entry].SerialNumber.pbData, probe, serial.pbData) != 0)
        return nullptr;
    return &entries[it->entry];
}

const CRL_ENTRY* CrlSerialIndex::Scan(const CRL_ENTRY* entries, uint32_t count, const CRYPT_INTEGER_BLOB& serial) {
    const size_t length = SignificantSerialLength(serial);
    for (uint32_t i = 0; i < count; ++i) {
        const CRYPT_INTEGER_BLOB& s = entries[i].SerialNumber;
        // With a length of zero memcmp is skipped, since the data pointers may then be null.
        if (SignificantSerialLength(s) == length && (length == 0 || std::memcmp(s.pbData, serial.pbData, length) == 0))
            return &entries[i];
    }
    return nullptr;
}

}  // namespace certstore
