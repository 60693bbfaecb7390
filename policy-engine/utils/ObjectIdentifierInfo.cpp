/*
 * Resolves an identifier to a readable name through a chain of sources, each tried only when the
 * one before gives nothing. GetName and Print follow the same order, but GetName may store its
 * result in the object while Print is const. Both share GetPlatformInfo, which remembers its
 * single search.
 */
#include "utils/ObjectIdentifierInfo.h"

#include <ostream>

#include "IcpIdentifiers.h"
#include "utils/WideText.h"

namespace Utils {

namespace {

PCCRYPT_OID_INFO Lookup(const SmallString& oid) {
    if (oid.IsEmpty()) return nullptr;
    // The flag keeps the search local, without asking a directory service.
    return CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid.CStr()),
                            0 | CRYPT_OID_DISABLE_SEARCH_DS_FLAG);
}

}  // namespace

ObjectIdentifierInfo::ObjectIdentifierInfo(const char* oid) : oid_(oid) {}

ObjectIdentifierInfo::ObjectIdentifierInfo(const SmallString& oid) : oid_(oid) {}

PCCRYPT_OID_INFO ObjectIdentifierInfo::GetPlatformInfo() const {
    if (!searched_) {
        platformInfo_ = Lookup(oid_);
        // A separate flag is needed because null is a valid result: an unknown identifier must not
        // be searched again on each call.
        searched_ = true;
    }
    return platformInfo_;
}

ObjectIdentifierInfo::~ObjectIdentifierInfo() = default;

void ObjectIdentifierInfo::LoadIcpNames() {
    if (!icpNames_.empty()) return;
    // emplace keeps the first row when an identifier occurs twice.
    for (const Icp::EntityDataName& row : Icp::EntityDataNames()) icpNames_.emplace(row.oid, row.name);
}

SmallString ObjectIdentifierInfo::GetName() {
    if (!name_.IsEmpty()) return name_;
    PCCRYPT_OID_INFO info = GetPlatformInfo();
    if (info && info->pwszName) {
        SmallString converted;
        if (WideToMultiByte(reinterpret_cast<const char16_t*>(info->pwszName), converted) && !converted.IsEmpty()) {
            name_ = converted;
            return name_;
        }
    }
    LoadIcpNames();
    auto it = icpNames_.find(oid_.Str());
    // Unlike the other two results, this one is not stored in name_, so a later call walks the
    // chain again up to this point.
    if (it != icpNames_.end()) return SmallString(it->second);
    name_ = oid_;
    return name_;
}

void ObjectIdentifierInfo::Print(std::ostream& os) const {
    if (!name_.IsEmpty()) {
        os << name_;
        return;
    }
    PCCRYPT_OID_INFO info = GetPlatformInfo();
    if (info && info->pwszName) {
        SmallString converted;
        if (WideToMultiByte(reinterpret_cast<const char16_t*>(info->pwszName), converted) && !converted.IsEmpty()) {
            os << converted;
            return;
        }
    }
    // Asks the built-in table directly, since a const method cannot fill icpNames_.
    if (const char* icp = Icp::EntityDataDisplayName(oid_.View())) {
        os << icp;
        return;
    }
    os << oid_;
}

}  // namespace Utils
