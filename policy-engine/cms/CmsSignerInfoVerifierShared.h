// What the pieces of the signer verifier share: a slot that has not run yet
// and the failure of an operation that needs a signer. Internal to the cms
// folder.
#pragma once

#include "cms/CmsSignerInfoVerifier.h"
#include "utils/ResultCodes.h"

namespace CmsVerifierShared {

inline void NewSlot(StatusHolder* slot) {
    StatusInfo::Create(slot, CmsVerifierCodes::kStepNotRun, __LINE__, "CmsSignerInfoVerifier", "Etapa nao executada");
}

inline void NoSigner(StatusHolder* status, int line, const char* where) {
    StatusInfo::Create(status, Utils::kGenericFailure, line, where, "Assinante indisponivel");
}

}  // namespace CmsVerifierShared
