// The private key of a certificate, found through its key-provider property
// (inside the layer).
#pragma once

#include <string>

#include "keys/KeyContainer.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::keys {

struct CertKeyInfo {
    std::string container;  // UTF-8
    std::string provider;   // UTF-8
    DWORD provType = 0;     // 0: a CNG key storage provider
    DWORD flags = 0;        // CRYPT_KEY_PROV_INFO dwFlags
    DWORD keySpec = 0;
    bool machine = false;
};

// Reads the certificate's CERT_KEY_PROV_INFO_PROP_ID property. 0, or
// CRYPT_E_NO_KEY_PROPERTY when it has none.
DWORD ReadKeyProvInfo(PCCERT_CONTEXT cert, CertKeyInfo& info);

// Opens the certificate's key: from the process cache when `cache` (asked for
// once), else freshly from its container; the key must be the certificate's
// (NTE_BAD_PUBLIC_KEY). 0 or an error number.
DWORD OpenCertificateKey(PCCERT_CONTEXT cert, bool cache, bool silent, Pkey& key, CertKeyInfo& info);

}  // namespace platform::keys
