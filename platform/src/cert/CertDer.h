// Small DER helpers of the certificate, CRL and name code: object identifier
// texts, times, and the error number for an element that could not be read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/der.h"
#include "platform/wintypes.h"

namespace certstore {

// Dotted text of an OBJECT IDENTIFIER's contents; false when malformed
// (empty, non-minimal sub-identifier, arc beyond 64 bits, unterminated).
bool OidText(const uint8_t* p, size_t n, std::string& out);

// A UTCTime or GeneralizedTime element's contents to FILETIME (UTC). DER
// forms only: seconds present, "Z", no fraction trailing zeros.
bool DecodeUtcTime(const uint8_t* p, size_t n, FILETIME& out);
bool DecodeGeneralizedTime(const uint8_t* p, size_t n, FILETIME& out);
// Reads a Time (either form).
bool ReadTime(der::Reader& r, FILETIME& out);

// Why the next element of r could not be read as `tag`: CRYPT_E_ASN1_EOD when
// it runs past the data, CRYPT_E_ASN1_BADTAG for another tag,
// CRYPT_E_ASN1_CORRUPT otherwise.
DWORD ReadFailure(const der::Reader& r, uint32_t tag);

// Civil date and time to 100 ns units since 1601; false when out of range.
bool CivilToFileTime(int year, int month, int day, int hour, int minute, int second, uint32_t ticks100ns,
                     FILETIME& out);

}  // namespace certstore
