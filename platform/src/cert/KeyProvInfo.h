// The stored form of CERT_KEY_PROV_INFO_PROP_ID: a small DER record of our
// own, written from a CRYPT_KEY_PROV_INFO and laid back out as one.
// Internal to the cert code (cert/Properties.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/certstore.h"

namespace certstore {

// KeyProvInfo ::= SEQUENCE { container OCTET STRING (UTF-16LE), provider
//   OCTET STRING, provType INTEGER, flags INTEGER, keySpec INTEGER,
//   params SEQUENCE OF SEQUENCE { param INTEGER, data OCTET STRING, flags INTEGER } }
// A null text is stored as an absent [0]/[1] in place of the OCTET STRING.
std::vector<uint8_t> SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO* k);

// The fields of a stored record; the parameters' data point into it.
struct KeyProvFields {
    bool hasContainer = false, hasProvider = false;
    std::u16string container, provider;
    uint64_t type = 0, flags = 0, spec = 0;
    struct Param {
        uint64_t id, flags;
        const uint8_t* p;
        size_t n;
    };
    std::vector<Param> params;
};

// Reads a stored record; false when it is not one.
bool ReadKeyProvInfo(const std::vector<uint8_t>& v, KeyProvFields& f);

// Lays the key provider information out as one block at `out` (when given);
// returns the block's size.
size_t MaterializeKeyProvInfo(const KeyProvFields& f, uint8_t* out);

}  // namespace certstore
