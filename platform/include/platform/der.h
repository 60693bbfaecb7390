// A bounded DER reader, with the tags (platform/dertags.h) and the writer
// (platform/derwriter.h) that every includer of this header also gets.
//
// Reading goes through a cursor over a byte span: reading an element yields a
// new cursor over exactly its contents, so no length can run past its
// container. The reader is strict DER by default (definite, minimal lengths);
// a BER reader also accepts indefinite lengths, which the signed-data decoder
// needs for messages made by other tools.
//
// Declared here, implemented in platform/src/der/Der.cpp; the accessors and
// the steps run for every element read (the element itself, its tag and the
// small wrappers) stay inline: out of line they cost the engine's decoders
// about a tenth of their time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dertags.h"    // exports: the tags
#include "platform/derwriter.h"  // exports: the writer
#include "platform/wintypes.h"

namespace der {

// Identifier octets: a tag number from 31 on in at most five octets, minimal.
enum class IdentifierRead { Ok, Short, Malformed };
PLATFORM_EXPORT IdentifierRead ReadIdentifier(const uint8_t* p, size_t n, uint32_t& tag, size_t& used);

// The maximum nesting depth that the reader follows (indefinite lengths and
// constructed strings); hostile input cannot recurse deeper.
constexpr int kMaxDepth = 64;

class PLATFORM_EXPORT Reader {
public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size, bool ber = false)
        : p_(data), n_(size), ber_(ber) {}

    const uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    bool ber() const { return ber_; }

    struct Element;

    // Reads the next element of any tag. False (and the cursor unchanged) on
    // malformed or truncated input.
    bool Next(Element& e);

    // Reads the next element and requires the given tag.
    bool Read(uint32_t tag, Reader& contents);
    bool ReadElement(uint32_t tag, Element& e);

    // The tag of the next element without consuming it.
    bool PeekTag(uint32_t& tag) const;
    bool NextIs(uint32_t tag) const;

    // Reads an OPTIONAL element: true with `present` false when the next tag
    // differs; false only on malformed input.
    bool ReadOptional(uint32_t tag, Reader& contents, bool& present);

    // The rest of the cursor as bytes.
    std::vector<uint8_t> Rest() const { return {p_, p_ + n_}; }

    // Reads a non-negative INTEGER that fits in 64 bits.
    bool ReadUint64(uint64_t& v);

    // Reads a BOOLEAN (DER: 0x00 or 0xFF).
    bool ReadBool(bool& v);

    // Reads the contents of a string type, joining the segments of a BER
    // constructed string (tag | 0x20) when the reader is in BER mode.
    bool ReadString(uint8_t tag, std::vector<uint8_t>& out);

private:
    bool ReadTag(uint32_t& tag, size_t& used);

    bool Next(Element& e, int depth);

    static bool JoinSegments(Reader r, uint8_t tag, std::vector<uint8_t>& out, int depth);

    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
    bool ber_ = false;
};

// One element read from a cursor.
struct Reader::Element {
    uint32_t tag = 0;
    const uint8_t* whole = nullptr;  // identifier, length and contents
    size_t wholeSize = 0;
    size_t headerSize = 0;
    bool indefinite = false;  // BER indefinite length (contents end before the 00 00)
    Reader contents;

    std::vector<uint8_t> bytes() const { return {whole, whole + wholeSize}; }
};

// The small steps of reading, inline: one call fewer for every element.
inline bool Reader::PeekTag(uint32_t& tag) const {
    Reader copy = *this;
    size_t unused = 0;
    return copy.ReadTag(tag, unused);
}

inline bool Reader::NextIs(uint32_t tag) const {
    uint32_t t = 0;
    return PeekTag(t) && t == tag;
}

inline bool Reader::ReadOptional(uint32_t tag, Reader& contents, bool& present) {
    present = false;
    if (empty() || !NextIs(tag)) return true;
    present = Read(tag, contents);
    return present;
}

inline bool Reader::ReadTag(uint32_t& tag, size_t& used) {
    // A tag number below 31, one identifier octet: the common case.
    if (n_ > 0 && (p_[0] & 0x1F) != 0x1F) {
        tag = p_[0];
        used = 1;
        ++p_;
        --n_;
        return true;
    }
    if (ReadIdentifier(p_, n_, tag, used) != IdentifierRead::Ok) return false;
    p_ += used;
    n_ -= used;
    return true;
}

// One element: the identifier, the length (definite; indefinite in BER for
// constructed elements, walked to its end-of-contents octets) and the
// contents. Inline: the reader's hot path, run for every element.
inline bool Reader::Next(Element& e, int depth) {
    if (depth > kMaxDepth) return false;
    Reader save = *this;
    const uint8_t* start = p_;
    size_t tagLen = 0;
    uint32_t tag = 0;
    if (!ReadTag(tag, tagLen) || n_ < 1) {
        *this = save;
        return false;
    }
    uint8_t l0 = p_[0];
    size_t len = 0;
    size_t lenLen = 1;
    bool indefinite = false;
    if (l0 < 0x80) {
        len = l0;
    } else if (l0 == 0x80) {
        if (!ber_ || !TagIsConstructed(tag)) {
            *this = save;
            return false;
        }
        indefinite = true;
    } else {
        size_t k = l0 & 0x7F;
        if (k > sizeof(size_t) || k > 8 || n_ < 1 + k) {
            *this = save;
            return false;
        }
        for (size_t i = 0; i < k; ++i) len = (len << 8) | p_[1 + i];
        // DER: minimal length encoding.
        if (!ber_ && (len < 0x80 || p_[1] == 0)) {
            *this = save;
            return false;
        }
        lenLen = 1 + k;
    }
    p_ += lenLen;
    n_ -= lenLen;
    if (!indefinite) {
        if (len > n_) {
            *this = save;
            return false;
        }
        e.tag = tag;
        e.whole = start;
        e.headerSize = tagLen + lenLen;
        e.wholeSize = e.headerSize + len;
        e.indefinite = false;
        e.contents = Reader(p_, len, ber_);
        p_ += len;
        n_ -= len;
        return true;
    }
    // Indefinite: walk the inner elements until the end-of-contents octets.
    Reader inner(p_, n_, true);
    for (;;) {
        if (inner.n_ >= 2 && inner.p_[0] == 0 && inner.p_[1] == 0) break;
        Element child;
        if (!inner.Next(child, depth + 1)) {
            *this = save;
            return false;
        }
    }
    size_t contentLen = (size_t)(inner.p_ - p_);
    e.tag = tag;
    e.whole = start;
    e.headerSize = tagLen + lenLen;
    e.wholeSize = e.headerSize + contentLen + 2;
    e.indefinite = true;
    e.contents = Reader(p_, contentLen, true);
    p_ += contentLen + 2;
    n_ -= contentLen + 2;
    return true;
}

inline bool Reader::Next(Element& e) { return Next(e, 0); }

inline bool Reader::Read(uint32_t tag, Reader& contents) {
    Element e;
    Reader save = *this;
    if (!Next(e) || e.tag != tag) {
        *this = save;
        return false;
    }
    contents = e.contents;
    return true;
}

inline bool Reader::ReadElement(uint32_t tag, Element& e) {
    Reader save = *this;
    if (!Next(e) || e.tag != tag) {
        *this = save;
        return false;
    }
    return true;
}

}  // namespace der
