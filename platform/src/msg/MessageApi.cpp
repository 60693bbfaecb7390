// The C interface of the message model: open, update, parameters, controls,
// duplicate and close.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <memory>
#include <string>

#include "cert/CertObject.h"
#include "core/HandleRegistry.h"
#include "core/OpenSsl.h"
#include "msg/MsgBlock.h"
#include "msg/SignedData.h"
#include "platform/der.h"
#include "platform/dervalues.h"
#include "platform/certstore.h"
#include "platform/message.h"
#if __has_include("sign/AddSigner.h")
// CMSG_CTRL_ADD_SIGNER is built by the signing code of the layer, which
// appends the finished signer through AppendSigner.
#include "sign/AddSigner.h"
#define PLATFORM_HAVE_ADD_SIGNER 1
#endif

namespace platform::msg {

namespace {

// Messages live in the layer's handle table (core/HandleRegistry.h), which
// counts their open handles.
using platform::handles::Kind;

// The message behind a handle, with a reference held for the caller; null
// (and ERROR_INVALID_HANDLE) for anything that is not a live message.
std::shared_ptr<Message> Acquire(HCRYPTMSG h) {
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

bool Fail(DWORD e) {
    SetLastError(e);
    return false;
}

bool Ready(const Message& m) {
    if (!m.decoded) return Fail((DWORD)CRYPT_E_STREAM_MSG_NOT_READY);
    return true;
}

bool SignedReady(const Message& m) {
    if (!Ready(m)) return false;
    if (m.type != CMSG_SIGNED) return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
    return true;
}

// Hands out `size` bytes written by `copy`: a size query with a null
// buffer, ERROR_MORE_DATA when the buffer is too small.
template <class CopyFn>
BOOL Output(void* pv, DWORD* pcb, size_t size, CopyFn copy) {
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

BOOL OutBytes(void* pv, DWORD* pcb, const uint8_t* p, size_t n) {
    return Output(pv, pcb, n, [&](void* out) {
        if (n) std::memcpy(out, p, n);
    });
}
BOOL OutBytes(void* pv, DWORD* pcb, const Bytes& b) { return OutBytes(pv, pcb, b.data(), b.size()); }
BOOL OutBytes(void* pv, DWORD* pcb, ByteView b) { return OutBytes(pv, pcb, b.data(), b.size()); }
// The message's encoding, straight from its original bytes when those are it.
BOOL OutEncoded(void* pv, DWORD* pcb, const Message& m) {
    if (m.EncodesAsOriginal()) return OutBytes(pv, pcb, m.original.data(), m.original.size());
    return OutBytes(pv, pcb, m.Encode());
}
BOOL OutDword(void* pv, DWORD* pcb, DWORD v) {
    return OutBytes(pv, pcb, reinterpret_cast<const uint8_t*>(&v), sizeof v);
}
BOOL OutBlock(void* pv, DWORD* pcb, const Block& b) {
    return Output(pv, pcb, b.size(), [&](void* out) { b.CopyTo(out); });
}

Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }

void PutAlgorithm(Block& b, size_t at, const std::string& oid, const Bytes& params) {
    b.SetStr(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid);
    b.SetBlob(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), params);
}

void PutAttributes(Block& b, size_t at, const std::vector<Attribute>& attrs) {
    b.SetU32(at + offsetof(CRYPT_ATTRIBUTES, cAttr), (uint32_t)attrs.size());
    if (attrs.empty()) return;
    size_t arr = b.New<CRYPT_ATTRIBUTE>(attrs.size());
    b.SetPtr(at + offsetof(CRYPT_ATTRIBUTES, rgAttr), arr);
    for (size_t i = 0; i < attrs.size(); ++i) {
        size_t a = arr + i * sizeof(CRYPT_ATTRIBUTE);
        b.SetStr(a + offsetof(CRYPT_ATTRIBUTE, pszObjId), attrs[i].oid);
        b.SetU32(a + offsetof(CRYPT_ATTRIBUTE, cValue), (uint32_t)attrs[i].values.size());
        if (attrs[i].values.empty()) continue;
        size_t vals = b.New<CRYPT_ATTR_BLOB>(attrs[i].values.size());
        b.SetPtr(a + offsetof(CRYPT_ATTRIBUTE, rgValue), vals);
        for (size_t k = 0; k < attrs[i].values.size(); ++k)
            b.SetBlob(vals + k * sizeof(CRYPT_ATTR_BLOB), attrs[i].values[k]);
    }
}

// The issuer Name that stands for a subject key identifier where a record
// has only issuer and serial number: one RDN with the key identifier under
// the attribute 1.3.6.1.4.1.311.10.7.1.
Bytes KeyIdIssuer(const Bytes& keyId) {
    Bytes oid;
    der::OidFromText("1.3.6.1.4.1.311.10.7.1", oid);
    der::Writer w;
    w.Begin(der::kSequence);
    w.Begin(der::kSet);
    w.Begin(der::kSequence);
    w.Add(der::kOid, oid);
    w.Add(der::kOctetString, keyId);
    w.End();
    w.End();
    w.End();
    return w.Take();
}

void PutCertId(Block& b, size_t at, const Signer& s) {
    if (s.byKeyId) {
        b.SetU32(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_KEY_IDENTIFIER);
        b.SetBlob(at + offsetof(CERT_ID, KeyId), s.keyId);
    } else {
        b.SetU32(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_ISSUER_SERIAL_NUMBER);
        size_t is = at + offsetof(CERT_ID, IssuerSerialNumber);
        b.SetBlob(is + offsetof(CERT_ISSUER_SERIAL_NUMBER, Issuer), s.issuer);
        b.SetBlob(is + offsetof(CERT_ISSUER_SERIAL_NUMBER, SerialNumber), Reversed(s.serial));
    }
}

BOOL SignerParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    if (index >= m.signers.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
    const Signer& s = m.signers[index];
    Block b;
    switch (param) {
    case CMSG_SIGNER_INFO_PARAM: {
        size_t at = b.New<CMSG_SIGNER_INFO>();
        b.SetU32(at + offsetof(CMSG_SIGNER_INFO, dwVersion), s.version);
        if (s.byKeyId) {
            b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, Issuer), KeyIdIssuer(s.keyId));
        } else {
            b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, Issuer), s.issuer);
            b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, SerialNumber), Reversed(s.serial));
        }
        PutAlgorithm(b, at + offsetof(CMSG_SIGNER_INFO, HashAlgorithm), s.digestOid, s.digestParams);
        PutAlgorithm(b, at + offsetof(CMSG_SIGNER_INFO, HashEncryptionAlgorithm), s.sigOid, s.sigParams);
        b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, EncryptedHash), s.signature);
        PutAttributes(b, at + offsetof(CMSG_SIGNER_INFO, AuthAttrs), s.signedAttrs);
        PutAttributes(b, at + offsetof(CMSG_SIGNER_INFO, UnauthAttrs), s.unsignedAttrs);
        return OutBlock(pv, pcb, b);
    }
    case CMSG_CMS_SIGNER_INFO_PARAM: {
        size_t at = b.New<CMSG_CMS_SIGNER_INFO>();
        b.SetU32(at + offsetof(CMSG_CMS_SIGNER_INFO, dwVersion), s.version);
        PutCertId(b, at + offsetof(CMSG_CMS_SIGNER_INFO, SignerId), s);
        PutAlgorithm(b, at + offsetof(CMSG_CMS_SIGNER_INFO, HashAlgorithm), s.digestOid, s.digestParams);
        PutAlgorithm(b, at + offsetof(CMSG_CMS_SIGNER_INFO, HashEncryptionAlgorithm), s.sigOid, s.sigParams);
        b.SetBlob(at + offsetof(CMSG_CMS_SIGNER_INFO, EncryptedHash), s.signature);
        PutAttributes(b, at + offsetof(CMSG_CMS_SIGNER_INFO, AuthAttrs), s.signedAttrs);
        PutAttributes(b, at + offsetof(CMSG_CMS_SIGNER_INFO, UnauthAttrs), s.unsignedAttrs);
        return OutBlock(pv, pcb, b);
    }
    case CMSG_SIGNER_CERT_INFO_PARAM: {
        size_t at = b.New<CERT_INFO>();
        if (s.byKeyId) {
            b.SetBlob(at + offsetof(CERT_INFO, Issuer), KeyIdIssuer(s.keyId));
        } else {
            b.SetBlob(at + offsetof(CERT_INFO, Issuer), s.issuer);
            b.SetBlob(at + offsetof(CERT_INFO, SerialNumber), Reversed(s.serial));
        }
        return OutBlock(pv, pcb, b);
    }
    case CMSG_SIGNER_CERT_ID_PARAM: {
        size_t at = b.New<CERT_ID>();
        PutCertId(b, at, s);
        return OutBlock(pv, pcb, b);
    }
    case CMSG_SIGNER_HASH_ALGORITHM_PARAM: {
        size_t at = b.New<CRYPT_ALGORITHM_IDENTIFIER>();
        PutAlgorithm(b, at, s.digestOid, s.digestParams);
        return OutBlock(pv, pcb, b);
    }
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM: {
        bool auth = param == CMSG_SIGNER_AUTH_ATTR_PARAM;
        if (!(auth ? s.hasSignedAttrs : s.hasUnsignedAttrs)) return Fail((DWORD)CRYPT_E_ATTRIBUTES_MISSING);
        size_t at = b.New<CRYPT_ATTRIBUTES>();
        PutAttributes(b, at, auth ? s.signedAttrs : s.unsignedAttrs);
        return OutBlock(pv, pcb, b);
    }
    case CMSG_ENCODED_SIGNER:
        return OutBytes(pv, pcb, s.encoded);
    case CMSG_ENCRYPTED_DIGEST:
        return OutBytes(pv, pcb, s.signature);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

// Serial numbers compare as integers: leading zero octets do not count.
bool SameSerial(const Bytes& bigEndian, const CRYPT_INTEGER_BLOB& littleEndian) {
    Bytes a = bigEndian;
    Bytes b;
    if (littleEndian.cbData && littleEndian.pbData)
        b.assign(littleEndian.pbData, littleEndian.pbData + littleEndian.cbData);
    std::reverse(b.begin(), b.end());
    auto strip = [](Bytes& v) {
        size_t k = 0;
        while (k + 1 < v.size() && v[k] == 0) ++k;
        v.erase(v.begin(), v.begin() + (ptrdiff_t)k);
    };
    strip(a);
    strip(b);
    return a == b;
}

// The subject key identifier extension's value (an OCTET STRING) of a CERT_INFO.
bool KeyIdOf(const CERT_INFO& ci, Bytes& out) {
    for (DWORD i = 0; i < ci.cExtension && ci.rgExtension; ++i) {
        const CERT_EXTENSION& e = ci.rgExtension[i];
        if (e.pszObjId && std::strcmp(e.pszObjId, "2.5.29.14") == 0 && e.Value.pbData) {
            der::Reader r(e.Value.pbData, e.Value.cbData);
            return r.ReadString(der::kOctetString, out) && r.empty();
        }
    }
    return false;
}

bool SignerMatches(const Signer& s, const CERT_INFO& ci) {
    if (s.byKeyId) {
        Bytes kid;
        return KeyIdOf(ci, kid) && kid == s.keyId;
    }
    return ci.Issuer.cbData == s.issuer.size() && ci.Issuer.pbData &&
           std::memcmp(ci.Issuer.pbData, s.issuer.data(), s.issuer.size()) == 0 && SameSerial(s.serial, ci.SerialNumber);
}

bool CheckElement(const uint8_t* p, size_t n) {
    if (!p || n == 0) return false;
    der::Reader r(p, n, true);
    der::Reader::Element e;
    return r.Next(e) && r.empty();
}

// A certificate or CRL to add: one whole DER SEQUENCE, nothing after it, so
// that the message written out is DER and holds what the caller meant.
bool IsDerSequence(const uint8_t* p, size_t n) {
    if (!p || n == 0) return false;
    der::Reader r(p, n);
    der::Reader::Element e;
    return r.Next(e) && r.empty() && e.tag == der::kSequence;
}

bool AddTo(Message& m, std::vector<Bytes>& list, const void* para) {
    if (!SignedReady(m)) return false;
    auto* blob = static_cast<const CRYPT_INTEGER_BLOB*>(para);
    if (!blob || !IsDerSequence(blob->pbData, blob->cbData)) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    list.emplace_back(blob->pbData, blob->pbData + blob->cbData);
    m.modified = true;
    return true;
}

bool DelFrom(Message& m, std::vector<Bytes>& list, const void* para) {
    if (!SignedReady(m)) return false;
    if (!para) return Fail(ERROR_INVALID_PARAMETER);
    DWORD index = *static_cast<const DWORD*>(para);
    if (index >= list.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
    list.erase(list.begin() + index);
    m.modified = true;
    return true;
}

bool VerifyWithCertInfo(const Message& m, const CERT_INFO* ci) {
    if (!ci) return Fail(ERROR_INVALID_PARAMETER);
    Bytes spki;
    if (!EncodePublicKeyInfo(ci->SubjectPublicKeyInfo, spki)) return Fail((DWORD)kBadPublicKey);
    DWORD firstError = (DWORD)CRYPT_E_SIGNER_NOT_FOUND;
    for (size_t i = 0; i < m.signers.size(); ++i) {
        if (!SignerMatches(m.signers[i], *ci)) continue;
        if (VerifySigner(m, i, spki.data(), spki.size())) return true;
        if (firstError == (DWORD)CRYPT_E_SIGNER_NOT_FOUND) firstError = GetLastError();
    }
    return Fail(firstError);
}

}  // namespace

bool IsMessage(HCRYPTMSG h) { return platform::handles::IsLive(h, Kind::Message); }

bool Certificates(HCRYPTMSG h, std::vector<Bytes>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    out = m->certs;
    return true;
}

bool Crls(HCRYPTMSG h, std::vector<Bytes>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    out = m->crls;
    return true;
}

bool AddCertificate(HCRYPTMSG h, const uint8_t* p, size_t n) {
    Use m(h);
    CRYPT_INTEGER_BLOB b{(DWORD)n, const_cast<uint8_t*>(p)};
    return m && n <= 0xFFFFFFFFu && AddTo(*m, m->certs, &b);
}

bool AddCrl(HCRYPTMSG h, const uint8_t* p, size_t n) {
    Use m(h);
    CRYPT_INTEGER_BLOB b{(DWORD)n, const_cast<uint8_t*>(p)};
    return m && n <= 0xFFFFFFFFu && AddTo(*m, m->crls, &b);
}

static bool RemoveEqual(HCRYPTMSG h, bool certs, const uint8_t* p, size_t n) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    auto& list = certs ? m->certs : m->crls;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->size() == n && std::memcmp(it->data(), p, n) == 0) {
            list.erase(it);
            m->modified = true;
            return true;
        }
    }
    return Fail((DWORD)CRYPT_E_NOT_FOUND);
}

bool RemoveCertificate(HCRYPTMSG h, const uint8_t* p, size_t n) { return RemoveEqual(h, true, p, n); }
bool RemoveCrl(HCRYPTMSG h, const uint8_t* p, size_t n) { return RemoveEqual(h, false, p, n); }

bool AppendSigner(HCRYPTMSG h, const uint8_t* si, size_t siLen, const uint8_t* alg, size_t algLen) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    Signer s;
    if (!si || !ParseSigner(si, siLen, false, s)) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    if (!alg || !CheckElement(alg, algLen)) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    Bytes a(alg, alg + algLen);
    if (std::find(m->digestAlgs.begin(), m->digestAlgs.end(), a) == m->digestAlgs.end())
        m->digestAlgs.push_back(std::move(a));
    // A signer identified by key identifier needs version 3 of SignedData.
    if (s.byKeyId && m->version < 3) {
        m->version = 3;
        m->versionElement.clear();
    }
    m->signers.push_back(std::move(s));
    m->modified = true;
    return true;
}

PLATFORM_API BOOL PlatformMsgHasContent(HCRYPTMSG hCryptMsg, BOOL* pfHasContent) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pfHasContent) return Fail(ERROR_INVALID_PARAMETER);
    if (!SignedReady(*m)) return FALSE;
    *pfHasContent = (m->openFlags & CMSG_DETACHED_FLAG) ? (m->detachedFinal ? TRUE : FALSE)
                                                          : (m->hasContent ? TRUE : FALSE);
    return TRUE;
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

bool ContentToSign(HCRYPTMSG h, std::vector<uint8_t>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    const ByteView content = m->SignedContent();
    out.assign(content.begin(), content.end());
    return true;
}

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

PLATFORM_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                   DWORD* pcbData) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pcbData) return Fail(ERROR_INVALID_PARAMETER);
    try {
        if (!Ready(*m)) return FALSE;
        if (m->type == CMSG_ENVELOPED) {
            switch (dwParamType) {
            case CMSG_TYPE_PARAM:
                return OutDword(pvData, pcbData, CMSG_ENVELOPED);
            case CMSG_ENCODED_MESSAGE:
                return OutEncoded(pvData, pcbData, *m);
            case CMSG_RECIPIENT_COUNT_PARAM:
                return OutDword(pvData, pcbData, (DWORD)m->recipients.size());
            case CMSG_RECIPIENT_INFO_PARAM: {
                if (dwIndex >= m->recipients.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
                const Recipient& r = m->recipients[dwIndex];
                Block b;
                size_t at = b.New<CERT_INFO>();
                if (r.byKeyId) {
                    b.SetBlob(at + offsetof(CERT_INFO, Issuer), KeyIdIssuer(r.keyId));
                } else {
                    b.SetBlob(at + offsetof(CERT_INFO, Issuer), r.issuer);
                    b.SetBlob(at + offsetof(CERT_INFO, SerialNumber), Reversed(r.serial));
                }
                return OutBlock(pvData, pcbData, b);
            }
            }
            return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
        }
        if (m->type == CMSG_DATA) {
            switch (dwParamType) {
            case CMSG_TYPE_PARAM:
                return OutDword(pvData, pcbData, CMSG_DATA);
            case CMSG_CONTENT_PARAM:
                return OutBytes(pvData, pcbData, m->dataContent);
            case CMSG_ENCODED_MESSAGE:
                return OutEncoded(pvData, pcbData, *m);
            }
            return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
        }
        switch (dwParamType) {
        case CMSG_TYPE_PARAM:
            return OutDword(pvData, pcbData, CMSG_SIGNED);
        case CMSG_CONTENT_PARAM:
            return OutBytes(pvData, pcbData, m->SignedContent());
        case CMSG_BARE_CONTENT_PARAM:
            return OutBytes(pvData, pcbData, m->EncodeSignedData());
        case CMSG_INNER_CONTENT_TYPE_PARAM:
            return OutBytes(pvData, pcbData, reinterpret_cast<const uint8_t*>(m->contentOid.c_str()),
                            m->contentOid.size() + 1);
        case CMSG_VERSION_PARAM:
            return OutDword(pvData, pcbData, m->version);
        case CMSG_SIGNER_COUNT_PARAM:
            return OutDword(pvData, pcbData, (DWORD)m->signers.size());
        case CMSG_CERT_COUNT_PARAM:
            return OutDword(pvData, pcbData, (DWORD)m->certs.size());
        case CMSG_CRL_COUNT_PARAM:
            return OutDword(pvData, pcbData, (DWORD)m->crls.size());
        case CMSG_CERT_PARAM:
            if (dwIndex >= m->certs.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
            return OutBytes(pvData, pcbData, m->certs[dwIndex]);
        case CMSG_CRL_PARAM:
            if (dwIndex >= m->crls.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
            return OutBytes(pvData, pcbData, m->crls[dwIndex]);
        case CMSG_ENCODED_MESSAGE:
            return OutEncoded(pvData, pcbData, *m);
        case CMSG_SIGNER_INFO_PARAM:
        case CMSG_CMS_SIGNER_INFO_PARAM:
        case CMSG_SIGNER_CERT_INFO_PARAM:
        case CMSG_SIGNER_CERT_ID_PARAM:
        case CMSG_SIGNER_HASH_ALGORITHM_PARAM:
        case CMSG_SIGNER_AUTH_ATTR_PARAM:
        case CMSG_SIGNER_UNAUTH_ATTR_PARAM:
        case CMSG_ENCODED_SIGNER:
        case CMSG_ENCRYPTED_DIGEST:
            return SignerParam(*m, dwParamType, dwIndex, pvData, pcbData);
        }
        return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

PLATFORM_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD, DWORD dwCtrlType, const void* pvCtrlPara) {
    if (dwCtrlType == CMSG_CTRL_ADD_SIGNER) {
        // Handed over without the message's lock: the signer is built from
        // ContentToSign and appended with AppendSigner, which take it.
        if (!IsMessage(hCryptMsg)) return Fail(ERROR_INVALID_HANDLE);
#ifdef PLATFORM_HAVE_ADD_SIGNER
        if (!pvCtrlPara) return Fail(ERROR_INVALID_PARAMETER);
        return platform::sign::AddSigner(hCryptMsg, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara));
#else
        (void)pvCtrlPara;
        return Fail((DWORD)CRYPT_E_CONTROL_TYPE);
#endif
    }
    Use m(hCryptMsg);
    if (!m) return FALSE;
    try {
        switch (dwCtrlType) {
        case CMSG_CTRL_VERIFY_SIGNATURE:
            if (!SignedReady(*m)) return FALSE;
            return VerifyWithCertInfo(*m, static_cast<const CERT_INFO*>(pvCtrlPara));
        case CMSG_CTRL_VERIFY_SIGNATURE_EX: {
            if (!SignedReady(*m)) return FALSE;
            auto* para = static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(pvCtrlPara);
            if (!para || para->cbSize < sizeof(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA) || !para->pvSigner)
                return Fail(ERROR_INVALID_PARAMETER);
            if (para->dwSignerIndex >= m->signers.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
            Bytes spki;
            if (para->dwSignerType == CMSG_VERIFY_SIGNER_PUBKEY) {
                if (!EncodePublicKeyInfo(*static_cast<const CERT_PUBLIC_KEY_INFO*>(para->pvSigner), spki))
                    return Fail((DWORD)kBadPublicKey);
            } else if (para->dwSignerType == CMSG_VERIFY_SIGNER_CERT) {
                auto* cert = static_cast<PCCERT_CONTEXT>(para->pvSigner);
                if (!cert->pbCertEncoded) return Fail(ERROR_INVALID_PARAMETER);
                // A context of ours has OpenSSL's parse of its certificate,
                // shared by every context of the same certificate: its key is
                // decoded once, not once per signer checked.
                if (certstore::CertObject* o = certstore::CertFromContext(cert)) {
                    platform::ossl::X509Ptr x(certstore::CertX509(o));
                    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
                    if (!x) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
                    if (!key) return Fail((DWORD)kBadPublicKey);
                    return VerifySigner(*m, para->dwSignerIndex, key, x.get());
                }
                platform::ossl::X509Ptr x = platform::ossl::ParseX509(cert->pbCertEncoded, cert->cbCertEncoded);
                if (!x) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
                // A key that does not decode is reported after the
                // algorithms and the attributes have been judged.
                EVP_PKEY* key = X509_get0_pubkey(x.get());
                ERR_clear_error();
                return VerifySigner(*m, para->dwSignerIndex, key, x.get());
            } else {
                return Fail(ERROR_NOT_SUPPORTED);
            }
            return VerifySigner(*m, para->dwSignerIndex, spki.data(), spki.size());
        }
        case CMSG_CTRL_ADD_CERT:
            return AddTo(*m, m->certs, pvCtrlPara);
        case CMSG_CTRL_ADD_CRL:
            return AddTo(*m, m->crls, pvCtrlPara);
        case CMSG_CTRL_DEL_CERT:
            return DelFrom(*m, m->certs, pvCtrlPara);
        case CMSG_CTRL_DEL_CRL:
            return DelFrom(*m, m->crls, pvCtrlPara);
        }
        return Fail((DWORD)CRYPT_E_CONTROL_TYPE);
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

PLATFORM_API PCCERT_CONTEXT PlatformMsgGetSignerCertificate(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                                            HCERTSTORE hCertStore) {
    try {
        DWORD cb = 0;
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, nullptr, &cb)) return nullptr;
        std::vector<uint64_t> block(cb / sizeof(uint64_t) + 1);
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, block.data(), &cb))
            return nullptr;
        auto* id = reinterpret_cast<const CERT_INFO*>(block.data());
        // Every certificate of the store that the signer's identifier names,
        // gathered before the message's lock is taken (a message's own store
        // reads the message).
        std::vector<PCCERT_CONTEXT> candidates;
        struct Release {
            std::vector<PCCERT_CONTEXT>& list;
            ~Release() {
                for (PCCERT_CONTEXT c : list) CertFreeCertificateContext(c);
            }
        } release{candidates};
        PCCERT_CONTEXT found = nullptr;
        while ((found = CertFindCertificateInStore(hCertStore, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_CERT, id,
                                                   found)) != nullptr) {
            candidates.push_back(CertDuplicateCertificateContext(found));
        }
        if (candidates.empty()) {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            return nullptr;
        }
        // Anyone can place a certificate with the signer's issuer and serial
        // number in a message: of several, the signer's is the one whose key
        // made the signature; when none did, the first, as with one.
        size_t chosen = 0;
        if (candidates.size() > 1) {
            Use m(hCryptMsg);
            if (!m || !SignedReady(*m)) return nullptr;
            for (size_t i = 0; i < candidates.size(); ++i) {
                certstore::CertObject* o = certstore::CertFromContext(candidates[i]);
                platform::ossl::X509Ptr x(o ? certstore::CertX509(o) : nullptr);
                EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
                ERR_clear_error();
                if (key && SignatureMadeWith(*m, dwSignerIndex, key)) {
                    chosen = i;
                    break;
                }
            }
        }
        PCCERT_CONTEXT out = candidates[chosen];
        candidates.erase(candidates.begin() + (std::ptrdiff_t)chosen);
        return out;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API HRESULT PlatformMsgSignerAlgorithmRefusal(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex) {
    Use m(hCryptMsg);
    if (!m || !SignedReady(*m)) return E_INVALIDARG;
    if (dwSignerIndex >= m->signers.size()) return E_INVALIDARG;
    return SignerAlgorithmRefusal(m->signers[dwSignerIndex]);
}
