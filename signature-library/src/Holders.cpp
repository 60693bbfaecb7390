/*
 * Copies bytes or text into zeroed C-heap blocks with one spare byte, which ends a text with NUL.
 */
#include "Holders.h"

#include <cstring>

namespace marsibel {

BYTE* HeapCopy(const void* data, size_t size) noexcept {
    // For the largest size_t, `size + 1` would wrap to 0.
    if (size == static_cast<size_t>(-1)) return nullptr;
    auto* block = static_cast<BYTE*>(std::calloc(size + 1, 1));
    if (block && size && data) std::memcpy(block, data, size);
    return block;
}

char* HeapText(std::string_view text) noexcept { return reinterpret_cast<char*>(HeapCopy(text.data(), text.size())); }

}  // namespace marsibel
