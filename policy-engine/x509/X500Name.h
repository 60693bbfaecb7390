// Distinguished names: an ordered list of relative distinguished names over
// the platform's decoded CERT_NAME_INFO, with a one-line text form.
#pragma once

#include <iosfwd>
#include <memory>

#include "platform/codec.h"
#include "utils/Encodable.h"
#include "utils/Memory.h"
#include "utils/Mixins.h"
#include "utils/ObjectIdentifierInfo.h"
#include "utils/SmallString.h"
#include "utils/Vector.h"

// One relative distinguished name. Only its first attribute is used (type and
// value); further attributes of a multi-valued RDN are ignored. Borrows the
// platform's CERT_RDN from the owning X500Name's decoded block.
class RelativeDistinguishedName : public Utils::NonCopyable<RelativeDistinguishedName>,
                                  public Utils::Printable<RelativeDistinguishedName>,
                                  public Utils::Identifiable<RelativeDistinguishedName> {
public:
    explicit RelativeDistinguishedName(const CERT_RDN* rdn);
    virtual ~RelativeDistinguishedName();

    // The first attribute's value as 8-bit text (cached; empty for an empty
    // value or one the platform cannot convert).
    Utils::SmallString GetValue();
    // A new information object for the attribute type.
    std::unique_ptr<Utils::ObjectIdentifierInfo> GetOidInfo() const;

    DWORD GetAttributeCount() const { return attributeCount_; }
    const CERT_RDN_ATTR* GetAttributes() const { return attributes_; }

    // <display name of the type>=<value>
    void Print(std::ostream& os) const;

private:
    Utils::ObjectIdentifierInfo info_;
    DWORD attributeCount_ = 0;
    const CERT_RDN_ATTR* attributes_ = nullptr;
    mutable Utils::SmallString value_;
    Utils::SmallString second_;
};

class X500Name : public Utils::NonCopyable<X500Name>,
                 public Utils::Vector<RelativeDistinguishedName>,
                 public Utils::Encodable,
                 public Utils::Printable<X500Name> {
public:
    X500Name();
    ~X500Name() override;

    // Encodes the decoded structure again through the platform (an object
    // that holds no decoded name encodes the empty Name).
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Decodes a DER Name and builds its RDN objects in the order encoded.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Deletes the RDN objects and frees the decoded block.
    void Clear() override;

    // The platform's decoded name; null when nothing was decoded or the last
    // decoding failed.
    const CERT_NAME_INFO* GetNameInfo() const {
        return decodedOk_ ? reinterpret_cast<const CERT_NAME_INFO*>(decoded_.get()) : nullptr;
    }

    // The RDNs' text forms in order, separated by ", ".
    void Print(std::ostream& os) const;

private:
    struct BlockRelease {
        void operator()(void* block) const noexcept { Utils::Release(block); }
    };
    std::unique_ptr<BYTE, BlockRelease> decoded_;
    bool decodedOk_ = false;
};
