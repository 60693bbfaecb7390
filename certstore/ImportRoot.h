// import-root: a trusted root (DER or PEM) into "ROOT", only by this command.
#pragma once

#include <string>

namespace certtool {

int ImportRoot(const std::string& file);

}  // namespace certtool
