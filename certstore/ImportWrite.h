// The writing of an import: the chain into "CA", the key container marked
// pending, the certificate into "MY" naming it, then the mark taken away,
// in an order that a kill at any moment leaves whole or absent.
#pragma once

#include "Import.h"
#include "Terminal.h"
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
