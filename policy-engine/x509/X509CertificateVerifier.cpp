#include "x509/X509CertificateVerifier.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/winbase.h"
#include "utils/ResultCodes.h"
#include "x509/ChainTrustStatus.h"
#include "platform/crlfetch.h"
#include "x509/GeneralName.h"
#include "x509/GeneralNames1.h"
#include "x509/X509Chain.h"
#include "x509/X509Crl.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509Store.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509Certificate.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509KeyUsageExtension.h"

namespace {

constexpr const char* kEnhancedKeyUsageOid = "2.5.29.37";

bool IsOneOf(const Utils::SmallString& type, std::initializer_list<const char*> types) {
    for (const char* t : types)
        if (type.View() == t) return true;
    return false;
}

// The maximum validity in years of an ICP-Brasil type; 0 for a type without
// a rule.
int MaxValidityYears(const Utils::SmallString& type) {
    if (IsOneOf(type, {"A1", "S1"})) return 1;
    if (IsOneOf(type, {"A2", "S2"})) return 2;
    if (IsOneOf(type, {"A3", "S3", "T3"})) return 5;
    if (IsOneOf(type, {"A4", "S4", "T4"})) return 6;
    return 0;
}

X509EnhancedKeyUsageExtension* FindEnhancedKeyUsage(X509Certificate& certificate) {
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
    if (!SystemTimeToFileTime(&date, &limit)) {
        Utils::ApiFailure(status, kNoCalendarDate, __LINE__, kWhere, "SystemTimeToFileTime", nullptr);
        return;
    }
    FILETIME notAfter = certificate.GetNotAfter().GetFileTime();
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
    if (!StatusInfo::IsOk(icpStatus) && strictIcpRules) {
        StatusInfo::Wrap(status, &icpStatus, __LINE__, kWhere);
        return;
    }
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();

    if (timeStampMode) {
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
    if (store && time) {
        X509ChainPolicy policy;
        policy.time.SetValue(time->GetValue());
        policy.store = store;
        chain.Build(&inner, certificate, policy);
    } else {
        chain.Build(&inner, certificate);
    }
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    int32_t trust = ChainTrustStatusToResult(chain.GetErrorStatus());
    if (trust < 0) {
        StatusInfo::Create(status, trust, __LINE__, kWhere);
        return;
    }
    VerifyTrustedRoot(&inner, certificate, chain, rule);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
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
    X509Certificate* root = chain.Size() > 0 ? chain.At(chain.Size() - 1) : nullptr;
    if (!rule) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    if (timeStampMode) {
        StatusInfo::Create(status, root && root->IsBuiltInRoot() ? 1 : kTimeStampRootNotBuiltIn, __LINE__, kWhere);
        return;
    }
    StatusHolder icpStatus;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&icpStatus, certificate, &icp);
    const Utils::SmallString type = icp ? icp->type : Utils::SmallString();
    if (IsOneOf(type, {"A1", "A2", "A3", "A4"}) && !(root && rule->AcceptsRoot(*root))) {
        StatusInfo::Create(status, kRootNotInPolicy, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void X509CertificateVerifier::VerifyRevocation(StatusHolder* status, X509Chain& chain, const Utils::DateTime& time,
                                               std::vector<std::unique_ptr<X509Crl>>& lists) {
    static const char* kWhere = "X509CertificateVerifier::VerifyRevocation";
    if (!checkRevocation) {
        StatusInfo::Create(status, kRevocationOff, __LINE__, kWhere);
        return;
    }
    // Only the distribution points of a chain that its trust check accepted
    // are fetched.
    int32_t trust = chain.Size() == 0 ? (int32_t)Utils::CERT_PARTIAL_CHAIN
                                      : ChainTrustStatusToResult(chain.GetErrorStatus());
    if (trust < 0) {
        StatusInfo::Create(status, trust, __LINE__, kWhere);
        return;
    }
    const uint32_t n = chain.Size() - 1;
    lists.clear();
    for (uint32_t i = 0; i < n; ++i) {
        lists.push_back(std::make_unique<X509Crl>());
        StatusHolder inner;
        RetrieveCrl(&inner, *chain.At(i), *lists.back(), chain.At(i + 1));
        if (!StatusInfo::IsOk(inner)) {
            lists.clear();
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        X509Certificate& element = *chain.At(i);
        X509Certificate& issuer = *chain.At(i + 1);
        X509Crl& list = *lists[i];
        X509KeyUsageExtension* issuerUsage = nullptr;
        int32_t code = 1;
        if (!issuer.GetExtensions().GetKeyUsage(&issuerUsage))
            code = kNoKeyUsage;
        else if (!issuerUsage->IsCrlSign())
            code = kIssuerNoCrlSign;
        else if (!list.VerifySignature(issuer))
            code = kCrlNotFromIssuer;
        else if (!list.GetNextUpdate().IsSet() || list.GetNextUpdate() < list.GetThisUpdate())
            code = kCrlNoNextUpdate;
        else if (time >= list.GetNextUpdate())
            code = kCrlExpired;
        if (code < 0) {
            StatusInfo::Create(status, code, __LINE__, kWhere);
            return;
        }
        std::unique_ptr<X509CrlEntry> entry;
        // Listed without an entry to read the date from: revoked.
        if (list.IsRevoked(element, &entry) && (!entry || entry->GetRevocationDate() <= time)) {
            StatusInfo::Create(status, element.GetKind() == X509Certificate::kEndEntity ? kEndEntityRevoked
                                                                                         : kAuthorityRevoked,
                               __LINE__, kWhere);
            return;
        }
        if (issuer.GetKind() == X509Certificate::kRoot) {
            std::unique_ptr<X509CrlEntry> rootEntry;
            if (list.IsRevoked(issuer, &rootEntry) && (!rootEntry || rootEntry->GetRevocationDate() <= time)) {
                StatusInfo::Create(status, kRootListed, __LINE__, kWhere);
                return;
            }
        }
    }
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

void X509CertificateVerifier::RetrieveCrl(StatusHolder* status, X509Certificate& certificate, X509Crl& crl,
                                          const X509Certificate* issuer) {
    static const char* kWhere = "X509CertificateVerifier::RetrieveCrl";
    auto* points = dynamic_cast<X509CrlDistributionPointsExtension*>(
        certificate.GetExtensions().Find(szOID_CRL_DIST_POINTS));
    if (!points) {
        StatusInfo::Create(status, kNoDistributionPoints, __LINE__, kWhere);
        return;
    }
    StatusHolder running;
    StatusInfo::Create(&running, kNoCrlFound, __LINE__, kWhere);
    for (CrlDistributionPoint* point : *points) {
        if (!point || point->GetFullName().Size() == 0) {
            StatusInfo::Create(&running, kPointWithoutFullName, __LINE__, kWhere);
            continue;
        }
        GeneralName* first = point->GetFullName().At(0);
        if (!first || first->GetChoice() != CERT_ALT_NAME_URL) {
            StatusInfo::Create(&running, kPointNotUrl, __LINE__, kWhere);
            continue;
        }
        Utils::SmallString url = first->GetIA5Text();
        Utils::ByteArray body;
        StatusHolder inner;
        retriever.Get(&inner, url, body);
        if (!StatusInfo::IsOk(inner)) {
            running = std::move(inner);
            continue;
        }
        PCCRL_CONTEXT context = CrlFetchDecodeList(body.Data(), body.Length());
        if (!context) {
            StatusHolder cause;
            Utils::LastErrorStatus(&cause, "CrlFetchDecodeList");
            char message[512];
            std::snprintf(message, sizeof message, "Endereço=[%s] Tamanho=[%d bytes].", url.CStr(),
                          (int)body.Length());
            StatusInfo::CreateWithCause(&running, kCrlNotDecodable, &cause, __LINE__, kWhere, message);
            continue;
        }
        // A list that another issuer made, that the issuer's key does not
        // verify, or that covers only part of the issuer's certificates does
        // not end the search.
        if (issuer && issuer->GetContext() && CrlFetchCheckList(context, issuer->GetContext()) != CRL_FETCH_OK) {
            CertFreeCRLContext(context);
            StatusInfo::Create(&running, kCrlNotFromIssuer, __LINE__, kWhere, url);
            continue;
        }
        crl.DecodeBuffer(&inner, context->pbCrlEncoded, context->cbCrlEncoded);
        CertFreeCRLContext(context);
        if (!StatusInfo::IsOk(inner)) {
            StatusInfo::Wrap(&running, &inner, __LINE__, kWhere);
            continue;
        }
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    *status = std::move(running);
}
