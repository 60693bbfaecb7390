// CryptSignMessage: a whole signed-data message with one signer.
//
// The message is written straight into the caller's buffer: headers first,
// then the content (copied once, when attached), then certificates, CRLs and
// the signer. The content is hashed where it lies. The size query needs
// neither the content's digest nor the private key: every length is known
// from the content's size and the certificate's public key.
#include <cstring>

#include "keys/CertKey.h"
#include "platform/hashprov.h"
#include "platform/sign.h"
#include "sign/SignerEncoder.h"

namespace platform::sign {
namespace {

const uint8_t kOidSignedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const uint8_t kOidData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

struct Layout {
    uint64_t contentLen = 0;
    size_t octet = 0, eContent = 0, encap = 0, certs = 0, certsEl = 0, crls = 0, crlsEl = 0;
    size_t digestAlgs = 0, signerInfos = 0;
    uint64_t signedData = 0, explicit0 = 0, body = 0, total = 0;
};

bool Fail(DWORD err) {
    SetLastError(err);
    return false;
}

// The call's arguments as the message needs them; 0, or the error to set.
DWORD ArgumentsError(PCRYPT_SIGN_MESSAGE_PARA para, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                     DWORD rgcbToBeSigned[], DWORD* pcbSignedBlob) {
    if (!para || !pcbSignedBlob || para->cbSize < CRYPT_SIGN_MESSAGE_PARA_BASE_SIZE || !para->pSigningCert ||
        (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)) || (para->cMsgCert && !para->rgpMsgCert) ||
        (para->cMsgCrl && !para->rgpMsgCrl) || (para->cAuthAttr && !para->rgAuthAttr) ||
        (para->cUnauthAttr && !para->rgUnauthAttr))
        return (DWORD)E_INVALIDARG;
    if (!(para->dwMsgEncodingType & PKCS_7_ASN_ENCODING)) return (DWORD)E_INVALIDARG;
    if (para->dwFlags != 0 || para->dwInnerContentType != 0) return (DWORD)ERROR_NOT_SUPPORTED;
    for (DWORD i = 0; i < cToBeSigned; ++i)
        if (rgcbToBeSigned[i] && !rgpbToBeSigned[i]) return (DWORD)E_INVALIDARG;
    return 0;
}

// The signer's description from the signing certificate and the call's
// algorithms and attributes; 0, or the error to set.
DWORD MakeSignerSpec(PCRYPT_SIGN_MESSAGE_PARA para, SignerSpec& spec) {
    PCCERT_CONTEXT cert = para->pSigningCert;
    CertParts parts;
    if (!cert->pbCertEncoded || !ParseCertificate(cert->pbCertEncoded, cert->cbCertEncoded, parts))
        return (DWORD)CRYPT_E_ASN1_BADTAG;
    spec.issuer = parts.issuer;
    spec.serial = parts.serial;
    spec.digest = FindDigest(para->HashAlgorithm.pszObjId);
    if (!spec.digest) return (DWORD)CRYPT_E_UNKNOWN_ALGO;
    if (para->HashAlgorithm.Parameters.cbData)
        spec.digestParams.assign(para->HashAlgorithm.Parameters.pbData,
                                 para->HashAlgorithm.Parameters.pbData + para->HashAlgorithm.Parameters.cbData);
    if (!PublicKeyShape(parts.spki, spec.keyType, spec.signatureSize)) return (DWORD)NTE_BAD_PUBLIC_KEY;
    if (para->cbSize >= sizeof(CRYPT_SIGN_MESSAGE_PARA)) {
        uint32_t algErr = SetSignatureAlgorithm(spec, para->HashEncryptionAlgorithm);
        if (algErr) return algErr;
    }
    spec.authAttrs = para->rgAuthAttr;
    spec.cAuthAttr = para->cAuthAttr;
    spec.unauthAttrs = para->rgUnauthAttr;
    spec.cUnauthAttr = para->cUnauthAttr;
    return 0;
}

// The lengths of every element of the message; false when a certificate or
// list to carry is missing (E_INVALIDARG).
bool MakeLayout(PCRYPT_SIGN_MESSAGE_PARA para, bool detached, DWORD cToBeSigned, DWORD rgcbToBeSigned[],
                size_t digestAlgLen, size_t signerInfoLen, Layout& L) {
    for (DWORD i = 0; i < cToBeSigned; ++i) L.contentLen += rgcbToBeSigned[i];
    L.digestAlgs = HeaderSize(digestAlgLen) + digestAlgLen;
    if (!detached) {
        L.octet = HeaderSize(L.contentLen) + L.contentLen;
        L.eContent = HeaderSize(L.octet) + L.octet;
    }
    L.encap = HeaderSize(sizeof kOidData + L.eContent) + sizeof kOidData + L.eContent;
    for (DWORD i = 0; i < para->cMsgCert; ++i) {
        if (!para->rgpMsgCert[i] || !para->rgpMsgCert[i]->pbCertEncoded) return false;
        L.certs += para->rgpMsgCert[i]->cbCertEncoded;
    }
    for (DWORD i = 0; i < para->cMsgCrl; ++i) {
        if (!para->rgpMsgCrl[i] || !para->rgpMsgCrl[i]->pbCrlEncoded) return false;
        L.crls += para->rgpMsgCrl[i]->cbCrlEncoded;
    }
    L.certsEl = para->cMsgCert ? HeaderSize(L.certs) + L.certs : 0;
    L.crlsEl = para->cMsgCrl ? HeaderSize(L.crls) + L.crls : 0;
    L.signerInfos = HeaderSize(signerInfoLen) + signerInfoLen;
    const size_t versionLen = 3;
    L.signedData = versionLen + L.digestAlgs + L.encap + L.certsEl + L.crlsEl + L.signerInfos;
    L.explicit0 = HeaderSize(L.signedData) + L.signedData;
    L.body = sizeof kOidSignedData + HeaderSize(L.explicit0) + L.explicit0;
    L.total = HeaderSize(L.body) + L.body;
    return true;
}

uint8_t* Put(uint8_t* p, const void* data, size_t len) {
    if (len) memcpy(p, data, len);
    return p + len;
}

// Writes the whole message laid out by `L` at `p`; answers its end.
uint8_t* WriteMessage(uint8_t* p, PCRYPT_SIGN_MESSAGE_PARA para, bool detached, DWORD cToBeSigned,
                      const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], const Bytes& digestAlg,
                      const Bytes& signerInfo, const Layout& L) {
    p += WriteHeader(p, 0x30, L.body);
    p = Put(p, kOidSignedData, sizeof kOidSignedData);
    p += WriteHeader(p, 0xA0, L.explicit0);
    p += WriteHeader(p, 0x30, L.signedData);
    *p++ = 0x02, *p++ = 0x01, *p++ = 0x01;  // version 1
    p += WriteHeader(p, 0x31, digestAlg.size());
    p = Put(p, digestAlg.data(), digestAlg.size());
    p += WriteHeader(p, 0x30, sizeof kOidData + L.eContent);
    p = Put(p, kOidData, sizeof kOidData);
    if (!detached) {
        p += WriteHeader(p, 0xA0, L.octet);
        p += WriteHeader(p, 0x04, L.contentLen);
        for (DWORD i = 0; i < cToBeSigned; ++i) p = Put(p, rgpbToBeSigned[i], rgcbToBeSigned[i]);
    }
    if (para->cMsgCert) {
        p += WriteHeader(p, 0xA0, L.certs);
        for (DWORD i = 0; i < para->cMsgCert; ++i)
            p = Put(p, para->rgpMsgCert[i]->pbCertEncoded, para->rgpMsgCert[i]->cbCertEncoded);
    }
    if (para->cMsgCrl) {
        p += WriteHeader(p, 0xA1, L.crls);
        for (DWORD i = 0; i < para->cMsgCrl; ++i)
            p = Put(p, para->rgpMsgCrl[i]->pbCrlEncoded, para->rgpMsgCrl[i]->cbCrlEncoded);
    }
    p += WriteHeader(p, 0x31, signerInfo.size());
    return Put(p, signerInfo.data(), signerInfo.size());
}

}  // namespace

// Shared by CryptSignMessage and the add-signer control: a SignFn over a key.
SignFn KeySigner(EVP_PKEY* key) {
    return [key](const DigestAlg& alg, const uint8_t* digest, size_t len, Bytes& sig) -> uint32_t {
        return platform::keys::SignDigest(key, alg.evpName, digest, len, sig);
    };
}

namespace {
// The encoded signer: signed with the certificate's key over the content's
// digest when `sign`, else of the same length with no key opened (the size
// query).
uint32_t MakeSignerInfo(PCRYPT_SIGN_MESSAGE_PARA para, const SignerSpec& spec, bool sign, DWORD cToBeSigned,
                        const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], Bytes& signerInfo) {
    if (!sign) return EncodeSignerInfo(spec, nullptr, nullptr, signerInfo);
    platform::keys::Pkey key;
    platform::keys::CertKeyInfo info;
    uint32_t err = platform::keys::OpenCertificateKey(para->pSigningCert, false, false, key, info);
    if (err) return err;
    Bytes digest;
    if (!HashParts(*spec.digest, cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, digest)) return (DWORD)NTE_BAD_HASH;
    SignFn fn = KeySigner(key.get());
    return EncodeSignerInfo(spec, digest.data(), &fn, signerInfo);
}
}  // namespace

}  // namespace platform::sign

using namespace platform::sign;

PLATFORM_API BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL fDetached, DWORD cToBeSigned,
                                   const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], BYTE* pbSignedBlob,
                                   DWORD* pcbSignedBlob) {
    if (DWORD err = ArgumentsError(para, cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, pcbSignedBlob)) return Fail(err);
    SignerSpec spec;
    if (DWORD err = MakeSignerSpec(para, spec)) return Fail(err);
    Bytes signerInfo;
    if (uint32_t err = MakeSignerInfo(para, spec, pbSignedBlob != nullptr, cToBeSigned, rgpbToBeSigned,
                                      rgcbToBeSigned, signerInfo))
        return Fail(err);

    Layout L;
    Bytes digestAlg = DigestAlgorithmElement(spec);
    if (!MakeLayout(para, fDetached, cToBeSigned, rgcbToBeSigned, digestAlg.size(), signerInfo.size(), L))
        return Fail((DWORD)E_INVALIDARG);
    if (L.total > 0xFFFFFFFFull) return Fail((DWORD)CRYPT_E_BAD_ENCODE);

    if (!pbSignedBlob) {
        *pcbSignedBlob = (DWORD)L.total;
        return TRUE;
    }
    if (*pcbSignedBlob < L.total) {
        *pcbSignedBlob = (DWORD)L.total;
        return Fail((DWORD)ERROR_MORE_DATA);
    }
    uint8_t* end = WriteMessage(pbSignedBlob, para, fDetached, cToBeSigned, rgpbToBeSigned, rgcbToBeSigned,
                                digestAlg, signerInfo, L);
    *pcbSignedBlob = (DWORD)(end - pbSignedBlob);
    return TRUE;
}
