/*
 * Wraps allocation and integer conversion failures in standard exceptions with readable texts.
 * Allocate goes through AllocateWith, which translates what the allocator throws;
 * AllocateAttributes adds a count limit and zero filling on top. The Throw functions hold the
 * message building for CheckedCast, outside the template.
 */
#include "utils/Memory.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Utils {

namespace detail {

std::string AllocationFailureText(unsigned long long bytes, const char* cause) {
    return "Não foi possivel alocar '" + std::to_string(bytes) + "' bytes de memória." +
           (cause ? cause : "");
}

void* AllocateWith(size_t bytes, void* (*allocator)(size_t)) {
    try {
        return allocator(bytes);
    } catch (const std::exception& e) {
        // The original exception, normally std::bad_alloc, is replaced, so callers must catch
        // std::overflow_error.
        throw std::overflow_error(AllocationFailureText(bytes, e.what()));
    }
}

std::string TypeName(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'ed buffer, hence std::free as the deleter. If demangling
    // fails, the raw type name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void ThrowOverflow(const std::type_info& from, const std::type_info& to) {
    throw std::overflow_error("Não foi possivel converter de '" + TypeName(from) + "' para '" +
                              TypeName(to) + "' (overflow).");
}

void ThrowUnderflow(const std::type_info& from, const std::type_info& to) {
    throw std::underflow_error(
        "Não foi possivel converter de '" + TypeName(from) + "' para '" + TypeName(to) +
        "' (\"underflow\" ao converter de tipo inteiro sinalizado negativo para tipo não "
        "sinalizado).");
}

}  // namespace detail

static void* OperatorNew(size_t bytes) { return ::operator new(bytes); }

void* Allocate(size_t bytes) { return detail::AllocateWith(bytes, OperatorNew); }

void Release(void* block) noexcept {
    if (block) ::operator delete(block);
}

CRYPT_ATTRIBUTE* AllocateAttributes(uint32_t count) {
    // Widened before multiplying, so the product does not wrap at 32 bits and the error text
    // reports the full size.
    unsigned long long bytes = (unsigned long long)count * sizeof(CRYPT_ATTRIBUTE);
    // At 12 bytes a record, 357913941 records need 4294967292 bytes and 357913942 need 4294967304,
    // just past the 32-bit range.
    if (count >= 357913942u)
        throw std::overflow_error(detail::AllocationFailureText(bytes, std::bad_array_new_length().what()));
    void* block = Allocate((size_t)bytes);
    std::memset(block, 0, (size_t)bytes);
    return static_cast<CRYPT_ATTRIBUTE*>(block);
}

}  // namespace Utils
