// The published ICP-Brasil list of CAdES signature policies (LPA) that the
// engine carries: the edition whose next update is 2020-08-09, kept as a
// table of its entries from which its DER document is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Policy {

// Every policy URI is this address followed by the policy file's name;
// signatures made by other software quote it byte for byte.
inline constexpr const char* kPolicyUriBase = "http://politicas.icpbrasil.gov.br/";

// The digest algorithm of every entry (SHA-256, no parameters).
inline constexpr const char* kLpaDigestAlgorithm = "2.16.840.1.101.3.4.2.1";

// The next update of the built-in edition.
inline constexpr const char* kLpaNextUpdate = "20200809000000Z";

struct LpaTableRow {
    const char* policyOid;
    const char* notBefore;       // GeneralizedTime text
    const char* notAfter;        // GeneralizedTime text
    const char* revocationDate;  // GeneralizedTime text, or null
    const char* fileName;        // last segment of the policy URI
    const char* digestHex;       // SHA-256 of the policy file
};

// The 32 entries in list order.
extern const LpaTableRow kLpaTable[];
extern const size_t kLpaTableSize;

// The DER document of the built-in list (5,111 bytes), built from the table
// once and kept for the life of the process.
const std::vector<uint8_t>& BuiltInLpaDer();

}  // namespace Policy
