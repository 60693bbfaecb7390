#include "keys/NCryptKey.h"

#include <openssl/err.h>

#include <cstring>
#include <mutex>
#include <set>

namespace platform::keys {
namespace {

struct NCryptKeyObject {
    EVP_PKEY* key = nullptr;
    std::string container;
    bool machine = false;
};

// Every live handle: a handle is valid only while it is in this set, so a
// freed or made-up value is refused instead of followed.
std::mutex g_mutex;
std::set<NCryptKeyObject*>& Live() {
    static auto* s = new std::set<NCryptKeyObject*>();
    return *s;
}

}  // namespace

NCRYPT_KEY_HANDLE NewNCryptKey(EVP_PKEY* key, const std::string& container, bool machine) {
    auto* o = new NCryptKeyObject;
    EVP_PKEY_up_ref(key);
    o->key = key;
    o->container = container;
    o->machine = machine;
    std::lock_guard<std::mutex> lock(g_mutex);
    Live().insert(o);
    return (NCRYPT_KEY_HANDLE)o;
}

EVP_PKEY* NCryptKeyOf(NCRYPT_KEY_HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Live().find((NCryptKeyObject*)h);
    return it == Live().end() ? nullptr : (*it)->key;
}

}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API BOOL NCryptIsKeyHandle(NCRYPT_KEY_HANDLE hKey) { return NCryptKeyOf(hKey) ? TRUE : FALSE; }

PLATFORM_API SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject) {
    NCryptKeyObject* o = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Live().find((NCryptKeyObject*)hObject);
        if (it == Live().end()) return NTE_INVALID_HANDLE;
        o = *it;
        Live().erase(it);
    }
    EVP_PKEY_free(o->key);
    delete o;
    return ERROR_SUCCESS;
}

PLATFORM_API SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, const BYTE* pbHashValue,
                                            DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                                            DWORD* pcbResult, DWORD dwFlags) {
    if (!pcbResult || !pbHashValue || !cbHashValue) return NTE_INVALID_PARAMETER;
    if (dwFlags & ~(DWORD)(BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG)) return NTE_BAD_FLAGS;
    EVP_PKEY* key = NCryptKeyOf(hKey);
    if (!key) return NTE_INVALID_HANDLE;
    bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    if (rsa && !(dwFlags & BCRYPT_PAD_PKCS1)) return NTE_NOT_SUPPORTED;  // PKCS #1 v1.5 only
    const char* md = nullptr;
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
    if (!pbSignature) {
        *pcbResult = (DWORD)SignatureSize(key);
        return ERROR_SUCCESS;
    }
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
