// import: a PKCS #12 file's certificate into "MY" with its private key in a
// new key container, and the file's chain into "CA"; the file is read and
// checked whole first (Import.cpp), then written (ImportWrite.h).
#pragma once

#include <string>

namespace certtool {

// How the imported key is protected: asked at a terminal (the default),
// always with a passphrase, or never.
enum class Protection { Ask, Protect, NoProtect };

int Import(const std::string& file, const std::string& passwordFile, Protection protection,
           const std::string& keyPasswordFile);

}  // namespace certtool
