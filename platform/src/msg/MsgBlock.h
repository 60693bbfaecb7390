// A self-contained output block for CryptMsgGetParam: a structure and the
// data its pointers refer to, laid out in one buffer. Pointers are recorded
// as offsets while the block is built and patched when it is copied into the
// caller's buffer, so the size reported by a size query is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wincrypt.h"

namespace platform::msg {

class Block {
public:
    // Reserves n zeroed bytes aligned to `align`; returns their offset.
    size_t Reserve(size_t n, size_t align = alignof(void*)) {
        size_t off = (buf_.size() + align - 1) / align * align;
        buf_.resize(off + n, 0);
        return off;
    }
    template <class T>
    size_t New(size_t count = 1) {
        return Reserve(sizeof(T) * count, alignof(T));
    }
    size_t Bytes(const uint8_t* p, size_t n) {
        size_t off = Reserve(n, 1);
        if (n) std::memcpy(buf_.data() + off, p, n);
        return off;
    }
    void SetU32(size_t at, uint32_t v) { std::memcpy(buf_.data() + at, &v, sizeof v); }
    // Records that the pointer field at `at` points to offset `target`.
    void SetPtr(size_t at, size_t target) { fixups_.push_back({at, target}); }
    // Fills a CRYPT_INTEGER_BLOB at `at` with a copy of the bytes.
    void SetBlob(size_t at, const uint8_t* p, size_t n) {
        SetU32(at + offsetof(CRYPT_INTEGER_BLOB, cbData), (uint32_t)n);
        if (n) SetPtr(at + offsetof(CRYPT_INTEGER_BLOB, pbData), Bytes(p, n));
    }
    void SetBlob(size_t at, const std::vector<uint8_t>& v) { SetBlob(at, v.data(), v.size()); }
    // Fills a char* field at `at` with a copy of the NUL-terminated text.
    void SetStr(size_t at, const std::string& s) {
        SetPtr(at, Bytes(reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1));
    }

    size_t size() const { return buf_.size(); }
    void CopyTo(void* out) const {
        auto* base = static_cast<uint8_t*>(out);
        std::memcpy(base, buf_.data(), buf_.size());
        for (const auto& f : fixups_) {
            void* p = base + f.target;
            std::memcpy(base + f.at, &p, sizeof p);
        }
    }

private:
    struct Fixup {
        size_t at;
        size_t target;
    };
    std::vector<uint8_t> buf_;
    std::vector<Fixup> fixups_;
};

}  // namespace platform::msg
