// Internals of the structure codec: the decoding arena, the error carrier,
// and the per-type encoders and decoders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/der.h"
#include "platform/dervalues.h"

namespace codec {

// Every failure inside the codec is thrown as the error number that the
// public function leaves in the last error.
struct Error {
    HRESULT hr;
};
[[noreturn]] inline void Fail(HRESULT hr) { throw Error{hr}; }

// Lays a decoded structure out in one block. Allocations are placed one after
// the other, each at an offset that is a multiple of 8 from the block's
// start, so the layout (and its size) depends only on the order and sizes of
// the allocations. Without a block the arena only measures: it hands out
// scratch memory so that the decoder can run unchanged, and reports the size
// that the same decoding needs in a real block.
class Arena {
public:
    static constexpr size_t kAlign = 8;

    Arena() = default;  // measuring
    Arena(uint8_t* block, size_t capacity) : block_(block), capacity_(capacity) {}

    // Zero-filled room for n bytes; throws when a real block is too small
    // (Error with ERROR_MORE_DATA) or the layout outgrows a DWORD.
    void* Alloc(size_t n) {
        size_t off = (used_ + kAlign - 1) & ~(kAlign - 1);
        if (n > UINT32_MAX || off + n > UINT32_MAX) Fail(CRYPT_E_ASN1_LARGE);
        used_ = off + n;
        if (block_) {
            if (used_ > capacity_) Fail((HRESULT)ERROR_MORE_DATA);
            std::memset(block_ + off, 0, n);
            return block_ + off;
        }
        return Scratch(n);
    }
    template <typename T>
    T* New() {
        return static_cast<T*>(Alloc(sizeof(T)));
    }
    template <typename T>
    T* Array(size_t count) {
        if (count == 0) return nullptr;
        if (count > UINT32_MAX / sizeof(T)) Fail(CRYPT_E_ASN1_LARGE);
        return static_cast<T*>(Alloc(count * sizeof(T)));
    }
    // A copy of n bytes (null for none).
    BYTE* Copy(const uint8_t* p, size_t n) {
        if (n == 0) return nullptr;
        BYTE* d = static_cast<BYTE*>(Alloc(n));
        std::memcpy(d, p, n);
        return d;
    }
    char* Text(const std::string& s) {
        char* d = static_cast<char*>(Alloc(s.size() + 1));
        std::memcpy(d, s.data(), s.size());
        return d;
    }

    size_t used() const { return used_; }
    bool measuring() const { return block_ == nullptr; }

private:
    void* Scratch(size_t n) {
        size_t need = (n + kAlign - 1) & ~(kAlign - 1);
        if (need == 0) need = kAlign;
        if (chunkUsed_ + need > chunkSize_) {
            chunkSize_ = need > 4096 ? need : 4096;
            chunks_.emplace_back(new uint64_t[chunkSize_ / 8]);
            chunk_ = reinterpret_cast<uint8_t*>(chunks_.back().get());
            chunkUsed_ = 0;
        }
        uint8_t* p = chunk_ + chunkUsed_;
        chunkUsed_ += need;
        std::memset(p, 0, n);
        return p;
    }

    uint8_t* block_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
    // Scratch memory of the measuring arena: a first chunk inside the object,
    // further ones from the heap.
    uint64_t inline_[128];
    uint8_t* chunk_ = reinterpret_cast<uint8_t*>(inline_);
    size_t chunkSize_ = sizeof inline_;
    size_t chunkUsed_ = 0;
    std::vector<std::unique_ptr<uint64_t[]>> chunks_;
};

// ---------------------------------------------------------------------------
// Reading.

using Reader = der::Reader;
using Element = der::Reader::Element;

// The next element of any tag; CRYPT_E_ASN1_EOD when the input ends inside
// it, CRYPT_E_ASN1_CORRUPT for any other malformation.
Element NextElement(Reader& r);
// The next element, which must carry the tag (CRYPT_E_ASN1_BADTAG otherwise).
Element Expect(Reader& r, uint32_t tag);
// The contents of the next element, which must carry the tag.
inline Reader ExpectContents(Reader& r, uint32_t tag) { return Expect(r, tag).contents; }
// The input as exactly one element (nothing may follow it).
Element Single(const uint8_t* p, size_t n);
// Fails unless the cursor is at its end.
inline void ExpectEnd(const Reader& r) {
    if (!r.empty()) Fail(CRYPT_E_ASN1_CORRUPT);
}
// The number of elements in the cursor (each checked to be well formed).
size_t CountElements(Reader r);
bool NextTagIs(const Reader& r, uint32_t tag);

// OBJECT IDENTIFIER contents -> dotted text (der::OidToText's rules).
std::string OidToText(const uint8_t* p, size_t n);
// Dotted text -> contents (CRYPT_E_OID_FORMAT for a malformed text).
std::vector<uint8_t> OidFromText(const char* text);

// INTEGER contents (checked minimal) -> little-endian blob bytes.
void CheckInteger(const Reader& contents);
// INTEGER or ENUMERATED contents that fits a signed 32-bit value.
int32_t IntegerToInt32(const Reader& contents);
// BIT STRING contents, checked: unused bits 0..7, 0 for an empty string,
// padding bits zero.
void CheckBitString(const Reader& contents);

// Times. FILETIME <-> UTCTime / GeneralizedTime contents.
FILETIME ParseUtcTime(const Reader& contents);
FILETIME ParseGeneralizedTime(const Reader& contents);
std::string FormatUtcTime(const FILETIME& ft);          // fails outside 1950..2049
std::string FormatGeneralizedTime(const FILETIME& ft);  // with a fraction when not whole seconds
bool FitsUtcTime(const FILETIME& ft);

// ---------------------------------------------------------------------------
// Writing.

using Writer = der::Writer;

void WriteOid(Writer& w, const char* text, uint32_t tag = der::kOid);
// An INTEGER from a little-endian two's-complement blob (minimal form).
void WriteIntegerBlob(Writer& w, const CRYPT_INTEGER_BLOB& b, uint32_t tag = der::kInteger);
void WriteInt32(Writer& w, int32_t v, uint32_t tag);
void WriteBitString(Writer& w, const CRYPT_BIT_BLOB& b, uint32_t tag = der::kBitString);
// Checks that the bytes are exactly one DER element and copies them.
void WriteElement(Writer& w, const BYTE* p, DWORD n);
void CheckBlob(const CRYPT_DATA_BLOB& b);

// ---------------------------------------------------------------------------
// The types.

struct TypeCodec {
    // Lays the decoded structure out in the arena (its first allocation is
    // the structure itself).
    void (*decode)(const uint8_t* p, size_t n, Arena& a);
    // Appends the encoding of the structure.
    void (*encode)(const void* info, Writer& w);
};

// The codec of a structure type; null when the type is unknown.
const TypeCodec* FindType(StructType type);

}  // namespace codec
