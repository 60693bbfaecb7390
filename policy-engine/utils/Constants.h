// The engine's shared constant values: empty values handed out where an
// accessor has nothing, and five object identifiers. Built on first use and
// destroyed at process end; only read after loading.
#pragma once

#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/SmallString.h"

namespace Utils::Constants {

// The no-content argument of adding a signer.
const ByteArray& NoContent();
// The no-external-content argument of signer verification.
const ByteArray& NoExternalContent();
// The not-found result of the policy tables and rule lookups.
const SmallString& EmptyString();
// The no-time argument of the policy validity checks.
const DateTime& NoTime();

const SmallString& IdData();          // 1.2.840.113549.1.7.1
const SmallString& IdSignedData();    // 1.2.840.113549.1.7.2
const SmallString& IdCtTSTInfo();     // 1.2.840.113549.1.9.16.1.4
const SmallString& IdKpClientAuth();  // 1.3.6.1.5.5.7.3.2
const SmallString& IdKpTimeStamping();  // 1.3.6.1.5.5.7.3.8

}  // namespace Utils::Constants
