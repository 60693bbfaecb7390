// What the units of the message interface share: a message behind a
// handle held for one call (Use), the readiness checks, handing out a
// parameter's bytes, and the parameter and control groups that
// CryptMsgGetParam and CryptMsgControl dispatch to.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/HandleRegistry.h"
#include "msg/MsgBlock.h"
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

// Hands out `size` bytes written by `copy`: a size query with a null
// buffer, ERROR_MORE_DATA when the buffer is too small.
template <class CopyFn>
inline BOOL Output(void* pv, DWORD* pcb, size_t size, CopyFn copy) {
    if (!pcb) return Fail(ERROR_INVALID_PARAMETER);
    if (size > 0xFFFFFFFFu) return Fail((DWORD)CRYPT_E_ASN1_LARGE);
    if (!pv) {
        *pcb = (DWORD)size;
        return TRUE;
    }
    if (*pcb < size) {
        *pcb = (DWORD)size;
        return Fail(ERROR_MORE_DATA);
    }
    copy(pv);
    *pcb = (DWORD)size;
    return TRUE;
}

inline BOOL OutBytes(void* pv, DWORD* pcb, const uint8_t* p, size_t n) {
    return Output(pv, pcb, n, [&](void* out) {
        if (n) std::memcpy(out, p, n);
    });
}
inline BOOL OutBytes(void* pv, DWORD* pcb, const Bytes& b) { return OutBytes(pv, pcb, b.data(), b.size()); }
inline BOOL OutBytes(void* pv, DWORD* pcb, ByteView b) { return OutBytes(pv, pcb, b.data(), b.size()); }
// The message's encoding, straight from its original bytes when those are it.
inline BOOL OutEncoded(void* pv, DWORD* pcb, const Message& m) {
    if (m.EncodesAsOriginal()) return OutBytes(pv, pcb, m.original.data(), m.original.size());
    return OutBytes(pv, pcb, m.Encode());
}
inline BOOL OutDword(void* pv, DWORD* pcb, DWORD v) {
    return OutBytes(pv, pcb, reinterpret_cast<const uint8_t*>(&v), sizeof v);
}
inline BOOL OutBlock(void* pv, DWORD* pcb, const Block& b) {
    return Output(pv, pcb, b.size(), [&](void* out) { b.CopyTo(out); });
}

// A big-endian integer's octets in little-endian order, and back.
inline Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }

// Parameters by group (MessageContentParams.cpp, MessageSignerParams.cpp,
// MessageCertParams.cpp): each hands out one parameter of a decoded
// message, CRYPT_E_INVALID_MSG_TYPE for one that is not of its group.
BOOL EnvelopedParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb);
BOOL DataParam(const Message& m, DWORD param, void* pv, DWORD* pcb);
BOOL SignedParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb);
BOOL SignerParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb);
BOOL CertCrlParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb);

// A signer's or recipient's identifier as the CERT_INFO of its certificate
// (issuer and serial number, or the key identifier as KeyIdIssuer makes it).
BOOL OutIdAsCertInfo(bool byKeyId, const Bytes& keyId, const Bytes& issuer, const Bytes& serial, void* pv,
                     DWORD* pcb);

// The certificate and CRL controls (MessageCertParams.cpp).
bool AddTo(Message& m, std::vector<Bytes>& list, const void* para);
bool DelFrom(Message& m, std::vector<Bytes>& list, const void* para);

}  // namespace platform::msg
