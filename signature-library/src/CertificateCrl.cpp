// Fetching a certificate's revocation list: its points tried in turn (once
// per URL within a list build), the list checked against the certificate's
// issuer, and the retries a caller asks for.
#include "CertificateCrl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "CertTexts.h"
#include "CrlDownload.h"
#include "CrlPoints.h"
#include "Download.h"
#include "DownloadClock.h"
#include "Holders.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/cert.h"
#include "platform/chain.h"
#include "platform/crlfetch.h"
#include "platform/names.h"

namespace marsibel {

namespace {

// The result code of a list the platform's checks refused for `reason`:
// -813 another issuer's list; -811 any other (not verified, not a complete
// list, or not covering the certificate); 1 for CRL_FETCH_OK.
int32_t RefusalCode(CRL_FETCH_RESULT reason) {
    switch (reason) {
        case CRL_FETCH_OK: return 1;
        case CRL_FETCH_WRONG_ISSUER: return result::CRL_ISSUER_FAILED;
        default: return result::CRL_SIGNATURE_INVALID;
    }
}

// The platform's checks of a downloaded list for a certificate: made by the
// certificate's issuer, complete, and of a scope that takes the certificate
// in. The checks against the issuer come cached (`againstIssuer`) within a
// build; the scope is the certificate's own.
CRL_FETCH_RESULT CheckListFor(PCCRL_CONTEXT crl, CRL_FETCH_RESULT againstIssuer, PCCERT_CONTEXT certificate) {
    if (againstIssuer != CRL_FETCH_OK) return againstIssuer;
    return CrlFetchListCovers(crl, certificate) ? CRL_FETCH_OK : CRL_FETCH_OTHER_SCOPE;
}

void LogRefusedList(int32_t result, PCCRL_CONTEXT crl) {
    LogEvent(0, "GetCRL", result, _ErrorDescription(result),
             "Emissor da CRL: " + FormatSubject(&crl->pCrlInfo->Issuer, CERT_SIMPLE_NAME_STR));
}

// The certificate's chain, built now over the system stores and its own
// store: whether it reached a trust anchor of the ROOT stores (only then are
// its distribution points a CA's), and the certificate's issuer in it (the
// certificate itself when it is a trusted self-signed root) as a new
// reference. False, with no issuer, when no chain could be built (logged) or
// it reached no anchor.
bool TrustedChainIssuer(PCCERT_CONTEXT cert, PCCERT_CONTEXT* issuer) {
    *issuer = nullptr;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain) || !chain) {
        LogSystemError(0, "CertGetCertificateChain");
        return false;
    }
    const bool trusted = ChainReachedTrustAnchor(chain);
    if (trusted) {
        PCCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
        *issuer = CertDuplicateCertificateContext(simple->cElement > 1 ? simple->rgpElement[1]->pCertContext : cert);
    }
    CertFreeCertificateChain(chain);
    return trusted;
}

// The points of one certificate tried within a build: each URL downloaded
// once in the build and each list checked once per issuer; every download
// within both the certificate's own budget of waits and the build's one
// deadline. `issuer` null: the certificate's issuer is not known (-813 for
// every list had, as outside a build). `refusal` receives the platform's
// reason for the last list had and refused (CRL_FETCH_OK when none was), so
// that a refused list is still named when a later point could not be had.
int32_t FetchFromPointsInBuild(ListBuildFetches& build, const std::vector<std::string>& urls, PCCERT_CONTEXT certificate,
                               PCCERT_CONTEXT issuer, PCCRL_CONTEXT* outCrl, std::string& last,
                               CRL_FETCH_RESULT& refusal) {
    int32_t result = result::NO_CRL_URLS;
    int polls = 0;  // the waits of every point together
    refusal = CRL_FETCH_OK;
    for (const std::string& url : urls) {
        last = url;
        ListBuildFetches::List* list = build.FindList(url);
        if (!list) {
            const int left = std::min(kDownloadMaxPolls - polls, build.Deadline().PollsLeft());
            if (left <= 0) {
                // No request once the deadline has passed; the URL is not
                // kept, so nothing later takes the time-out as the list's.
                result = result::CRL_HTTP_TIMEOUT;
                break;
            }
            PCCRL_CONTEXT crl = nullptr;
            int32_t code = 0;
            {
                FetchDeadline::Spending spending(build.Deadline());
                code = RetrieveCRLbyURL(url, &crl, left, &polls);
            }
            list = &build.KeepList(url, code, code == 1 ? crl : nullptr);
            if (code != 1 && crl) CertFreeCRLContext(crl);
        }
        if (list->code != 1 || !list->crl) {
            result = list->code != 1 ? list->code : result::CERT_CRL_FAILED;
            continue;
        }
        if (!issuer) {
            result = result::CRL_ISSUER_FAILED;
            refusal = CRL_FETCH_WRONG_ISSUER;
            LogRefusedList(result, list->crl.get());
            continue;
        }
        const CRL_FETCH_RESULT* known = list->CheckFor(issuer);
        const CRL_FETCH_RESULT againstIssuer = known ? *known : CrlFetchCheckList(list->crl.get(), issuer);
        if (!known) list->RememberCheck(issuer, againstIssuer);
        const CRL_FETCH_RESULT checked = CheckListFor(list->crl.get(), againstIssuer, certificate);
        result = RefusalCode(checked);
        if (result == 1) {
            refusal = CRL_FETCH_OK;
            *outCrl = CertDuplicateCRLContext(list->crl.get());
            break;
        }
        refusal = checked;
        if (!known || againstIssuer == CRL_FETCH_OK) LogRefusedList(result, list->crl.get());
    }
    return result;
}

// The points the certificate names, at most kMaxDistributionPoints, tried
// outside a build: each list downloaded and checked against the issuer of
// the certificate's trusted chain and for the certificate's own scope
// (-813 another issuer's list; -811 not verified, not complete, or another
// point's list); `result` the code the points were read with.
int32_t FetchFromPoints(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, const std::vector<std::string>& urls,
                        int32_t result, PCCRL_CONTEXT* outCrl, std::string& last) {
    int polls = 0;  // the waits of every point together
    for (const std::string& url : urls) {
        if (polls >= kDownloadMaxPolls) {
            result = result::CRL_HTTP_TIMEOUT;
            break;
        }
        last = url;
        PCCRL_CONTEXT crl = nullptr;
        result = RetrieveCRLbyURL(url, &crl, kDownloadMaxPolls - polls, &polls);
        if (result == 1) {
            result = RefusalCode(CheckListFor(crl, CrlFetchCheckList(crl, issuer), certificate));
            if (result == 1) {
                *outCrl = crl;
                break;
            }
            LogRefusedList(result, crl);
            CertFreeCRLContext(crl);
        }
    }
    return result;
}

// The one shape of a fetch for a certificate: its points read and cut to
// kMaxDistributionPoints, tried by `tryPoints(urls, readResult, last)`, the
// last URL tried handed back, the result logged; an exception gives
// CRL_URL_FAILED and no list.
template <typename TryPoints>
int32_t FetchForCertificate(PCCERT_CONTEXT certificate, PCCRL_CONTEXT* outCrl, char** outUrl, TryPoints tryPoints) {
    try {
        std::string name = DisplayName(certificate);
        std::vector<std::string> urls;
        int32_t result = ReadCdpUrls(certificate, urls);
        if (result >= 0) {
            if (urls.size() > kMaxDistributionPoints) urls.resize(kMaxDistributionPoints);
            std::string last;
            result = tryPoints(urls, result, last);
            if (outUrl && !last.empty()) {
                std::free(*outUrl);
                *outUrl = HeapText(last);
            }
        }
        LogEvent(3, "GetCRL", result, _ErrorDescription(result), name);
        return result;
    } catch (...) {
        LogException("GetCRL", result::CRL_URL_FAILED);
        if (*outCrl) CertFreeCRLContext(*outCrl);
        *outCrl = nullptr;
        return result::CRL_URL_FAILED;
    }
}

}  // namespace

int32_t GetCRLInBuild(ListBuildFetches& build, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                      PCCRL_CONTEXT* outCrl, char** outUrl, CRL_FETCH_RESULT* refusal) {
    *outCrl = nullptr;
    CRL_FETCH_RESULT why = CRL_FETCH_OK;
    const int32_t result = FetchForCertificate(certificate, outCrl, outUrl,
                                               [&](const std::vector<std::string>& urls, int32_t, std::string& last) {
                                                   return FetchFromPointsInBuild(build, urls, certificate, issuer,
                                                                                 outCrl, last, why);
                                               });
    if (refusal) *refusal = result < 0 ? why : CRL_FETCH_OK;
    return result;
}

bool ChainReachedTrustAnchor(PCCERT_CHAIN_CONTEXT chain) {
    const DWORD untrusted = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                            CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
    if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0 ||
        (chain->TrustStatus.dwErrorStatus & untrusted))
        return false;
    // Every certificate above the leaf must be one that may issue: one that
    // is no CA, may not sign certificates, or breaks a constraint of its own
    // means the leaf (and its distribution points) may be anyone's making.
    // Its validity period, its revocation and its policies are judged
    // elsewhere and do not change who made the certificates below it.
    const DWORD judgedElsewhere = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_IS_REVOKED |
                                  CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                                  CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 1; i < simple->cElement; ++i)
        if (simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~judgedElsewhere) return false;
    return true;
}

int32_t GetCRL(PCCERT_CONTEXT certificate, PCCRL_CONTEXT* outCrl, char** outUrl) {
    *outCrl = nullptr;
    PCCERT_CONTEXT found = nullptr;
    if (certificate && !TrustedChainIssuer(certificate, &found)) {
        // The distribution points of a certificate whose chain reached no
        // trusted root are its maker's choice: nothing is requested.
        LogEvent(3, "GetCRL", kRevocationNotChecked, kUntrustedChainText, DisplayName(certificate));
        return kRevocationNotChecked;
    }
    CertHolder issuer(found);
    if (ListBuildFetches* build = ListBuildFetches::Current())
        return GetCRLInBuild(*build, certificate, issuer.get(), outCrl, outUrl);
    return FetchForCertificate(certificate, outCrl, outUrl,
                               [&](const std::vector<std::string>& urls, int32_t read, std::string& last) {
                                   return FetchFromPoints(certificate, issuer.get(), urls, read, outCrl, last);
                               });
}

int32_t FetchCrlWithRetries(PCCERT_CONTEXT certificate, uint32_t crlFlags, const std::string& logName,
                            PCCRL_CONTEXT* outCrl, char** outUrl) {
    *outCrl = nullptr;
    if ((crlFlags & (CRL_FLAG_WAIT_MASK | CRL_FLAG_ATTEMPTS_MASK)) == 0) return GetCRL(certificate, outCrl, outUrl);
    const uint32_t waitUnits = (crlFlags & CRL_FLAG_WAIT_MASK) >> 8;
    uint32_t attempts = (crlFlags & CRL_FLAG_ATTEMPTS_MASK) >> 16;
    if (attempts == 0) attempts = 1;  // no attempt at all would silently skip the check
    const uint32_t seconds = waitUnits * 10;
    int32_t result = 0;
    for (uint32_t i = 0; i < attempts; ++i) {
        result = GetCRL(certificate, outCrl, outUrl);
        if (*outCrl || result == kRevocationNotChecked) break;  // nothing to wait for
        std::string detail = "Cert - " + FormatSubject(&certificate->pCertInfo->Subject, CERT_SIMPLE_NAME_STR) +
                             "; Issuer - " + FormatSubject(&certificate->pCertInfo->Issuer, CERT_SIMPLE_NAME_STR) +
                             "; Tentativa (" + std::to_string(i) + "/" + std::to_string(attempts) + ") aguardando " +
                             std::to_string(seconds) + " segundos";
        LogEvent(1, logName, result::CRL_RETRY, _ErrorDescription(result::CRL_RETRY), detail);
        NetSleep(std::chrono::seconds(seconds));
    }
    return result;
}

}  // namespace marsibel
