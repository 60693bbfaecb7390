// EnvelopedData written straight into the caller's buffer: every length is
// known from the content's size, the cipher's block size and the recipients'
// key sizes, so the size query is exact and needs no key.
//
// ContentInfo { envelopedData, [0] EnvelopedData {
//   version 0,
//   recipientInfos SET { KeyTransRecipientInfo { 0, IssuerAndSerialNumber,
//                        rsaEncryption NULL, encryptedKey } ... },
//   EncryptedContentInfo { contentType, { cipher, IV }, [0] IMPLICIT ciphertext } } }
#include "envelope/EnvelopeEncoder.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/hashprov.h"
#include "core/OpenSsl.h"
#include "sign/SignerEncoder.h"

namespace platform::envelope {
namespace {

using sign::HeaderSize;
using sign::WriteHeader;

// Key sizes here must stay within 32 bytes and block sizes within 16, the room of `key` and `iv`
// in EncodeEnvelope. Both sizes also enter the computed lengths.
const ContentCipher kCiphers[] = {
    {szOID_RSA_DES_EDE3_CBC, "DES-EDE3-CBC", 24, 8},
    {szOID_NIST_AES128_CBC, "AES-128-CBC", 16, 16},
    {szOID_NIST_AES192_CBC, "AES-192-CBC", 24, 16},
    {szOID_NIST_AES256_CBC, "AES-256-CBC", 32, 16},
};

// These constants are complete elements, tag and length included, and are copied as they stand.
const uint8_t kOidEnvelopedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
// AlgorithmIdentifier { rsaEncryption, NULL }
const uint8_t kRsaEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                  0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
const uint8_t kVersion0[] = {0x02, 0x01, 0x00};

// A chunk that one EVP call enciphers (its lengths are int).
constexpr size_t kCipherChunk = 1 << 20;

using Pkey = platform::ossl::PkeyPtr;

// Zero is EncodeEnvelope's sign of failure, which no real message size can be.
uint64_t Fail(DWORD err) {
    ERR_clear_error();
    SetLastError(err);
    return 0;
}

// One recipient: its identifier and RSA public key.
struct Recipient {
    Bytes issuerSerial;  // the IssuerAndSerialNumber element
    Pkey key;
    size_t keySize = 0;  // the encrypted key's size (the modulus' size)
};

// Returns an error code, or 0, and leaves setting the last error to the caller. The certificate
// pointer itself must not be null, which CheckEncryptPara sees to.
DWORD ReadRecipient(PCCERT_CONTEXT cert, Recipient& r) {
    sign::CertParts parts;
    if (!cert->pbCertEncoded || !sign::ParseCertificate(cert->pbCertEncoded, cert->cbCertEncoded, parts))
        return (DWORD)CRYPT_E_ASN1_BADTAG;
    r.key = platform::ossl::ParsePublicKey(parts.spki.data(), parts.spki.size());
    if (!r.key) return (DWORD)NTE_BAD_PUBLIC_KEY;
    // Key transport is RSA PKCS #1 v1.5 only.
    if (EVP_PKEY_get_base_id(r.key.get()) != EVP_PKEY_RSA) return (DWORD)NTE_BAD_ALGID;
    int size = EVP_PKEY_get_size(r.key.get());
    if (size <= 0) return (DWORD)NTE_BAD_PUBLIC_KEY;
    // An RSA ciphertext is as long as the modulus, 256 bytes for a 2048-bit key. Its size is thus
    // known before anything is enciphered.
    r.keySize = (size_t)size;
    // Issuer and serial number are copied as the certificate encodes them, so the receiver can
    // compare them byte for byte.
    size_t inner = parts.issuer.size() + parts.serial.size();
    r.issuerSerial.resize(HeaderSize(inner) + inner);
    size_t at = WriteHeader(r.issuerSerial.data(), 0x30, inner);
    std::memcpy(r.issuerSerial.data() + at, parts.issuer.data(), parts.issuer.size());
    std::memcpy(r.issuerSerial.data() + at + parts.issuer.size(), parts.serial.data(), parts.serial.size());
    return 0;
}

// The KeyTransRecipientInfo's contents length.
size_t KtriContent(const Recipient& r) {
    // Must add up exactly what WriteKtri writes after its header. With a 2048-bit key that is 3 +
    // 15 + 4 + 256 = 278 bytes plus the issuer and serial number.
    return sizeof kVersion0 + r.issuerSerial.size() + sizeof kRsaEncryption + HeaderSize(r.keySize) + r.keySize;
}

// Writes one KeyTransRecipientInfo with the content key enciphered to the
// recipient (or zeros of its size when `contentKey` is null).
DWORD WriteKtri(const Recipient& r, const uint8_t* contentKey, size_t keyLen, uint8_t* p, size_t& used) {
    size_t content = KtriContent(r);
    size_t at = WriteHeader(p, 0x30, content);
    std::memcpy(p + at, kVersion0, sizeof kVersion0);
    at += sizeof kVersion0;
    std::memcpy(p + at, r.issuerSerial.data(), r.issuerSerial.size());
    at += r.issuerSerial.size();
    std::memcpy(p + at, kRsaEncryption, sizeof kRsaEncryption);
    at += sizeof kRsaEncryption;
    at += WriteHeader(p + at, 0x04, r.keySize);
    platform::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(r.key.get(), nullptr));
    // Goes in as the room at p + at and comes back as the bytes written. Another length than
    // keySize would contradict the header already in place, so it counts as a failure.
    size_t outLen = r.keySize;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), p + at, &outLen, contentKey, keyLen) <= 0 || outLen != r.keySize)
        return (DWORD)NTE_BAD_PUBLIC_KEY;
    used = at + r.keySize;
    return 0;
}

}  // namespace

// The result points into the static table, so it stays valid and is not freed.
const ContentCipher* FindContentCipher(const char* oid) {
    if (!oid) return nullptr;
    for (const auto& c : kCiphers)
        if (std::strcmp(c.oid, oid) == 0) return &c;
    return nullptr;
}

bool CheckEncryptPara(PCRYPT_ENCRYPT_MESSAGE_PARA para, DWORD cRecipients, PCCERT_CONTEXT const* recipients,
                      const ContentCipher*& cipher) {
    if (!para || para->cbSize < sizeof(CRYPT_ENCRYPT_MESSAGE_PARA) || !(para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) ||
        cRecipients == 0 || !recipients || !para->ContentEncryptionAlgorithm.pszObjId) {
        SetLastError((DWORD)E_INVALIDARG);
        return false;
    }
    // EncodeEnvelope uses the certificates without testing them for null, so both entry points run
    // this check first.
    for (DWORD i = 0; i < cRecipients; ++i) {
        if (!recipients[i] || !recipients[i]->pbCertEncoded) {
            SetLastError((DWORD)E_INVALIDARG);
            return false;
        }
    }
    if (para->dwFlags != 0) {
        SetLastError((DWORD)ERROR_NOT_SUPPORTED);
        return false;
    }
    // `cipher` is assigned once the other arguments have passed; after an earlier failure it keeps
    // the caller's value.
    cipher = FindContentCipher(para->ContentEncryptionAlgorithm.pszObjId);
    if (!cipher) {
        SetLastError((DWORD)NTE_BAD_ALGID);
        return false;
    }
    return true;
}

uint64_t EncodeEnvelope(const ContentCipher& cipher, const char* innerOid, DWORD cRecipients,
                        PCCERT_CONTEXT const* recipients, const uint8_t* content, uint64_t contentLen, uint8_t* out) {
    std::vector<Recipient> rs(cRecipients);
    size_t ktris = 0;
    for (DWORD i = 0; i < cRecipients; ++i) {
        DWORD err = ReadRecipient(recipients[i], rs[i]);
        if (err) return Fail(err);
        size_t c = KtriContent(rs[i]);
        // Sums whole elements, headers included, which gives the contents length of the SET.
        ktris += HeaderSize(c) + c;
    }
    Bytes inner;
    if (!sign::EncodeOid(innerOid, inner)) return Fail((DWORD)E_INVALIDARG);
    Bytes cipherOid;
    sign::EncodeOid(cipher.oid, cipherOid);
    size_t algContent = cipherOid.size() + HeaderSize(cipher.blockSize) + cipher.blockSize;
    size_t alg = HeaderSize(algContent) + algContent;

    // Padding adds between one byte and a full block. With 16-byte blocks, 15 bytes of content
    // give 16, and 16 give 32.
    const uint64_t ctLen = (contentLen / cipher.blockSize + 1) * cipher.blockSize;
    if (ctLen > 0xFFFFFFFFull) return Fail((DWORD)NTE_BAD_LEN);
    // Sizes grow from the inside out, because a header's own size depends on the contents it
    // announces. The writes further down follow the same structure from the outside in, and a
    // field added to one must be added to the other.
    uint64_t eciContent = inner.size() + alg + HeaderSize(ctLen) + ctLen;
    uint64_t eci = HeaderSize(eciContent) + eciContent;
    uint64_t edContent = sizeof kVersion0 + HeaderSize(ktris) + ktris + eci;
    uint64_t ed = HeaderSize(edContent) + edContent;
    uint64_t explicit0 = HeaderSize(ed) + ed;
    uint64_t ciContent = sizeof kOidEnvelopedData + explicit0;
    uint64_t total = HeaderSize(ciContent) + ciContent;
    if (total > 0xFFFFFFFFull) return Fail((DWORD)NTE_BAD_LEN);
    // A size query ends here, before a key or random bytes are drawn.
    if (!out) return total;

    const EVP_CIPHER* evp = EVP_get_cipherbyname(cipher.evpName);
    platform::ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The first init sets the cipher without a key, so that its lengths can be checked and a key
    // made for it. The second init supplies key and IV.
    if (!evp || !ctx || EVP_EncryptInit_ex(ctx.get(), evp, nullptr, nullptr, nullptr) <= 0)
        return Fail((DWORD)NTE_FAIL);
    uint8_t key[32], iv[16];
    // Clears the full 32 bytes of the content key on each way out from here, also when the cipher
    // uses fewer.
    struct Wipe {
        uint8_t* k;
        ~Wipe() { OPENSSL_cleanse(k, 32); }
    } wipe{key};
    // The headers and copies below rely on the table's sizes, so these must agree with OpenSSL's.
    // The key comes from the cipher's own generator, which also sets the parity bits of a DES key.
    if ((size_t)EVP_CIPHER_CTX_get_key_length(ctx.get()) != cipher.keySize ||
        (size_t)EVP_CIPHER_CTX_get_iv_length(ctx.get()) != cipher.blockSize ||
        EVP_CIPHER_CTX_rand_key(ctx.get(), key) <= 0 || RAND_bytes(iv, (int)cipher.blockSize) <= 0 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) <= 0)
        return Fail((DWORD)NTE_FAIL);

    // Writing starts here, and a later failure leaves a partial message in the caller's buffer.
    uint8_t* p = out;
    p += WriteHeader(p, 0x30, ciContent);
    std::memcpy(p, kOidEnvelopedData, sizeof kOidEnvelopedData);
    p += sizeof kOidEnvelopedData;
    p += WriteHeader(p, 0xA0, ed);
    p += WriteHeader(p, 0x30, edContent);
    std::memcpy(p, kVersion0, sizeof kVersion0);
    p += sizeof kVersion0;
    p += WriteHeader(p, 0x31, ktris);
    for (const auto& r : rs) {
        size_t used = 0;
        // The one content key is enciphered again for each recipient under that recipient's RSA
        // key.
        DWORD err = WriteKtri(r, key, cipher.keySize, p, used);
        if (err) return Fail(err);
        p += used;
    }
    p += WriteHeader(p, 0x30, eciContent);
    std::memcpy(p, inner.data(), inner.size());
    p += inner.size();
    p += WriteHeader(p, 0x30, algContent);
    std::memcpy(p, cipherOid.data(), cipherOid.size());
    p += cipherOid.size();
    // The IV travels in the clear as the algorithm's parameter, since the receiver needs it to
    // start.
    p += WriteHeader(p, 0x04, cipher.blockSize);
    std::memcpy(p, iv, cipher.blockSize);
    p += cipher.blockSize;
    // The implicit [0] takes the place of the OCTET STRING tag. 80 is its primitive form, so the
    // ciphertext follows in one piece.
    p += WriteHeader(p, 0x80, ctLen);

    // The content, enciphered in chunks straight into place.
    uint64_t done = 0, written = 0;
    // Empty content skips the loop, and the final call then writes one block of padding.
    while (done < contentLen) {
        size_t n = (size_t)std::min<uint64_t>(kCipherChunk, contentLen - done);
        int got = 0;
        // OpenSSL holds back an incomplete block, so output is placed by `written` and not by
        // `done`. For 1 MiB + 5 bytes of AES the calls yield 1048576, 0 and, from the final one,
        // 16.
        if (EVP_EncryptUpdate(ctx.get(), p + written, &got, content + done, (int)n) <= 0) return Fail((DWORD)NTE_FAIL);
        done += n;
        written += (uint64_t)got;
    }
    int got = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), p + written, &got) <= 0) return Fail((DWORD)NTE_FAIL);
    written += (uint64_t)got;
    // The header has already promised ctLen bytes, so a different count would make the message
    // unreadable.
    if (written != ctLen) return Fail((DWORD)NTE_FAIL);
    return total;
}

}  // namespace platform::envelope
