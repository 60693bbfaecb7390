/*
 * Adds a signer to an existing cryptographic message. The caller's structure is checked and turned
 * step by step into a SignerSpec: the signer's identity, the digest, the attributes, the key with
 * its algorithm, and the content type. The message's content is then hashed, and EncodeSignerInfo
 * builds the signer's bytes, using a signing function made from the key. Only the last call,
 * AppendSigner, changes the message, so a failure before it needs no undoing.
 */
#include "sign/AddSigner.h"

#include "keys/NCryptKey.h"
#include "keys/ProviderKey.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "sign/SignerEncoder.h"

namespace platform::sign {

SignFn KeySigner(EVP_PKEY* key);  // SignMessage.cpp

namespace {
BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}
}  // namespace

BOOL AddSigner(HCRYPTMSG msg, const CMSG_SIGNER_ENCODE_INFO* info) {
    // cbSize tells which form of the structure the caller has; the base size is enough here. A
    // count of attributes without an array is refused.
    if (!msg || !info || info->cbSize < CMSG_SIGNER_ENCODE_INFO_BASE_SIZE || !info->pCertInfo ||
        (info->cAuthAttr && !info->rgAuthAttr) || (info->cUnauthAttr && !info->rgUnauthAttr))
        return Fail((DWORD)E_INVALIDARG);
    if (!platform::msg::IsMessage(msg)) return Fail((DWORD)ERROR_INVALID_HANDLE);

    // The CMS fields only when the caller's structure has them.
    const bool cmsFields = info->cbSize >= sizeof(CMSG_SIGNER_ENCODE_INFO);
    SignerSpec spec;
    if (cmsFields && info->SignerId.dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER) {
        // Wrapped in a CERT_INFO so that an explicit issuer and serial number go through the same
        // function as the certificate's own.
        CERT_INFO named{};
        named.Issuer = info->SignerId.IssuerSerialNumber.Issuer;
        named.SerialNumber = info->SignerId.IssuerSerialNumber.SerialNumber;
        if (!IssuerSerialFromCertInfo(&named, spec.issuer, spec.serial)) return Fail((DWORD)E_INVALIDARG);
    } else if (cmsFields && info->SignerId.dwIdChoice == CERT_ID_KEY_IDENTIFIER) {
        const CRYPT_HASH_BLOB& id = info->SignerId.KeyId;
        if (!id.pbData || !id.cbData) return Fail((DWORD)E_INVALIDARG);
        spec.keyId.assign(id.pbData, id.pbData + id.cbData);
    } else if (cmsFields && info->SignerId.dwIdChoice != 0) {
        // An unknown choice is an error. Only 0, or a structure without the CMS fields, falls back
        // to naming the signer by pCertInfo.
        return Fail((DWORD)E_INVALIDARG);
    } else if (!IssuerSerialFromCertInfo(info->pCertInfo, spec.issuer, spec.serial)) {
        return Fail((DWORD)E_INVALIDARG);
    }
    spec.digest = FindDigest(info->HashAlgorithm.pszObjId);
    if (!spec.digest) return Fail((DWORD)CRYPT_E_UNKNOWN_ALGO);
    if (info->HashAlgorithm.Parameters.cbData)
        spec.digestParams.assign(info->HashAlgorithm.Parameters.pbData,
                                 info->HashAlgorithm.Parameters.pbData + info->HashAlgorithm.Parameters.cbData);
    spec.authAttrs = info->rgAuthAttr;
    spec.cAuthAttr = info->cAuthAttr;
    spec.unauthAttrs = info->rgUnauthAttr;
    spec.cUnauthAttr = info->cUnauthAttr;

    // The key: a CNG key handle, or a provider handle with its key spec.
    platform::keys::Pkey key;
    // The two handles share one place in the platform's structure, so the key spec or the handle
    // itself has to tell which kind it is.
    if (info->dwKeySpec == CERT_NCRYPT_KEY_SPEC || NCryptIsKeyHandle(info->hNCryptKey)) {
        key = platform::keys::NCryptKeyOf(info->hNCryptKey);
        if (!key) return Fail((DWORD)NTE_INVALID_HANDLE);
    } else {
        DWORD err = platform::keys::ProviderKey(info->hCryptProv, info->dwKeySpec, key);
        if (err) return Fail(err);
    }
    spec.keyType = EVP_PKEY_get_base_id(key.get());
    spec.signatureSize = platform::keys::SignatureSize(key.get());
    if (spec.keyType != EVP_PKEY_RSA && spec.keyType != EVP_PKEY_EC) return Fail((DWORD)NTE_BAD_TYPE);
    // HashEncryptionAlgorithm lies beyond the base structure and must not be read from a caller
    // who has only that.
    if (cmsFields) {
        uint32_t algErr = SetSignatureAlgorithm(spec, info->HashEncryptionAlgorithm);
        if (algErr) return Fail(algErr);
    }

    // The content type of the message's encapsulated content.
    DWORD cb = 0;
    // Asks for the size first, then for the text. The size counts the NUL, so 1 means an empty
    // identifier, and contentType is then left as it was.
    if (CryptMsgGetParam(msg, CMSG_INNER_CONTENT_TYPE_PARAM, 0, nullptr, &cb) && cb > 1) {
        std::vector<char> oid(cb + 1, 0);
        if (CryptMsgGetParam(msg, CMSG_INNER_CONTENT_TYPE_PARAM, 0, oid.data(), &cb)) spec.contentType = oid.data();
    }

    std::vector<uint8_t> content;
    if (!platform::msg::ContentToSign(msg, content)) return FALSE;  // the model set the error
    Bytes digest;
    const BYTE* parts[1] = {content.data()};
    DWORD sizes[1] = {(DWORD)content.size()};
    if (!HashParts(*spec.digest, 1, parts, sizes, digest)) return Fail((DWORD)NTE_BAD_HASH);

    Bytes signerInfo;
    SignFn fn = KeySigner(key.get());
    // fn was made from the bare pointer inside key, so key must stay alive until this call is
    // over.
    uint32_t err = EncodeSignerInfo(spec, digest.data(), &fn, signerInfo);
    if (err) return Fail(err);
    Bytes alg = DigestAlgorithmElement(spec);
    if (!platform::msg::AppendSigner(msg, signerInfo.data(), signerInfo.size(), alg.data(), alg.size())) return FALSE;
    return TRUE;
}

}  // namespace platform::sign
