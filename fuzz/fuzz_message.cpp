// libFuzzer target for the message decoder: open, update, every parameter at
// every index, verification of each signer by index against each
// certificate of the message, the certificate and CRL controls, and the
// one-call detached verification.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/certstore.h"
#include "platform/message.h"

namespace {

// Asks for the size with a null buffer, then fetches the parameter and checks the pointers inside
// the answer. A refused size query ends quietly, since most indexes and types need not exist in
// arbitrary input. Once a size was given, the fetch must succeed and report that same size, or the
// run traps.
void ReadParam(HCRYPTMSG h, DWORD type, DWORD index) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(h, type, index, nullptr, &cb)) return;
    // Whole 8-byte words keep the block aligned for the structures it is cast to below. A cb of 20
    // gives 20 / 8 + 1 = 3 words, 24 bytes, and a cb of 0 still gives one word, so data() is not
    // null and the second call is not another size query.
    std::vector<uint64_t> buf(cb / 8 + 1);
    DWORD got = cb;
    if (!CryptMsgGetParam(h, type, index, buf.data(), &got)) __builtin_trap();
    if (got != cb) __builtin_trap();
    // Walk the pointers of the structured answers so that the sanitizers see
    // any that leave the block.
    const auto* base = reinterpret_cast<const uint8_t*>(buf.data());
    // Traps unless the n bytes at p lie within the cb bytes of the answer. An empty range is
    // skipped first, so the pointer of an empty blob may hold anything, null included.
    auto touch = [&](const void* p, size_t n) {
        if (!n) return;
        const auto* b = static_cast<const uint8_t*>(p);
        if (b < base || b + n > base + cb) __builtin_trap();
    };
    // Goes from the outside in: the attribute array is checked before its entries are read, and
    // each value array before its blobs.
    auto attrs = [&](const CRYPT_ATTRIBUTES& a) {
        touch(a.rgAttr, a.cAttr * sizeof(CRYPT_ATTRIBUTE));
        for (DWORD i = 0; i < a.cAttr; ++i) {
            touch(a.rgAttr[i].pszObjId, std::strlen(a.rgAttr[i].pszObjId) + 1);
            touch(a.rgAttr[i].rgValue, a.rgAttr[i].cValue * sizeof(CRYPT_ATTR_BLOB));
            for (DWORD k = 0; k < a.rgAttr[i].cValue; ++k)
                touch(a.rgAttr[i].rgValue[k].pbData, a.rgAttr[i].rgValue[k].cbData);
        }
    };
    if (type == CMSG_CMS_SIGNER_INFO_PARAM) {
        auto* si = reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(base);
        touch(si->HashAlgorithm.pszObjId, std::strlen(si->HashAlgorithm.pszObjId) + 1);
        touch(si->EncryptedHash.pbData, si->EncryptedHash.cbData);
        attrs(si->AuthAttrs);
        attrs(si->UnauthAttrs);
    } else if (type == CMSG_SIGNER_INFO_PARAM) {
        auto* si = reinterpret_cast<const CMSG_SIGNER_INFO*>(base);
        touch(si->Issuer.pbData, si->Issuer.cbData);
        touch(si->SerialNumber.pbData, si->SerialNumber.cbData);
        attrs(si->AuthAttrs);
        attrs(si->UnauthAttrs);
    } else if (type == CMSG_SIGNER_AUTH_ATTR_PARAM || type == CMSG_SIGNER_UNAUTH_ATTR_PARAM) {
        // For these two types the answer itself is the CRYPT_ATTRIBUTES, not a signer structure
        // that holds one.
        attrs(*reinterpret_cast<const CRYPT_ATTRIBUTES*>(base));
    } else if (type == CMSG_SIGNER_CERT_INFO_PARAM) {
        auto* ci = reinterpret_cast<const CERT_INFO*>(base);
        touch(ci->Issuer.pbData, ci->Issuer.cbData);
        touch(ci->SerialNumber.pbData, ci->SerialNumber.cbData);
    }
}

}  // namespace

// Most results below are ignored because arbitrary bytes are expected to be refused. A failure
// shows itself as a trap in ReadParam or as a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses detached mode and how much of the tail is the
    // detached content.
    bool detached = data[0] & 1;
    // The upper seven bits give 0 to 127 bytes of content: a first byte of 0x0B is detached (bit 0
    // set) with 0x0B >> 1 = 5 bytes.
    size_t contentLen = detached ? (data[0] >> 1) : 0;
    ++data;
    --size;
    // Keeps the subtraction below from wrapping. With 3 bytes left and 5 asked for, the content
    // takes all 3 and the message is empty.
    if (contentLen > size) contentLen = size;
    size_t msgLen = size - contentLen;

    HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
    if (!h) return 0;
    // The whole message goes in as one final block. If it is refused, the parameters are skipped,
    // but the detached verification and the closing calls still run.
    if (CryptMsgUpdate(h, data, (DWORD)msgLen, TRUE)) {
        // In detached mode a second final update supplies the content. Its result is ignored, so
        // the parameters are also read after content that was refused.
        if (detached) CryptMsgUpdate(h, data + msgLen, (DWORD)contentLen, TRUE);
        static const DWORD kWhole[] = {CMSG_TYPE_PARAM,       CMSG_CONTENT_PARAM,       CMSG_BARE_CONTENT_PARAM,
                                       CMSG_INNER_CONTENT_TYPE_PARAM, CMSG_SIGNER_COUNT_PARAM, CMSG_CERT_COUNT_PARAM,
                                       CMSG_CRL_COUNT_PARAM,  CMSG_ENCODED_MESSAGE,     CMSG_VERSION_PARAM};
        for (DWORD p : kWhole) ReadParam(h, p, 0);
        static const DWORD kSigner[] = {CMSG_SIGNER_INFO_PARAM,       CMSG_CMS_SIGNER_INFO_PARAM,
                                        CMSG_SIGNER_CERT_INFO_PARAM,  CMSG_SIGNER_CERT_ID_PARAM,
                                        CMSG_SIGNER_HASH_ALGORITHM_PARAM, CMSG_SIGNER_AUTH_ATTR_PARAM,
                                        CMSG_SIGNER_UNAUTH_ATTR_PARAM, CMSG_ENCODED_SIGNER, CMSG_ENCRYPTED_DIGEST};
        // The counts start at zero and stay so if their query fails. cb is both input and output,
        // which is why it is set to 4 again before each call.
        DWORD signers = 0, certs = 0, crls = 0, cb = 4;
        CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &cb);
        cb = 4;
        CryptMsgGetParam(h, CMSG_CERT_COUNT_PARAM, 0, &certs, &cb);
        cb = 4;
        CryptMsgGetParam(h, CMSG_CRL_COUNT_PARAM, 0, &crls, &cb);
        // Bounds the work of one input, as the signer by certificate loop multiplies the two
        // counts: at most 8 * 8 = 64 verifications.
        if (signers > 8) signers = 8;
        if (certs > 8) certs = 8;
        // Running up to and including the count also asks for an index past the last signer. With
        // 2 signers the indexes are 0, 1 and 2.
        for (DWORD i = 0; i <= signers; ++i)
            for (DWORD p : kSigner) ReadParam(h, p, i);
        for (DWORD i = 0; i <= certs; ++i) ReadParam(h, CMSG_CERT_PARAM, i);
        for (DWORD i = 0; i <= crls && i < 8; ++i) ReadParam(h, CMSG_CRL_PARAM, i);
        // Each signer against each certificate of the message.
        for (DWORD c = 0; c < certs; ++c) {
            DWORD n = 0;
            if (!CryptMsgGetParam(h, CMSG_CERT_PARAM, c, nullptr, &n)) continue;
            std::vector<uint8_t> cert(n);
            if (!CryptMsgGetParam(h, CMSG_CERT_PARAM, c, cert.data(), &n)) continue;
            // A context built by hand around the encoded bytes, with no decoded CERT_INFO and no
            // store. It borrows the memory of cert, which must outlive the calls below.
            CERT_CONTEXT ctx{DEFAULT_ENCODING, cert.data(), n, nullptr, nullptr};
            for (DWORD i = 0; i < signers; ++i) {
                CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT, &ctx};
                CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
            }
            // Adding a certificate again and deleting it leaves the encoding.
            CRYPT_INTEGER_BLOB b{n, cert.data()};
            if (CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &b)) {
                DWORD last = certs;
                CryptMsgControl(h, 0, CMSG_CTRL_DEL_CERT, &last);
            }
        }
        // CMSG_CTRL_VERIFY_SIGNATURE with the signer's own CERT_INFO (no key).
        for (DWORD i = 0; i < signers; ++i) {
            DWORD n = 0;
            if (!CryptMsgGetParam(h, CMSG_SIGNER_CERT_INFO_PARAM, i, nullptr, &n)) continue;
            // Words rather than bytes, as in ReadParam, because the block is later read as a
            // CERT_INFO with pointers in it.
            std::vector<uint64_t> buf(n / 8 + 1);
            if (!CryptMsgGetParam(h, CMSG_SIGNER_CERT_INFO_PARAM, i, buf.data(), &n)) continue;
            CryptMsgControl(h, 0, CMSG_CTRL_VERIFY_SIGNATURE, buf.data());
        }
        // Encodes the message once more, now after the certificate additions and deletions above.
        ReadParam(h, CMSG_ENCODED_MESSAGE, 0);
    }
    // The one-call detached verification over the same bytes (it opens its
    // own message and the message's certificate store).
    if (detached) {
        CRYPT_VERIFY_MESSAGE_PARA para{sizeof para, DEFAULT_ENCODING, 0, nullptr, nullptr};
        const BYTE* parts[] = {data + msgLen};
        DWORD sizes[] = {(DWORD)contentLen};
        PCCERT_CONTEXT signer = nullptr;
        // Index 1 also tries a second signer, which many messages lack. The signer context is
        // released only after a success, when the call has handed one over.
        for (DWORD i = 0; i < 2; ++i)
            if (CryptVerifyDetachedMessageSignature(&para, i, data, (DWORD)msgLen, 1, parts, sizes, &signer))
                CertFreeCertificateContext(signer);
    }
    // The duplicate is a second reference to the same message, so both closes are needed and the
    // message must survive the first.
    HCRYPTMSG d = CryptMsgDuplicate(h);
    CryptMsgClose(h);
    CryptMsgClose(d);
    return 0;
}
