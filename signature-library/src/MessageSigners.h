// The signers of an open signed message as the library reads them: each
// signer's identifier, its certificate and its encoded SignerInfo.
#pragma once

#include <cstdint>

#include "platform/wincrypt.h"

// 0 with the signer's identifier: issuer text and serial text for an issuer
// and serial number; for a subject key identifier the issuer text is empty
// and the serial text is the identifier in hexadecimal. -104, -103, -401; -403.
int32_t SignedDataGetSignerCertID(HCRYPTMSG hMsg, DWORD index, char** outSerial, char** outIssuer);
// The certificate of the signer at `index` looked up in `store` (a store
// over the message): 0 with it in `*out`; -107 when the store does not hold
// it; -104, -103 reading the signer's identifier, -401.
int32_t FindSignerCert(HCRYPTMSG hMsg, DWORD index, HCERTSTORE store, PCCERT_CONTEXT* out);
// 0 with a copy of the encoded SignerInfo; -104, -113, -401; -414.
int32_t GetSignerInfo(HCRYPTMSG hMsg, DWORD index, BYTE** out, DWORD* outLen);
