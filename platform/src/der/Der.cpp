// The DER reader of platform/der.h.
#include "platform/der.h"

namespace der {

// Reads identifier octets, and integers, booleans and strings on top of the Reader's element
// reads. A typed read that finds the wrong tag or a bad value puts the reader back where it was,
// so the caller can try another type there. The reader's BER flag loosens booleans and lets a
// string come in segments, which JoinSegments puts together.
IdentifierRead ReadIdentifier(const uint8_t* p, size_t n, uint32_t& tag, size_t& used) {
    if (n < 1) return IdentifierRead::Short;
    uint8_t first = p[0];
    size_t i = 1;
    if ((first & 0x1F) != 0x1F) {
        tag = first;
    } else {
        uint32_t number = 0;
        for (;;) {
            if (i >= n) return IdentifierRead::Short;
            if (i > 5) return IdentifierRead::Malformed;
            uint8_t b = p[i++];
            if (number == 0 && b == 0x80) return IdentifierRead::Malformed;  // not minimal
            number = (number << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        // Numbers below 31 fit the one-octet form, so the long form is refused for them.
        if (number < 31) return IdentifierRead::Malformed;
        // Class and constructed bits go to the top octet, the number below: BF 1F gives
        // 0xA000001F.
        tag = ((uint32_t)(first & 0xE0) << 24) | number;
        // A universal primitive tag would read as a number below 0x100
        // and pass for a one-octet identifier (1F 30 for 30): mark it.
        if ((first & 0xE0) == 0) tag |= 0x1F000000u;
    }
    used = i;
    return IdentifierRead::Ok;
}

bool Reader::ReadUint64(uint64_t& v) {
    Reader c;
    Reader save = *this;
    // Refuses negative values, needless leading zeros and more than 64 bits: 00 80 reads as 128,
    // 00 7F fails, and a ninth octet is allowed only as a leading zero.
    if (!Read(kInteger, c) || c.n_ == 0 || (c.p_[0] & 0x80) ||
        (c.n_ > 1 && c.p_[0] == 0 && !(c.p_[1] & 0x80)) || c.n_ > 9 ||
        (c.n_ == 9 && c.p_[0] != 0)) {
        *this = save;
        return false;
    }
    v = 0;
    for (size_t i = 0; i < c.n_; ++i) v = (v << 8) | c.p_[i];
    return true;
}

bool Reader::ReadBool(bool& v) {
    Reader c;
    Reader save = *this;
    // BER takes any nonzero octet as true, DER only FF.
    if (!Read(kBoolean, c) || c.n_ != 1 || (!ber_ && c.p_[0] != 0 && c.p_[0] != 0xFF)) {
        *this = save;
        return false;
    }
    v = c.p_[0] != 0;
    return true;
}

bool Reader::ReadString(uint8_t tag, std::vector<uint8_t>& out) {
    Element e;
    Reader save = *this;
    if (!Next(e)) return false;
    out.clear();
    if (e.tag == tag) {
        out.assign(e.contents.p_, e.contents.p_ + e.contents.n_);
        return true;
    }
    // On failure the reader goes back, but `out` may keep segments already joined.
    if (ber_ && e.tag == (uint32_t)(tag | kConstructed) && JoinSegments(e.contents, tag, out, 0))
        return true;
    *this = save;
    return false;
}

// Appends the segments in order, going into constructed ones. The depth limit bounds the recursion
// on nested input.
bool Reader::JoinSegments(Reader r, uint8_t tag, std::vector<uint8_t>& out, int depth) {
    if (depth > kMaxDepth) return false;
    while (!r.empty()) {
        Element seg;
        if (!r.Next(seg, depth + 1)) return false;
        if (seg.tag == tag) {
            out.insert(out.end(), seg.contents.p_, seg.contents.p_ + seg.contents.n_);
        } else if (seg.tag == (uint32_t)(tag | kConstructed)) {
            if (!JoinSegments(seg.contents, tag, out, depth + 1)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace der
