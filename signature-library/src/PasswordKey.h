// Internal helpers of the codecs.
#pragma once

#include <string>

namespace marsibel {

// Where the deployment keeps the password key: a REG_SZ value of the
// application's key in the machine's hive. It is never compiled in and never
// logged.
constexpr const char kMachineSettingsKey[] = "SOFTWARE\\Davro\\LUMIDOR DAVRO QORT";
constexpr const char kPasswordKeyValue[] = "PASSWORDKEY";

// The password key, empty when the deployment has none.
std::string PasswordKey();

}  // namespace marsibel
