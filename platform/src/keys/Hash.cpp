// The hashes of the software key provider: CryptCreateHash, CryptHashData,
// CryptGetHashParam, CryptSetHashParam and CryptDestroyHash over OpenSSL's
// digests, each hash holding the context it was made with (see Hash.h).
#include "keys/Hash.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/HandleRegistry.h"
#include "platform/hashprov.h"
#include "platform/openssl.h"
#include "platform/wintypes.h"

namespace {

// Data goes into ctx until finished is set, either by reading the hash value or by setting it from
// outside. From then on value holds the digest and ctx takes no more data.
struct CryptHash {
    std::shared_ptr<platform::CryptProvider> provider;  // keeps the context alive
    ALG_ID alg = 0;
    platform::ossl::MdCtxPtr ctx;
    bool finished = false;
    std::vector<BYTE> value;
};

// The returned reference keeps the hash alive for the call that asked for it, even if another
// thread closes the handle meanwhile.
std::shared_ptr<CryptHash> HashFromHandle(HCRYPTHASH h) {
    return platform::handles::Acquire<CryptHash>(reinterpret_cast<const void*>(h), platform::handles::Kind::Hash);
}

// CryptCreateHash turns away an algorithm that gives null here, so later lookups by a live hash's
// alg can use the result without checking it.
const EVP_MD* DigestOf(ALG_ID alg) {
    switch (alg) {
    case CALG_MD5: return EVP_md5();
    case CALG_SHA1: return EVP_sha1();
    case CALG_SHA_256: return EVP_sha256();
    case CALG_SHA_384: return EVP_sha384();
    case CALG_SHA_512: return EVP_sha512();
    default: return nullptr;
    }
}

BOOL Fail(HRESULT code) {
    SetLastError(static_cast<DWORD>(code));
    return FALSE;
}

// Finishes the hash once; the value stays for later reads.
bool Finish(CryptHash& h) {
    // OpenSSL allows one final call per init, so a repeated read must get the kept value.
    // CryptSetHashParam sets the same flag, which keeps a value put in from outside from being
    // overwritten here.
    if (h.finished) return true;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(h.ctx.get(), md, &len) != 1) return false;
    h.value.assign(md, md + len);
    h.finished = true;
    return true;
}

// A null buffer asks for the size and succeeds, while a short one fails with ERROR_MORE_DATA; both
// report the size needed. For a 4-byte value and a stated length of 2, nothing is copied and the
// length becomes 4.
BOOL PutBytes(const BYTE* src, DWORD size, BYTE* pbData, DWORD* pdwDataLen) {
    if (!pbData) {
        *pdwDataLen = size;
        return TRUE;
    }
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
    }
    std::memcpy(pbData, src, size);
    *pdwDataLen = size;
    return TRUE;
}

}  // namespace

std::shared_ptr<platform::CryptProvider> platform::HashProvider(HCRYPTHASH h) {
    auto hash = HashFromHandle(h);
    return hash ? hash->provider : nullptr;
}

PLATFORM_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (!phHash) return Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    *phHash = 0;
    auto prov = platform::ProviderFromHandle(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    if (hKey != 0) return Fail(NTE_BAD_KEY);  // keyed hashes are not offered
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    const EVP_MD* md = DigestOf(Algid);
    if (!md) return Fail(NTE_BAD_ALGID);
    auto h = std::make_shared<CryptHash>();
    h->provider = std::move(prov);
    h->alg = Algid;
    h->ctx.reset(EVP_MD_CTX_new());
    if (!h->ctx || EVP_DigestInit_ex(h->ctx.get(), md, nullptr) != 1) return Fail(NTE_FAIL);
    // The handle is the address of the object itself, and it must be taken before std::move
    // empties h.
    const auto handle = reinterpret_cast<HCRYPTHASH>(h.get());
    platform::handles::Add(reinterpret_cast<const void*>(handle), platform::handles::Kind::Hash, std::move(h));
    *phHash = handle;
    return TRUE;
}

PLATFORM_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    auto h = HashFromHandle(hHash);
    if (!h) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    // This comes before the length is looked at, so even an empty call on a finished hash fails.
    if (h->finished) return Fail(NTE_BAD_HASH_STATE);
    if (dwDataLen && !pbData) return Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    if (dwDataLen && EVP_DigestUpdate(h->ctx.get(), pbData, dwDataLen) != 1) return Fail(NTE_FAIL);
    return TRUE;
}

PLATFORM_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                    DWORD dwFlags) {
    auto h = HashFromHandle(hHash);
    if (!h) return Fail(NTE_BAD_HASH);
    if (!pdwDataLen) return Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    switch (dwParam) {
    case HP_ALGID: {
        const DWORD v = h->alg;
        return PutBytes(reinterpret_cast<const BYTE*>(&v), sizeof v, pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
        const DWORD v = static_cast<DWORD>(EVP_MD_get_size(DigestOf(h->alg)));
        return PutBytes(reinterpret_cast<const BYTE*>(&v), sizeof v, pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
        const DWORD size = static_cast<DWORD>(EVP_MD_get_size(DigestOf(h->alg)));
        // Size queries and short buffers are answered before Finish, so they leave the hash open
        // for more data. For SHA-256 a stated length of 20 comes back as 32 with ERROR_MORE_DATA;
        // only a read with enough room finishes the hash.
        if (!pbData) {
            *pdwDataLen = size;
            return TRUE;
        }
        if (*pdwDataLen < size) {
            *pdwDataLen = size;
            return Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
        }
        if (!Finish(*h)) return Fail(NTE_FAIL);
        return PutBytes(h->value.data(), static_cast<DWORD>(h->value.size()), pbData, pdwDataLen);
    }
    default: return Fail(NTE_BAD_TYPE);
    }
}

PLATFORM_API BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    auto h = HashFromHandle(hHash);
    if (!h) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (dwParam != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
    if (!pbData) return Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    const size_t size = static_cast<size_t>(EVP_MD_get_size(DigestOf(h->alg)));
    // The call carries no length, so the hash's algorithm decides how much is read: for SHA-256
    // the caller must supply 32 bytes. Afterwards CryptHashData is refused, but setting the value
    // again replaces it.
    h->value.assign(pbData, pbData + size);
    h->finished = true;
    return TRUE;
}

PLATFORM_API BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // A call still using the hash holds its own reference. When the last one goes, the digest
    // context is freed and the hold on the provider is dropped.
    if (!platform::handles::Close(reinterpret_cast<const void*>(hHash), platform::handles::Kind::Hash))
        return Fail(NTE_BAD_HASH);
    return TRUE;
}
