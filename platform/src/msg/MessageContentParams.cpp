// Content and type parameters of the three kinds of message (enveloped,
// data, signed), the signed message's parameter dispatcher, and the
// content digests the layer shares between messages.
#include <openssl/evp.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core/OpenSsl.h"
#include "msg/MessageUse.h"

namespace platform::msg {

BOOL EnvelopedParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    switch (param) {
    case CMSG_TYPE_PARAM:
        return OutDword(pv, pcb, CMSG_ENVELOPED);
    case CMSG_ENCODED_MESSAGE:
        return OutEncoded(pv, pcb, m);
    case CMSG_RECIPIENT_COUNT_PARAM:
        return OutDword(pv, pcb, (DWORD)m.recipients.size());
    case CMSG_RECIPIENT_INFO_PARAM: {
        // Recipients are numbered in message order, with every kind counted, so an index here runs
        // up to CMSG_RECIPIENT_COUNT_PARAM less one.
        if (index >= m.recipients.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
        const Recipient& r = m.recipients[index];
        return OutIdAsCertInfo(r.byKeyId, r.keyId, r.issuer, r.serial, pv, pcb);
    }
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

BOOL DataParam(const Message& m, DWORD param, void* pv, DWORD* pcb) {
    switch (param) {
    case CMSG_TYPE_PARAM:
        return OutDword(pv, pcb, CMSG_DATA);
    case CMSG_CONTENT_PARAM:
        return OutBytes(pv, pcb, m.dataContent);
    case CMSG_ENCODED_MESSAGE:
        return OutEncoded(pv, pcb, m);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

BOOL SignedParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    switch (param) {
    case CMSG_TYPE_PARAM:
        return OutDword(pv, pcb, CMSG_SIGNED);
    case CMSG_CONTENT_PARAM:
        return OutBytes(pv, pcb, m.SignedContent());
    case CMSG_BARE_CONTENT_PARAM:
        return OutBytes(pv, pcb, m.EncodeSignedData());
    case CMSG_INNER_CONTENT_TYPE_PARAM:
        // The size includes the terminating null, so the caller gets a C string:
        // "1.2.840.113549.1.7.1" has 20 characters and is handed over as 21 bytes.
        return OutBytes(pv, pcb, reinterpret_cast<const uint8_t*>(m.contentOid.c_str()), m.contentOid.size() + 1);
    case CMSG_VERSION_PARAM:
        return OutDword(pv, pcb, m.version);
    case CMSG_SIGNER_COUNT_PARAM:
        return OutDword(pv, pcb, (DWORD)m.signers.size());
    case CMSG_ENCODED_MESSAGE:
        return OutEncoded(pv, pcb, m);
    case CMSG_CERT_COUNT_PARAM:
    case CMSG_CRL_COUNT_PARAM:
    case CMSG_CERT_PARAM:
    case CMSG_CRL_PARAM:
        // CertCrlParam has a switch of its own, so a new certificate or CRL parameter has to be
        // added in both places; in one alone it ends in CRYPT_E_INVALID_MSG_TYPE.
        return CertCrlParam(m, param, index, pv, pcb);
    case CMSG_SIGNER_INFO_PARAM:
    case CMSG_CMS_SIGNER_INFO_PARAM:
    case CMSG_SIGNER_CERT_INFO_PARAM:
    case CMSG_SIGNER_CERT_ID_PARAM:
    case CMSG_SIGNER_HASH_ALGORITHM_PARAM:
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM:
    case CMSG_ENCODED_SIGNER:
    case CMSG_ENCRYPTED_DIGEST:
        return SignerParam(m, param, index, pv, pcb);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

bool ContentToSign(HCRYPTMSG h, std::vector<uint8_t>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    const ByteView content = m->SignedContent();
    // A copy is made because the view points at bytes the message does not promise to keep once
    // this use of it ends.
    out.assign(content.begin(), content.end());
    return true;
}

}  // namespace platform::msg

using namespace platform::msg;

PLATFORM_API BOOL PlatformMsgHasContent(HCRYPTMSG hCryptMsg, BOOL* pfHasContent) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pfHasContent) return Fail(ERROR_INVALID_PARAMETER);
    // Detached content counts as present only once its final part has been given, even if it is
    // empty; parts given so far are not enough. For other messages it depends on whether the
    // decoded message carried content.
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
    // A digest can only be noted while the message is still being gathered, since it is tied to a
    // position in the input.
    if (m->decoded || m->failed) return Fail((DWORD)CRYPT_E_MSG_ERROR);
    const EVP_MD* md = DigestByOid(pszDigestOid);
    if (!md) return Fail((DWORD)CRYPT_E_UNKNOWN_ALGO);
    // The length must be exactly that of the algorithm, for example 32 bytes for SHA-256.
    if ((int)cbDigest != EVP_MD_get_size(md)) return Fail((DWORD)E_INVALIDARG);
    try {
        // The content is taken to start where the input now ends, so this call must come just
        // before the content is given. With 60 bytes gathered and cbContent 1000, the digest
        // stands for bytes 60 to 1059; CryptMsgUpdate drops it after decoding if the signed
        // content lies elsewhere.
        m->notedDigests.push_back({md, m->input.size(), cbContent, Bytes(pbDigest, pbDigest + cbDigest)});
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}

PLATFORM_API BOOL PlatformMsgShareContentDigests(HCRYPTMSG hFrom, HCRYPTMSG hTo) {
    std::shared_ptr<Message> from = Acquire(hFrom), to = Acquire(hTo);
    if (!from || !to) return FALSE;
    // Two handles may lead to one message, and locking its mutex twice below would be undefined.
    if (from == to) return TRUE;
    // Both locks are taken together, so two threads sharing in opposite directions cannot
    // deadlock.
    std::scoped_lock both(from->lock, to->lock);
    if (!SignedReady(*from) || !SignedReady(*to)) return FALSE;
    bool compared = false, same = false;
    try {
        for (const auto& [md, digest] : from->contentDigests) {
            bool known = false;
            for (const auto& kept : to->contentDigests) known = known || kept.first == md;
            if (known) continue;
            // The contents are compared at most once, and only when there is a digest that the
            // target lacks, as the comparison may run over a large message.
            if (!compared) {
                const ByteView a = from->SignedContent(), b = to->SignedContent();
                // The sizes are compared first, which keeps memcmp within both contents; the same
                // address or an empty content needs no comparison at all.
                same = a.size() == b.size() && (a.data() == b.data() || a.empty() ||
                                                std::memcmp(a.data(), b.data(), a.size()) == 0);
                compared = true;
            }
            // Different contents are not an error: the call still returns TRUE with nothing
            // copied, so TRUE does not tell the caller that a digest was shared.
            if (!same) break;
            to->contentDigests.emplace_back(md, digest);
        }
    } catch (const std::bad_alloc&) {
        // Digests copied before memory ran out stay with the target; they are valid, since the
        // contents had been found equal.
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}
