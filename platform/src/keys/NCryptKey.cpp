/*
 * Wraps OpenSSL key pairs in NCrypt-style handles and signs digests with them. NewNCryptKey puts
 * an object holding its own key reference into the shared handle table, and the object's address
 * is the handle. The other functions look a handle up there by address and kind before using it.
 * Signing takes a further key reference first, so freeing the handle on another thread does not
 * pull the key away. The signature itself is made by SignDigest.
 */
#include "keys/NCryptKey.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/HandleRegistry.h"
#include "platform/keys.h"
#include "platform/wintypes.h"

namespace platform::keys {
namespace {

struct NCryptKeyObject {
    Pkey key;
    std::string container;
    bool machine = false;
};

// Key handles are in the layer's handle table: a handle is valid only while
// it is there, so a freed or made-up value is refused instead of followed.
using platform::handles::Kind;

}  // namespace

// The caller keeps its own reference to `key`, which must not be null; the object takes another.
NCRYPT_KEY_HANDLE NewNCryptKey(EVP_PKEY* key, const std::string& container, bool machine) {
    auto o = std::make_shared<NCryptKeyObject>();
    EVP_PKEY_up_ref(key);
    o->key.reset(key);
    o->container = container;
    o->machine = machine;
    // Read before the move below, which leaves `o` empty.
    auto handle = reinterpret_cast<NCRYPT_KEY_HANDLE>(o.get());
    platform::handles::Add(reinterpret_cast<const void*>(handle), Kind::NCryptKey, std::move(o));
    return handle;
}

// The result carries its own reference, so it stays usable after the handle is freed. It is null
// for an unknown handle.
Pkey NCryptKeyOf(NCRYPT_KEY_HANDLE h) {
    auto o = platform::handles::Acquire<NCryptKeyObject>(reinterpret_cast<const void*>(h), Kind::NCryptKey);
    if (!o) return nullptr;
    EVP_PKEY_up_ref(o->key.get());
    return Pkey(o->key.get());
}

}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API BOOL NCryptIsKeyHandle(NCRYPT_KEY_HANDLE hKey) {
    return platform::handles::IsLive(reinterpret_cast<const void*>(hKey), Kind::NCryptKey) ? TRUE : FALSE;
}

PLATFORM_API SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject) {
    if (!platform::handles::Close(reinterpret_cast<const void*>(hObject), Kind::NCryptKey)) return NTE_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

// With a null signature buffer it only reports a size, but the digest arguments and the handle are
// checked even then.
PLATFORM_API SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, const BYTE* pbHashValue,
                                            DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                                            DWORD* pcbResult, DWORD dwFlags) {
    if (!pcbResult || !pbHashValue || !cbHashValue) return NTE_INVALID_PARAMETER;
    if (dwFlags & ~(DWORD)(BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG)) return NTE_BAD_FLAGS;
    Pkey held = NCryptKeyOf(hKey);  // held while signing
    if (!held) return NTE_INVALID_HANDLE;
    EVP_PKEY* key = held.get();
    bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    // Other key types need no padding flag.
    if (rsa && !(dwFlags & BCRYPT_PAD_PKCS1)) return NTE_NOT_SUPPORTED;  // PKCS #1 v1.5 only
    const char* md = nullptr;
    // Without padding info, or with a null algorithm name, `md` stays null and the digest is
    // signed without a DigestInfo. For keys that are not RSA the info is ignored.
    if (rsa && pPaddingInfo) {
        const char* alg = static_cast<BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo)->pszAlgId;
        if (alg) {
            if (!strcmp(alg, BCRYPT_SHA1_ALGORITHM)) md = "SHA1";
            else if (!strcmp(alg, BCRYPT_SHA256_ALGORITHM)) md = "SHA256";
            else if (!strcmp(alg, BCRYPT_SHA384_ALGORITHM)) md = "SHA384";
            else if (!strcmp(alg, BCRYPT_SHA512_ALGORITHM)) md = "SHA512";
            else if (!strcmp(alg, BCRYPT_MD5_ALGORITHM)) md = "MD5";
            else return NTE_BAD_ALGID;
        }
    }
    // For ECDSA and DSA this is an upper bound, so the size reported after signing can be smaller.
    if (!pbSignature) {
        *pcbResult = (DWORD)SignatureSize(key);
        return ERROR_SUCCESS;
    }
    // Signed into a temporary because a DER signature's length is known only afterwards; if it
    // does not fit, the caller's buffer stays untouched.
    std::vector<unsigned char> sig;
    DWORD err = SignDigest(key, md, pbHashValue, cbHashValue, sig);
    if (err) return (SECURITY_STATUS)err;
    if (sig.size() > cbSignature) {
        *pcbResult = (DWORD)sig.size();
        return NTE_BUFFER_TOO_SMALL;
    }
    memcpy(pbSignature, sig.data(), sig.size());
    *pcbResult = (DWORD)sig.size();
    return ERROR_SUCCESS;
}
