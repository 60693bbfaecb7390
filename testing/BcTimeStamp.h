// Bouncy Castle's view of the signature time-stamp tokens that the signers of
// CMS signed-data files carry (testing/bc/TimeStampCheck.java): its
// TimeStampToken.validate against a given authority certificate, and the
// message imprint against the stamped signer's signature value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct BcStamp {
    std::string index;        // "<signer>.<k>": the k-th token of that signer
    bool valid = false;       // read as a time-stamp token and accepted by validate
    std::string imprint;      // "match", "mismatch" or "-" (no token read)
    int64_t genTimeMillis = -1;  // milliseconds since 1970, -1 when unknown
    std::string reason;       // why it was refused, or "-"
};

struct BcStampFile {
    bool read = false;        // the file was read as signed data
    std::string error;
    int signers = 0;
    std::vector<BcStamp> stamps;
};

// One run of the JVM over every file. Throws std::runtime_error when the
// checker is missing or fails to run.
std::vector<BcStampFile> BouncyCastleTimeStampCheck(const std::string& tsaCertificate,
                                                    const std::vector<std::string>& messages);

}  // namespace testsupport
