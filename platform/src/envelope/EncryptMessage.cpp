// CryptEncryptMessage and CryptSignAndEncryptMessage.
#include <cstring>
#include <vector>

#include "envelope/EnvelopeEncoder.h"
#include "platform/der.h"
#include "platform/message.h"
#include "sign/SignerEncoder.h"

namespace platform::envelope {
namespace {

const char* const kDataOid = "1.2.840.113549.1.7.1";
const char* const kSignedDataOid = "1.2.840.113549.1.7.2";

BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// The size of the SignedData inside a ContentInfo of `total` bytes
// (30 L { 06 09 signedData, A0 L { SignedData } }), or 0.
uint64_t SignedDataSize(uint64_t total) {
    // A header's size depends on the length it holds, so each possible count of length bytes is
    // tried until the header that fits the remainder has the size assumed. A total of 1000 gives
    // la = 3 and a = 996, then le = 3 and e = 981.
    for (size_t la = 1; la <= 5; ++la) {
        if (total < 1 + la) break;
        uint64_t a = total - 1 - la;
        // The 12 bytes are the 11 of the object identifier and the A0 tag; a shorter remainder
        // cannot hold them.
        if (sign::HeaderSize(a) != 1 + la || a < 12) continue;
        for (size_t le = 1; le <= 5; ++le) {
            if (a < 12 + le) break;
            uint64_t e = a - 12 - le;
            if (sign::HeaderSize(e) == 1 + le) return e;
        }
    }
    // Some totals belong to no minimal encoding. With 130, one length byte would leave 128
    // contents bytes, which need two, and two would leave 127, which need one.
    return 0;
}

// Hands the message out: a size query, a short buffer, or the bytes.
BOOL Envelope(const ContentCipher& cipher, const char* innerOid, DWORD cRecipients, PCCERT_CONTEXT const* recipients,
              const uint8_t* content, uint64_t contentLen, BYTE* out, DWORD* pcbOut) {
    // With a null output EncodeEnvelope just measures. It refuses totals beyond 32 bits, so the
    // casts to DWORD below lose nothing.
    uint64_t size = EncodeEnvelope(cipher, innerOid, cRecipients, recipients, content, contentLen, nullptr);
    if (!size) return FALSE;
    if (!out) {
        *pcbOut = (DWORD)size;
        return TRUE;
    }
    if (*pcbOut < size) {
        *pcbOut = (DWORD)size;
        return Fail((DWORD)ERROR_MORE_DATA);
    }
    // This second pass reads the recipients again and draws a fresh key and IV, so repeated calls
    // on the same content give different bytes of the same size.
    uint64_t written = EncodeEnvelope(cipher, innerOid, cRecipients, recipients, content, contentLen, out);
    if (!written) return FALSE;
    *pcbOut = (DWORD)written;
    return TRUE;
}

}  // namespace
}  // namespace platform::envelope

using namespace platform::envelope;

PLATFORM_API BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                                      PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted,
                                      DWORD cbToBeEncrypted, BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob) {
    if (!pcbEncryptedBlob || (cbToBeEncrypted && !pbToBeEncrypted)) return Fail((DWORD)E_INVALIDARG);
    const ContentCipher* cipher = nullptr;
    if (!CheckEncryptPara(pEncryptPara, cRecipientCert, rgpRecipientCert, cipher)) return FALSE;
    const char* inner;
    // The inner type just labels the ciphertext. For CMSG_SIGNED the bytes are enveloped as given,
    // with no check that they hold a SignedData. Zero stands for plain data.
    switch (pEncryptPara->dwInnerContentType) {
    case 0:
    case CMSG_DATA: inner = kDataOid; break;
    case CMSG_SIGNED: inner = kSignedDataOid; break;
    default: return Fail((DWORD)ERROR_NOT_SUPPORTED);
    }
    return Envelope(*cipher, inner, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted,
                    pbEncryptedBlob, pcbEncryptedBlob);
}

PLATFORM_API BOOL CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara,
                                             PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                                             PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeSignedAndEncrypted,
                                             DWORD cbToBeSignedAndEncrypted, BYTE* pbSignedAndEncryptedBlob,
                                             DWORD* pcbSignedAndEncryptedBlob) {
    if (!pSignPara || !pcbSignedAndEncryptedBlob || (cbToBeSignedAndEncrypted && !pbToBeSignedAndEncrypted))
        return Fail((DWORD)E_INVALIDARG);
    const ContentCipher* cipher = nullptr;
    if (!CheckEncryptPara(pEncryptPara, cRecipientCert, rgpRecipientCert, cipher)) return FALSE;
    // The inner type is settled here as signedData, so a caller may not name one.
    if (pEncryptPara->dwInnerContentType != 0) return Fail((DWORD)ERROR_NOT_SUPPORTED);

    const BYTE* parts[1] = {pbToBeSignedAndEncrypted};
    DWORD sizes[1] = {cbToBeSignedAndEncrypted};
    DWORD signedSize = 0;
    // Null output makes this a size query. The buffer can therefore be judged before anything is
    // signed in full.
    if (!CryptSignMessage(pSignPara, FALSE, 1, parts, sizes, nullptr, &signedSize)) return FALSE;
    uint64_t bare = SignedDataSize(signedSize);
    if (!bare) return Fail((DWORD)NTE_FAIL);
    // Null content is fine while measuring, as the length alone enters the sum.
    uint64_t size = EncodeEnvelope(*cipher, kSignedDataOid, cRecipientCert, rgpRecipientCert, nullptr, bare, nullptr);
    if (!size) return FALSE;
    if (!pbSignedAndEncryptedBlob) {
        *pcbSignedAndEncryptedBlob = (DWORD)size;
        return TRUE;
    }
    if (*pcbSignedAndEncryptedBlob < size) {
        *pcbSignedAndEncryptedBlob = (DWORD)size;
        return Fail((DWORD)ERROR_MORE_DATA);
    }
    // Sign (this is where the private key is used), then envelope the
    // SignedData the ContentInfo holds.
    std::vector<uint8_t> signedMsg(signedSize);
    // signedSize goes in as the room available and comes back as the length written, which bounds
    // the reader below.
    if (!CryptSignMessage(pSignPara, FALSE, 1, parts, sizes, signedMsg.data(), &signedSize)) return FALSE;
    // Steps through the ContentInfo: outer SEQUENCE, object identifier, [0], then the SignedData
    // element.
    der::Reader top(signedMsg.data(), signedSize), ci, explicit0;
    der::Reader::Element oid, sd;
    if (!top.Read(der::kSequence, ci) || !ci.ReadElement(der::kOid, oid) || !ci.Read(0xA0, explicit0) ||
        !explicit0.ReadElement(der::kSequence, sd))
        return Fail((DWORD)NTE_FAIL);
    // The element goes in whole, with its own header, which is also what `bare` counts. The
    // caller's buffer was measured for `bare` bytes, so the signer has to deliver the size it
    // announced.
    uint64_t written =
        EncodeEnvelope(*cipher, kSignedDataOid, cRecipientCert, rgpRecipientCert, sd.whole, sd.wholeSize,
                       pbSignedAndEncryptedBlob);
    if (!written) return FALSE;
    *pcbSignedAndEncryptedBlob = (DWORD)written;
    return TRUE;
}
