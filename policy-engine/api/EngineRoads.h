// The steps that the engine's exported functions share: the refusal of a
// null argument, the log of what left a road and of its end, the status
// check that writes every status into the log, the trust test of a
// signer's chain, the reference time of a new signature, the choice of the
// signature policy, the addition of a signer with one retry on the other
// way, and the adapter that writes the signature library's events into the
// engine's log.
#pragma once

#include <cstdint>
#include <exception>

#include "utils/DateTime.h"
#include "utils/ResultCodes.h"
#include "utils/StatusInfo.h"

class CmsAttributeCollection;
class CmsSignedData;
class CmsSigner;
class PolicyRule;
class X509Certificate;
class X509Chain;

namespace EngineRoads {

// Result codes of the exports (their names are those of the end lines): the
// engine's one table, its names brought into this namespace.
using enum Utils::ResultCode;

// A null argument is refused on the exception path, so that it gets the
// same log lines and result as any other exception that leaves the road,
// and nothing the caller handed in is touched.
void RequireArgument(bool present, const char* what);

// Logs what left the road: the exception's text, or "..." for anything that
// is not a standard exception.
void LogException(const std::exception* e);

// Logs the end of a road under its name and returns its result.
int32_t End(const char* road, const char* resultName, int32_t result);

// Writes the status into the log (successful ones too) and answers true when
// it is missing or negative. A missing status writes nothing.
bool CheckFailed(const StatusHolder& status);

// Builds `chain` for the certificate now and logs the build status; true only
// when the build succeeded and the chain has no error bit at all.
bool IsChainTrusted(const X509Certificate& certificate, X509Chain& chain);

// The signing time of the collection when it holds a readable one, else the
// current UTC time.
Utils::DateTime GetReferenceTimeOrNow(const CmsAttributeCollection* signedAttributes);

// The policy rule of a name and version (or of the name and the chain's root
// when no version is given); no name: 1 without a rule. 1 or -220.
int32_t GetSignaturePolicy(const char* name, const char* version, const Utils::DateTime& time,
                           const X509Chain& chain, const PolicyRule** rule);

// Adds the signer on the way the use-platform flag names and, when that
// fails, once more on the other way; the flag keeps its last value.
void AddSignerWithRetry(StatusHolder* status, CmsSignedData& signedData, CmsSigner& signer);

// Whether the system is the one whose provider the A1 rewrite was made for.
// There is no such system here: always false.
bool IsWindowsXp();

// The log callback registered with the signature library.
void LogLibraryEvent(int32_t iCrit, const char* aszFunction, int32_t iEventId, const char* aszEventMsg,
                     const char* aszEventDetails);

// Throws an SeException for the structured-exception code.
[[noreturn]] void TranslateSeException(uint32_t code, void* information);

// "true" or "false".
inline const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace EngineRoads
