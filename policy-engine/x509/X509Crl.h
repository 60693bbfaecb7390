// One certificate revocation list over a platform CRL context, and the
// entries it lists.
#pragma once

#include <iosfwd>
#include <memory>

#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/Encodable.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"
#include "x509/X500Name.h"
#include "x509/X509Certificate.h"
#include "x509/X509ExtensionCollection.h"

// One entry of a CRL. It holds a reference of its own on the CRL context,
// so it stays valid after the CRL object is cleared or destroyed.
class X509CrlEntry : public Utils::NonCopyable<X509CrlEntry>, public Utils::Printable<X509CrlEntry> {
public:
    // `entry` must point into `crl`'s CRL_INFO.
    X509CrlEntry(PCCRL_CONTEXT crl, const CRL_ENTRY* entry);
    virtual ~X509CrlEntry();

    Utils::DateTime GetRevocationDate() const;
    // Serial number bytes as the platform holds them (least significant first).
    Utils::ByteArray GetSerialNumber() const;
    const CRL_ENTRY* GetEntry() const { return entry_; }
    // The entry's extensions (reason code, invalidity date), decoded on first use.
    X509ExtensionCollection& GetExtensions();

    // Serial number (most significant byte first) and revocation date.
    void Print(std::ostream& os) const;

private:
    PCCRL_CONTEXT crl_ = nullptr;
    const CRL_ENTRY* entry_ = nullptr;
    X509ExtensionCollection extensions_;
};

class X509Crl : public Utils::NonCopyable<X509Crl>, public Utils::Encodable, public Utils::Printable<X509Crl> {
public:
    X509Crl();
    ~X509Crl() override;

    // The encoded CRL; a null or short buffer only reports the size. -610
    // without a context.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // A CRL from DER bytes; -123 when the platform refuses them.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Empties the extensions, then releases the context.
    void Clear() override;

    PCCRL_CONTEXT GetContext() const { return context_; }
    const CRL_INFO* GetInfo() const { return context_ ? context_->pCrlInfo : nullptr; }
    bool IsEmpty() const { return context_ == nullptr; }

    Utils::DateTime GetThisUpdate() const;
    // Zero when the CRL has none.
    Utils::DateTime GetNextUpdate() const;
    // The DER bytes of the issuer name.
    Utils::ByteArray GetIssuerName() const;

    // Signed by `issuer`, and `issuer` may sign CRLs: matching key
    // identifiers, CA, cRLSign, a signature that verifies.
    bool VerifySignature(X509Certificate& issuer);
    // Whether the list can serve for revocation checking: a complete list
    // whose every critical extension the engine processes (no delta-CRL
    // indicator, no issuing distribution point, no unknown critical one).
    bool IsUsableForRevocation();
    // The certificate is on the list; on true `entry` receives its entry
    // (when the platform reports it listed but no entry matches, the answer
    // is still true and `entry` is left as it was). A list that is not
    // usable for revocation answers true.
    bool IsRevoked(const X509Certificate& certificate, std::unique_ptr<X509CrlEntry>* entry);

    X509ExtensionCollection& GetExtensions();

    // Issuer, thisUpdate, nextUpdate and the number of entries.
    void Print(std::ostream& os) const;

private:
    void LoadExtensions() const;

    PCCRL_CONTEXT context_ = nullptr;
    X500Name firstName_;   // no operation fills it
    X500Name secondName_;  // no operation fills it
    mutable X509ExtensionCollection extensions_;
};
