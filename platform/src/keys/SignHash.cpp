// Signing a hash object with the key of its context (CryptSignHashA),
// checking a signature of one (CryptVerifySignatureA), and key handles: the
// user keys of a context and imported public keys.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cert/CertObject.h"
#include "core/HandleRegistry.h"
#include "keys/Hash.h"
#include "keys/KeyContainer.h"
#include "keys/KeyProvider.h"
#include "keys/ProviderKey.h"
#include "platform/cert.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/openssl.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::keys {
namespace {

// Gives FALSE back, so a caller can set the error and leave in one return statement.
BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// The name serves both signing and verifying. An algorithm outside this list gives null, which
// both callers turn into NTE_BAD_ALGID. The longest digest listed, SHA512, is 64 bytes, which is
// what the callers' digest buffers hold; a longer one would need larger buffers there.
const char* DigestName(ALG_ID alg) {
    switch (alg) {
    case CALG_MD5: return "MD5";
    case CALG_SHA1: return "SHA1";
    case CALG_SHA_256: return "SHA256";
    case CALG_SHA_384: return "SHA384";
    case CALG_SHA_512: return "SHA512";
    default: return nullptr;
    }
}

// Key handles: a context's key pair (kept alive by the handle), or an
// imported public key (publicKey set).
struct UserKey {
    // For a context's key pair only the context and keySpec are kept; the pair itself is looked up
    // through ProviderKey when a signature is checked. A set publicKey takes precedence, and
    // keySpec is then 0.
    std::shared_ptr<platform::CryptProvider> provider;
    DWORD keySpec;
    Pkey publicKey;
};

// Key handles are in the layer's handle table.
HCRYPTKEY NewUserKey(std::shared_ptr<UserKey> k) {
    // The handle is the object's own address, so it has to be read before k is moved into the
    // table.
    auto handle = reinterpret_cast<HCRYPTKEY>(k.get());
    platform::handles::Add(reinterpret_cast<const void*>(handle), platform::handles::Kind::Key, std::move(k));
    return handle;
}

}  // namespace
}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                 BYTE* pbSignature, DWORD* pdwSigLen) {
    if (!pdwSigLen || szDescription) return Fail((DWORD)E_INVALIDARG);
    // CRYPT_NOHASHOID is the one flag accepted; any other bit fails the call before the hash is
    // looked at.
    if (dwFlags & ~(DWORD)CRYPT_NOHASHOID) return Fail((DWORD)NTE_BAD_FLAGS);
    auto prov = platform::HashProvider(hHash);
    if (!prov) return Fail((DWORD)NTE_BAD_HASH);
    DWORD alg = 0, cb = sizeof alg;
    if (!CryptGetHashParam(hHash, HP_ALGID, (BYTE*)&alg, &cb, 0)) return FALSE;
    const char* md = DigestName(alg);
    if (!md) return Fail((DWORD)NTE_BAD_ALGID);

    Pkey key;
    // A provider handle is the address of its CryptProvider object, so the hash's own context can
    // be passed on as a handle. prov holds a reference for the whole call.
    DWORD err = ProviderKey(reinterpret_cast<HCRYPTPROV>(prov.get()), dwKeySpec, key);
    if (err) return Fail(err);
    // A size query ends here, before the hash value is read or anything is signed. The key is
    // still needed, so a missing key is reported by the size query too.
    if (!pbSignature) {
        *pdwSigLen = (DWORD)SignatureSize(key.get());
        return TRUE;
    }
    BYTE digest[64];
    DWORD digestLen = sizeof digest;
    if (!CryptGetHashParam(hHash, HP_HASHVAL, digest, &digestLen, 0)) return FALSE;
    std::vector<unsigned char> sig;
    // A null digest name asks for a signature without the hash's identifier in it, which a
    // verifier has to match by passing CRYPT_NOHASHOID as well.
    err = SignDigest(key.get(), (dwFlags & CRYPT_NOHASHOID) ? nullptr : md, digest, digestLen, sig);
    if (err) return Fail(err);
    // The length is compared after signing, against the real signature. With a 2048-bit RSA key
    // and a 128-byte buffer, the caller gets ERROR_MORE_DATA and 256 in pdwSigLen, and the buffer
    // is left untouched.
    if (*pdwSigLen < sig.size()) {
        *pdwSigLen = (DWORD)sig.size();
        return Fail((DWORD)ERROR_MORE_DATA);
    }
    // The older interface hands signatures over least significant byte first.
    std::reverse(sig.begin(), sig.end());
    memcpy(pbSignature, sig.data(), sig.size());
    *pdwSigLen = (DWORD)sig.size();
    return TRUE;
}

PLATFORM_API BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    if (!phUserKey) return Fail((DWORD)E_INVALIDARG);
    *phUserKey = 0;
    auto prov = platform::ProviderFromHandle(hProv);
    if (!prov) return Fail((DWORD)NTE_BAD_UID);
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) return Fail((DWORD)NTE_BAD_KEY);
    if (prov->verifyContext) return Fail((DWORD)NTE_BAD_KEYSET);
    // Only the presence of a key is checked here; the handle is made without loading it, so errors
    // of loading show up when the handle is first used to verify.
    if (!ContainerHasKey(prov->container, prov->machine)) return Fail((DWORD)NTE_NO_KEY);
    *phUserKey = NewUserKey(std::make_shared<UserKey>(UserKey{prov, dwKeySpec, nullptr}));
    return TRUE;
}

PLATFORM_API BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    // This drops the table's reference. A verification already running is not disturbed, because
    // it holds a reference to the key itself.
    if (!platform::handles::Close(reinterpret_cast<const void*>(hKey), platform::handles::Kind::Key))
        return Fail((DWORD)NTE_BAD_KEY);
    return TRUE;
}

PLATFORM_API BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                           PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey) {
    if (!phKey || !pInfo) return Fail((DWORD)E_INVALIDARG);
    *phKey = 0;
    // Only the certificate half of the encoding type counts: X509_ASN_ENCODING combined with
    // PKCS_7_ASN_ENCODING is 0x10001, which the mask reduces to 1, and passes.
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING) return Fail((DWORD)E_INVALIDARG);
    auto prov = platform::ProviderFromHandle(hCryptProv);
    if (!prov) return Fail((DWORD)NTE_BAD_UID);
    if (!pInfo->Algorithm.pszObjId || strcmp(pInfo->Algorithm.pszObjId, szOID_RSA_RSA) != 0)
        return Fail((DWORD)NTE_BAD_ALGID);
    Pkey key(certstore::PublicKeyOf(pInfo));
    // The identifier checked above is only what the structure claims; the decoded key must be RSA
    // as well, since verification sets RSA padding on it.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail((DWORD)NTE_BAD_PUBLIC_KEY);
    *phKey = NewUserKey(std::make_shared<UserKey>(UserKey{prov, 0, std::move(key)}));
    return TRUE;
}

PLATFORM_API BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                        HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags) {
    // A null signature is accepted only with length 0; it then goes through as an empty signature
    // and fails the check itself.
    if (szDescription || (!pbSignature && dwSigLen)) return Fail((DWORD)E_INVALIDARG);
    if (dwFlags & ~(DWORD)CRYPT_NOHASHOID) return Fail((DWORD)NTE_BAD_FLAGS);
    // Hold the key while checking: a reference of the key pair, or of the
    // imported public key.
    Pkey key;
    {
        auto k = platform::handles::Acquire<UserKey>(reinterpret_cast<const void*>(hPubKey),
                                                     platform::handles::Kind::Key);
        if (!k) return Fail((DWORD)NTE_BAD_KEY);
        if (k->publicKey) {
            // The reset below takes over one reference without adding its own, so one is added
            // first. Without it, key and the UserKey would both free the same reference.
            EVP_PKEY_up_ref(k->publicKey.get());
            key.reset(k->publicKey.get());
        } else {
            DWORD err = ProviderKey(reinterpret_cast<HCRYPTPROV>(k->provider.get()), k->keySpec, key);
            if (err) return Fail(err);
        }
    }
    // The key of a container may be of another type, so this is checked here for both kinds of
    // handle.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail((DWORD)NTE_BAD_KEY);
    if (!platform::HashProvider(hHash)) return Fail((DWORD)NTE_BAD_HASH);
    DWORD alg = 0, cb = sizeof alg;
    if (!CryptGetHashParam(hHash, HP_ALGID, (BYTE*)&alg, &cb, 0)) return FALSE;
    const char* mdName = DigestName(alg);
    if (!mdName) return Fail((DWORD)NTE_BAD_ALGID);
    BYTE digest[64];
    DWORD digestLen = sizeof digest;
    if (!CryptGetHashParam(hHash, HP_HASHVAL, digest, &digestLen, 0)) return FALSE;

    // The older interface hands signatures over least significant byte first.
    std::vector<unsigned char> sig(pbSignature, pbSignature + dwSigLen);
    std::reverse(sig.begin(), sig.end());

    platform::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return Fail((DWORD)NTE_BAD_KEY);
    // With a digest set, the signature must carry that hash's identifier in front of the digest.
    // Without one, the padded block is compared with the bare digest, which is the form that
    // signing with CRYPT_NOHASHOID makes.
    if (!(dwFlags & CRYPT_NOHASHOID)) {
        const EVP_MD* md = EVP_get_digestbyname(mdName);
        if (!md || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) return Fail((DWORD)NTE_BAD_ALGID);
    }
    // 1 is the only success: 0 is a mismatch and a negative value an error, such as a signature of
    // the wrong length. All become NTE_BAD_SIGNATURE, and OpenSSL's error queue is emptied so that
    // later calls don't find these entries.
    int ok = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest, digestLen);
    if (ok != 1) {
        ERR_clear_error();
        return Fail((DWORD)NTE_BAD_SIGNATURE);
    }
    return TRUE;
}
