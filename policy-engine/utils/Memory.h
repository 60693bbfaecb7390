// Allocations and integer narrowings that throw with a Portuguese text on
// failure: the only exceptions the engine raises on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/wincrypt.h"

namespace Utils {

// `bytes` bytes of uninitialised storage, released with Release. A failed
// allocation throws std::overflow_error("Não foi possivel alocar 'N' bytes de
// memória." + the allocator's own text).
void* Allocate(size_t bytes);
void Release(void* block) noexcept;

// An array of `count` attribute records, zero-filled, released with Release.
// A count of 357913942 or more fails at once (the request would not fit in
// 32 bits).
CRYPT_ATTRIBUTE* AllocateAttributes(uint32_t count);

namespace detail {
// Allocate with a given allocator, so that the failure path can be exercised.
void* AllocateWith(size_t bytes, void* (*allocator)(size_t));
std::string AllocationFailureText(unsigned long long bytes, const char* cause);
std::string TypeName(const std::type_info& type);
[[noreturn]] void ThrowOverflow(const std::type_info& from, const std::type_info& to);
[[noreturn]] void ThrowUnderflow(const std::type_info& from, const std::type_info& to);
}  // namespace detail

// Integer narrowing with a range test: std::overflow_error when the value is
// above the target's maximum (or below a signed target's minimum),
// std::underflow_error when a negative value meets an unsigned target.
template <typename To, typename From>
To CheckedCast(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if constexpr (std::is_signed_v<From>) {
        if (value < 0) {
            if constexpr (std::is_unsigned_v<To>) {
                detail::ThrowUnderflow(typeid(From), typeid(To));
            } else {
                if ((long long)value < (long long)std::numeric_limits<To>::min())
                    detail::ThrowOverflow(typeid(From), typeid(To));
            }
            return (To)value;
        }
    }
    if ((unsigned long long)value > (unsigned long long)std::numeric_limits<To>::max())
        detail::ThrowOverflow(typeid(From), typeid(To));
    return (To)value;
}

}  // namespace Utils
