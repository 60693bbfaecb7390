// Signer parameters: a signer's record as CMSG_SIGNER_INFO or
// CMSG_CMS_SIGNER_INFO, its identifier, digest algorithm, attributes and
// encodings, and the certificate of a store that made its signature.
#include <openssl/err.h>
#include <openssl/x509.h>

#include "cert/CertObject.h"
#include "core/OpenSsl.h"
#include "msg/MessageUse.h"
#include "platform/certstore.h"
#include "platform/der.h"
#include "platform/dervalues.h"

namespace platform::msg {

namespace {

// `at` is an offset in the block, not an address, because the buffer can move as it grows. Empty
// params leave the blob as the zeroed block has it: cbData 0 and pbData null.
void PutAlgorithm(Block& b, size_t at, const std::string& oid, const Bytes& params) {
    b.SetStr(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid);
    b.SetBlob(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), params);
}

void PutAttributes(Block& b, size_t at, const std::vector<Attribute>& attrs) {
    b.SetU32(at + offsetof(CRYPT_ATTRIBUTES, cAttr), (uint32_t)attrs.size());
    // The structure was reserved zeroed, so rgAttr stays null beside a count of 0.
    if (attrs.empty()) return;
    // The whole array is reserved before any string or value is appended, since callers index
    // rgAttr as contiguous elements. Each New aligns again after odd-sized text:
    // "1.2.840.113549.1.9.3" takes 21 bytes with its NUL, so an array after a string at offset 0
    // starts at 24 where pointers are 8 bytes.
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
    // The three levels are Name, RDN and attribute. For the key identifier 01 02, the OID element
    // takes 12 bytes and the octet string 4, so the lengths from the inside out are 16, 18 and 20.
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

// KeyId and IssuerSerialNumber share storage in CERT_ID, so just one may be written, and
// dwIdChoice must agree with it.
void PutCertId(Block& b, size_t at, const Signer& s) {
    if (s.byKeyId) {
        b.SetU32(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_KEY_IDENTIFIER);
        b.SetBlob(at + offsetof(CERT_ID, KeyId), s.keyId);
    } else {
        b.SetU32(at + offsetof(CERT_ID, dwIdChoice), CERT_ID_ISSUER_SERIAL_NUMBER);
        size_t is = at + offsetof(CERT_ID, IssuerSerialNumber);
        b.SetBlob(is + offsetof(CERT_ISSUER_SERIAL_NUMBER, Issuer), s.issuer);
        // The serial is held most significant byte first, while CryptoAPI integer blobs are
        // little-endian: 01 02 03 goes out as 03 02 01.
        b.SetBlob(is + offsetof(CERT_ISSUER_SERIAL_NUMBER, SerialNumber), Reversed(s.serial));
    }
}

// The signer's record; the two structures share its fields but for the
// signer's identifier.
template <class Info>
void PutSignerFields(Block& b, size_t at, const Signer& s) {
    // The offsets are taken from Info, as identifiers of different sizes put the shared fields at
    // different places in the two structures.
    b.SetU32(at + offsetof(Info, dwVersion), s.version);
    PutAlgorithm(b, at + offsetof(Info, HashAlgorithm), s.digestOid, s.digestParams);
    PutAlgorithm(b, at + offsetof(Info, HashEncryptionAlgorithm), s.sigOid, s.sigParams);
    b.SetBlob(at + offsetof(Info, EncryptedHash), s.signature);
    PutAttributes(b, at + offsetof(Info, AuthAttrs), s.signedAttrs);
    PutAttributes(b, at + offsetof(Info, UnauthAttrs), s.unsignedAttrs);
}

BOOL OutSignerInfo(const Signer& s, void* pv, DWORD* pcb) {
    Block b;
    // This must be the block's first reservation: it gives offset 0, which is where the caller
    // reads the structure in its own buffer.
    size_t at = b.New<CMSG_SIGNER_INFO>();
    if (s.byKeyId) {
        // SerialNumber stays empty here, so the issuer blob alone carries the key identifier.
        b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, Issuer), KeyIdIssuer(s.keyId));
    } else {
        b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, Issuer), s.issuer);
        b.SetBlob(at + offsetof(CMSG_SIGNER_INFO, SerialNumber), Reversed(s.serial));
    }
    PutSignerFields<CMSG_SIGNER_INFO>(b, at, s);
    return OutBlock(pv, pcb, b);
}

BOOL OutCmsSignerInfo(const Signer& s, void* pv, DWORD* pcb) {
    Block b;
    size_t at = b.New<CMSG_CMS_SIGNER_INFO>();
    // CERT_ID has a form of its own for a key identifier, so no substitute issuer name is built.
    PutCertId(b, at + offsetof(CMSG_CMS_SIGNER_INFO, SignerId), s);
    PutSignerFields<CMSG_CMS_SIGNER_INFO>(b, at, s);
    return OutBlock(pv, pcb, b);
}

BOOL OutSignerCertId(const Signer& s, void* pv, DWORD* pcb) {
    Block b;
    size_t at = b.New<CERT_ID>();
    PutCertId(b, at, s);
    return OutBlock(pv, pcb, b);
}

BOOL OutSignerHashAlgorithm(const Signer& s, void* pv, DWORD* pcb) {
    Block b;
    size_t at = b.New<CRYPT_ALGORITHM_IDENTIFIER>();
    PutAlgorithm(b, at, s.digestOid, s.digestParams);
    return OutBlock(pv, pcb, b);
}

BOOL OutSignerAttributes(const Signer& s, bool auth, void* pv, DWORD* pcb) {
    // The presence flag decides, not the list: a set that is present but empty yields a block with
    // cAttr 0, an absent one an error.
    if (!(auth ? s.hasSignedAttrs : s.hasUnsignedAttrs)) return Fail((DWORD)CRYPT_E_ATTRIBUTES_MISSING);
    Block b;
    size_t at = b.New<CRYPT_ATTRIBUTES>();
    PutAttributes(b, at, auth ? s.signedAttrs : s.unsignedAttrs);
    return OutBlock(pv, pcb, b);
}

}  // namespace

// Takes the identifier's parts rather than a Signer, so it can serve any record that has them. The
// other CERT_INFO fields stay zero, so the result is fit for naming a certificate, not for
// describing one.
BOOL OutIdAsCertInfo(bool byKeyId, const Bytes& keyId, const Bytes& issuer, const Bytes& serial, void* pv,
                     DWORD* pcb) {
    Block b;
    size_t at = b.New<CERT_INFO>();
    if (byKeyId) {
        b.SetBlob(at + offsetof(CERT_INFO, Issuer), KeyIdIssuer(keyId));
    } else {
        b.SetBlob(at + offsetof(CERT_INFO, Issuer), issuer);
        b.SetBlob(at + offsetof(CERT_INFO, SerialNumber), Reversed(serial));
    }
    return OutBlock(pv, pcb, b);
}

BOOL SignerParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    if (index >= m.signers.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
    // This refers into the message, which must not be decoded again or lose signers until the
    // output is written.
    const Signer& s = m.signers[index];
    switch (param) {
    case CMSG_SIGNER_INFO_PARAM:
        return OutSignerInfo(s, pv, pcb);
    case CMSG_CMS_SIGNER_INFO_PARAM:
        return OutCmsSignerInfo(s, pv, pcb);
    case CMSG_SIGNER_CERT_INFO_PARAM:
        return OutIdAsCertInfo(s.byKeyId, s.keyId, s.issuer, s.serial, pv, pcb);
    case CMSG_SIGNER_CERT_ID_PARAM:
        return OutSignerCertId(s, pv, pcb);
    case CMSG_SIGNER_HASH_ALGORITHM_PARAM:
        return OutSignerHashAlgorithm(s, pv, pcb);
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM:
        return OutSignerAttributes(s, param == CMSG_SIGNER_AUTH_ATTR_PARAM, pv, pcb);
    case CMSG_ENCODED_SIGNER:
        return OutBytes(pv, pcb, s.encoded);
    case CMSG_ENCRYPTED_DIGEST:
        // The signature goes out in the message's byte order, unlike serial numbers.
        return OutBytes(pv, pcb, s.signature);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

}  // namespace platform::msg

using namespace platform::msg;

// On success the caller owns the returned context and must free it.
PLATFORM_API PCCERT_CONTEXT PlatformMsgGetSignerCertificate(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                                            HCERTSTORE hCertStore) {
    try {
        DWORD cb = 0;
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, nullptr, &cb)) return nullptr;
        // Words of 64 bits give CERT_INFO the alignment it needs, and the extra one covers the
        // division's remainder: 210 bytes need 27 words, or 216 bytes.
        std::vector<uint64_t> block(cb / sizeof(uint64_t) + 1);
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, block.data(), &cb))
            return nullptr;
        // The blobs inside point into `block`, which must therefore outlive the search.
        auto* id = reinterpret_cast<const CERT_INFO*>(block.data());
        // Every certificate of the store that the signer's identifier names,
        // gathered before the message's lock is taken (a message's own store
        // reads the message).
        std::vector<PCCERT_CONTEXT> candidates;
        // Frees the references still listed on every way out, exceptions included. It is declared
        // after `candidates` so that it runs before the vector is destroyed.
        struct Release {
            std::vector<PCCERT_CONTEXT>& list;
            ~Release() {
                for (PCCERT_CONTEXT c : list) CertFreeCertificateContext(c);
            }
        } release{candidates};
        PCCERT_CONTEXT found = nullptr;
        while ((found = CertFindCertificateInStore(hCertStore, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_CERT, id,
                                                   found)) != nullptr) {
            // The next find call frees the context passed as `found`, so the list needs a
            // reference of its own.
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
            // The lock is held to the end of this block. It is not recursive, so nothing in here
            // may take it again for the same message.
            Use m(hCryptMsg);
            if (!m || !SignedReady(*m)) return nullptr;
            for (size_t i = 0; i < candidates.size(); ++i) {
                certstore::CertObject* o = certstore::CertFromContext(candidates[i]);
                platform::ossl::X509Ptr x(o ? certstore::CertX509(o) : nullptr);
                // The key is borrowed from `x` and is valid just for this pass of the loop.
                EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
                // Clears OpenSSL's error queue for this thread, so that errors left by earlier
                // work are not taken for the result of this check.
                ERR_clear_error();
                if (key && SignatureMadeWith(*m, dwSignerIndex, key)) {
                    chosen = i;
                    break;
                }
            }
        }
        PCCERT_CONTEXT out = candidates[chosen];
        // Taking the chosen context off the list hands its reference to the caller. With three
        // candidates and `chosen` 1, Release frees the first and the third; without this step it
        // would free the returned one too.
        candidates.erase(candidates.begin() + (std::ptrdiff_t)chosen);
        return out;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}
