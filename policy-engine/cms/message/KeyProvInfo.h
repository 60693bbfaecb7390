// The key-provider property (CERT_KEY_PROV_INFO_PROP_ID) of a certificate
// context, read and rewritten for the provider switch of the add-signer
// export.
#pragma once

#include "platform/cert.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

// Reads the property into a new zeroed LocalAlloc block handed to the
// caller, who releases it with LocalFree. False when it cannot be read;
// then *info is null (nothing is left for the caller to release).
bool GetKeyProvInfo(PCCERT_CONTEXT context, CRYPT_KEY_PROV_INFO** info);

// When the property names the provider "Microsoft Enhanced Cryptographic
// Provider v1.0" (in any letter case), stores it again with the given
// provider name and provider type 24 (PROV_RSA_AES); any other provider is
// left alone (true). False for a null context, a property that cannot be
// read, or a store that fails. `providerName` need live only for the call.
bool PatchKeyProvInfo(PCCERT_CONTEXT context, LPCWSTR providerName);
