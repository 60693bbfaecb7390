// The exports that set the policy container's two options: ignoring the
// validity of the policy lists, and defaulting to the most recent policy.
#include "api/EngineRoads.h"
#include "pelorin/Exports.h"
#include "policy/IcpPoliciesContainer.h"
#include "utils/CryptoLog.h"

using namespace EngineRoads;

PELORIN_API void LPAsIgnoreValidity(BOOL value) {
    const bool on = (static_cast<uint32_t>(value) & 0xFFu) != 0;
    try {
        CryptoLog::Instance().Printf("Configura LPAsIgnoreValidity para %s.", TrueFalse(on));
    } catch (...) {
    }
    IcpPoliciesContainer::GetInstance().SetLPAsIgnoreValidity(on);
}

PELORIN_API void PAsDefaultToMostRecent(BOOL value) {
    const bool on = (static_cast<uint32_t>(value) & 0xFFu) != 0;
    try {
        CryptoLog::Instance().Printf("Configura PAsDefaultToMostRecent para %s.", TrueFalse(on));
    } catch (...) {
    }
    IcpPoliciesContainer::GetInstance().SetPAsDefaultToMostRecent(on);
}
