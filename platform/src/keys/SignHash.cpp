// Signing a hash object with the key of its context (CryptSignHashA) and the
// user-key handles of a context.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "core/KeyProvider.h"
#include "keys/ProviderKey.h"

namespace platform::keys {
namespace {

BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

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

// User-key handles: the context's key pair, kept alive by the handle.
struct UserKey {
    std::shared_ptr<platform::CryptProvider> provider;
    DWORD keySpec;
};
std::mutex g_keysMutex;
std::set<UserKey*>& UserKeys() {
    static auto* s = new std::set<UserKey*>();
    return *s;
}

}  // namespace
}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                 BYTE* pbSignature, DWORD* pdwSigLen) {
    if (!pdwSigLen || szDescription) return Fail((DWORD)E_INVALIDARG);
    if (dwFlags & ~(DWORD)CRYPT_NOHASHOID) return Fail((DWORD)NTE_BAD_FLAGS);
    auto prov = platform::HashProvider(hHash);
    if (!prov) return Fail((DWORD)NTE_BAD_HASH);
    DWORD alg = 0, cb = sizeof alg;
    if (!CryptGetHashParam(hHash, HP_ALGID, (BYTE*)&alg, &cb, 0)) return FALSE;
    const char* md = DigestName(alg);
    if (!md) return Fail((DWORD)NTE_BAD_ALGID);

    Pkey key;
    DWORD err = ProviderKey(reinterpret_cast<HCRYPTPROV>(prov.get()), dwKeySpec, key);
    if (err) return Fail(err);
    if (!pbSignature) {
        *pdwSigLen = (DWORD)SignatureSize(key.get());
        return TRUE;
    }
    BYTE digest[64];
    DWORD digestLen = sizeof digest;
    if (!CryptGetHashParam(hHash, HP_HASHVAL, digest, &digestLen, 0)) return FALSE;
    std::vector<unsigned char> sig;
    err = SignDigest(key.get(), (dwFlags & CRYPT_NOHASHOID) ? nullptr : md, digest, digestLen, sig);
    if (err) return Fail(err);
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
    if (!ContainerHasKey(prov->container, prov->machine)) return Fail((DWORD)NTE_NO_KEY);
    auto* k = new UserKey{prov, dwKeySpec};
    std::lock_guard<std::mutex> lock(g_keysMutex);
    UserKeys().insert(k);
    *phUserKey = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

PLATFORM_API BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    UserKey* k = reinterpret_cast<UserKey*>(hKey);
    {
        std::lock_guard<std::mutex> lock(g_keysMutex);
        if (!UserKeys().erase(k)) return Fail((DWORD)NTE_BAD_KEY);
    }
    delete k;
    return TRUE;
}
