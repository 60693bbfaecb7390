/*
 * Wraps a decoded alternative name entry and gives its content as text or hexadecimal. GeneralName
 * builds its OtherName part from the same entry, and the choice number decides which value is
 * read. Both keep plain pointers into the decoded block, so that block must outlive them.
 */
#include "x509/GeneralName.h"

#include <ostream>

#include "utils/Constants.h"
#include "utils/WideText.h"

// ---- OtherName ----------------------------------------------------------------

namespace {

const char* OtherNameType(const CERT_OTHER_NAME* otherName) {
    if (otherName && otherName->pszObjId) return otherName->pszObjId;
    return Utils::Constants::EmptyString().CStr();
}

// The entry's values share a union, so pOtherName is a valid pointer only under the otherName
// choice; each other choice gives null.
const CERT_OTHER_NAME* OtherNameOf(const CERT_ALT_NAME_ENTRY* entry) {
    return entry && entry->dwAltNameChoice == CERT_ALT_NAME_OTHER_NAME ? entry->pOtherName : nullptr;
}

}  // namespace

OtherName::OtherName(const CERT_OTHER_NAME* otherName)
    : Utils::Identifiable<OtherName>(OtherNameType(otherName)), info_(OtherNameType(otherName)),
      otherName_(otherName) {
    // Points at this object's own member, which is constructed by now and lives as long as the
    // object.
    SetOidInfo(&info_);
}

OtherName::~OtherName() = default;

Utils::ByteArray OtherName::GetValue() const {
    if (!otherName_) return {};
    return Utils::ByteArray(otherName_->Value.pbData, otherName_->Value.cbData);
}

void OtherName::Print(std::ostream& os) const {
    os << GetOid() << '=' << GetValue().ToHex();
}

// ---- GeneralName ----------------------------------------------------------------

GeneralName::GeneralName(const CERT_ALT_NAME_ENTRY* entryIn) : entry(entryIn), otherName(OtherNameOf(entryIn)) {}

GeneralName::~GeneralName() = default;

Utils::SmallString GeneralName::GetIA5Text() const {
    Utils::SmallString out;
    if (!entry) return out;
    const WCHAR* wide = nullptr;
    switch (entry->dwAltNameChoice) {
        case CERT_ALT_NAME_RFC822_NAME: wide = entry->pwszRfc822Name; break;
        case CERT_ALT_NAME_DNS_NAME: wide = entry->pwszDNSName; break;
        case CERT_ALT_NAME_URL: wide = entry->pwszURL; break;
        default: return out;
    }
    // The result can be ignored because a failed conversion leaves out empty. The cast relies on
    // WCHAR being a 16-bit unit.
    if (wide) Utils::WideToMultiByte(reinterpret_cast<const char16_t*>(wide), out);
    return out;
}

void GeneralName::Print(std::ostream& os) const {
    if (!entry) return;
    // The choice number and colon are written for every entry, so an unlisted choice or a null
    // registered ID prints just those.
    os << entry->dwAltNameChoice << ':';
    switch (entry->dwAltNameChoice) {
        case CERT_ALT_NAME_OTHER_NAME: otherName.Print(os); break;
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL: os << GetIA5Text(); break;
        case CERT_ALT_NAME_DIRECTORY_NAME:
            os << Utils::ByteArray(entry->DirectoryName.pbData, entry->DirectoryName.cbData).ToHex();
            break;
        case CERT_ALT_NAME_IP_ADDRESS:
            os << Utils::ByteArray(entry->IPAddress.pbData, entry->IPAddress.cbData).ToHex();
            break;
        case CERT_ALT_NAME_REGISTERED_ID:
            if (entry->pszRegisteredID) os << entry->pszRegisteredID;
            break;
        default: break;
    }
}
