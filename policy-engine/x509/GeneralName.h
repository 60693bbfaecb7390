// One alternative name (GeneralName) and its otherName part, over the
// platform's CERT_ALT_NAME_ENTRY, which the owner's decoded block holds.
#pragma once

#include <iosfwd>

#include "platform/codec.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/ObjectIdentifierInfo.h"
#include "utils/SmallString.h"
#include "x509/X500Name.h"

// The otherName of a GeneralName: its type-id and the complete DER element of
// its value (inside the [0] wrapper). Empty type-id and no value for any
// other choice.
class OtherName : public Utils::NonCopyable<OtherName>,
                  public Utils::Identifiable<OtherName>,
                  public Utils::Printable<OtherName> {
public:
    // `otherName` may be null (the entry is not an otherName).
    explicit OtherName(const CERT_OTHER_NAME* otherName);
    virtual ~OtherName();

    // The value's DER bytes; empty when there is no otherName.
    Utils::ByteArray GetValue() const;
    const CERT_OTHER_NAME* GetOtherName() const { return otherName_; }
    Utils::ObjectIdentifierInfo& GetInfo() { return info_; }

    // <type-id>=<value in hexadecimal>
    void Print(std::ostream& os) const;

private:
    Utils::ObjectIdentifierInfo info_;
    const CERT_OTHER_NAME* otherName_ = nullptr;
};

class GeneralName : public Utils::NonCopyable<GeneralName>, public Utils::Printable<GeneralName> {
public:
    explicit GeneralName(const CERT_ALT_NAME_ENTRY* entry);
    virtual ~GeneralName();

    DWORD GetChoice() const { return entry ? entry->dwAltNameChoice : 0; }
    // The URL, RFC 822 or DNS name as 8-bit text; empty for other choices.
    Utils::SmallString GetIA5Text() const;

    // <choice>:<value>
    void Print(std::ostream& os) const;

    // Read directly by the users of the name.
    const CERT_ALT_NAME_ENTRY* entry;  // borrowed from the owner's decoded block
    Utils::SmallString text;           // filled by the user that reads the name
    Utils::ByteArray bytes;            // no operation fills it
    X500Name directoryName;            // no operation fills it
    OtherName otherName;
};
