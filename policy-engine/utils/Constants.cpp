/*
 * Each function returns a reference to its own local static, which C++ builds once, on the first
 * call, even when threads race for it. Code that runs during static initialization in another
 * source file can therefore use these values too. NoContent and NoExternalContent are both empty
 * but are two distinct objects.
 */
#include "utils/Constants.h"

namespace Utils::Constants {

const ByteArray& NoContent() {
    static const ByteArray value;
    return value;
}
const ByteArray& NoExternalContent() {
    static const ByteArray value;
    return value;
}
const SmallString& EmptyString() {
    static const SmallString value;
    return value;
}
const DateTime& NoTime() {
    static const DateTime value;
    return value;
}
const SmallString& IdData() {
    static const SmallString value("1.2.840.113549.1.7.1");
    return value;
}
const SmallString& IdSignedData() {
    static const SmallString value("1.2.840.113549.1.7.2");
    return value;
}
const SmallString& IdCtTSTInfo() {
    static const SmallString value("1.2.840.113549.1.9.16.1.4");
    return value;
}
const SmallString& IdKpClientAuth() {
    static const SmallString value("1.3.6.1.5.5.7.3.2");
    return value;
}
const SmallString& IdKpTimeStamping() {
    static const SmallString value("1.3.6.1.5.5.7.3.8");
    return value;
}

}  // namespace Utils::Constants
