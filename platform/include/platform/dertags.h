// DER tags: the identifier octets of the universal tags the system uses, and
// how the reader and the writer of platform/der.h hold a tag.
#pragma once

#include <cstdint>

namespace der {

// Identifier octets of the universal tags the system uses.
enum : uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kEnumerated = 0x0A,
    kUtf8String = 0x0C,
    kPrintableString = 0x13,
    kT61String = 0x14,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kVisibleString = 0x1A,
    kUniversalString = 0x1C,
    kBmpString = 0x1E,
    kSequence = 0x30,
    kSet = 0x31,
    kConstructed = 0x20,
    kContextSpecific = 0x80,
    kApplication = 0x40,
};

// Context-specific tag [n]; constructed when `constructed` is true.
constexpr uint32_t ContextTag(uint32_t n, bool constructed) {
    return n < 31 ? (0x80u | (constructed ? 0x20u : 0u) | n)
                  : ((0x80u | (constructed ? 0x20u : 0u)) << 24) | n;
}

// A tag is held as its identifier octet for tag numbers below 31; for higher
// numbers as (class and constructed bits) << 24 | number.
inline bool TagIsConstructed(uint32_t tag) {
    return tag < 0x100 ? (tag & 0x20) != 0 : ((tag >> 24) & 0x20) != 0;
}

}  // namespace der
