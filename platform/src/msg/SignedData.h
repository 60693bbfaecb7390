// The decoded form of a CMS signed-data message, holding every element that
// the message keeps unchanged as its original encoded bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "msg/HeapBytes.h"
#include "platform/wincrypt.h"

struct evp_pkey_st;
struct x509_st;

namespace platform::msg {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The bytes of one element of a decoded message: a range of the message's
// original bytes, so that a large content is held once, or bytes of its own
// where the original has them only in pieces (a BER string in segments).
struct Held {
    Bytes own;
    size_t off = 0;
    size_t len = 0;
    bool inOriginal = false;

    bool empty() const { return inOriginal ? len == 0 : own.empty(); }
};

// NTE_BAD_PUBLIC_KEY: a public key that cannot be used.
constexpr HRESULT kBadPublicKey = (HRESULT)0x80090015L;

// A byte range inside an element's own buffer.
struct Span {
    size_t off = 0;
    size_t len = 0;
    bool present = false;
};

struct Attribute {
    std::string oid;
    std::vector<Bytes> values;  // each value as its whole encoded element
};

// One SignerInfo, decoded from (and pointing into) its own encoded bytes.
struct Signer {
    Bytes encoded;
    uint32_t version = 0;
    bool byKeyId = false;
    Bytes issuer;     // the whole encoded Name (issuer and serial number)
    Bytes serial;     // INTEGER contents, most significant byte first
    Bytes keyId;      // subject key identifier
    std::string digestOid;
    Bytes digestParams;  // encoded parameters, empty when absent
    Bytes digestAlgElement;
    bool hasSignedAttrs = false;
    Bytes signedAttrsDer;  // the signed attributes as the DER SET (tag 0x31) that is signed
    std::vector<Attribute> signedAttrs;
    std::string sigOid;
    Bytes sigParams;
    Bytes signature;
    bool hasUnsignedAttrs = false;
    std::vector<Attribute> unsignedAttrs;
};

// Decodes one SignerInfo element; false on malformed input.
bool ParseSigner(const uint8_t* p, size_t n, bool ber, Signer& out);

// The decoded state of a message: replaced as a whole by a successful decode.
// One recipient of an enveloped message. A key-transport recipient keeps
// its identifier: the issuer's encoded name and the serial number's contents
// (big-endian), or a subject key identifier; and its key-encryption
// algorithm. Other kinds of recipient keep nothing (keyTransport false).
struct Recipient {
    bool keyTransport = false;
    Bytes issuer;
    Bytes serial;
    bool byKeyId = false;
    Bytes keyId;
    std::string keyEncryptionOid;
};

struct MessageState {
    DWORD type = 0;  // CMSG_SIGNED, CMSG_DATA or CMSG_ENVELOPED
    HeapBytes original;  // the bytes the message was decoded from
    bool originalDer = false;
    bool modified = false;

    // Data messages: the octets. Signed data: the fields below.
    Bytes dataContent;

    uint32_t version = 0;
    Bytes versionElement;
    std::vector<Bytes> digestAlgs;  // whole AlgorithmIdentifier elements
    std::string contentOid;
    Bytes contentOidElement;
    Held encapElement;  // the EncapsulatedContentInfo as it was (DER input only)
    bool encapDer = false;
    bool hasContent = false;
    bool contentIsOctets = true;  // eContent is an OCTET STRING (else raw PKCS #7 content)
    Held content;                 // the octets, or the content element's value bytes
    Held rawContentElement;       // the content element itself, when not an OCTET STRING
    bool certsPresent = false;
    std::vector<Bytes> certs;
    bool crlsPresent = false;
    std::vector<Bytes> crls;
    std::vector<Signer> signers;

    // Enveloped data: its recipients and what its content was enciphered
    // with are read (the content stays enciphered; the message's bytes are
    // kept as they came).
    std::vector<Recipient> recipients;
    std::string encryptedContentOid;     // the inner content type
    std::string contentEncryptionOid;    // the content-encryption algorithm
    Bytes contentEncryptionParams;       // its encoded parameters
    uint64_t encryptedContentSize = 0;   // at least the enciphered content's length

    // The bytes of a held element.
    ByteView View(const Held& h) const {
        return h.inOriginal ? ByteView(original.data() + h.off, h.len) : ByteView(h.own);
    }
    // True when the message's encoding is its original bytes as they are.
    bool EncodesAsOriginal() const;
    // The message's encoding: the original bytes when nothing changed and
    // they were DER, else a DER re-encoding around the kept elements.
    Bytes Encode() const;
    // The SignedData alone (CMSG_BARE_CONTENT_PARAM).
    Bytes EncodeSignedData() const;
};

class Message : public MessageState {
public:
    // In the layer's handle table while a handle or a call holds it.
    std::mutex lock;

    DWORD openFlags = 0;
    DWORD requestedType = 0;
    HeapBytes input;       // bytes given to CryptMsgUpdate before the final part
    bool inputSized = false;  // `input` was given the room its outer length declares
    bool decoded = false;  // the message itself has been decoded
    bool failed = false;   // a final update failed to decode
    bool detachedFinal = false;
    Bytes detachedContent;

    // Decodes `bytes` into this message (ContentInfo, or a bare SignedData
    // when the type was given at open), which keeps them as its original
    // bytes. Sets the last error on failure, and then leaves the decoded
    // state as it was.
    bool Decode(HeapBytes&& bytes);
    // The bytes that signers' messageDigest covers.
    ByteView SignedContent() const;

    // Digests of SignedContent() already computed, one per digest algorithm
    // (the key is the algorithm's OpenSSL object): the signers of a message
    // that share an algorithm have a large content hashed once. Held under
    // the message's lock; dropped whenever the content changes (a decode, a
    // detached content's update).
    mutable std::vector<std::pair<const void*, Bytes>> contentDigests;

    // Digests that the caller of a message given in parts said its next
    // bytes have (PlatformMsgNoteContentDigest): the bytes at [off, off +
    // len) of `input`, whose digest under `md` is `digest`. Kept as content
    // digests when the message decodes with exactly those bytes as its
    // signed content; dropped with every final update.
    struct NotedDigest {
        const void* md = nullptr;
        size_t off = 0;
        size_t len = 0;
        Bytes digest;
    };
    std::vector<NotedDigest> notedDigests;

    // Signers already found valid, by index: the public key they verified
    // with and the signature value then checked, so that the same check of
    // the same signer (the library's and then the engine's, over one
    // message) is made once. Held under the message's lock; dropped with the
    // content digests, whenever the signers or the content change.
    struct ValidSigner {
        std::shared_ptr<evp_pkey_st> key;
        Bytes signature;
        Bytes cert;  // the certificate's encoding when one was given
    };
    mutable std::vector<ValidSigner> validSigners;
    // Drops what was computed over the content and the signers.
    void ForgetChecks() const {
        contentDigests.clear();
        validSigners.clear();
    }
};

// OpenSSL's digest for a digest or signature algorithm's identifier; null
// for one it is not.
const evp_md_st* DigestByOid(const std::string& oid);

// Verifies the signer at `index` with a public key given as an encoded
// SubjectPublicKeyInfo. Sets the last error on failure.
bool VerifySigner(const Message& m, size_t index, const uint8_t* spki, size_t spkiLen);
// The same with a public key already decoded (borrowed) and, when the check
// is by certificate, that certificate (borrowed; null otherwise), which an
// ESS signing-certificate attribute of the signer must name.
bool VerifySigner(const Message& m, size_t index, evp_pkey_st* key, x509_st* cert);

// Whether the signature value of the signer at `index` was made with `key`
// (over its signed attributes, or over the content without them): the
// public-key operation alone, without the attribute rules.
bool SignatureMadeWith(const Message& m, size_t index, evp_pkey_st* key);

// The encoded SubjectPublicKeyInfo of a CERT_PUBLIC_KEY_INFO.
bool EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info, Bytes& out);

}  // namespace platform::msg
