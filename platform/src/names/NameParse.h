// A distinguished name read into its relative distinguished names and
// attributes, pointing into the encoded bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace certstore {

struct NameAttr {
    std::string oid;
    DWORD valueType = 0;           // CERT_RDN_*
    const uint8_t* value = nullptr;  // contents (whole element for CERT_RDN_ENCODED_BLOB)
    size_t valueSize = 0;
    const uint8_t* element = nullptr;  // the value's whole DER element
    size_t elementSize = 0;
};
using Rdn = std::vector<NameAttr>;

// Reads a whole Name element (SEQUENCE OF SET OF AttributeTypeAndValue);
// false with *error set (CRYPT_E_ASN1_*) when malformed.
bool ParseName(const uint8_t* p, size_t n, std::vector<Rdn>& out, DWORD* error = nullptr);

// A value of the given type as UTF-8 text.
std::string ValueToUtf8(DWORD valueType, const uint8_t* p, size_t n);

}  // namespace certstore
