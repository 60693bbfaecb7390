// The C interface of the message model: open, update (with the content
// digests that the layer notes while a message is given in parts or shares
// between messages of one content), duplicate and close. The parameters are
// in MessageParams.cpp, the controls in MessageControls.cpp.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/HandleRegistry.h"
#include "msg/HeapBytes.h"
#include "msg/MessageUse.h"
#include "msg/SignedData.h"
#include "platform/message.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::msg {

bool IsMessage(HCRYPTMSG h) { return platform::handles::IsLive(h, Kind::Message); }

namespace {

// The whole length that a definite-length element declares in its
// identifier and length octets at the start of `b`; 0 while they are not all
// there, or when the length is indefinite or too long to be ours.
size_t DeclaredLength(const HeapBytes& b) {
    if (b.size() < 2 || (b[0] & 0x1F) == 0x1F) return 0;
    if (b[1] < 0x80) return 2 + (size_t)b[1];
    const size_t n = b[1] & 0x7F;
    if (n == 0 || n > 4 || b.size() < 2 + n) return 0;
    uint64_t length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | b[2 + i];
    const uint64_t total = 2 + n + length;
    return total <= 0xFFFFFFFFu ? (size_t)total : 0;
}

// A message given in parts is gathered in `input`: once its outer length
// is known, the room for all of it is taken at once, so that a large part
// (the content of a large message) is copied once and not again as the
// buffer grows. Room that cannot be had leaves the buffer to grow as it may.
void SizeInput(Message& m) {
    if (m.inputSized) return;
    const size_t declared = DeclaredLength(m.input);
    if (declared == 0 && m.input.size() < 6) return;  // the length octets are still to come
    m.inputSized = true;
    if (declared <= m.input.capacity()) return;
    try {
        m.input.reserve(declared);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

}  // namespace platform::msg

using namespace platform::msg;

PLATFORM_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                            HCRYPTPROV_LEGACY, PCERT_INFO, PCMSG_STREAM_INFO pStreamInfo) {
    if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    if (pStreamInfo) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED && dwMsgType != CMSG_DATA && dwMsgType != CMSG_ENVELOPED) {
        SetLastError((DWORD)CRYPT_E_INVALID_MSG_TYPE);
        return nullptr;
    }
    auto* m = new (std::nothrow) Message();
    if (!m) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m->openFlags = dwFlags;
    m->requestedType = dwMsgType;
    platform::handles::Add(m, Kind::Message, std::shared_ptr<Message>(m));
    return m;
}

PLATFORM_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (cbData && !pbData) return Fail(ERROR_INVALID_PARAMETER);
    if (m->failed) return Fail((DWORD)CRYPT_E_MSG_ERROR);
    try {
        if (m->decoded) {
            // After the message itself, a detached message takes its content.
            if (!(m->openFlags & CMSG_DETACHED_FLAG) || m->detachedFinal) return Fail((DWORD)CRYPT_E_MSG_ERROR);
            m->detachedContent.insert(m->detachedContent.end(), pbData, pbData + cbData);
            m->ForgetChecks();
            if (fFinal) m->detachedFinal = true;
            return TRUE;
        }
        m->input.Append(pbData, cbData);
        if (!fFinal) {
            SizeInput(*m);
            return TRUE;
        }
        HeapBytes all = std::move(m->input);
        m->input.clear();
        std::vector<Message::NotedDigest> noted = std::move(m->notedDigests);
        m->notedDigests.clear();
        if (!m->Decode(std::move(all))) {
            m->failed = true;
            return FALSE;
        }
        // A noted digest is taken only for the very bytes that are now the
        // signed content.
        for (auto& n : noted) {
            if (m->type != CMSG_SIGNED || (m->openFlags & CMSG_DETACHED_FLAG) || !m->content.inOriginal ||
                m->content.off != n.off || m->content.len != n.len)
                continue;
            bool known = false;
            for (const auto& kept : m->contentDigests) known = known || kept.first == n.md;
            if (!known) m->contentDigests.emplace_back(n.md, std::move(n.digest));
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

PLATFORM_API HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg) {
    if (!platform::handles::Reopen(hCryptMsg, Kind::Message)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return hCryptMsg;
}

PLATFORM_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
    if (!hCryptMsg) return TRUE;
    if (!platform::handles::Close(hCryptMsg, Kind::Message)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

PLATFORM_API BOOL PlatformMsgCloseTakingEncoded(HCRYPTMSG hCryptMsg, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    std::shared_ptr<Message> m = Acquire(hCryptMsg);
    if (!m) return FALSE;
    bool last = false;
    platform::handles::Close(hCryptMsg, Kind::Message, &last);
    if (!ppbEncoded || !pcbEncoded) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(m->lock);
    if (!Ready(*m)) return FALSE;
    try {
        uint8_t* block = nullptr;
        size_t size = 0;
        // With its last handle closed and no call of another thread holding
        // it, the message goes with this reference: its bytes can leave it.
        if (last && m.use_count() == 1 && m->EncodesAsOriginal()) {
            if (m->original.size() > 0xFFFFFFFFu) return Fail((DWORD)CRYPT_E_ASN1_LARGE);
            block = m->original.Release(&size);
        } else {
            Bytes made;
            ByteView bytes(m->original.data(), m->original.size());
            if (!m->EncodesAsOriginal()) {
                made = m->Encode();
                bytes = made;
            }
            if (bytes.size() > 0xFFFFFFFFu) return Fail((DWORD)CRYPT_E_ASN1_LARGE);
            block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
            if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
            size = bytes.size();
        }
        *ppbEncoded = block;
        *pcbEncoded = (DWORD)size;
        return TRUE;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

PLATFORM_API BOOL PlatformMsgNoteContentDigest(HCRYPTMSG hCryptMsg, LPCSTR pszDigestOid, const BYTE* pbDigest,
                                               DWORD cbDigest, DWORD cbContent) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pszDigestOid || (cbDigest && !pbDigest)) return Fail(ERROR_INVALID_PARAMETER);
    if (m->decoded || m->failed) return Fail((DWORD)CRYPT_E_MSG_ERROR);
    const EVP_MD* md = DigestByOid(pszDigestOid);
    if (!md) return Fail((DWORD)CRYPT_E_UNKNOWN_ALGO);
    if ((int)cbDigest != EVP_MD_get_size(md)) return Fail((DWORD)E_INVALIDARG);
    try {
        m->notedDigests.push_back({md, m->input.size(), cbContent, Bytes(pbDigest, pbDigest + cbDigest)});
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}

PLATFORM_API BOOL PlatformMsgShareContentDigests(HCRYPTMSG hFrom, HCRYPTMSG hTo) {
    std::shared_ptr<Message> from = Acquire(hFrom), to = Acquire(hTo);
    if (!from || !to) return FALSE;
    if (from == to) return TRUE;
    std::scoped_lock both(from->lock, to->lock);
    if (!SignedReady(*from) || !SignedReady(*to)) return FALSE;
    bool compared = false, same = false;
    try {
        for (const auto& [md, digest] : from->contentDigests) {
            bool known = false;
            for (const auto& kept : to->contentDigests) known = known || kept.first == md;
            if (known) continue;
            if (!compared) {
                const ByteView a = from->SignedContent(), b = to->SignedContent();
                same = a.size() == b.size() && (a.data() == b.data() || a.empty() ||
                                                std::memcmp(a.data(), b.data(), a.size()) == 0);
                compared = true;
            }
            if (!same) break;
            to->contentDigests.emplace_back(md, digest);
        }
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}
