// The two halves of an import: the file read and checked whole in memory
// (Import.cpp), then written to the stores (ImportWrite.cpp).
#pragma once

#include <string>

#include "Shared.h"
#include "platform/openssl.h"

namespace certtool {

// The certificate, its private key and the chain of a PKCS #12 file.
struct KeyFile {
    platform::ossl::PkeyPtr key;
    platform::ossl::X509Ptr cert;
    platform::ossl::X509StackPtr chain;
};

// Writes the checked certificate, key and chain to the stores, or nothing
// (what it wrote is taken back when a step fails).
int WriteImport(const KeyFile& kf, const Bytes& certDer, SecretBytes& keyDer, SecretText& keyPassword,
                Protection protection);

}  // namespace certtool
