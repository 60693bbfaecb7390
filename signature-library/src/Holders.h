// The holders of what a library call owns for its length: certificate and
// revocation-list contexts, stores, messages and blocks of the C heap; and
// the one way to hand a text to a client as a C-heap block.
//
//   CertHolder found(CertFindCertificateInStore(store, ...));  // freed at the end
//   CrlHolder crl;
//   GetCRL(cert, crl.out(), nullptr);                            // the call writes it
//   *outCert = found.release();                                  // handed out: not freed
//
//   record.aszIssuer = HeapText(issuer);                         // the client frees it
//
// A holder releases its value once, when it is reset or destroyed, unless it
// was released to someone else first. It cannot be copied.
#pragma once

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/cert.h"
#include "platform/message.h"
#include "platform/store.h"
#include "platform/wincrypt.h"

namespace marsibel {

template <class T, void (*Release)(T)>
class Held {
public:
    Held() = default;
    explicit Held(T value) : value_(value) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : value_(other.release()) {}
    Held& operator=(Held&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != T{}; }
    // For a call that writes a new value: the old one is released first.
    T* out() {
        reset();
        return &value_;
    }
    void reset(T value = T{}) {
        T old = value_;
        value_ = value;
        if (old) Release(old);
    }
    [[nodiscard]] T release() { return std::exchange(value_, T{}); }

private:
    T value_{};
};

namespace holders {
inline void FreeCert(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
inline void FreeCrl(PCCRL_CONTEXT c) { CertFreeCRLContext(c); }
inline void CloseStore(HCERTSTORE s) { CertCloseStore(s, 0); }
inline void CloseMsg(HCRYPTMSG m) { CryptMsgClose(m); }
template <class T>
void FreeHeap(T* p) {
    std::free(const_cast<void*>(static_cast<const void*>(p)));
}
}  // namespace holders

using CertHolder = Held<PCCERT_CONTEXT, &holders::FreeCert>;
using CrlHolder = Held<PCCRL_CONTEXT, &holders::FreeCrl>;
using StoreHolder = Held<HCERTSTORE, &holders::CloseStore>;
using MsgHolder = Held<HCRYPTMSG, &holders::CloseMsg>;
// A block of the C heap (malloc, calloc), released with free.
template <class T>
using HeapPtr = Held<T*, &holders::FreeHeap<T>>;
using HeapBlock = HeapPtr<void>;

// A NUL-terminated copy of the text in a new zeroed block of the C heap, for
// the client to free with free(); null without memory.
char* HeapText(std::string_view text) noexcept;
// A copy of `size` bytes in a new zeroed block of the C heap one byte longer
// (so that a text handed out this way is NUL-terminated); null without memory.
BYTE* HeapCopy(const void* data, size_t size) noexcept;

}  // namespace marsibel

// The library's files outside the namespace use them by their short names.
using marsibel::CertHolder;
using marsibel::CrlHolder;
using marsibel::HeapBlock;
using marsibel::HeapCopy;
using marsibel::HeapPtr;
using marsibel::HeapText;
using marsibel::MsgHolder;
using marsibel::StoreHolder;
