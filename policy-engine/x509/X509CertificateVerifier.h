// The certificate rules of a signer's verification: validity at the
// reference time within the maximum validity of the certificate's
// ICP-Brasil type, and the key usage and extended key usage of signers,
// time-stamp authorities and certification authorities. Option flags choose
// the rules.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "x509/HttpRetriever.h"
#include "x509/TrustAnchorRule.h"

#include "utils/DateTime.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"

class X509Certificate;
class X509Chain;
class X509Crl;
class X509Store;

class X509CertificateVerifier : public Utils::NonCopyable<X509CertificateVerifier> {
public:
    enum Code : int32_t {
        kNoKeyUsage = -161,
        kNoExtendedKeyUsage = -162,
        kSignerIsCa = -164,
        kNoNonRepudiation = -166,
        kNoClientAuth = -167,
        kTypeWithoutRule = -168,
        kTimeStampUsageNotCritical = -169,
        kTimeStampUsageNotSingle = -170,
        kTimeStampUsage = -171,
        kTimeStampType = -172,
        kAuthorityNoKeyUsage = -174,
        kAuthorityNoBasicConstraints = -175,
        kAuthorityNoKeyCertSign = -176,
        kAuthorityNotCa = -177,
        kNoCalendarDate = -213,
        kTimeStampRootNotBuiltIn = -173,
        kRootNotInPolicy = -233,
        kRootNotBuiltIn = -315,
        kValidityTooLong = -253,
        kOutsideValidity = -314,
        kKeyUsageBits = -843,
        kNoDistributionPoints = -178,
        kPointWithoutFullName = -179,
        kPointNotUrl = -180,
        kIssuerNoCrlSign = -181,
        kCrlNotDecodable = -123,
        kNoCrlFound = -409,
        kEndEntityRevoked = -302,
        kAuthorityRevoked = -307,
        kRootListed = -308,
        kCrlExpired = -810,
        kCrlNotFromIssuer = -811,
        kCrlNoNextUpdate = -847,
        kRevocationOff = -10000,
    };

    static constexpr const char* kTimeStampingOid = "1.3.6.1.5.5.7.3.8";
    static constexpr const char* kClientAuthOid = "1.3.6.1.5.5.7.3.2";

    X509CertificateVerifier() { SetDefaults(); }
    virtual ~X509CertificateVerifier() {
        SetDefaults();
        retriever.Close();
    }

    // The time lies within NotBefore..NotAfter (both included), then the
    // maximum validity of the certificate's type: A1/S1 one year, A2/S2 two,
    // A3/S3/T3 five, A4/S4/T4 six. A certificate without ICP-Brasil data
    // passes after the first test; another type fails (-168) under strict
    // rules.
    void VerifyValidity(StatusHolder* status, X509Certificate& certificate, const Utils::DateTime& time);
    // NotAfter no later than NotBefore moved forward by `years` (same month,
    // day and time of day; 29 February becomes 28 February in a year that is
    // not a leap year). -253 beyond it; -213 when the platform makes no time
    // of the moved date.
    void VerifyValidityPeriod(StatusHolder* status, X509Certificate& certificate, int years);
    // The key-usage rules of the mode: certification authority (caMode),
    // time-stamp authority (timeStampMode) or signer.
    void VerifyKeyUsage(StatusHolder* status, X509Certificate& certificate);
    // Builds the certificate's chain into `chain`: at `time` with `store`
    // added when both are given, else now. Then the platform's trust status
    // (ChainTrustStatusToResult, the one mapping of trust bits to codes), the
    // trusted root under `rule` (a signature policy's roots, null for none),
    // and the authority rules of every element above the certificate (-174
    // .. -177).
    void VerifyChain(StatusHolder* status, X509Certificate& certificate, X509Chain& chain, X509Store* store,
                     const Utils::DateTime* time, const TrustAnchorRule* rule);
    // The last element of the built chain as root: with strict rules, a
    // built-in ICP-Brasil root without a rule (-315) and in time-stamp mode
    // (-173); with a rule, for an A1..A4 certificate, one the rule accepts
    // (-233).
    void VerifyTrustedRoot(StatusHolder* status, X509Certificate& certificate, X509Chain& chain,
                           const TrustAnchorRule* rule);

    // With checkRevocation on, one list per element below the root, fetched
    // from the element's distribution points into `lists`, and each element
    // checked against it at `time`. -10000 when revocation checking is off.
    // A chain that failed its trust check is refused with its code before
    // anything is fetched: its certificates may name any host.
    void VerifyRevocation(StatusHolder* status, X509Chain& chain, const Utils::DateTime& time,
                          std::vector<std::unique_ptr<X509Crl>>& lists);
    // The first list behind the certificate's distribution points, in their
    // order, that decodes (DER, PEM or Base64) and, when the issuer is
    // given, that the issuer issued as a complete list; a list that fails
    // that check sends the search on to the next point.
    void RetrieveCrl(StatusHolder* status, X509Certificate& certificate, X509Crl& crl,
                     const X509Certificate* issuer = nullptr);

    // Options; construction and destruction set them to on, off, off, off.
    bool strictIcpRules;
    bool checkRevocation;
    bool timeStampMode;
    bool caMode;
    // The downloads of the revocation step.
    Utils::HttpRetriever retriever;

private:
    void SetDefaults() {
        strictIcpRules = true;
        checkRevocation = false;
        timeStampMode = false;
        caMode = false;
    }
    void VerifyAuthorityKeyUsage(StatusHolder* status, X509Certificate& certificate);
};
