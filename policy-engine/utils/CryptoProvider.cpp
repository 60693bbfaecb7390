// The holder of a provider context or a private key: acquiring a provider
// context or a certificate's private key and releasing what is held; signing
// a digest and hashing data with what it holds (the older interface's hash
// object or a CNG key); the provider's properties (name, container, reader,
// types), the texts of its types, and its printout.
#include "utils/CryptoProvider.h"

#include <ostream>

#include "platform/hashprov.h"
#include "platform/keys.h"
#include "utils/Algorithms.h"
#include "utils/ObjectIdentifierInfo.h"

namespace {

// A failed platform call: the engine's code with the last error of `api` as
// cause; these statuses carry no message of their own.
using Utils::ApiFailure;

// Either sign is enough: the key specification reported with a certificate's key, or the handle
// itself. Release relies on this to pick the matching free call.
bool IsCngKey(DWORD keySpec, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle) {
    return keySpec == CERT_NCRYPT_KEY_SPEC || NCryptIsKeyHandle(handle);
}

// A failed CNG call: the engine's code with the returned number in the message.
void CngFailure(StatusHolder* status, int32_t code, int32_t line, const char* where, SECURITY_STATUS result) {
    // CNG functions return their error instead of setting the last error, so the number goes into
    // the message. The fixed name fits because both callers report a failed NCryptSignHash.
    Utils::SmallString message;
    message.Format("Error 0x%x returned by %s.", (unsigned)result, "NCryptSignHash");
    StatusInfo::Create(status, code, line, where, message);
}

// The five getters share two helpers. This maps the property number back to the public getter, so
// that a status names the call the user made.
const char* PropertyWhere(DWORD param) {
    switch (param) {
        case PP_NAME: return "CryptoProvider::GetName";
        case PP_CONTAINER: return "CryptoProvider::GetContainer";
        case PP_SMARTCARD_READER: return "CryptoProvider::GetSmartCardReader";
        case PP_PROVTYPE: return "CryptoProvider::GetType";
        case PP_IMPTYPE: return "CryptoProvider::GetImplementedType";
        default: return "CryptoProvider";
    }
}

}  // namespace

CryptoProvider::~CryptoProvider() { Release(); }

void CryptoProvider::DestroyHash() {
    if (!hash_) return;
    if (!CryptDestroyHash(hash_)) Utils::TraceApiFailure("CryptDestroyHash");
    // Cleared even when the platform call fails, so the same handle is not destroyed a second
    // time.
    hash_ = 0;
}

void CryptoProvider::Release() {
    // The hash object was created within the context, so it has to go before the context is
    // released.
    DestroyHash();
    if (handle_ && owned_) {
        if (IsCngKey(keySpec_, handle_)) {
            SECURITY_STATUS result = NCryptFreeObject(handle_);
            if (result != ERROR_SUCCESS) {
                // The error arrives as a return value, while CryptReleaseContext below leaves its
                // own in the last error. Storing it there puts both failures in the same place
                // before the trace.
                SetLastError((DWORD)result);
                Utils::TraceApiFailure("NCryptFreeObject");
            }
        } else if (!CryptReleaseContext(handle_, 0)) {
            Utils::TraceApiFailure("CryptReleaseContext");
        }
    }
    // Back to the empty state, whether or not the handle was owned. A further call finds nothing
    // to free, and the next acquisition starts from known values.
    handle_ = 0;
    keySpec_ = 0;
    owned_ = TRUE;
}

void CryptoProvider::AcquireContext(StatusHolder* status, DWORD flags) {
    // What was held goes first, so a failed acquisition leaves the holder empty rather than with
    // the earlier context.
    Release();
    HCRYPTPROV handle = 0;
    // With no container and no provider name, the platform picks the default provider of this
    // type. The flags come from the caller; CRYPT_VERIFYCONTEXT gives a context without access to
    // stored private keys, which is enough for hashing. keySpec_ stays 0, since no key is chosen.
    if (!CryptAcquireContextA(&handle, nullptr, nullptr, PROV_RSA_AES, flags)) {
        ApiFailure(status, Utils::kProviderNotAcquired, __LINE__, "CryptoProvider::AcquireContext",
                   "CryptAcquireContext", nullptr);
        return;
    }
    handle_ = handle;
    owned_ = TRUE;
    StatusInfo::Create(status, 1, __LINE__, "CryptoProvider::AcquireContext");
}

void CryptoProvider::AcquirePrivateKey(StatusHolder* status, PCCERT_CONTEXT certificate) {
    Release();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // The flag allows a CNG key as well as a key of the older interface, so the handle can be of
    // either kind, and later calls must test which it is. CRYPT_ACQUIRE_SILENT_FLAG is not passed,
    // so the provider may ask the user for a passphrase.
    if (!CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr,
                                           &handle, &keySpec, &callerFree)) {
        Utils::ApiFailure(status, Utils::kPrivateKeyNotAcquired, __LINE__, "CryptoProvider::AcquirePrivateKey",
                   "CryptAcquireCertificatePrivateKey", nullptr);
        return;
    }
    handle_ = handle;
    keySpec_ = keySpec;
    // When callerFree is FALSE the handle belongs to the platform or the certificate context, and
    // Release must then forget it without freeing it.
    owned_ = callerFree;
    StatusInfo::Create(status, 1, __LINE__, "CryptoProvider::AcquirePrivateKey");
}

// ---- signing and hashing

void CryptoProvider::SignHash(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                              Utils::ByteArray& signature) {
    // A private key must have been acquired beforehand. The handle decides the path, and both
    // paths give the signature most significant byte first, so callers need not know which one
    // ran.
    if (NCryptIsKeyHandle(handle_))
        SignHashWithCNG(status, algId, digest, signature);
    else
        SignHashWithCryptoAPI(status, algId, digest, signature);
}

void CryptoProvider::SignHashWithCryptoAPI(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                                           Utils::ByteArray& signature) {
    // Loads a finished digest into a new hash object and signs that object; no data are hashed
    // here. The signature argument is assigned only on success. The hash object stays in hash_
    // afterwards, until the next signature, the next hashing or Release destroys it.
    static const char* kWhere = "CryptoProvider::SignHashWithCryptoAPI";
    // A hash of an earlier signature is not left behind.
    DestroyHash();
    if (!CryptCreateHash(handle_, algId, 0, 0, &hash_)) {
        // After a failed call the handle has no meaning; zero keeps DestroyHash from passing it
        // on.
        hash_ = 0;
        ApiFailure(status, Utils::kHashCreateFailed, __LINE__, kWhere, "CryptCreateHash", nullptr);
        return;
    }
    // The platform takes as many bytes as the algorithm's digest has: a
    // digest of another length is refused before it is handed over.
    DWORD hashSize = 0, cb = sizeof hashSize;
    // The hash object itself is asked for its size, and the fixed table is the fallback. For
    // SHA-256 this gives 32, so a digest of 20 bytes is refused below with kHashValueSetFailed.
    if (!CryptGetHashParam(hash_, HP_HASHSIZE, (BYTE*)&hashSize, &cb, 0)) hashSize = Utils::Algorithms::GetDigestLength(algId);
    if (digest.Length() != hashSize) {
        Utils::SmallString message;
        message.Format("O resumo tem %u bytes; o algoritmo 0x%x pede %u.", digest.Length(), algId, hashSize);
        StatusInfo::Create(status, Utils::kHashValueSetFailed, __LINE__, kWhere, message);
        return;
    }
    // The call takes a pointer and no length, so a digest that is too short would be read past its
    // end. The comparison above has to stay in front of it.
    if (!CryptSetHashParam(hash_, HP_HASHVAL, digest.Data(), 0)) {
        ApiFailure(status, Utils::kHashValueSetFailed, __LINE__, kWhere, "CryptSetHashParam", nullptr);
        return;
    }
    DWORD length = 0;
    // A null buffer asks only for the length, 256 bytes for a 2048-bit RSA key. The real signature
    // is made by the second call.
    if (!CryptSignHashA(hash_, keySpec_, nullptr, 0, nullptr, &length)) {
        ApiFailure(status, Utils::kSignatureLengthFailed, __LINE__, kWhere, "CryptSignHash", nullptr);
        return;
    }
    Utils::ByteArray value(length);
    if (!CryptSignHashA(hash_, keySpec_, nullptr, 0, value.Data(), &length)) {
        ApiFailure(status, Utils::kSignatureFailed, __LINE__, kWhere, "CryptSignHash", nullptr);
        return;
    }
    // The second call sets length to what it wrote. Trimming has to come before the reversal, or
    // unused zero bytes at the end would move to the front.
    value.Resize(length);
    // The older interface returns the value least significant byte first.
    value.Reverse();
    signature = std::move(value);
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void CryptoProvider::SignHashWithCNG(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                                     Utils::ByteArray& signature) {
    static const char* kWhere = "CryptoProvider::SignHashWithCNG";
    // The padding needs the digest algorithm by its CNG name, so the number is turned into an
    // object identifier, and the platform's entry for that identifier supplies the name. When any
    // step finds nothing, the function ends with a status before the key is used.
    Utils::SmallString oid;
    StatusHolder inner;
    Utils::Algorithms::GetOidFromAlgId(&inner, algId, oid);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Utils::ObjectIdentifierInfo info(oid);
    Utils::SmallString cngName;
    if (info.GetPlatformInfo() && info.GetPlatformInfo()->pwszCNGAlgid)
        cngName.AssignWide(reinterpret_cast<const char16_t*>(info.GetPlatformInfo()->pwszCNGAlgid));
    if (cngName.IsEmpty()) {
        Utils::SmallString message;
        message.Format("Nenhum nome CNG para o algoritmo %s.", oid.CStr());
        StatusInfo::Create(status, Utils::kNoAlgorithmIdentifier, __LINE__, kWhere, message);
        return;
    }
    // The structure keeps only a pointer to the name, so cngName has to live until both signing
    // calls are done. The platform's entry holds 16-bit text, which is why the name was converted
    // first.
    BCRYPT_PKCS1_PADDING_INFO padding{cngName.CStr()};
    DWORD length = 0;
    // As in the older interface, the first call with a null buffer only learns the length.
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

void CryptoProvider::HashData(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, BYTE* buffer,
                              DWORD* bufferLength) {
    // A successful call releases the context as well as the hash, so the holder must acquire again
    // before it can hash once more; Algorithms::HashOnce uses a new provider for each pass. After
    // a failure the context is still held, and a later call or the destructor frees it.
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
    // bufferLength carries the room in the buffer in and the digest length out. With a null buffer
    // only the length comes back, 32 for SHA-256, which is how a caller can size its output first.
    if (!CryptGetHashParam(hash_, HP_HASHVAL, buffer, bufferLength, 0)) {
        ApiFailure(status, Utils::kHashValueReadFailed, __LINE__, kWhere, "CryptGetHashParam(HP_HASHVAL)", nullptr);
        return;
    }
    Release();
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

// ---- properties and printout

void CryptoProvider::GetTextProperty(StatusHolder* status, DWORD param, const char* lengthApi,
                                     const char* valueApi, Utils::SmallString& out) const {
    // Asks for the length, then for the value. The two API names serve only the failure statuses,
    // which tell the two steps apart, and the output text is assigned only on success.
    const char* where = PropertyWhere(param);
    DWORD length = 0;
    if (!CryptGetProvParam(handle_, param, nullptr, &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyLengthFailed, __LINE__, where, lengthApi, nullptr);
        return;
    }
    // The extra byte keeps the array from being empty: Data() would be null for a length of 0. A
    // container named "ABC" reports 4 with its terminating zero, gets 5 bytes here, and the count
    // below stops at 3.
    Utils::ByteArray value(length + 1);
    if (length && !CryptGetProvParam(handle_, param, value.Data(), &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyFailed, __LINE__, where, valueApi, nullptr);
        return;
    }
    // The platform's length counts the terminating zero; the text ends at the
    // first zero either way.
    uint32_t n = 0;
    while (n < length && value.Data()[n] != 0) ++n;
    out.Assign(n, reinterpret_cast<const char*>(value.Data()));
    StatusInfo::Create(status, 1, __LINE__, where);
}

void CryptoProvider::GetNumberProperty(StatusHolder* status, DWORD param, const char* /*lengthApi*/,
                                       const char* valueApi, DWORD& out) const {
    const char* where = PropertyWhere(param);
    // A number has a fixed size, so one call is enough and no length is asked for first. The
    // output is assigned only when that call succeeds.
    DWORD value = 0, length = sizeof value;
    if (!CryptGetProvParam(handle_, param, reinterpret_cast<BYTE*>(&value), &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyFailed, __LINE__, where, valueApi, nullptr);
        return;
    }
    out = value;
    StatusInfo::Create(status, 1, __LINE__, where);
}

void CryptoProvider::GetType(StatusHolder* status, DWORD& type) const {
    GetNumberProperty(status, PP_PROVTYPE, "CryptGetProvParam(PP_PROVTYPE, NULL)", "CryptGetProvParam(PP_PROVTYPE)",
                      type);
}

void CryptoProvider::GetImplementedType(StatusHolder* status, DWORD& type) const {
    GetNumberProperty(status, PP_IMPTYPE, "CryptGetProvParam(PP_IMPTYPE, NULL)", "CryptGetProvParam(PP_IMPTYPE)",
                      type);
}

void CryptoProvider::GetName(StatusHolder* status, Utils::SmallString& name) const {
    GetTextProperty(status, PP_NAME, "CryptGetProvParam(PP_NAME, NULL)", "CryptGetProvParam(PP_NAME)", name);
}

void CryptoProvider::GetContainer(StatusHolder* status, Utils::SmallString& container) const {
    GetTextProperty(status, PP_CONTAINER, "CryptGetProvParam(PP_CONTAINER, NULL)", "CryptGetProvParam(PP_CONTAINER)",
                    container);
}

void CryptoProvider::GetSmartCardReader(StatusHolder* status, Utils::SmallString& reader) const {
    GetTextProperty(status, PP_SMARTCARD_READER, "CryptGetProvParam(PP_SMARTCARD_READER, NULL)",
                    "CryptGetProvParam(PP_SMARTCARD_READER)", reader);
}

Utils::SmallString CryptoProvider::ProviderTypeText(DWORD type) {
    // Indexed by the provider type number, so the position of each entry matters, including the
    // null ones that fill gaps: PROV_RSA_AES has to stay at index 24.
    static const char* const kNames[] = {
        nullptr,           "PROV_RSA_FULL",     "PROV_RSA_SIG",       "PROV_DSS",          "PROV_FORTEZZA",
        "PROV_MS_EXCHANGE", "PROV_SSL",         nullptr,              nullptr,             nullptr,
        nullptr,           nullptr,             "PROV_RSA_SCHANNEL",  "PROV_DSS_DH",       "PROV_EC_ECDSA_SIG",
        "PROV_EC_ECNRA_SIG", "PROV_EC_ECDSA_FULL", "PROV_EC_ECNRA_FULL", "PROV_DH_SCHANNEL", nullptr,
        "PROV_SPYRUS_LYNKS", "PROV_RNG",        "PROV_INTEL_SEC",     "PROV_REPLACE_OWF",  "PROV_RSA_AES",
    };
    // The bound is tested before the table is read. Type 7, a gap, gives "7", and type 30, past
    // the end, gives "30".
    if (type < sizeof kNames / sizeof kNames[0] && kNames[type]) return Utils::SmallString(kNames[type]);
    Utils::SmallString text;
    text.Format("%u", type);
    return text;
}

Utils::SmallString CryptoProvider::ImplementationTypeText(DWORD type) {
    // The value is compared whole, not bit by bit, so a number that is not listed, such as 9, is
    // printed in decimal.
    switch (type) {
        case 1: return "CRYPT_IMPL_HARDWARE";
        case 2: return "CRYPT_IMPL_SOFTWARE";
        case 3: return "CRYPT_IMPL_MIXED";
        case 4: return "CRYPT_IMPL_UNKNOWN";
        case 8: return "CRYPT_IMPL_REMOVABLE";
        default: {
            Utils::SmallString text;
            text.Format("%u", type);
            return text;
        }
    }
}

void CryptoProvider::Print(std::ostream& os) const {
    os << "Provider: \n" << std::string(16, '-') << "\n";
    // One holder serves all five queries, since each getter writes its outcome there, success as
    // well as failure. A property that cannot be read loses only its own line, and the ones after
    // it are still tried.
    StatusHolder status;
    Utils::SmallString text;
    GetContainer(&status, text);
    if (StatusInfo::IsOk(status)) os << "Container:\t" << text << "\n";
    GetName(&status, text);
    if (StatusInfo::IsOk(status)) os << "Name:\t" << text << "\n";
    GetSmartCardReader(&status, text);
    if (StatusInfo::IsOk(status)) os << "Reader:\t" << text << "\n";
    DWORD number = 0;
    GetType(&status, number);
    if (StatusInfo::IsOk(status)) os << "Type:\t" << ProviderTypeText(number) << "\n";
    GetImplementedType(&status, number);
    if (StatusInfo::IsOk(status)) os << "ImplType:\t" << ImplementationTypeText(number) << "\n";
}
