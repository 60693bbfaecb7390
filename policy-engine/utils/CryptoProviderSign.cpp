// Signing a digest and hashing data with what the provider holds: the older
// interface's hash object or a CNG key.
#include "utils/CryptoProvider.h"

#include "utils/Algorithms.h"
#include "utils/ObjectIdentifierInfo.h"

namespace {

using Utils::ApiFailure;

// A failed CNG call: the engine's code with the returned number in the message.
void CngFailure(StatusHolder* status, int32_t code, int32_t line, const char* where, SECURITY_STATUS result) {
    // CNG calls return their result directly, so the number comes from the argument and not from
    // the platform's last error. The message always names NCryptSignHash, so the helper fits
    // failures of that call only.
    Utils::SmallString message;
    message.Format("Error 0x%x returned by %s.", (unsigned)result, "NCryptSignHash");
    StatusInfo::Create(status, code, line, where, message);
}

}  // namespace

// The platform is asked what kind of handle is held, as the class keeps no flag for it. Both
// branches take the same arguments and deliver the signature in the same byte order, so callers
// need not know which one ran.
void CryptoProvider::SignHash(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                              Utils::ByteArray& signature) {
    if (NCryptIsKeyHandle(handle_))
        SignHashWithCNG(status, algId, digest, signature);
    else
        SignHashWithCryptoAPI(status, algId, digest, signature);
}

// Loads a finished digest into a platform hash object and signs that object; no data is hashed
// here. The object stays in hash_ after the return, until the next signature, the next HashData or
// Release.
void CryptoProvider::SignHashWithCryptoAPI(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                                           Utils::ByteArray& signature) {
    static const char* kWhere = "CryptoProvider::SignHashWithCryptoAPI";
    // A hash of an earlier signature is not left behind.
    DestroyHash();
    if (!CryptCreateHash(handle_, algId, 0, 0, &hash_)) {
        // After a failed creation there is nothing to destroy, and the zero keeps a later
        // DestroyHash from seeing a leftover value.
        hash_ = 0;
        ApiFailure(status, Utils::kHashCreateFailed, __LINE__, kWhere, "CryptCreateHash", nullptr);
        return;
    }
    // The platform takes as many bytes as the algorithm's digest has: a
    // digest of another length is refused before it is handed over.
    DWORD hashSize = 0, cb = sizeof hashSize;
    // If the provider does not tell the digest size, the engine's own table for the algorithm
    // supplies it.
    if (!CryptGetHashParam(hash_, HP_HASHSIZE, (BYTE*)&hashSize, &cb, 0)) hashSize = Utils::Algorithms::GetDigestLength(algId);
    // CryptSetHashParam takes no length argument. With a 32-byte algorithm and a 20-byte digest it
    // would read 12 bytes past the end of the digest.
    if (digest.Length() != hashSize) {
        Utils::SmallString message;
        message.Format("O resumo tem %u bytes; o algoritmo 0x%x pede %u.", digest.Length(), algId, hashSize);
        StatusInfo::Create(status, Utils::kHashValueSetFailed, __LINE__, kWhere, message);
        return;
    }
    if (!CryptSetHashParam(hash_, HP_HASHVAL, digest.Data(), 0)) {
        ApiFailure(status, Utils::kHashValueSetFailed, __LINE__, kWhere, "CryptSetHashParam", nullptr);
        return;
    }
    DWORD length = 0;
    // The null buffer makes this a length query. keySpec_ selects which key pair of the container
    // signs, and must be the same in both calls.
    if (!CryptSignHashA(hash_, keySpec_, nullptr, 0, nullptr, &length)) {
        ApiFailure(status, Utils::kSignatureLengthFailed, __LINE__, kWhere, "CryptSignHash", nullptr);
        return;
    }
    Utils::ByteArray value(length);
    if (!CryptSignHashA(hash_, keySpec_, nullptr, 0, value.Data(), &length)) {
        ApiFailure(status, Utils::kSignatureFailed, __LINE__, kWhere, "CryptSignHash", nullptr);
        return;
    }
    // Trimming has to come before the reversal: if fewer bytes were written than announced, the
    // unused tail would otherwise end up in front of the signature.
    value.Resize(length);
    // The older interface returns the value least significant byte first.
    value.Reverse();
    // The caller's array changes only here, so each earlier return leaves it as it was.
    signature = std::move(value);
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

// The padding wants the digest algorithm by its CNG name, so algId is turned into an object
// identifier and that into the platform's entry, which holds the name. No hash object is involved,
// and hash_ is left alone.
void CryptoProvider::SignHashWithCNG(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                                     Utils::ByteArray& signature) {
    static const char* kWhere = "CryptoProvider::SignHashWithCNG";
    Utils::SmallString oid;
    StatusHolder inner;
    Utils::Algorithms::GetOidFromAlgId(&inner, algId, oid);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Utils::ObjectIdentifierInfo info(oid);
    Utils::SmallString cngName;
    if (info.GetPlatformInfo() && info.GetPlatformInfo()->pwszCNGAlgid)
        cngName.AssignWide(reinterpret_cast<const char16_t*>(info.GetPlatformInfo()->pwszCNGAlgid));
    // Empty covers both cases: the platform has no entry for the identifier, or its entry carries
    // no CNG name.
    if (cngName.IsEmpty()) {
        Utils::SmallString message;
        message.Format("Nenhum nome CNG para o algoritmo %s.", oid.CStr());
        StatusInfo::Create(status, Utils::kNoAlgorithmIdentifier, __LINE__, kWhere, message);
        return;
    }
    BCRYPT_PKCS1_PADDING_INFO padding{cngName.CStr()};
    DWORD length = 0;
    // First call for the length only, with the same padding and flag as the real one below. The
    // digest's length is passed along here, unlike in the older interface.
    SECURITY_STATUS result =
        NCryptSignHash(handle_, &padding, digest.Data(), digest.Length(), nullptr, 0, &length, BCRYPT_PAD_PKCS1);
    if (result != ERROR_SUCCESS) {
        CngFailure(status, Utils::kSignatureLengthFailed, __LINE__, kWhere, result);
        return;
    }
    Utils::ByteArray value(length);
    result = NCryptSignHash(handle_, &padding, digest.Data(), digest.Length(), value.Data(), length, &length,
                            BCRYPT_PAD_PKCS1);
    if (result != ERROR_SUCCESS) {
        CngFailure(status, Utils::kSignatureFailed, __LINE__, kWhere, result);
        return;
    }
    // CNG returns the value most significant byte first: used as it is.
    value.Resize(length);
    signature = std::move(value);
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

// On entry *bufferLength is the room in the buffer, on return the length of the hash. A context
// must have been acquired beforehand.
void CryptoProvider::HashData(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, BYTE* buffer,
                              DWORD* bufferLength) {
    static const char* kWhere = "CryptoProvider::HashData";
    DestroyHash();
    if (!CryptCreateHash(handle_, algId, 0, 0, &hash_)) {
        hash_ = 0;
        ApiFailure(status, Utils::kHashCreateFailed, __LINE__, kWhere, "CryptCreateHash", nullptr);
        return;
    }
    if (!CryptHashData(hash_, data, length, 0)) {
        ApiFailure(status, Utils::kHashDataFailed, __LINE__, kWhere, "CryptHashData", nullptr);
        return;
    }
    if (!CryptGetHashParam(hash_, HP_HASHVAL, buffer, bufferLength, 0)) {
        ApiFailure(status, Utils::kHashValueReadFailed, __LINE__, kWhere, "CryptGetHashParam(HP_HASHVAL)", nullptr);
        return;
    }
    // Must come after the value is read, as it destroys the hash and gives up the handle. A call
    // that only asks for the length gets here too, so asking and then reading takes two
    // acquisitions.
    Release();
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}
