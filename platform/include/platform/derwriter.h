// A DER writer: builds each constructed element's length after its contents.
// Declared here, implemented in platform/src/der/DerWriter.cpp; platform/der.h
// includes it beside the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dertags.h"
#include "platform/wintypes.h"

namespace der {

// Builds DER. Begin() opens a constructed element whose length is written
// when End() closes it.
class PLATFORM_EXPORT Writer {
public:
    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t> Take() { return std::move(out_); }

    void Raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void Raw(const std::vector<uint8_t>& v) { Raw(v.data(), v.size()); }

    // A primitive (or pre-encoded constructed) element with the given contents.
    void Add(uint32_t tag, const uint8_t* p, size_t n);
    void Add(uint32_t tag, const std::vector<uint8_t>& v) { Add(tag, v.data(), v.size()); }
    void Add(uint32_t tag, const std::string& s) {
        Add(tag, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }

    // Opens a constructed element; returns its mark for End().
    size_t Begin(uint32_t tag);
    void End();

    void Null() { Add(kNull, nullptr, 0); }
    void Bool(bool v);
    // A non-negative integer in minimal two's-complement form.
    void Uint(uint64_t v);
    // An INTEGER from big-endian magnitude bytes (treated as unsigned).
    void UintBytes(const uint8_t* be, size_t n);

    // The length octets of `len` into `hdr` (at most nine); returns their count.
    static size_t EncodeLength(size_t len, uint8_t* hdr);

private:
    void PutTag(uint32_t tag);
    void PutLength(size_t n);

    std::vector<uint8_t> out_;
    std::vector<size_t> marks_;
};

}  // namespace der
