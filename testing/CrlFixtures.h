// Revocation lists made with OpenSSL for tests that need what the command
// line's `openssl ca` does not write: extensions of the list and of its
// entries chosen by the test (an issuing distribution point, a critical
// extension nobody knows). The times count from now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One extension: its identifier, whether it is critical and its value's DER.
struct CrlExtension {
    std::string oid;
    bool critical = false;
    std::vector<uint8_t> value;
};

struct CrlEntryPlan {
    std::string certPem;               // the certificate listed (its serial number)
    long revokedOffset = -3600;        // revocation date, seconds from now
    std::vector<CrlExtension> extensions;
};

struct CrlPlan {
    std::string issuerPem;             // the list's issuer (its subject is the list's issuer name)
    std::string keyPem;                // the key that signs the list
    long thisOffset = -3600;           // thisUpdate, seconds from now
    long nextOffset = 86400;           // nextUpdate, seconds from now
    std::vector<CrlEntryPlan> entries;
    std::vector<CrlExtension> extensions;  // besides the authority key identifier
};

// The list's DER; empty on failure.
std::vector<uint8_t> MakeCrl(const CrlPlan& plan);

// An issuingDistributionPoint value naming one distribution point by URI
// (fullName), with no other field.
std::vector<uint8_t> IdpNamingUri(const std::string& uri);

// Writes the list as DER at `path` and as PEM at `path` + ".pem"; false on
// failure.
bool WriteCrl(const std::vector<uint8_t>& der, const std::string& path);

}  // namespace testsupport
