// How the certificate manager is used: its exit codes, its usage text and
// the usage error every command gives for what it was asked wrongly.
#pragma once

#include <string>

namespace certtool {

enum Exit {
    kOk = 0,
    kBadFile = 1,
    kUsage = 2,
    kBadPassword = 3,
    kStoreFailed = 4,
    kNotFound = 5,
    kExists = 6,
    kNotConfirmed = 7,
};

// The text of --help: the commands, the stores and the exit codes.
extern const char kUsageText[];

// A usage error: what was wrong, then where to read how it is used; kUsage.
int UsageError(const std::string& what);

}  // namespace certtool
