// One X.509 certificate over a platform certificate context: the fields the
// engine reads, its names and extensions (decoded on first use), its kind
// in a chain and the certificate dump of the engine's log.
#pragma once

#include <iosfwd>
#include <vector>

#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/Encodable.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"
#include "x509/X500Name.h"
#include "x509/X509ExtensionCollection.h"

class X509Certificate : public Utils::NonCopyable<X509Certificate>,
                        public Utils::Printable<X509Certificate>,
                        public Utils::Encodable {
public:
    // The kinds GetKind answers.
    enum Kind : int { kRoot = 0, kAuthority = 1, kEndEntity = 2 };

    X509Certificate();
    // Takes a reference of its own on the context (a null context gives an
    // empty object).
    explicit X509Certificate(PCCERT_CONTEXT context);
    ~X509Certificate() override;

    // The encoded certificate; a buffer that is too small is not an error:
    // nothing is copied and the size is reported. -610 without a context.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // A certificate from DER bytes; -107 when the platform refuses them.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Clears both names and the extensions, then releases the context.
    void Clear() override;
    // Clears, then holds a reference of its own on `context` (null: empty).
    void SetContext(PCCERT_CONTEXT context);

    PCCERT_CONTEXT GetContext() const { return context_; }
    const CERT_INFO* GetInfo() const { return context_ ? context_->pCertInfo : nullptr; }
    bool IsEmpty() const { return context_ == nullptr; }

    // Serial number bytes as the platform holds them (least significant first).
    Utils::ByteArray GetSerialNumber() const;
    // The bytes of the subject public key bit string.
    Utils::ByteArray GetPublicKey() const;
    Utils::SmallString GetPublicKeyAlgorithm() const;
    Utils::SmallString GetSignatureAlgorithm() const;
    Utils::DateTime GetNotBefore() const;
    Utils::DateTime GetNotAfter() const;
    // notBefore <= time <= notAfter.
    bool IsTimeWithinValidity(const Utils::DateTime& time) const;
    // The DER bytes of the issuer name (empty without a context).
    Utils::ByteArray GetIssuerName() const;
    // The DER bytes of the subject name.
    Utils::ByteArray GetSubjectName() const;

    // kRoot for a self-issued certificate (authority key identifier equal to
    // the subject key identifier, or issuer name equal to subject name),
    // kAuthority when basic constraints may say CA, kEndEntity otherwise.
    int GetKind();

    // Whether the certificate is one of the built-in ICP-Brasil roots (SHA-1
    // thumbprint, IcpRootThumbprints).
    bool IsBuiltInRoot() const;

    // The names and the extensions, decoded on first use. A failed decoding
    // leaves them empty.
    X500Name& GetIssuer();
    X500Name& GetSubject();
    X509ExtensionCollection& GetExtensions();

    // The certificate dump of the engine's log; only for an object that
    // holds a context.
    void Print(std::ostream& os) const;

private:
    void LoadNames() const;
    void LoadExtensions() const;

    PCCERT_CONTEXT context_ = nullptr;
    mutable X500Name issuer_;
    mutable X500Name subject_;
    mutable X509ExtensionCollection extensions_;
};

// The SHA-1 thumbprints of the built-in ICP-Brasil roots, in table order.
const std::vector<Utils::ByteArray>& IcpRootThumbprints();
