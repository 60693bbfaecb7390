// The library's internal message and certificate helpers, used by the
// signing, verification, list and receipt functions.
#pragma once

#include <cstdint>
#include <string>

#include "marsibel/Messages.h"
#include "TextHelpers.h"
#include "platform/wincrypt.h"

// The library provider (Asn1oid::Provider): acquired once, kept for the life
// of the process. 0 when it is there; -111.
int32_t LoadCryptProv();

// 1 with the signer's signing time as compact text (length 12); 0 when the
// signer has none; -204 a signing-time attribute without a value or whose
// value is not a 13-character UTCTime; -104, -103, -401; -407.
int32_t GetSigningTime(HCRYPTMSG hMsg, DWORD index, char** outText, DWORD* outLen);
// Whether the signer at `index` has a signed attribute of type `oid`.
bool HasSignedAttribute(HCRYPTMSG hMsg, DWORD index, const char* oid);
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

// 1 with the ICP-Brasil type ("A1" ... "S4", or empty for another number of
// the 2.16.76.1.2 arc) in a new 3-byte text; 0 no ICP-Brasil policy; -1 on an
// exception.
int32_t VerifyICPType(PCCERT_CONTEXT cert, char** outText);
// Upper-case hexadecimal of the public key's bytes; 1, the length twice the
// byte count; -401.
int32_t GetPubKey(DWORD cb, const BYTE* pb, char** out, DWORD* outLen);
// CertNameToStrA of the encoded name with the X.509/PKCS #7 encoding; an
// empty text when it cannot be converted.
std::string FormatSubject(const CERT_NAME_BLOB* name, DWORD strType);
