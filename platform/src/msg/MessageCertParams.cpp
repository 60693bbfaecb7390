// Certificate and CRL parameters and controls of a signed message, and the
// layer's own calls on its certificate and CRL lists (the message's store).
#include <cstring>

#include "msg/MessageUse.h"
#include "platform/der.h"

namespace platform::msg {

// The index matters only for the two element parameters and is ignored for the counts. With an
// empty list, even index 0 is out of range.
BOOL CertCrlParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    switch (param) {
    case CMSG_CERT_COUNT_PARAM:
        return OutDword(pv, pcb, (DWORD)m.certs.size());
    case CMSG_CRL_COUNT_PARAM:
        return OutDword(pv, pcb, (DWORD)m.crls.size());
    case CMSG_CERT_PARAM:
        if (index >= m.certs.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
        return OutBytes(pv, pcb, m.certs[index]);
    case CMSG_CRL_PARAM:
        if (index >= m.crls.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
        return OutBytes(pv, pcb, m.crls[index]);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

namespace {

// A certificate or CRL to add: one whole DER SEQUENCE, nothing after it, so
// that the message written out is DER and holds what the caller meant.
bool IsDerSequence(const uint8_t* p, size_t n) {
    if (!p || n == 0) return false;
    der::Reader r(p, n);
    der::Reader::Element e;
    // Only the outer element is checked, not that it is a certificate or CRL: 30 03 02 01 05
    // passes, while the same bytes with one more 00 behind them fail.
    return r.Next(e) && r.empty() && e.tag == der::kSequence;
}

}  // namespace

bool AddTo(Message& m, std::vector<Bytes>& list, const void* para) {
    if (!SignedReady(m)) return false;
    auto* blob = static_cast<const CRYPT_INTEGER_BLOB*>(para);
    if (!blob || !IsDerSequence(blob->pbData, blob->cbData)) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    // The bytes are copied, so the caller may free the blob afterwards. Equal entries are not
    // looked for; adding the same bytes twice gives two entries.
    list.emplace_back(blob->pbData, blob->pbData + blob->cbData);
    m.modified = true;
    return true;
}

bool DelFrom(Message& m, std::vector<Bytes>& list, const void* para) {
    if (!SignedReady(m)) return false;
    if (!para) return Fail(ERROR_INVALID_PARAMETER);
    DWORD index = *static_cast<const DWORD*>(para);
    if (index >= list.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
    // Later entries move down by one: after deleting index 1 of three, the old index 2 is index 1.
    // A caller deleting several should go from the highest index down.
    list.erase(list.begin() + index);
    m.modified = true;
    return true;
}

bool Certificates(HCRYPTMSG h, std::vector<Bytes>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    // The whole list is copied, so what the caller does with out does not reach the message. On
    // failure out is left as it was.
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
    // The blob's length is already cut to 32 bits, so n must be tested before AddTo runs:
    // 0x100000001 would otherwise be added as a length of 1.
    return m && n <= 0xFFFFFFFFu && AddTo(*m, m->certs, &b);
}

bool AddCrl(HCRYPTMSG h, const uint8_t* p, size_t n) {
    Use m(h);
    CRYPT_INTEGER_BLOB b{(DWORD)n, const_cast<uint8_t*>(p)};
    return m && n <= 0xFFFFFFFFu && AddTo(*m, m->crls, &b);
}

// Looks for an entry with exactly the same bytes and removes the first one only, so a duplicate
// further on stays. It returns straight after erase, which invalidates the iterator.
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

}  // namespace platform::msg
