// Authority information access (1.3.6.1.5.5.7.1.1): the access descriptions
// keyed by access method.
#pragma once

#include <iosfwd>

#include "utils/Collection.h"
#include "x509/GeneralName.h"
#include "x509/X509Extension.h"

// Gives an access description its method as identity and its location as a GeneralName. It borrows
// the platform structure, so it is usable only while the extension's decoded block exists.
class AccessDescription : public Utils::NonCopyable<AccessDescription>,
                          public Utils::Identifiable<AccessDescription>,
                          public Utils::Printable<AccessDescription> {
public:
    explicit AccessDescription(const CERT_ACCESS_DESCRIPTION* source);
    virtual ~AccessDescription();

    const CERT_ACCESS_DESCRIPTION* GetSource() const { return source_; }
    GeneralName& GetLocation() { return location_; }
    const GeneralName& GetLocation() const { return location_; }
    Utils::ObjectIdentifierInfo& GetInfo() { return info_; }

    void Print(std::ostream& os) const;

private:
    Utils::ObjectIdentifierInfo info_;
    // Borrowed, and null when the object was built from null.
    const CERT_ACCESS_DESCRIPTION* source_;
    GeneralName location_;
};

// Joins the collection of descriptions with the block they point into. The two are filled and
// cleared together.
class X509AuthorityInfoAccessExtension : public X509Extension, public Utils::Collection<AccessDescription> {
public:
    explicit X509AuthorityInfoAccessExtension(PCCERT_EXTENSION source);
    ~X509AuthorityInfoAccessExtension() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Replaces the earlier content even when decoding fails, so pointers and references taken
    // before the call must not be used after it.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Clears the descriptions and frees the decoded block.
    void Clear() override;

    // Null before a decode and after Clear.
    const CERT_AUTHORITY_INFO_ACCESS* GetValue() const {
        return reinterpret_cast<const CERT_AUTHORITY_INFO_ACCESS*>(decoded_.get());
    }

    using X509Extension::Print;

private:
    // Holds the structure together with the entries that rgAccDescr points to.
    Block decoded_;
};
