// CryptMsgGetParam: the parameters of a decoded message, each handed out as
// the interface hands out values (a size query with a null buffer,
// ERROR_MORE_DATA when the buffer is too small): the type and content of the
// three kinds of message (enveloped, data, signed), a signer's record as
// CMSG_SIGNER_INFO or CMSG_CMS_SIGNER_INFO with its identifier, digest
// algorithm, attributes and encodings, and the certificates and CRLs; and the
// layer's own reading calls: whether a message has its content, the content
// to sign, the certificate and CRL lists, and the certificate of a store that
// made a signer's signature.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cert/CertObject.h"
#include "msg/MessageUse.h"
#include "msg/MsgBlock.h"
#include "msg/SignedData.h"
#include "platform/cert.h"
#include "platform/dertags.h"
#include "platform/dervalues.h"
#include "platform/derwriter.h"
#include "platform/message.h"
#include "platform/openssl.h"
#include "platform/store.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::msg {

namespace {

// Hands out `size` bytes written by `copy`: a size query with a null
// buffer, ERROR_MORE_DATA when the buffer is too small.
template <class CopyFn>
BOOL Output(void* pv, DWORD* pcb, size_t size, CopyFn copy) {
    // The size travels through pcb in both directions, so it is required even for a size query.
    // For a 20-byte value, a null pv sets *pcb to 20 and succeeds; a buffer with *pcb of 8 also
    // gets 20 but fails with ERROR_MORE_DATA, and nothing is copied.
    if (!pcb) return Fail(ERROR_INVALID_PARAMETER);
    // Sizes are reported as a DWORD. Without this check a size of 0x100000005 would be cut to 5
    // and the caller would allocate far too little.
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
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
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
// The builders below fill a Block by offset, not by address: New returns the offset of a structure
// and SetPtr links one offset to another. The caller's buffer comes in only at CopyTo, so a size
// query needs the block built but no destination.
BOOL OutBlock(void* pv, DWORD* pcb, const Block& b) {
    return Output(pv, pcb, b.size(), [&](void* out) { b.CopyTo(out); });
}

// A big-endian integer's octets in little-endian order, and back.
Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }

void PutAlgorithm(Block& b, size_t at, const std::string& oid, const Bytes& params) {
    b.SetStr(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid);
    b.SetBlob(at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), params);
}

// Lays out two levels of arrays: first one array for all the attributes, then for each attribute
// an array of its values. Two attributes with 1 and 3 values take an array of two CRYPT_ATTRIBUTE,
// then arrays of one and of three blobs. The attribute array is reserved in one piece because
// rgAttr is indexed as a plain C array.
void PutAttributes(Block& b, size_t at, const std::vector<Attribute>& attrs) {
    b.SetU32(at + offsetof(CRYPT_ATTRIBUTES, cAttr), (uint32_t)attrs.size());
    if (attrs.empty()) return;
    size_t arr = b.New<CRYPT_ATTRIBUTE>(attrs.size());
    b.SetPtr(at + offsetof(CRYPT_ATTRIBUTES, rgAttr), arr);
    for (size_t i = 0; i < attrs.size(); ++i) {
        size_t a = arr + i * sizeof(CRYPT_ATTRIBUTE);
        b.SetStr(a + offsetof(CRYPT_ATTRIBUTE, pszObjId), attrs[i].oid);
        b.SetU32(a + offsetof(CRYPT_ATTRIBUTE, cValue), (uint32_t)attrs[i].values.size());
        // An attribute without values keeps its OID and a count of 0, and no array is reserved for
        // it.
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
    // The three nested levels are the Name, its single RDN and the attribute inside it. A 3-byte
    // key identifier gives 30 15 31 13 30 11, then the 12 bytes of the OID element, then 04 03 and
    // the three bytes: 23 bytes in all.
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

// dwIdChoice tells the reader which member of the union is valid, so it is set together with that
// member in each branch. The serial is kept big-endian as in DER, while the interface wants
// little-endian: 01 02 03 is handed out as 03 02 01.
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

// The signer's record; the two structures share its fields but for the
// signer's identifier.
template <class Info>
void PutSignerFields(Block& b, size_t at, const Signer& s) {
    // The offsets come from Info, so the same code fills both records although their identifiers
    // differ in size and place. The identifier is left to the caller.
    b.SetU32(at + offsetof(Info, dwVersion), s.version);
    PutAlgorithm(b, at + offsetof(Info, HashAlgorithm), s.digestOid, s.digestParams);
    PutAlgorithm(b, at + offsetof(Info, HashEncryptionAlgorithm), s.sigOid, s.sigParams);
    b.SetBlob(at + offsetof(Info, EncryptedHash), s.signature);
    PutAttributes(b, at + offsetof(Info, AuthAttrs), s.signedAttrs);
    PutAttributes(b, at + offsetof(Info, UnauthAttrs), s.unsignedAttrs);
}

BOOL OutSignerInfo(const Signer& s, void* pv, DWORD* pcb) {
    Block b;
    size_t at = b.New<CMSG_SIGNER_INFO>();
    if (s.byKeyId) {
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
    // The flags decide, not the lists: a signer without the attribute field fails here, while one
    // whose flag is set with an empty list gets a CRYPT_ATTRIBUTES with a count of 0.
    if (!(auth ? s.hasSignedAttrs : s.hasUnsignedAttrs)) return Fail((DWORD)CRYPT_E_ATTRIBUTES_MISSING);
    Block b;
    size_t at = b.New<CRYPT_ATTRIBUTES>();
    PutAttributes(b, at, auth ? s.signedAttrs : s.unsignedAttrs);
    return OutBlock(pv, pcb, b);
}

// Serves signers and recipients alike, which is why it takes the parts of the identifier and not a
// Signer. Only the issuer and serial number of the CERT_INFO are set, enough to look a certificate
// up in a store, as PlatformMsgGetSignerCertificate does; the other fields must not be read as
// facts about the certificate.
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

// The index is checked once here for all the signer parameters, so the functions called below can
// take the signer by reference without checking again.
BOOL SignerParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    if (index >= m.signers.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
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
        return OutBytes(pv, pcb, s.signature);
    }
    return Fail((DWORD)CRYPT_E_INVALID_MSG_TYPE);
}

// The counts ignore the index. An index is only good until the list changes: after DelFrom removes
// entry 1 of 3, the former entry 2 is found at 1.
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

// An enveloped message offers no content through this call: CMSG_CONTENT_PARAM ends in
// CRYPT_E_INVALID_MSG_TYPE like any parameter not listed here.
BOOL EnvelopedParam(const Message& m, DWORD param, DWORD index, void* pv, DWORD* pcb) {
    switch (param) {
    case CMSG_TYPE_PARAM:
        return OutDword(pv, pcb, CMSG_ENVELOPED);
    case CMSG_ENCODED_MESSAGE:
        return OutEncoded(pv, pcb, m);
    case CMSG_RECIPIENT_COUNT_PARAM:
        return OutDword(pv, pcb, (DWORD)m.recipients.size());
    case CMSG_RECIPIENT_INFO_PARAM: {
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
        // The bare content is the SignedData without the outer ContentInfo. It is encoded anew on
        // each call, so a size query followed by a fetch does the work twice.
        return OutBytes(pv, pcb, m.EncodeSignedData());
    case CMSG_INNER_CONTENT_TYPE_PARAM:
        // The type is handed out as text with its terminating zero, hence the extra byte:
        // "1.2.840.113549.1.7.1" has 20 characters and needs a buffer of 21.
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

}  // namespace

bool ContentToSign(HCRYPTMSG h, std::vector<uint8_t>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    // The view refers to bytes the message owns, so they are copied out while m still holds the
    // message; the caller can then sign without holding the lock and hand the result to
    // AppendSigner.
    const ByteView content = m->SignedContent();
    out.assign(content.begin(), content.end());
    return true;
}

bool Certificates(HCRYPTMSG h, std::vector<Bytes>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    // The caller gets its own copy of the list, so later additions and removals in the message do
    // not disturb it.
    out = m->certs;
    return true;
}

bool Crls(HCRYPTMSG h, std::vector<Bytes>& out) {
    Use m(h);
    if (!m || !SignedReady(*m)) return false;
    out = m->crls;
    return true;
}

}  // namespace platform::msg

using namespace platform::msg;

PLATFORM_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                   DWORD* pcbData) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pcbData) return Fail(ERROR_INVALID_PARAMETER);
    // Building blocks and encodings allocates; running out of memory has to become an error code
    // here, since callers of this C interface do not expect a C++ exception.
    try {
        // The type picks the set of parameters, so the message must be ready before it is
        // consulted. Whatever is neither enveloped nor data is treated as signed.
        if (!Ready(*m)) return FALSE;
        if (m->type == CMSG_ENVELOPED) return EnvelopedParam(*m, dwParamType, dwIndex, pvData, pcbData);
        if (m->type == CMSG_DATA) return DataParam(*m, dwParamType, pvData, pcbData);
        return SignedParam(*m, dwParamType, dwIndex, pvData, pcbData);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

PLATFORM_API BOOL PlatformMsgHasContent(HCRYPTMSG hCryptMsg, BOOL* pfHasContent) {
    Use m(hCryptMsg);
    if (!m) return FALSE;
    if (!pfHasContent) return Fail(ERROR_INVALID_PARAMETER);
    // For a message opened as detached the content is supplied separately, so the answer depends
    // on whether that supply was finished; otherwise it depends on whether the message itself
    // carried content.
    if (!SignedReady(*m)) return FALSE;
    *pfHasContent = (m->openFlags & CMSG_DETACHED_FLAG) ? (m->detachedFinal ? TRUE : FALSE)
                                                          : (m->hasContent ? TRUE : FALSE);
    return TRUE;
}

// Reads the signer's identifier, collects the matching certificates of the store, and picks one by
// the signature if there are several. The context returned belongs to the caller, who releases it
// with CertFreeCertificateContext.
PLATFORM_API PCCERT_CONTEXT PlatformMsgGetSignerCertificate(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                                            HCERTSTORE hCertStore) {
    try {
        DWORD cb = 0;
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, nullptr, &cb)) return nullptr;
        // The block is made of 64-bit units because it is read as a CERT_INFO, whose pointers need
        // that alignment. The extra unit covers the remainder of the division: 20 bytes give 3
        // units, or 24 bytes. It must outlive the search, which uses id.
        std::vector<uint64_t> block(cb / sizeof(uint64_t) + 1);
        if (!CryptMsgGetParam(hCryptMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwSignerIndex, block.data(), &cb))
            return nullptr;
        auto* id = reinterpret_cast<const CERT_INFO*>(block.data());
        // Every certificate of the store that the signer's identifier names,
        // gathered before the message's lock is taken (a message's own store
        // reads the message).
        std::vector<PCCERT_CONTEXT> candidates;
        // Frees whatever is still in the list on every way out, exceptions included. It holds the
        // list by reference, so a context taken out of the list beforehand is not freed.
        struct Release {
            std::vector<PCCERT_CONTEXT>& list;
            ~Release() {
                for (PCCERT_CONTEXT c : list) CertFreeCertificateContext(c);
            }
        } release{candidates};
        PCCERT_CONTEXT found = nullptr;
        // The search frees the context passed in as the previous one, so each match is duplicated
        // to keep a reference of its own. The loop ends with found null, leaving nothing more to
        // free.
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
        // A single candidate is returned without testing its key, so a result from here does not
        // mean the signature was verified.
        if (candidates.size() > 1) {
            Use m(hCryptMsg);
            if (!m || !SignedReady(*m)) return nullptr;
            for (size_t i = 0; i < candidates.size(); ++i) {
                certstore::CertObject* o = certstore::CertFromContext(candidates[i]);
                platform::ossl::X509Ptr x(o ? certstore::CertX509(o) : nullptr);
                EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
                // A key that fails to decode leaves entries in OpenSSL's error queue; they are
                // dropped so that they do not show up in a later, unrelated call.
                ERR_clear_error();
                if (key && SignatureMadeWith(*m, dwSignerIndex, key)) {
                    chosen = i;
                    break;
                }
            }
        }
        PCCERT_CONTEXT out = candidates[chosen];
        // Taking the chosen context out of the list passes its reference to the caller. With three
        // candidates and chosen at 1, Release then frees only those that were at 0 and 2.
        candidates.erase(candidates.begin() + (std::ptrdiff_t)chosen);
        return out;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}
