// remove: a certificate by its thumbprint, with its key container.
#pragma once

#include <string>

namespace certtool {

int Remove(const std::string& storeName, const std::string& thumb, bool yes);

}  // namespace certtool
