// The extensions of one certificate or CRL, keyed by identifier, in the
// order of the encoding. Every record that does not become an object (an
// identifier the engine does not handle, a value that does not decode, a
// repeated identifier) is kept in a list of skipped extensions, so that a
// check that decides a verdict can fail closed on it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "utils/Collection.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "x509/X509Extension.h"

class X509BasicConstraintsExtension;
class X509KeyUsageExtension;

class X509ExtensionCollection : public Utils::NonCopyable<X509ExtensionCollection>,
                                public Utils::Collection<X509Extension>,
                                public Utils::Printable<X509ExtensionCollection> {
public:
    // Why a record was left out.
    enum class SkipReason {
        kNotHandled,    // the factory has no class for the identifier
        kUndecodable,   // the value did not decode under its class
        kDuplicate,     // the identifier appeared earlier in the same list
    };

    struct SkippedExtension {
        Utils::SmallString oid;
        bool critical = false;
        SkipReason reason = SkipReason::kNotHandled;
        int32_t code = 0;       // the status code of the failure (-1 for kNotHandled)
        PCCERT_EXTENSION source = nullptr;
    };

    // What the basic constraints say about the CA flag.
    enum class CaFlag {
        kAbsent,       // no basic-constraints extension
        kNotCa,        // decoded, cA false
        kCa,           // decoded, cA true
        kUndecodable,  // refused by the decoder, or repeated: may be a CA
    };

    X509ExtensionCollection() = default;
    ~X509ExtensionCollection() override;

    // Starts from empty, then makes one object per record in order. The first
    // record of an identifier is kept; a later one with the same identifier
    // is recorded as skipped (kDuplicate), as are records the factory does
    // not handle or cannot decode.
    void Load(DWORD count, const CERT_EXTENSION* array);
    // Empties the collection and the list of skipped records.
    void Reset();
    void Clear() { Reset(); }
    // True once Load ran (also for a list without extensions).
    bool IsLoaded() const { return loaded_; }

    // Adds under the extension's identifier; an identifier already present
    // is replaced.
    void Add(X509Extension* extension) { Utils::Collection<X509Extension>::Add(extension); }

    // Typed lookups: true and the extension in *out when present.
    bool GetBasicConstraints(X509BasicConstraintsExtension** out) const;
    bool GetKeyUsage(X509KeyUsageExtension** out) const;

    // The records left out, in the order of the encoding.
    const std::vector<SkippedExtension>& GetSkipped() const { return skipped_; }
    // The first skipped record of an identifier, or null.
    const SkippedExtension* FindSkipped(std::string_view oid) const;
    // True when an identifier is present as an object or was skipped.
    bool IsPresent(std::string_view oid) const { return Find(oid) || FindSkipped(oid); }
    // True when a critical record was left out (not handled or undecodable).
    bool HasSkippedCritical() const;

    // The CA flag of the basic constraints, with an undecodable value kept
    // apart from an absent one.
    CaFlag GetCaFlag() const;
    // For a check that must not accept a CA (a signer): true for kCa and for
    // kUndecodable.
    bool MayBeCa() const;
    // For a check that needs a CA (an issuer): true only for kCa.
    bool IsCa() const { return GetCaFlag() == CaFlag::kCa; }

    // One line per extension in order: <display name>=[<one-line text>]\n.
    void Print(std::ostream& os) const;

    static const char* SkipReasonText(SkipReason reason);

private:
    std::vector<SkippedExtension> skipped_;
    bool loaded_ = false;
};
