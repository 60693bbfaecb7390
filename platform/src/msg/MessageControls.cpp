// CryptMsgControl: verifying a signer against a CERT_INFO, a public key or
// a certificate, adding a signer, adding and removing certificates and
// CRLs; and the layer's own calls that change those lists (the message's
// store).
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cert/CertObject.h"
#include "core/OpenSsl.h"
#include "msg/MessageUse.h"
#include "msg/SignedData.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/message.h"
#include "platform/openssl.h"
#include "platform/sign.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"
#if __has_include("sign/AddSigner.h")
// CMSG_CTRL_ADD_SIGNER is built by the signing code of the layer, which
// appends the finished signer through AppendSigner.
#include "sign/AddSigner.h"
#define PLATFORM_HAVE_ADD_SIGNER 1
#endif

namespace platform::msg {

namespace {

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

// A signer checked with a certificate's key. A context of ours has
// OpenSSL's parse of its certificate, shared by every context of the same
// certificate: its key is decoded once, not once per signer checked.
bool VerifyWithCertificate(const Message& m, DWORD index, PCCERT_CONTEXT cert) {
    if (!cert->pbCertEncoded) return Fail(ERROR_INVALID_PARAMETER);
    if (certstore::CertObject* o = certstore::CertFromContext(cert)) {
        platform::ossl::X509Ptr x(certstore::CertX509(o));
        EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
        if (!x) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
        if (!key) return Fail((DWORD)kBadPublicKey);
        return VerifySigner(m, index, key, x.get());
    }
    platform::ossl::X509Ptr x = platform::ossl::ParseX509(cert->pbCertEncoded, cert->cbCertEncoded);
    if (!x) return Fail((DWORD)CRYPT_E_ASN1_BADTAG);
    // A key that does not decode is reported after the algorithms and the
    // attributes have been judged.
    EVP_PKEY* key = X509_get0_pubkey(x.get());
    ERR_clear_error();
    return VerifySigner(m, index, key, x.get());
}

bool VerifySignatureEx(const Message& m, const void* pvCtrlPara) {
    if (!SignedReady(m)) return false;
    auto* para = static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(pvCtrlPara);
    if (!para || para->cbSize < sizeof(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA) || !para->pvSigner)
        return Fail(ERROR_INVALID_PARAMETER);
    if (para->dwSignerIndex >= m.signers.size()) return Fail((DWORD)CRYPT_E_INVALID_INDEX);
    if (para->dwSignerType == CMSG_VERIFY_SIGNER_CERT)
        return VerifyWithCertificate(m, para->dwSignerIndex, static_cast<PCCERT_CONTEXT>(para->pvSigner));
    if (para->dwSignerType != CMSG_VERIFY_SIGNER_PUBKEY) return Fail(ERROR_NOT_SUPPORTED);
    Bytes spki;
    if (!EncodePublicKeyInfo(*static_cast<const CERT_PUBLIC_KEY_INFO*>(para->pvSigner), spki))
        return Fail((DWORD)kBadPublicKey);
    return VerifySigner(m, para->dwSignerIndex, spki.data(), spki.size());
}

// Handed over without the message's lock: the signer is built from
// ContentToSign and appended with AppendSigner, which take it.
BOOL AddSignerControl(HCRYPTMSG hCryptMsg, const void* pvCtrlPara) {
    if (!IsMessage(hCryptMsg)) return Fail(ERROR_INVALID_HANDLE);
#ifdef PLATFORM_HAVE_ADD_SIGNER
    if (!pvCtrlPara) return Fail(ERROR_INVALID_PARAMETER);
    return platform::sign::AddSigner(hCryptMsg, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara));
#else
    (void)pvCtrlPara;
    return Fail((DWORD)CRYPT_E_CONTROL_TYPE);
#endif
}

}  // namespace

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

}  // namespace platform::msg

using namespace platform::msg;

PLATFORM_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD, DWORD dwCtrlType, const void* pvCtrlPara) {
    if (dwCtrlType == CMSG_CTRL_ADD_SIGNER) return AddSignerControl(hCryptMsg, pvCtrlPara);
    Use m(hCryptMsg);
    if (!m) return FALSE;
    try {
        switch (dwCtrlType) {
        case CMSG_CTRL_VERIFY_SIGNATURE:
            if (!SignedReady(*m)) return FALSE;
            return VerifyWithCertInfo(*m, static_cast<const CERT_INFO*>(pvCtrlPara));
        case CMSG_CTRL_VERIFY_SIGNATURE_EX:
            return VerifySignatureEx(*m, pvCtrlPara);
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
