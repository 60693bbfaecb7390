// The display name of an object identifier: the platform's registered name
// when it knows the identifier, else the built-in ICP-Brasil entity-data
// name, else the dotted text itself.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

#include "platform/certstore.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"

namespace Utils {

class ObjectIdentifierInfo : public NonCopyable<ObjectIdentifierInfo>, public Printable<ObjectIdentifierInfo> {
public:
    // Keeps the identifier; the platform's table is searched once, when the
    // entry or the name is first needed (most objects never need it). A null
    // text is the empty identifier, which the platform does not know.
    explicit ObjectIdentifierInfo(const char* oid);
    explicit ObjectIdentifierInfo(const SmallString& oid);
    virtual ~ObjectIdentifierInfo();

    // The platform's name, else the ICP-Brasil name, else the OID text.
    SmallString GetName();
    // Fills this object's copy of the ICP-Brasil entity-data names (once).
    void LoadIcpNames();

    const SmallString& GetOidText() const { return oid_; }
    // The platform's entry, or null when it does not know the identifier.
    PCCRYPT_OID_INFO GetPlatformInfo() const;

    // The display name (as GetName, without filling any cache).
    void Print(std::ostream& os) const;

private:
    mutable PCCRYPT_OID_INFO platformInfo_ = nullptr;
    mutable bool searched_ = false;
    SmallString name_;
    SmallString oid_;
    std::map<std::string, std::string> icpNames_;
};

}  // namespace Utils
