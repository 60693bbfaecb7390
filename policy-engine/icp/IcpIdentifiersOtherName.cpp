/*
 * Reads the single DER element of an otherName value, resetting the result first so that a failed
 * call leaves tag 0 and empty contents.
 */
#include "IcpIdentifiers.h"

#include "platform/der.h"

namespace Icp {

bool ReadOtherNameElement(const uint8_t* value, size_t length, OtherNameElement& out) {
    out = OtherNameElement{};
    if (!value || length == 0) return false;
    der::Reader reader(value, length);
    der::Reader::Element element;
    if (!reader.Next(element) || !reader.empty()) return false;
    out.tag = element.tag;
    out.contents = std::string_view(reinterpret_cast<const char*>(element.contents.data()), element.contents.size());
    return true;
}

}  // namespace Icp
