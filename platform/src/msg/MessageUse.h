// A message behind a handle, held for one call of the message interface
// (Use), and the checks that it is ready for what the call asks.
#pragma once

#include <memory>

#include "core/HandleRegistry.h"
#include "msg/SignedData.h"
#include "platform/message.h"

namespace platform::msg {

// Messages live in the layer's handle table (core/HandleRegistry.h), which
// counts their open handles.
using platform::handles::Kind;

// The message behind a handle, with a reference held for the caller; null
// (and ERROR_INVALID_HANDLE) for anything that is not a live message.
inline std::shared_ptr<Message> Acquire(HCRYPTMSG h) {
    auto m = platform::handles::Acquire<Message>(h, Kind::Message);
    if (!m) SetLastError(ERROR_INVALID_HANDLE);
    return m;
}

// Holds a reference and the message's lock for one call.
class Use {
public:
    explicit Use(HCRYPTMSG h) : m_(Acquire(h)) {
        if (m_) m_->lock.lock();
    }
    ~Use() {
        if (m_) m_->lock.unlock();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Message* operator->() const { return m_.get(); }
    Message& operator*() const { return *m_; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    std::shared_ptr<Message> m_;
};

inline bool Fail(DWORD e) {
    SetLastError(e);
    return false;
}

inline bool Ready(const Message& m) {
    if (!m.decoded) return Fail((DWORD)CRYPT_E_STREAM_MSG_NOT_READY);
    return true;
}

inline bool SignedReady(const Message& m) {
    if (!Ready(m)) return false;
    if (m.type != CMSG_SIGNED) return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
    return true;
}

}  // namespace platform::msg
