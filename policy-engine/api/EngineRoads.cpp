/*
 * Holds the steps that the engine's exported calls share: argument checks, log lines, the chain's
 * trust, the time and policy a signature goes by, and the adding of a signer with a second try.
 * Failures travel in two ways: RequireArgument throws, for the export's handlers to catch, while
 * the other steps report through a StatusHolder or a result code. The reference time feeds the
 * policy search, which also needs a chain already built when no version is named. Nearly every
 * step writes to the one CryptoLog, so the order of calls is also the order of the log.
 */
#include "api/EngineRoads.h"

#include <stdexcept>
#include <string>

#include "cms/attributes/CmsAttribute.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSigner.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "utils/CryptoLog.h"
#include "utils/SeException.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"

namespace EngineRoads {

namespace {
// Key under which GetReferenceTimeOrNow looks up the signing time among the signed attributes.
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
}

void RequireArgument(bool present, const char* what) {
    if (!present) throw std::invalid_argument(std::string("Argumento nulo: ") + what);
}

void LogException(const std::exception* e) { CryptoLog::Instance().Write(e ? e->what() : "..."); }

// Hands the result back so that a road can log its end line and return in one statement.
int32_t End(const char* road, const char* resultName, int32_t result) {
    CryptoLog::Instance().Write((std::string("Fim ") + road + " - " + resultName).c_str());
    return result;
}

// An absent status counts as a failure and is not logged. Otherwise only a negative code fails;
// zero and positive codes pass, and they are logged too.
bool CheckFailed(const StatusHolder& status) {
    if (!status) return true;
    CryptoLog::Instance().LogStatus(&status);
    return status->GetCode() < 0;
}

// The caller supplies the chain and keeps it built, even when the answer is false. Trust needs a
// successful build, a chain context and no error bit at all.
bool IsChainTrusted(const X509Certificate& certificate, X509Chain& chain) {
    StatusHolder status;
    chain.Build(&status, certificate);
    CryptoLog::Instance().LogStatus(&status);
    if (!StatusInfo::IsOk(status)) return false;
    const PCCERT_CHAIN_CONTEXT context = chain.GetChainContext();
    return context && context->TrustStatus.dwErrorStatus == 0;
}

Utils::DateTime GetReferenceTimeOrNow(const CmsAttributeCollection* signedAttributes) {
    if (signedAttributes) {
        // The cast gives null both for a missing attribute and for one of another type; either way
        // the clock below is used.
        if (auto* signingTime = dynamic_cast<SigningTimeAttribute*>(signedAttributes->Get(kSigningTime))) {
            FILETIME ft{};
            StatusHolder status;
            signingTime->ToFileTime(&status, &ft);
            // A signing time that cannot be converted is no error: the current time takes its
            // place.
            if (StatusInfo::IsOk(status)) return Utils::DateTime(ft);
        }
    }
    Utils::DateTime now;
    now.SetToSystemTime();
    return Utils::DateTime(now.GetValue());
}

// A named version is looked up directly; without one, the root of the chain decides which policy
// is taken.
int32_t GetSignaturePolicy(const char* name, const char* version, const Utils::DateTime& time,
                           const X509Chain& chain, const PolicyRule** rule) {
    CryptoLog& log = CryptoLog::Instance();
    log.Write("Inicio GetSignaturePolicy");
    *rule = nullptr;
    // No policy name is a valid request: the result is OK with a null rule, so callers must test
    // the rule as well as the result. Returning here also leaves the container alone, which is
    // needed only for a real search.
    if (!name || !*name) {
        log.Write("Identificador da política de assinatura não informado");
        log.Write("Fim GetSignaturePolicy - OK");
        return OK;
    }
    IcpPoliciesContainer& container = IcpPoliciesContainer::GetInstance();
    log.Printf("LPAsIgnoreValidity: %s", TrueFalse(container.GetLPAsIgnoreValidity()));
    log.Printf("PAsDefaultToMostRecent: %s", TrueFalse(container.GetPAsDefaultToMostRecent()));
    log.Printf("Referência de tempo: %s", time.ToString().CStr());
    StatusHolder status;
    if (version && *version) {
        log.Printf("Obtém política de assinatura %s versão %s", name, version);
        container.GetPolicy(&status, name, version, time, rule);
    } else {
        // The root is the chain's last element; a chain without elements
        // has no root to choose by.
        X509Certificate* root = chain.Size() ? chain.At(chain.Size() - 1) : nullptr;
        Utils::SmallString subject = root ? root->GetSubject().ToString() : Utils::SmallString();
        log.Printf("Obtém política de assinatura %s a partir do raiz %s", name, subject.CStr());
        container.GetFromRoot(&status, name, time, root, rule);
    }
    // Success takes three things: a status, a code that is not negative, and a rule. If one is
    // missing, the rule is cleared, so POLICY_NOT_FOUND never comes with a rule left set.
    if (status && status->GetCode() >= 0 && *rule) {
        log.Printf("Política de assinatura obtida: %s", (*rule)->GetPolicyOid().CStr());
        log.Write("Fim GetSignaturePolicy - OK");
        return OK;
    }
    *rule = nullptr;
    log.LogStatus(&status);
    log.Write("Fim GetSignaturePolicy - POLICY_NOT_FOUND");
    return POLICY_NOT_FOUND;
}

// Tries the way the message is set to, then the other one: a message that starts with the
// framework (false) is tried again with the CryptoAPI (true). The switch stays in the message
// afterwards, and the outcome of the second try is left in status for the caller to judge.
void AddSignerWithRetry(StatusHolder* status, CmsSignedData& signedData, CmsSigner& signer) {
    CryptoLog& log = CryptoLog::Instance();
    log.Printf("Tenta adicionar assinante, com SetUseCryptoApi=%s", TrueFalse(signedData.GetUseCryptoApi()));
    signedData.AddSigner(status, signer);
    log.LogStatus(status);
    if (StatusInfo::IsOk(*status)) return;
    signedData.SetUseCryptoApi(!signedData.GetUseCryptoApi());
    log.Printf("Tenta adicionar assinante novamente, com SetUseCryptoApi=%s",
               TrueFalse(signedData.GetUseCryptoApi()));
    // CmsSignedData::AddSigner works on a private copy and takes it only when
    // the whole addition succeeded, so this attempt starts from the message
    // as the caller gave it, never from what the failed one left.
    status->reset();
    signedData.AddSigner(status, signer);
}

// A fixed answer, which decides the branch ChooseProvider takes for the enhanced provider.
bool IsWindowsXp() { return false; }

// The callback that the engine's start-up hands to the signature library. Null texts are replaced
// because printing a null pointer with %s is undefined.
void LogLibraryEvent(int32_t iCrit, const char* aszFunction, int32_t iEventId, const char* aszEventMsg,
                     const char* aszEventDetails) {
    try {
        CryptoLog::Instance().Printf(
            "Marsibel.dll - iCrit[%d], aszFunction[%s], iEventId[%d], aszEventMsg[%s], aszEventDetails[%s]", iCrit,
            aszFunction ? aszFunction : "(null)", iEventId, aszEventMsg ? aszEventMsg : "(null)",
            aszEventDetails ? aszEventDetails : "(null)");
    } catch (...) {
        // The library's logging never fails because of the engine's log.
    }
}

void TranslateSeException(uint32_t code, void* information) {
    (void)information;
    // Leaves only by throwing, with the fault's code inside the exception.
    throw SeException(code);
}

}  // namespace EngineRoads
