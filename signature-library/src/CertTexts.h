// A certificate's texts for the lists and the logs: its ICP-Brasil type, its
// public key in hexadecimal, a name as text and its names as
// CertGetNameStringA gives them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wincrypt.h"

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
// CertGetNameStringA's name of the given type and flags, of at most max - 1
// characters (max at most kNameStringMax).
inline constexpr DWORD kNameStringMax = 256;
std::string NameString(PCCERT_CONTEXT cert, DWORD type, DWORD flags, DWORD max = kNameStringMax);
// The certificate's simple display name (empty for no certificate).
std::string DisplayName(PCCERT_CONTEXT cert, DWORD max = kNameStringMax);
