// DER primitive values: object identifiers both ways, times, integers, the
// string types of names, and why an element could not be read. The codec,
// the certificate, CRL and name parsers, the message model and the signature
// library all go through these functions, so that one value gets one answer
// everywhere. Each function returns an error kind; the caller turns it into
// its own result (ErrorNumber gives the platform's error number).
//
// Object identifiers
// - An arc of any width is valid DER, and its text is the exact decimal
//   number, however wide (2.25.<a 128-bit UUID>, 1.2.<a 100-bit number>).
//   Nothing is cut, wrapped or refused for its width.
// - The first subidentifier v stands for two arcs: 0.v and 1.(v-40) below
//   80, and 2.(v-80) for every value of 80 or more (06 02 88 37 is 2.999).
// - DER to text refuses (Corrupt) empty contents, a subidentifier that starts
//   with 0x80 (not minimal) and contents whose last octet continues.
// - Text to DER takes decimal arcs separated by single dots: at least two,
//   no leading zeros ("0" itself is an arc), the first 0, 1 or 2, the second
//   below 40 under 0 and 1 and of any width under 2; anything else is
//   BadText. Every text DER to text gives encodes back to the same bytes.
// - Contents are bounded to kMaxOidContents octets both ways (TooLarge from
//   DER, BadText from text): far beyond any real identifier, and it keeps the
//   decimal conversion of a hostile arc short.
//
// Times (contents of UTCTime and GeneralizedTime, DER forms): UTCTime is
// YYMMDDhhmmssZ, YY below 50 in the 2000s; GeneralizedTime is
// YYYYMMDDhhmmss[.f+]Z, the fraction without trailing zeros, digits below
// 100 ns dropped. The date must exist and lie from 1601 on (FILETIME).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/der.h"

#define DER_API __attribute__((visibility("default")))

namespace der {

enum class Error : uint8_t {
    None = 0,
    EndOfData,  // the input ends inside the element
    Corrupt,    // malformed: not DER, or contents that break the type's rules
    TooLarge,   // more octets of length than are held (above 8), a value beyond its holder
    BadTag,     // another element than the one expected
    BadText,    // a text that is no object identifier
};

// CRYPT_E_ASN1_EOD, CRYPT_E_ASN1_CORRUPT, CRYPT_E_ASN1_LARGE,
// CRYPT_E_ASN1_BADTAG, CRYPT_E_OID_FORMAT; 0 for None.
DER_API HRESULT ErrorNumber(Error e);

// ---------------------------------------------------------------------------
// Elements.

// The identifier and length octets of an element, read without its contents
// (a header at the start of a download, before the body is there).
struct Header {
    uint32_t tag = 0;  // as Reader holds it
    size_t headerSize = 0;
    size_t length = 0;
    bool indefinite = false;  // BER only: 0x80 on a constructed element
};
// EndOfData when the octets end inside the header; Corrupt for a tag number
// that is not minimal or wider than 28 bits, for a non-minimal length in DER
// and for 0x80 in DER or on a primitive element; TooLarge for more than 8
// length octets.
DER_API Error ReadHeader(const uint8_t* p, size_t n, bool ber, Header& h);

// Why the next element of a DER cursor cannot be read (as `tag`, unless it is
// 0): EndOfData when the input ends inside it, BadTag when another tag comes,
// the header's own error, and Corrupt for anything else the reader refused.
DER_API Error ReadFailure(const Reader& r, uint32_t tag = 0);

// Reads the next element (of `tag`, unless it is 0). On failure the cursor is
// unchanged and the result says why.
inline Error ReadElement(Reader& r, uint32_t tag, Reader::Element& e) {
    Reader save = r;
    if (r.Next(e) && (tag == 0 || e.tag == tag)) return Error::None;
    r = save;
    return ReadFailure(r, tag);
}

// ---------------------------------------------------------------------------
// Object identifiers.

constexpr size_t kMaxOidContents = 4096;

// OBJECT IDENTIFIER contents to dotted text.
DER_API Error OidToText(const uint8_t* p, size_t n, std::string& out);
// Dotted text to OBJECT IDENTIFIER contents.
DER_API Error OidFromText(std::string_view text, std::vector<uint8_t>& out);
// Reads an OBJECT IDENTIFIER element into its text.
DER_API Error ReadOid(Reader& r, std::string& text);

// ---------------------------------------------------------------------------
// Integers (contents of INTEGER or ENUMERATED).

// Corrupt when empty or not in minimal two's complement.
DER_API Error CheckInteger(const uint8_t* p, size_t n);
// A minimal integer that fits a signed 32-bit value (TooLarge beyond).
DER_API Error IntegerToInt32(const uint8_t* p, size_t n, int32_t& v);

// ---------------------------------------------------------------------------
// Times: FILETIME (100 ns since 1601-01-01 UTC) and the two DER forms.

DER_API Error ParseUtcTime(const uint8_t* p, size_t n, FILETIME& out);
DER_API Error ParseGeneralizedTime(const uint8_t* p, size_t n, FILETIME& out);
// As ParseGeneralizedTime, but a fraction may end in zeros ("...56.50Z" is
// 56.5 s, "...56.000Z" is 56 s): the one relaxation of DER that time-stamp
// authorities are known to write in a token's genTime, which other readers
// of tokens accept. For reading such a value only; writers stay DER.
DER_API Error ParseGeneralizedTimeZerosInFraction(const uint8_t* p, size_t n, FILETIME& out);
// Reads a Time CHOICE element (UTCTime or GeneralizedTime); BadTag for any
// other element, and the cursor unchanged on failure.
DER_API Error ReadTime(Reader& r, FILETIME& out);
// A date and time of day to FILETIME; Corrupt when it does not exist or lies
// before 1601 or after 9999.
DER_API Error CivilToFileTime(int year, int month, int day, int hour, int minute, int second,
                              uint32_t ticks100ns, FILETIME& out);
// UTCTime contents; TooLarge outside 1950..2049 (or for a FILETIME with its
// top bit set).
DER_API Error FormatUtcTime(const FILETIME& ft, std::string& out);
// GeneralizedTime contents, with a fraction when not whole seconds; TooLarge
// after 9999.
DER_API Error FormatGeneralizedTime(const FILETIME& ft, std::string& out);
DER_API bool FitsUtcTime(const FILETIME& ft);

// ---------------------------------------------------------------------------
// String types of names: tag <-> CERT_RDN_* value type.

// The value type of a string tag; CERT_RDN_ENCODED_BLOB for any other tag.
DER_API DWORD RdnValueTypeOfTag(uint32_t tag);
// The tag of a string value type; 0 for CERT_RDN_ENCODED_BLOB and others.
DER_API uint32_t TagOfRdnValueType(DWORD type);

}  // namespace der
