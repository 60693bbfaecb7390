// The three mixins that engine classes derive from: no copying, a text form,
// and an object-identifier identity.
#pragma once

#include <sstream>

#include "utils/SmallString.h"

namespace Utils {

// Every engine class derives from this for itself: no copy construction and
// no copy assignment.
template <typename T>
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

// Gives T a text form: T writes itself with `void Print(std::ostream&) const`,
// ToString returns that text.
template <typename T>
class Printable {
public:
    SmallString ToString() const {
        std::ostringstream os;
        static_cast<const T*>(this)->Print(os);
        return SmallString(os.str());
    }
};

class ObjectIdentifierInfo;  // the identifier's registered names (extension framework)

// Gives T an object-identifier identity: the dotted text and its information
// record, when one is known.
template <typename T>
class Identifiable {
public:
    const SmallString& GetOid() const { return oid_; }
    void SetOid(const char* oid) { oid_ = oid; }
    void SetOid(const SmallString& oid) { oid_ = oid; }
    const ObjectIdentifierInfo* GetOidInfo() const { return info_; }
    void SetOidInfo(const ObjectIdentifierInfo* info) { info_ = info; }

protected:
    Identifiable() = default;
    explicit Identifiable(const char* oid) : oid_(oid) {}
    ~Identifiable() = default;

private:
    SmallString oid_;
    const ObjectIdentifierInfo* info_ = nullptr;
};

}  // namespace Utils
