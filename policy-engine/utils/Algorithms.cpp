#include "utils/Algorithms.h"

#include "platform/certstore.h"
#include "platform/hashprov.h"
#include "utils/CryptoProvider.h"

namespace Utils {

namespace {
constexpr const char* kSha1Oid = "1.3.14.3.2.26";
constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha512Oid = "2.16.840.1.101.3.4.2.3";
}  // namespace

ALG_ID Algorithms::GetAlgIdFromOid(const char* oid) {
    SmallString text(oid);
    if (text == kSha256Oid) return CALG_SHA_256;
    if (text == kSha512Oid) return CALG_SHA_512;
    // Group 0 with the flag that keeps the search off the directory.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(text.CStr()),
                                             CRYPT_OID_DISABLE_SEARCH_DS_FLAG);
    return info ? info->Algid : 0;
}

void Algorithms::GetOidFromAlgId(StatusHolder* status, ALG_ID algId, SmallString& oid) {
    const char* text = nullptr;
    if (algId == CALG_SHA_256)
        text = kSha256Oid;
    else if (algId == CALG_SHA_512)
        text = kSha512Oid;
    else
        text = CertAlgIdToOID(algId);
    if (!text) {
        SmallString message;
        message.Format("Nenhum identificador para o algoritmo 0x%x.", algId);
        StatusInfo::Create(status, kNoAlgorithmIdentifier, __LINE__, "Utils::Algorithms::GetOidFromAlgId", message);
        return;
    }
    oid = text;
    StatusInfo::Create(status, 1, __LINE__, "Utils::Algorithms::GetOidFromAlgId");
}

void Algorithms::GetDigestOidFromHashLength(StatusHolder* status, const ByteArray& digest, SmallString& oid) {
    switch (digest.Length()) {
        case 20: oid = kSha1Oid; break;
        case 32: oid = kSha256Oid; break;
        case 64: oid = kSha512Oid; break;
        default: {
            SmallString message;
            message.Format("Nenhum algoritmo de resumo com %u bytes.", digest.Length());
            StatusInfo::Create(status, kNoDigestForLength, __LINE__, "Utils::Algorithms::GetDigestOidFromHashLength",
                               message);
            return;
        }
    }
    StatusInfo::Create(status, 1, __LINE__, "Utils::Algorithms::GetDigestOidFromHashLength");
}

DWORD Algorithms::GetDigestLength(ALG_ID algId) {
    switch (algId) {
        case CALG_MD5: return 16;
        case CALG_SHA1: return 20;
        case CALG_SHA_256: return 32;
        case CALG_SHA_384: return 48;
        case CALG_SHA_512: return 64;
        default: return 0;
    }
}

namespace {

// SHA-512's: the longest digest of the algorithms the provider offers.
constexpr DWORD kLargestDigest = 64;

// One pass: a fresh verify-only context, then the provider's hashing into
// the caller's buffer (a null buffer asks for the length).
void HashOnce(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, BYTE* buffer, DWORD* size) {
    CryptoProvider provider;
    StatusHolder inner;
    provider.AcquireContext(&inner, CRYPT_VERIFYCONTEXT);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Algorithms::ComputeHash")) return;
    provider.HashData(&inner, algId, data, length, buffer, size);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Algorithms::ComputeHash")) return;
    StatusInfo::Create(status, 1, __LINE__, "Utils::Algorithms::ComputeHash");
}

}  // namespace

void Algorithms::ComputeHash(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, ByteArray& out) {
    // One pass into a buffer of the algorithm's digest length (the largest
    // digest for an algorithm without a known length), trimmed to what the
    // provider wrote: a large content is hashed once.
    DWORD size = GetDigestLength(algId);
    if (size == 0) size = kLargestDigest;
    ByteArray value(size);
    HashOnce(status, algId, data, length, value.Data(), &size);
    if (!StatusInfo::IsOk(status)) return;
    value.Resize(size);
    out = std::move(value);
}

void Algorithms::ComputeHash(StatusHolder* status, ALG_ID algId, const ByteArray& data, ByteArray& out) {
    // The first pass learns the digest length, the second fills the output;
    // the data are hashed in each.
    DWORD size = 0;
    HashOnce(status, algId, data.Data(), data.Length(), nullptr, &size);
    if (!StatusInfo::IsOk(status)) return;
    ByteArray value(size);
    HashOnce(status, algId, data.Data(), data.Length(), value.Data(), &size);
    if (!StatusInfo::IsOk(status)) return;
    value.Resize(size);
    out = std::move(value);
}

void Algorithms::ComputeHash(StatusHolder* status, ALG_ID algId, Encodable& object, ByteArray& out) {
    ByteArray encoded;
    StatusHolder inner;
    object.Encode(&inner, encoded);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::Algorithms::ComputeHash")) return;
    ComputeHash(status, algId, encoded, out);
}

}  // namespace Utils
