// The rules of one certificate and of its chain: its validity at the
// reference time within the maximum of its ICP-Brasil type; the key usage of
// signers, time-stamp authorities and certification authorities; its chain
// built and trusted, its root one that the ICP-Brasil rules or the signature
// policy accept, and every authority above it fit to sign certificates.
#include "x509/X509CertificateVerifier.h"

#include <initializer_list>
#include <memory>

#include "platform/chain.h"
#include "platform/winbase.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509KeyUsageExtension.h"
#include "x509/X509Store.h"

namespace {

// Judges a certificate through separate tests, each of which stops at its first failure and
// reports 1 for a pass or a negative code. VerifyChain builds the chain, turns its trust bits into
// a code, hands the last element to VerifyTrustedRoot and puts every element after the first
// through VerifyAuthorityKeyUsage. It does not run VerifyValidity or VerifyKeyUsage on the
// certificate, so a caller that needs those calls them itself. The public option flags are read
// during each call and must be set beforehand.
constexpr const char* kEnhancedKeyUsageOid = "2.5.29.37";

// Whether the ICP-Brasil type is one of `types`.
bool IsOneOf(const Utils::SmallString& type, std::initializer_list<const char*> types) {
    // The match is exact, so an empty type, which stands for a certificate without one, is in none
    // of the lists used here.
    for (const char* t : types)
        if (type.View() == t) return true;
    return false;
}

// The maximum validity in years of an ICP-Brasil type; 0 for a type without
// a rule.
int MaxValidityYears(const Utils::SmallString& type) {
    // Zero means that no rule exists, not a validity of zero years. T3 gives 5, while T1 is in no
    // list and gives 0, which VerifyValidity refuses with -168 under strict rules.
    if (IsOneOf(type, {"A1", "S1"})) return 1;
    if (IsOneOf(type, {"A2", "S2"})) return 2;
    if (IsOneOf(type, {"A3", "S3", "T3"})) return 5;
    if (IsOneOf(type, {"A4", "S4", "T4"})) return 6;
    return 0;
}

X509EnhancedKeyUsageExtension* FindEnhancedKeyUsage(X509Certificate& certificate) {
    // The result is also null when the extension found under this identifier is an object of
    // another class, so callers treat that case as a missing extension.
    return dynamic_cast<X509EnhancedKeyUsageExtension*>(certificate.GetExtensions().Find(kEnhancedKeyUsageOid));
}

}  // namespace

void X509CertificateVerifier::VerifyValidity(StatusHolder* status, X509Certificate& certificate,
                                             const Utils::DateTime& time) {
    static const char* kWhere = "X509CertificateVerifier::VerifyValidity";
    if (!certificate.IsTimeWithinValidity(time)) {
        StatusInfo::Create(status, kOutsideValidity, __LINE__, kWhere);
        return;
    }
    // The type comes from the certificate policies alone: holder fields that
    // fail their rules do not take a typed certificate out of its rule.
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    // Two cases without a type part here. When the lookup failed, the certificate passes with 1,
    // even under strict rules. When it succeeded but the type is empty, the code goes on, gets 0
    // years and ends with kTypeWithoutRule if the rules are strict.
    if (!icp || icp->type.View().empty()) {
        if (!StatusInfo::IsOk(icpStatus)) {
            StatusInfo::Create(status, 1, __LINE__, kWhere);
            return;
        }
    }
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();
    int years = MaxValidityYears(type);
    if (years > 0) {
        StatusHolder inner;
        VerifyValidityPeriod(&inner, certificate, years);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, strictIcpRules ? kTypeWithoutRule : 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyValidityPeriod(StatusHolder* status, X509Certificate& certificate, int years) {
    static const char* kWhere = "X509CertificateVerifier::VerifyValidityPeriod";
    // The limit is worked out on calendar fields because years differ in length, so a fixed number
    // of FILETIME ticks would drift by a day at leap years.
    FILETIME notBefore = certificate.GetNotBefore().GetFileTime();
    SYSTEMTIME date{};
    if (!FileTimeToSystemTime(&notBefore, &date)) {
        Utils::ApiFailure(status, kNoCalendarDate, __LINE__, kWhere, "FileTimeToSystemTime", nullptr);
        return;
    }
    date.wYear = static_cast<WORD>(date.wYear + years);
    // A certificate issued on 29 February reaches its limit on 28 February
    // of a year that has no 29th.
    if (date.wMonth == 2 && date.wDay == 29 && !platform::IsLeapYear(date.wYear)) date.wDay = 28;
    FILETIME limit{};
    // A date such as 29 February 2025 would make this conversion fail, which is why the day is
    // adjusted first: 29 February 2020 plus 5 years becomes 28 February 2025 at the same time of
    // day. The day of the week is stale after the move, but the conversion ignores it.
    if (!SystemTimeToFileTime(&date, &limit)) {
        Utils::ApiFailure(status, kNoCalendarDate, __LINE__, kWhere, "SystemTimeToFileTime", nullptr);
        return;
    }
    FILETIME notAfter = certificate.GetNotAfter().GetFileTime();
    // The limit itself is allowed. With 5 years and a start of 10 March 2021 12:00:00, an end of
    // 10 March 2026 12:00:00 passes and one second later gives -253.
    if (CompareFileTime(&notAfter, &limit) > 0) {
        StatusInfo::Create(status, kValidityTooLong, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyAuthorityKeyUsage(StatusHolder* status, X509Certificate& certificate) {
    static const char* kWhere = "X509CertificateVerifier::VerifyKeyUsage";
    X509ExtensionCollection& extensions = certificate.GetExtensions();
    X509KeyUsageExtension* keyUsage = nullptr;
    X509BasicConstraintsExtension* basic = nullptr;
    int32_t code = 1;
    // The order of the branches matters: each pointer is read only after the getter that fills it
    // has succeeded, and a certificate that breaks several rules reports just the first. One with
    // neither extension gets -174, not -175.
    if (!extensions.GetKeyUsage(&keyUsage))
        code = kAuthorityNoKeyUsage;
    else if (!extensions.GetBasicConstraints(&basic))
        code = kAuthorityNoBasicConstraints;
    else if (!keyUsage->IsKeyCertSign())
        code = kAuthorityNoKeyCertSign;
    else if (!basic->IsCA())
        code = kAuthorityNotCa;
    StatusInfo::Create(status, code, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyKeyUsage(StatusHolder* status, X509Certificate& certificate) {
    static const char* kWhere = "X509CertificateVerifier::VerifyKeyUsage";
    // This mode is tested first, so it wins over timeStampMode, and none of the signer or
    // time-stamp rules below are applied.
    if (caMode) {
        VerifyAuthorityKeyUsage(status, certificate);
        return;
    }
    X509ExtensionCollection& extensions = certificate.GetExtensions();
    X509KeyUsageExtension* keyUsage = nullptr;
    if (!extensions.GetKeyUsage(&keyUsage)) {
        StatusInfo::Create(status, kNoKeyUsage, __LINE__, kWhere);
        return;
    }
    X509EnhancedKeyUsageExtension* enhanced = FindEnhancedKeyUsage(certificate);
    if (!enhanced) {
        StatusInfo::Create(status, kNoExtendedKeyUsage, __LINE__, kWhere);
        return;
    }
    // digitalSignature and keyEncipherment, with or without nonRepudiation.
    // A time-stamp authority may also go without keyEncipherment: a signing
    // key of a time-stamp authority carries no other usage.
    const CRYPT_BIT_BLOB* bits = keyUsage->GetValue();
    const BYTE first = keyUsage->GetByte(0);
    // The byte is compared whole, not by mask, so an extra usage is refused. 0x80 is
    // digitalSignature, 0x40 nonRepudiation and 0x20 keyEncipherment: 0xA0 is the first and last
    // together, 0xE0 all three. 0xB0, which adds dataEncipherment, fails. The second byte, which
    // holds decipherOnly, must be zero.
    bool firstOk = first == 0xA0 || first == 0xE0 || (timeStampMode && (first == 0x80 || first == 0xC0));
    if (!bits || bits->cbData == 0 || !firstOk || keyUsage->GetByte(1) != 0) {
        StatusInfo::Create(status, kKeyUsageBits, __LINE__, kWhere);
        return;
    }
    // A basic-constraints value that does not decode may say CA: refused too.
    if (extensions.MayBeCa()) {
        StatusInfo::Create(status, kSignerIsCa, __LINE__, kWhere);
        return;
    }
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    // Strict rules refuse any failed lookup here, unlike VerifyValidity, which needs only the
    // type. Otherwise the failure is passed over and the type may be empty below.
    if (!StatusInfo::IsOk(icpStatus) && strictIcpRules) {
        StatusInfo::Wrap(status, &icpStatus, __LINE__, kWhere);
        return;
    }
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();

    if (timeStampMode) {
        // The single purpose is checked by count before content: time stamping together with
        // client authentication gives -170, and client authentication alone gives -171. The type
        // is tested last and only under strict rules.
        int32_t code = 1;
        if (!enhanced->IsCritical())
            code = kTimeStampUsageNotCritical;
        else if (enhanced->GetCount() != 1)
            code = kTimeStampUsageNotSingle;
        else if (!enhanced->Contains(kTimeStampingOid))
            code = kTimeStampUsage;
        else if (!IsOneOf(type, {"T3", "T4"}) && strictIcpRules)
            code = kTimeStampType;
        StatusInfo::Create(status, code, __LINE__, kWhere);
        return;
    }
    if (IsOneOf(type, {"A1", "A2", "A3", "A4"})) {
        // The bit test above let 0xA0 through, but these types also need nonRepudiation, so for
        // them only 0xE0 gets past the first branch. kTimeStampUsage here means that the
        // time-stamping purpose is present, the reverse of its meaning in time-stamp mode.
        int32_t code = 1;
        if (!keyUsage->IsNonRepudiation())
            code = kNoNonRepudiation;
        else if (!enhanced->Contains(kClientAuthOid))
            code = kNoClientAuth;
        else if (enhanced->Contains(kTimeStampingOid))
            code = kTimeStampUsage;
        StatusInfo::Create(status, code, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, strictIcpRules ? kTypeWithoutRule : 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyChain(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                                          X509Store* store, const Utils::DateTime* time, const TrustAnchorRule* rule) {
    static const char* kWhere = "X509CertificateVerifier::VerifyChain";
    StatusHolder inner;
    // Both values are needed. A store without a time, or a time without a store, has no effect and
    // the chain is built with the default policy.
    if (store && time) {
        X509ChainPolicy policy;
        policy.time.SetValue(time->GetValue());
        policy.store = store;
        chain.Build(&inner, certificate, policy);
    } else {
        chain.Build(&inner, certificate);
    }
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // A successful build only means that a chain was made; whether it is trusted is in its error
    // status, read separately here.
    int32_t trust = ChainTrustStatusToResult(chain.GetErrorStatus());
    if (trust < 0) {
        StatusInfo::Create(status, trust, __LINE__, kWhere);
        return;
    }
    VerifyTrustedRoot(&inner, certificate, chain, rule);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // Element 0 is the certificate being verified, which need not be an authority, so it is
    // skipped. The root is not skipped, and a chain of one element gets no authority test.
    bool first = true;
    for (X509Certificate* element : chain) {
        if (first) {
            first = false;
            continue;
        }
        VerifyAuthorityKeyUsage(&inner, *element);
        if (!StatusInfo::IsOk(inner)) {
            StatusInfo::Create(status, StatusInfo::CodeOf(inner), __LINE__, kWhere);
            return;
        }
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyTrustedRoot(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                                                const TrustAnchorRule* rule) {
    static const char* kWhere = "X509CertificateVerifier::VerifyTrustedRoot";
    if (!strictIcpRules) {
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    // Chains run from the certificate up to the root, so the root is the last element. An empty
    // chain gives null, which the built-in root tests below count as a failure.
    X509Certificate* root = chain.Size() > 0 ? chain.At(chain.Size() - 1) : nullptr;
    if (!rule) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    // In time-stamp mode the policy's roots are not consulted: a built-in root is required even
    // when a rule is given, with -173 in place of -315.
    if (timeStampMode) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kTimeStampRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();
    // The rule binds types A1 to A4 alone. An A3 certificate with a null or unaccepted root gets
    // -233; an S3 certificate does not reach AcceptsRoot.
    if (IsOneOf(type, {"A1", "A2", "A3", "A4"}) && !(root && rule->AcceptsRoot(*root))) {
        StatusInfo::Create(status, kRootNotInPolicy, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}
