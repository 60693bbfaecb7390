// The holder of one provider context or one private key of the platform:
// an older-interface provider handle (HCRYPTPROV) or a CNG key handle
// (NCRYPT_KEY_HANDLE). Signs digests with either kind of key and hashes
// with a held context.
//
// Byte order: the older interface hands signatures over least significant
// byte first; they are reversed here, so every signature leaving this class
// is most significant byte first, as the DER structures carry it.
#pragma once

#include <iosfwd>

#include "platform/wincrypt.h"
#include "platform/wintypes.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

// Engine codes of the provider (they reach only the log).
namespace Utils {
enum ProviderCode : int32_t {
    kProviderNotAcquired = -111,
    kPrivateKeyNotAcquired = -131,
    kSignatureLengthFailed = -151,
    kProviderPropertyLengthFailed = -152,
    kProviderPropertyFailed = -153,
    kHashCreateFailed = -154,
    kHashDataFailed = -155,
    kHashValueReadFailed = -156,
    kHashValueSetFailed = -157,
    kSignatureFailed = -158,
    kNoAlgorithmIdentifier = -10011,
    kNoDigestForLength = -10012,
};
}  // namespace Utils

class CryptoProvider : public Utils::Printable<CryptoProvider> {
public:
    CryptoProvider() = default;
    CryptoProvider(const CryptoProvider&) = delete;
    CryptoProvider& operator=(const CryptoProvider&) = delete;
    // Releases what is held.
    virtual ~CryptoProvider();

    // Releases what is held, then acquires the certificate's private key (a
    // CNG key is accepted; the platform may ask the user for a PIN). -131
    // with the platform's last error as cause on failure.
    void AcquirePrivateKey(StatusHolder* status, PCCERT_CONTEXT certificate);
    // Releases what is held, then acquires a context of the default
    // PROV_RSA_AES provider without container. -111 on failure.
    void AcquireContext(StatusHolder* status, DWORD flags);

    // Signs a digest with the held key: PKCS #1 v1.5 naming the digest
    // algorithm; the signature comes out most significant byte first.
    void SignHash(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest, Utils::ByteArray& signature);
    void SignHashWithCryptoAPI(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                               Utils::ByteArray& signature);
    void SignHashWithCNG(StatusHolder* status, ALG_ID algId, const Utils::ByteArray& digest,
                         Utils::ByteArray& signature);

    // Hashes the data with the held context into the caller's buffer (a null
    // buffer asks for the length in *bufferLength), then releases everything
    // held: a provider hashes once per acquisition.
    void HashData(StatusHolder* status, ALG_ID algId, const BYTE* data, DWORD length, BYTE* buffer,
                  DWORD* bufferLength);

    // Provider properties. Failures: -152 for a length query, -153 for a value.
    void GetType(StatusHolder* status, DWORD& type) const;
    void GetImplementedType(StatusHolder* status, DWORD& type) const;
    void GetName(StatusHolder* status, Utils::SmallString& name) const;
    void GetContainer(StatusHolder* status, Utils::SmallString& container) const;
    void GetSmartCardReader(StatusHolder* status, Utils::SmallString& reader) const;

    // Destroys the hash; releases an owned handle as its kind requires; then
    // empty (owned set back to true). A failed release is only traced.
    void Release();

    // "Provider: ", a rule, then one line per property that can be read.
    void Print(std::ostream& os) const;

    DWORD GetKeySpec() const { return keySpec_; }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE GetHandle() const { return handle_; }
    bool IsOwned() const { return owned_ != FALSE; }
    HCRYPTHASH GetHashHandle() const { return hash_; }
    bool IsEmpty() const { return handle_ == 0; }

    // The platform's name of a provider type ("PROV_RSA_AES"...) or the
    // number in decimal; likewise for an implementation type.
    static Utils::SmallString ProviderTypeText(DWORD type);
    static Utils::SmallString ImplementationTypeText(DWORD type);

private:
    void DestroyHash();
    void GetTextProperty(StatusHolder* status, DWORD param, const char* lengthWhere, const char* valueWhere,
                         Utils::SmallString& out) const;
    void GetNumberProperty(StatusHolder* status, DWORD param, const char* lengthWhere, const char* valueWhere,
                           DWORD& out) const;

    DWORD keySpec_ = 0;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle_ = 0;
    BOOL owned_ = TRUE;
    HCRYPTHASH hash_ = 0;
};
