// CryptDecryptMessage: the message model finds the recipient and the
// algorithms; OpenSSL's CMS deciphers with the recipient's certificate and
// the private key that the key provider opens.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "envelope/EnvelopeEncoder.h"
#include "keys/CertKey.h"
#include "core/OpenSsl.h"
#include "msg/SignedData.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "platform/hashprov.h"

namespace platform::envelope {
namespace {

const char* const kRsaEncryption = "1.2.840.113549.1.1.1";

// OpenSSL's error queue belongs to the thread, so it is emptied here to keep this failure out of
// later calls' diagnostics.
BOOL Fail(DWORD err) {
    ERR_clear_error();
    SetLastError(err);
    return FALSE;
}


// Asks for the property's size alone, which shows that a key is linked to the certificate without
// opening it.
bool HasPrivateKey(PCCERT_CONTEXT cert) {
    DWORD cb = 0;
    return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) && cb > 0;
}

// The first certificate of the store that names this recipient and has a
// private key, or null.
PCCERT_CONTEXT FindInStore(HCERTSTORE store, const msg::Recipient& r) {
    // The previous hit goes back into the find call, which releases it and searches on from there.
    // That is why a certificate without a key is passed over with no explicit free, and why null
    // ends the loop.
    PCCERT_CONTEXT c = nullptr;
    for (;;) {
        if (r.byKeyId) {
            CRYPT_HASH_BLOB id{(DWORD)r.keyId.size(), const_cast<BYTE*>(r.keyId.data())};
            c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_KEY_IDENTIFIER, &id, c);
        } else {
            msg::Bytes serial(r.serial.rbegin(), r.serial.rend());  // least significant byte first
            CERT_INFO info{};
            info.Issuer = {(DWORD)r.issuer.size(), const_cast<BYTE*>(r.issuer.data())};
            info.SerialNumber = {(DWORD)serial.size(), serial.data()};
            c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &info, c);
        }
        if (!c || HasPrivateKey(c)) return c;
    }
}

// The recipient certificate that can decipher: recipients in the message's
// order, stores in the caller's.
PCCERT_CONTEXT FindRecipientCertificate(const msg::MessageState& m, PCRYPT_DECRYPT_MESSAGE_PARA para) {
    for (const auto& r : m.recipients) {
        // Recipients of other kinds, or with another key algorithm, are passed over rather than
        // failing the message, as a later one may still match.
        if (!r.keyTransport || r.keyEncryptionOid != kRsaEncryption) continue;
        for (DWORD s = 0; s < para->cCertStore; ++s) {
            if (!para->rghCertStore[s]) continue;
            if (PCCERT_CONTEXT c = FindInStore(para->rghCertStore[s], r)) return c;
        }
    }
    return nullptr;
}

// Holds the reference that FindRecipientCertificate hands over and drops it on whichever return is
// taken.
struct CertHolder {
    PCCERT_CONTEXT c = nullptr;
    ~CertHolder() {
        if (c) CertFreeCertificateContext(c);
    }
};

}  // namespace
}  // namespace platform::envelope

using namespace platform::envelope;

PLATFORM_API BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob,
                                      DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                                      PCCERT_CONTEXT* ppXchgCert) {
    // Cleared before the checks, so a caller finds null here after a failure.
    if (ppXchgCert) *ppXchgCert = nullptr;
    if (!pDecryptPara || pDecryptPara->cbSize < sizeof(CRYPT_DECRYPT_MESSAGE_PARA) || !pbEncryptedBlob ||
        !pcbDecrypted || (pDecryptPara->cCertStore && !pDecryptPara->rghCertStore))
        return Fail((DWORD)E_INVALIDARG);

    platform::msg::Message m;
    if (!m.Decode(platform::msg::HeapBytes(pbEncryptedBlob, cbEncryptedBlob))) return FALSE;
    if (m.type != CMSG_ENVELOPED) return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
    // The result serves as a gate: the message must use a cipher from the encoder's own table.
    // CMS_decrypt reads the algorithm from the message itself.
    const ContentCipher* cipher = FindContentCipher(m.contentEncryptionOid.c_str());
    if (!cipher) return Fail((DWORD)NTE_BAD_ALGID);

    CertHolder cert;
    cert.c = FindRecipientCertificate(m, pDecryptPara);
    if (!cert.c) return Fail((DWORD)CRYPT_E_NO_DECRYPT_CERT);

    // The size query is answered before the key is opened, so it needs a matching certificate but
    // does not use the private key.
    if (!pbDecrypted) {
        // An upper bound: the padding is known only once deciphered.
        if (m.encryptedContentSize > 0xFFFFFFFFull) return Fail((DWORD)NTE_BAD_LEN);
        *pcbDecrypted = (DWORD)m.encryptedContentSize;
        // The caller gets a reference of its own to free, because the holder releases the first
        // one on return.
        if (ppXchgCert) *ppXchgCert = CertDuplicateCertificateContext(cert.c);
        return TRUE;
    }

    platform::keys::Pkey key;
    platform::keys::CertKeyInfo info;
    DWORD err = platform::keys::OpenCertificateKey(cert.c, false, false, key, info);
    if (err) return Fail(err);

    // BIO_new_mem_buf takes its length as an int, so a larger blob must stop before the cast.
    if (cbEncryptedBlob > 0x7FFFFFFFu) return Fail((DWORD)NTE_BAD_LEN);
    platform::ossl::X509Ptr x509 = platform::ossl::ParseX509(cert.c->pbCertEncoded, cert.c->cbCertEncoded);
    // This BIO reads the caller's bytes in place, so pbEncryptedBlob has to stay unchanged until
    // deciphering is done.
    platform::ossl::BioPtr in(BIO_new_mem_buf(pbEncryptedBlob, (int)cbEncryptedBlob));
    platform::ossl::BioPtr out(BIO_new(BIO_s_mem()));
    if (!x509 || !in || !out) return Fail((DWORD)NTE_NO_MEMORY);
    platform::ossl::CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    // Passing the certificate along with the key makes CMS pick the recipient entry that names it,
    // the same one the search above settled on.
    if (CMS_decrypt(cms.get(), key.get(), x509.get(), nullptr, out.get(), CMS_BINARY) != 1)
        return Fail((DWORD)NTE_BAD_DATA);

    char* data = nullptr;
    // The pointer leads into the memory BIO's own buffer, so it is good for as long as `out`
    // lives.
    long len = BIO_get_mem_data(out.get(), &data);
    // Clears the plaintext in the BIO's buffer on each return from here on. It is declared after
    // `out` and so is destroyed first, while that memory still exists.
    struct Wipe {
        char* d;
        long n;
        ~Wipe() {
            if (d && n > 0) OPENSSL_cleanse(d, (size_t)n);
        }
    } wipe{data, len};
    if (len < 0 || (uint64_t)len > 0xFFFFFFFFull) return Fail((DWORD)NTE_BAD_DATA);
    // The exact length is known now and may be below the size query's answer: 20 bytes of content
    // under a 16-byte block cipher are announced as 32 and delivered as 20. A short buffer is
    // found out after the whole decipherment.
    if (*pcbDecrypted < (DWORD)len) {
        *pcbDecrypted = (DWORD)len;
        return Fail((DWORD)ERROR_MORE_DATA);
    }
    if (len) std::memcpy(pbDecrypted, data, (size_t)len);
    *pcbDecrypted = (DWORD)len;
    if (ppXchgCert) *ppXchgCert = CertDuplicateCertificateContext(cert.c);
    // OpenSSL may leave entries in its queue on success too.
    ERR_clear_error();
    return TRUE;
}
