// What the pieces of the layer's file code share. Internal to core.
#pragma once

#include <string>

namespace platform {

// $HOME when it is absolute, else "/".
std::string Home();

}  // namespace platform
