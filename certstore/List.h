// list: the certificates of a store, each with its key's state.
#pragma once

#include <string>

namespace certtool {

int List(const std::string& storeName);

}  // namespace certtool
