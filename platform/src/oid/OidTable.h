// Short names of name attributes from the object identifier table.
#pragma once

#include <string>

namespace certstore {

// "CN", "O", "OU", "C", "E" ... for a name attribute's OID; null when the
// table does not know it.
const char* RdnShortName(const std::string& oid);

}  // namespace certstore
