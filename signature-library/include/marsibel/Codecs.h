// Codecs of the library: Base64, SHA-1, the 3DES pair, password decoding and
// the machine description.
//
// Every block handed out is one byte longer than its data and zero-filled (a
// text result ends with a NUL), on the C heap: release it with free(), the
// decoded password with _FreeDecodedPassword.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "marsibel/SharedString.h"

// Base64 (RFC 4648 alphabet) in lines of 76 characters joined by CR LF, no
// line break at the end. Returns the text length (0 for no data).
MARSIBEL_API int32_t _Base64EncodeData(const uint8_t* data, uint32_t length, char** outText, uint32_t* outLength);
// Decodes, skipping every character outside the alphabet. Returns the number
// of bytes.
MARSIBEL_API int32_t _Base64DecodeData(const char* text, uint32_t length, uint8_t** outData, uint32_t* outLength);
// SHA-1 of the data into the caller's 20 bytes. 1; -111 no provider, -212 hash
// not created, -213 data not hashed, -214 digest not read.
MARSIBEL_API int32_t _HashData(const uint8_t* data, uint32_t length, uint8_t* outDigest);
// Two-key triple DES in CBC mode with a zero IV and zero padding, both keys
// taken from the first 8 bytes of `key` (zero-filled when shorter).
// Enciphering pads to the next multiple of 8 (a whole block more when the
// length already is one); deciphering keeps a multiple of 8.
MARSIBEL_API void _Encrypt3DES(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                               uint8_t** outData, uint32_t* outLength);
MARSIBEL_API void _Decrypt3DES(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                               uint8_t** outData, uint32_t* outLength);
// Decodes a password kept as enciphered Base64, with the deployment's password
// key (value PASSWORDKEY of the machine's settings key). Without that key the
// result is an empty text. Release it with _FreeDecodedPassword.
MARSIBEL_API char* _DecodePassword(const char* text);
// Zeroes and releases a decoded password; null is ignored.
MARSIBEL_API void _FreeDecodedPassword(char* password);
// The machine description: processor signature, root volume serial number and
// network adapter addresses. *out receives a new block (a previous value is not
// released).
MARSIBEL_API void _GetCpuInfo(SharedString* out);
// The SHA-1 of the machine description as 40 upper-case hexadecimal characters.
MARSIBEL_API void _GetCpuID(SharedString* out);
