// The DER writer of platform/derwriter.h.
#include "platform/derwriter.h"

namespace der {

void Writer::Add(uint32_t tag, const uint8_t* p, size_t n) {
    PutTag(tag);
    PutLength(n);
    Raw(p, n);
}

// Writes the tag alone and remembers where the contents start, since their length is not known
// yet. End puts the length in later, so calls must pair up, the innermost element closing first.
size_t Writer::Begin(uint32_t tag) {
    PutTag(tag);
    marks_.push_back(out_.size());
    return out_.size();
}

void Writer::End() {
    size_t mark = marks_.back();
    marks_.pop_back();
    size_t len = out_.size() - mark;
    uint8_t hdr[9];
    size_t h = EncodeLength(len, hdr);
    // Inserting the length moves the contents up: 200 bytes gain 81 C8 in front. Marks of outer
    // elements lie before this point and stay valid.
    out_.insert(out_.begin() + (ptrdiff_t)mark, hdr, hdr + h);
}

void Writer::Bool(bool v) {
    uint8_t b = v ? 0xFF : 0x00;
    Add(kBoolean, &b, 1);
}

void Writer::Uint(uint64_t v) {
    uint8_t buf[9];
    size_t n = 0;
    do {
        buf[8 - n++] = (uint8_t)(v & 0xFF);
        v >>= 8;
    } while (v);
    // A set top bit would read as negative, so 128 becomes 00 80. The ninth byte of buf is there
    // for this zero.
    if (buf[9 - n] & 0x80) buf[8 - n++] = 0;
    Add(kInteger, buf + 9 - n, n);
}

void Writer::UintBytes(const uint8_t* be, size_t n) {
    while (n > 1 && be[0] == 0) {
        ++be;
        --n;
    }
    std::vector<uint8_t> v;
    // An empty input is written as the integer 0, since an INTEGER needs at least one byte.
    if (n == 0 || (be[0] & 0x80)) v.push_back(0);
    v.insert(v.end(), be, be + n);
    Add(kInteger, v);
}

size_t Writer::EncodeLength(size_t len, uint8_t* hdr) {
    if (len < 0x80) {
        hdr[0] = (uint8_t)len;
        return 1;
    }
    size_t k = 0;
    for (size_t t = len; t; t >>= 8) ++k;
    hdr[0] = (uint8_t)(0x80 | k);
    // The count k comes first, then the length with its high byte leading: 300 gives 82 01 2C.
    for (size_t i = 0; i < k; ++i) hdr[1 + i] = (uint8_t)(len >> (8 * (k - 1 - i)));
    return 1 + k;
}

void Writer::PutTag(uint32_t tag) {
    if (tag < 0x100) {
        out_.push_back((uint8_t)tag);
        return;
    }
    // Tags from 0x100 up keep class and constructed bits in the top byte and the number in the low
    // 24 bits. The number goes out in groups of seven bits, high group first: 201 gives 81 49.
    uint32_t number = tag & 0x00FFFFFF;
    out_.push_back((uint8_t)(((tag >> 24) & 0xE0) | 0x1F));
    uint8_t tmp[5];
    size_t k = 0;
    do {
        tmp[k++] = number & 0x7F;
        number >>= 7;
    } while (number);
    while (k > 1) out_.push_back(tmp[--k] | 0x80);
    out_.push_back(tmp[0]);
}

void Writer::PutLength(size_t n) {
    uint8_t hdr[9];
    size_t h = EncodeLength(n, hdr);
    Raw(hdr, h);
}

}  // namespace der
