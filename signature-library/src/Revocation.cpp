// Revocation lists: distribution points, fetching a certificate's list (with
// retries), decoding a downloaded list, the revocation verdict, the issuer
// check and the refresh of a list inside a message.
#include "RevocationChecks.h"

#include "Download.h"
#include "DownloadEnv.h"
#include "Holders.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "ResultCodes.h"
#include "MessageHelpers.h"
#include "marsibel/Codecs.h"

#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/crl.h"
#include "platform/crlfetch.h"
#include "platform/strings.h"
#include "platform/message.h"
#include "platform/winbase.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Asn1oid.h"

namespace marsibel {

namespace {

constexpr int32_t kNoCdp = marsibel::result::NO_CRL_URLS;
constexpr int32_t kEmptyAnswer = marsibel::result::URL_SHOW_FAILED;
constexpr int32_t kNoMemory = marsibel::result::NO_MEMORY;
constexpr int32_t kNotAList = marsibel::result::CERT_CRL_FAILED;
constexpr int32_t kNoList = marsibel::result::NO_CRL;
constexpr int32_t kRevoked = marsibel::result::REVOKED;
// Besides a missing certificate, this code answers other missing arguments too: no message and no
// certificates, or no list, in CheckCrlIssuer, and a null output pointer in _GetCrlFromUrl.
constexpr int32_t kNoCertificate = marsibel::result::NULL_POINTER;
constexpr int32_t kIssuerNotFound = marsibel::result::CRL_ISSUER_FAILED;
constexpr int32_t kIssuerSignature = marsibel::result::CRL_SIGNATURE_INVALID;
constexpr int32_t kCrlTime = marsibel::result::CRL_TIME_INVALID;
constexpr int32_t kStoreFailed = marsibel::result::STORE_OPEN_FAILED;
constexpr int32_t kCrlNotAdded = marsibel::result::ADD_CRL_FAILED;
constexpr int32_t kRetryCode = marsibel::result::CRL_RETRY;

// The cast to unsigned char matters: toupper has no defined result for a negative char, which
// bytes of 0x80 and above are where char is signed.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A null certificate gives an empty name, so the callers can log without checking first. The
// buffer is zeroed and one byte longer than the size passed, so the text is terminated in every
// case.
std::string DisplayName(PCCERT_CONTEXT cert) {
    char name[257] = {};
    if (cert) CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// The distribution-point URLs, as 8-bit texts (the IA5 characters of the
// extension). 1, or -822, -134, -401.
int32_t ReadCdpUrls(PCCERT_CONTEXT cert, std::vector<std::string>& urls) {
    // The usual two calls: the first, without a buffer, only asks for the size, the second fills
    // the block. A certificate without the extension already fails at the first call and gives
    // kNoCdp.
    DWORD size = 0;
    if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                           CRYPT_GET_URL_FROM_EXTENSION, nullptr, &size, nullptr, nullptr, nullptr)) {
        LogSystemError(0, "CryptGetObjectUrl");
        return kNoCdp;
    }
    if (size == 0) return kEmptyAnswer;
    // Allocated as 64-bit words because the block starts with a structure holding pointers and
    // must be aligned for it. The size is rounded up: 100 bytes need (100 + 7) / 8 = 13 words, 104
    // bytes.
    std::unique_ptr<uint64_t[]> block(new (std::nothrow) uint64_t[(size + 7) / 8]);
    if (!block) return kNoMemory;
    auto* array = reinterpret_cast<PCRYPT_URL_ARRAY>(block.get());
    if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                           CRYPT_GET_URL_FROM_EXTENSION, array, &size, nullptr, nullptr, nullptr)) {
        LogSystemError(0, "CryptGetObjectUrl");
        return kNoCdp;
    }
    // An empty array is an error as well, so a result of 1 means that at least one URL was
    // appended. _GetCDPs relies on this when it sizes its array.
    if (array->cUrl == 0) return kNoCdp;
    for (DWORD i = 0; i < array->cUrl; ++i) {
        std::string url;
        // The strings lie inside the block, which is released on return, so they are copied out
        // here. A character outside ASCII becomes one question mark for each 16-bit unit.
        for (const WCHAR* w = array->rgwszUrl[i]; *w; ++w) url += *w < 0x80 ? static_cast<char>(*w) : '?';
        urls.push_back(url);
    }
    return 1;
}

std::string HexDump(const uint8_t* data, size_t size) {
    // Only the head of a large list goes into the log; the three dots are added only when
    // something was cut off.
    size_t n = std::min(size, kCrlLogDumpBytes);
    std::string s = platform::HexUpper(data, n);
    if (n < size) s += "...";
    return s;
}

bool StartsWithHttp(const std::string& url) { return Upper(url.substr(0, 7)) == "HTTP://"; }

// The platform's check of a list against the certificate's issuer: 1, or
// -813 (another issuer), -811 (not verified, or not a complete list).
int32_t CheckListAgainst(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer) {
    switch (CrlFetchCheckList(crl, issuer)) {
        case CRL_FETCH_OK: return 1;
        case CRL_FETCH_WRONG_ISSUER: return kIssuerNotFound;
        default: return kIssuerSignature;  // not verified, or not a complete list
    }
}

// Reads the issuer name from the list, so it must be called with a decoded list and before that
// list is freed.
void LogRefusedList(int32_t result, PCCRL_CONTEXT crl) {
    LogEvent(0, "GetCRL", result, _ErrorDescription(result),
             "Emissor da CRL: " + FormatSubject(&crl->pCrlInfo->Issuer, CERT_SIMPLE_NAME_STR));
}

// A downloaded list counts only when the certificate's issuer (from its
// chain) issued it and it is a complete list, by the platform's rule
// (CrlFetchCheckList): -813 when its issuer name is not the issuer's
// subject; -811 when the issuer's key does not verify it, or it is a delta
// or partitioned list or carries an unknown critical extension; else 1.
int32_t CheckDownloadedIssuer(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // The requested usage names no purposes, so the chain is built for any usage. The flags of the
    // call are 0, so the platform does no revocation check of its own while building it.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain) || !chain) {
        LogSystemError(0, "CertGetCertificateChain");
        return kIssuerNotFound;
    }
    // Stays the answer when the chain has no element after the certificate and the certificate is
    // not self-signed: without an issuer no list can be accepted.
    int32_t result = kIssuerNotFound;
    if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
        PCCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
        PCCERT_CONTEXT issuer = nullptr;
        // Element 0 of a chain is the certificate itself and element 1 its issuer. A chain of one
        // element has an issuer only when the certificate signed itself.
        if (simple->cElement > 1) issuer = simple->rgpElement[1]->pCertContext;
        else if (simple->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) issuer = cert;
        if (issuer) result = CheckListAgainst(crl, issuer);
    }
    // The issuer pointer is borrowed from the chain, so the chain may be freed only after
    // CheckListAgainst has used it.
    CertFreeCertificateChain(chain);
    if (result != 1) LogRefusedList(result, crl);
    return result;
}

// The issuer of the certificate in its chain (the certificate itself when it
// is a self-signed root), as a new reference; null when none is known.
PCCERT_CONTEXT IssuerFromChain(PCCERT_CONTEXT cert) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // Same chain request as in CheckDownloadedIssuer, so that a list is judged against the same
    // issuer inside and outside a build.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain) || !chain) {
        LogSystemError(0, "CertGetCertificateChain");
        return nullptr;
    }
    PCCERT_CONTEXT issuer = nullptr;
    if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
        PCCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
        if (simple->cElement > 1) issuer = simple->rgpElement[1]->pCertContext;
        else if (simple->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) issuer = cert;
    }
    // Both possible sources are borrowed pointers, and one of them dies with the chain. The
    // reference is therefore taken before the chain is freed, and the caller has to release it.
    if (issuer) issuer = CertDuplicateCertificateContext(issuer);
    CertFreeCertificateChain(chain);
    return issuer;
}

// The points of one certificate tried within a build: each URL downloaded
// once in the build and each list checked once per issuer; every download
// within both the certificate's own budget of waits and the build's one
// deadline. `issuer` null: the certificate's issuer is not known (-813 for
// every list had, as outside a build).
int32_t FetchFromPointsInBuild(ListBuildFetches& build, const std::vector<std::string>& urls, PCCERT_CONTEXT issuer,
                               PCCRL_CONTEXT* outCrl, std::string& last) {
    // Remains only when there are no URLs. Otherwise each point overwrites it, so when no list is
    // accepted the caller sees the outcome of the last point reached.
    int32_t result = kNoCdp;
    int polls = 0;  // the waits of every point together
    for (const std::string& url : urls) {
        // Recorded before the look-up, so the URL reported back may be one whose list was already
        // kept in the build and was not downloaded again.
        last = url;
        ListBuildFetches::List* list = build.FindList(url);
        if (!list) {
            // The tighter limit wins: with 30 waits left for this certificate and 12 for the
            // build, the download gets 12. A list already kept costs nothing and is used even when
            // no waits are left.
            const int left = std::min(kDownloadMaxPolls - polls, build.Deadline().PollsLeft());
            if (left <= 0) {
                // No request once the deadline has passed; the URL is not
                // kept, so nothing later takes the time-out as the list's.
                result = kDownloadTimeout;
                break;
            }
            PCCRL_CONTEXT crl = nullptr;
            int32_t code = 0;
            {
                // The inner braces limit this object to the download alone, so the checks that
                // follow run outside its lifetime.
                FetchDeadline::Spending spending(build.Deadline());
                code = RetrieveCRLbyURL(url, &crl, left, &polls);
            }
            // Failures are kept along with lists, so a URL that failed for one certificate is not
            // asked again for the next one in the build. A list that arrived belongs to the kept
            // entry from here on and must not be freed in this function.
            list = &build.KeepList(url, code, code == 1 ? crl : nullptr);
            if (code != 1 && crl) CertFreeCRLContext(crl);
        }
        // A code of 1 without a list would otherwise pass as success, so it is turned into
        // kNotAList.
        if (list->code != 1 || !list->crl) {
            result = list->code != 1 ? list->code : kNotAList;
            continue;
        }
        if (!issuer) {
            result = kIssuerNotFound;
            LogRefusedList(result, list->crl.get());
            continue;
        }
        // The verdict depends on the issuer as well as the list, so it is remembered per issuer. A
        // refusal is logged only when first found, not each time it is read back.
        if (const int32_t* known = list->CheckFor(issuer)) {
            result = *known;
        } else {
            result = CheckListAgainst(list->crl.get(), issuer);
            list->RememberCheck(issuer, result);
            if (result != 1) LogRefusedList(result, list->crl.get());
        }
        // The caller gets a reference of its own and can free it without taking the list away from
        // the build.
        if (result == 1) {
            *outCrl = CertDuplicateCRLContext(list->crl.get());
            break;
        }
    }
    return result;
}

}  // namespace

// The signature and issuer codes belong here because GetCRL returns them for a list that was
// downloaded and then refused, which leaves the certificate without a usable list just as a failed
// download does.
bool IsCrlFetchFailure(int32_t code) {
    switch (code) {
        case result::SIGNER_CRL_FAILED:
        case result::INTERNET_INIT_FAILED:
        case result::CRL_DOWNLOAD_FAILED:
        case result::CRL_HTTP_TIMEOUT:
        case result::CRL_HTTP_UNAUTHORISED:
        case result::CRL_SIGNATURE_INVALID:
        case result::CRL_ISSUER_FAILED:
            return true;
        default:
            return false;
    }
}

void SetLastCrlUrl(const char* url) { Asn1oid::SetLastCrlUrl(url); }

// A single download with the whole budget of waits and no report of how many were used.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl) {
    return RetrieveCRLbyURL(url, outCrl, kDownloadMaxPolls, nullptr);
}

// Adds the waits to pollsUsed instead of setting it, so one counter can run across several points;
// it may be null. On success the caller owns the list in outCrl, and on every other path outCrl is
// null. Who issued the list is not checked here.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl, int maxPolls, int* pollsUsed) {
    *outCrl = nullptr;
    const ProxySettings proxy = CurrentProxySettings();
    try {
        // The HTTP/1.0 client speaks plain http only.
        if (!StartsWithHttp(url)) {
            // Refused before any request is made, so https and ldap points cost no waits and the
            // callers' loops go on to the next URL.
            LogEvent(0, "RetrieveCRLbyURL", kDownloadHttpStatus, _ErrorDescription(kDownloadHttpStatus),
                     "Url=[" + url + "]");
            return kDownloadHttpStatus;
        }
        uint8_t* data = nullptr;
        int32_t length = 0;
        int polls = 0;
        int32_t r = GetFile(url, proxy.Text(), "", "", &data, &length, maxPolls, &polls);
        // Counted before the result is looked at, because a download that failed has used up waits
        // too.
        if (pollsUsed) *pollsUsed += polls;
        if (r < 0) {
            LogEvent(0, "RetrieveCRLbyURL", r, _ErrorDescription(r), "GetFile");
            return r;
        }
        // DER, or Base64 text with or without the PEM marker lines: the
        // platform's one rule for a downloaded list.
        PCCRL_CONTEXT crl = data ? CrlFetchDecodeList(data, static_cast<DWORD>(length)) : nullptr;
        std::string dump;
        // Starts as the number of bytes received and is replaced only when those bytes turn out to
        // be Base64 text; it serves the log alone.
        size_t decodedSize = static_cast<size_t>(length);
        if (!crl && data && length > 0) {
            // The decoder's error is saved here and put back below, because the Base64 probe may
            // overwrite it and LogSystemError is to report why the decoding failed.
            DWORD err = GetLastError();
            dump = "CRL=[" + HexDump(data, static_cast<size_t>(length)) + "]";
            DWORD derLength = 0;
            // With no output buffer the call only computes the decoded size: 1368 Base64
            // characters without padding or line breaks give 1026 bytes.
            if (CryptStringToBinaryA(reinterpret_cast<const char*>(data), static_cast<DWORD>(length),
                                     CRYPT_STRING_BASE64_ANY, nullptr, &derLength, nullptr, nullptr))
                decodedSize = derLength;
            // The buffer is cleared only after the dump and the size have been taken from it.
            std::memset(data, 0, static_cast<size_t>(length));
            SetLastError(err);
        }
        bool received = length > 0;
        std::free(data);
        if (crl) {
            *outCrl = crl;
            return 1;
        }
        DWORD err = LogSystemError(0, "CertCreateCRLContext");
        char detail[4096];
        std::snprintf(detail, sizeof detail, "Url=[%s]; GetLastError[%d]; ProxyAddr=[%s], ProxyPort=[%s]", url.c_str(),
                      static_cast<int>(err), proxy.host.c_str(), proxy.port.c_str());
        LogEvent(0, "RetrieveCRLbyURL", kNotAList, _ErrorDescription(kNotAList), detail);
        // The dump and the size are logged only when bytes arrived; an empty answer leaves just
        // the error entry above.
        if (received) {
            LogEvent(3, "RetrieveCRLbyURL", kNotAList, _ErrorDescription(kNotAList), dump);
            LogEvent(3, "RetrieveCRLbyURL", kNotAList, _ErrorDescription(kNotAList),
                     "Tamanho da CRL[" + std::to_string(decodedSize) + "]");
        }
        return kNotAList;
    } catch (...) {
        LogException("RetrieveCRLbyURL", kDownloadException);
        return kDownloadException;
    }
}

// The issuer comes from the caller, who keeps its reference; null makes every list count as having
// an unknown issuer. The result and the handling of outUrl match those of GetCRL.
int32_t GetCRLInBuild(ListBuildFetches& build, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                      PCCRL_CONTEXT* outCrl, char** outUrl) {
    *outCrl = nullptr;
    try {
        std::string name = DisplayName(certificate);
        std::vector<std::string> urls;
        int32_t result = ReadCdpUrls(certificate, urls);
        if (result >= 0) {
            // The certificate decides how many points it names, so the number tried is capped; the
            // first ones in its order are kept.
            if (urls.size() > kMaxDistributionPoints) urls.resize(kMaxDistributionPoints);
            std::string last;
            result = FetchFromPointsInBuild(build, urls, issuer, outCrl, last);
            // The old text is freed before it is replaced, so outUrl must point to null or to a
            // string from the heap, never to an uninitialised pointer. When no URL was reached the
            // old text stays.
            if (outUrl && !last.empty()) {
                std::free(*outUrl);
                *outUrl = HeapText(last);
            }
        }
        LogEvent(3, "GetCRL", result, _ErrorDescription(result), name);
        return result;
    } catch (...) {
        LogException("GetCRL", result::CRL_URL_FAILED);
        // An exception can still come after a list was handed over, for instance while logging.
        // The list is released so that an error code never comes with a list the caller would not
        // free.
        if (*outCrl) CertFreeCRLContext(*outCrl);
        *outCrl = nullptr;
        return result::CRL_URL_FAILED;
    }
}

int32_t GetCRL(PCCERT_CONTEXT certificate, PCCRL_CONTEXT* outCrl, char** outUrl) {
    *outCrl = nullptr;
    // While a build is current its kept lists and its deadline apply, so callers need not know
    // about it. The holder keeps the issuer's reference alive until GetCRLInBuild has returned.
    if (ListBuildFetches* build = ListBuildFetches::Current()) {
        CertHolder issuer(certificate ? IssuerFromChain(certificate) : nullptr);
        return GetCRLInBuild(*build, certificate, issuer.get(), outCrl, outUrl);
    }
    try {
        std::string name = DisplayName(certificate);
        std::vector<std::string> urls;
        int32_t result = ReadCdpUrls(certificate, urls);
        if (result >= 0) {
            std::string last;
            if (urls.size() > kMaxDistributionPoints) urls.resize(kMaxDistributionPoints);
            int polls = 0;  // the waits of every point together
            for (const std::string& url : urls) {
                // The points share one budget, so a slow first point can leave none for the
                // second. The time-out code then replaces the first point's own error.
                if (polls >= kDownloadMaxPolls) {
                    result = kDownloadTimeout;
                    break;
                }
                // Set after the budget check, so the URL handed back is the last one actually
                // tried.
                last = url;
                PCCRL_CONTEXT crl = nullptr;
                result = RetrieveCRLbyURL(url, &crl, kDownloadMaxPolls - polls, &polls);
                if (result == 1) {
                    // A result of 1 so far means only that the bytes decoded as a list. It counts
                    // once the certificate's issuer is confirmed as its source.
                    result = CheckDownloadedIssuer(certificate, crl);
                    if (result == 1) {
                        *outCrl = crl;
                        break;
                    }
                    // A refused list is dropped and the next point tried; its refusal code stays
                    // as the result if no later point replaces it.
                    CertFreeCRLContext(crl);
                }
            }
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

int32_t FetchCrlWithRetries(PCCERT_CONTEXT certificate, uint32_t crlFlags, const std::string& logName,
                            PCCRL_CONTEXT* outCrl, char** outUrl) {
    *outCrl = nullptr;
    // Without wait or attempt bits there is one plain fetch, with no retry entry in the log and no
    // sleep.
    if ((crlFlags & (CRL_FLAG_WAIT_MASK | CRL_FLAG_ATTEMPTS_MASK)) == 0) return GetCRL(certificate, outCrl, outUrl);
    // The wait is in units of ten seconds. Flags 0x00030200 give 2 units and 3 attempts, so up to
    // three fetches with 20 seconds after each one that brings no list.
    const uint32_t waitUnits = (crlFlags & CRL_FLAG_WAIT_MASK) >> 8;
    uint32_t attempts = (crlFlags & CRL_FLAG_ATTEMPTS_MASK) >> 16;
    if (attempts == 0) attempts = 1;  // no attempt at all would silently skip the check
    const uint32_t seconds = waitUnits * 10;
    int32_t result = 0;
    for (uint32_t i = 0; i < attempts; ++i) {
        result = GetCRL(certificate, outCrl, outUrl);
        // The list itself, not the code, ends the loop. GetCRL clears outCrl at its start, so a
        // list found here comes from this attempt.
        if (*outCrl) break;
        std::string detail = "Cert - " + FormatSubject(&certificate->pCertInfo->Subject, CERT_SIMPLE_NAME_STR) +
                             "; Issuer - " + FormatSubject(&certificate->pCertInfo->Issuer, CERT_SIMPLE_NAME_STR) +
                             "; Tentativa (" + std::to_string(i) + "/" + std::to_string(attempts) + ") aguardando " +
                             std::to_string(seconds) + " segundos";
        LogEvent(1, logName, kRetryCode, _ErrorDescription(kRetryCode), detail);
        // The sleep follows every failed attempt, the last one included: three failures at 20
        // seconds add 60 seconds before the function returns.
        NetSleep(std::chrono::seconds(seconds));
    }
    return result;
}

// Takes the list as given: its issuer and its dates are the business of CheckCrlIssuer and
// ListCurrency. Returns 1 when the certificate is not on the list, kRevoked when it is, and other
// codes when no verdict was possible.
int32_t VerifyRevocation(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate, FILETIME* outDate) {
    try {
        if (!certificate) {
            LogEvent(0, "VerifyRevocation", kNoCertificate, _ErrorDescription(kNoCertificate), "Certificado");
            return kNoCertificate;
        }
        LogEvent(3, "VerifyRevocation", 0, "Verificando revogação", "Certificado: " + DisplayName(certificate));
        if (!crl) return kNoList;
        // One look-up of the serial number (the platform orders a list's
        // entries once when it is looked up for several certificates).
        PCRL_ENTRY entry = nullptr;
        // Two outcomes must be kept apart: a look-up that worked and found no entry means not
        // revoked, while a look-up that failed says nothing. Only the failure goes to the second
        // check, and if that does not clear the certificate it counts as revoked.
        if (!CertFindCertificateInCRL(certificate, crl, 0, nullptr, &entry)) {
            PCRL_INFO info = crl->pCrlInfo;
            if (CertVerifyCRLRevocation(DEFAULT_ENCODING, certificate->pCertInfo, 1, &info)) return 1;
        } else if (!entry) {
            return 1;
        }
        // LogSystemError reports the thread's last error, so the revocation code is set first to
        // make the log name the real reason.
        SetLastError(static_cast<DWORD>(CRYPT_E_REVOKED));
        LogSystemError(0, "CertVerifyCRLRevocation");
        // The date comes from the entry found; when the verdict came from the second check there
        // is no entry and outDate is left untouched.
        if (outDate && entry) *outDate = entry->RevocationDate;
        return kRevoked;
    } catch (...) {
        LogException("VerifyRevocation", result::REVOCATION_EXCEPTION);
        return result::REVOCATION_EXCEPTION;
    }
}

// Returns -1 for a list that is not valid yet, 0 for a current one and 1 for one that has run out.
int ListCurrency(PCCRL_CONTEXT crl, const FILETIME& now) {
    const CRL_INFO* info = crl->pCrlInfo;
    // A FILETIME holds its count of 100-nanosecond ticks in two 32-bit halves; joined into one
    // number, the times can be compared and added to directly.
    const uint64_t t = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const uint64_t thisUpdate = (static_cast<uint64_t>(info->ThisUpdate.dwHighDateTime) << 32) | info->ThisUpdate.dwLowDateTime;
    const uint64_t next = (static_cast<uint64_t>(info->NextUpdate.dwHighDateTime) << 32) | info->NextUpdate.dwLowDateTime;
    // The tolerance covers only the start of validity, for a local clock that runs behind the
    // issuer's. The end below is compared exactly.
    if (thisUpdate > t + kListClockSkewTicks) return -1;
    // Zero means the list names no next update and so does not run out. The moment itself counts
    // as too late: with next at 1000, a time of 999 gives 0 and 1000 gives 1.
    if (next != 0 && t >= next) return 1;
    return 0;
}

// Success is 0 here, not 1 as in the fetch functions. The issuer is looked for in the message when
// there is one, otherwise among the given certificates.
int32_t CheckCrlIssuer(HCRYPTMSG message, PCCERT_CONTEXT* certificates, DWORD count, PCCRL_CONTEXT crl,
                       DWORD flags, const FILETIME* refTime) {
    if ((!message && !certificates) || !crl) return kNoCertificate;
    // CertGetCRLFromStore works on a store, so the list is put into a temporary one. No other list
    // is added, so the search below cannot pick a different one.
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!memory) return kStoreFailed;
    HCERTSTORE messageStore = nullptr;
    PCCERT_CONTEXT issuer = nullptr;
    PCCRL_CONTEXT found = nullptr;
    int32_t result = 0;
    // Releases the contexts first and the stores after them. It is not run automatically: every
    // return after the memory store is open has to call it.
    auto cleanup = [&] {
        if (found) CertFreeCRLContext(found);
        if (issuer) CertFreeCertificateContext(issuer);
        if (messageStore) CertCloseStore(messageStore, 0);
        CertCloseStore(memory, 0);
    };
    if (!CertAddCRLContextToStore(memory, crl, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        cleanup();
        return kCrlNotAdded;
    }
    CERT_NAME_BLOB issuerName = crl->pCrlInfo->Issuer;
    if (message) {
        messageStore = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, message);
        if (!messageStore) {
            cleanup();
            return kStoreFailed;
        }
        // Finds the first certificate in the message whose subject equals the list's issuer name.
        // A name match alone proves nothing; the signature check below decides.
        issuer = CertFindCertificateInStore(messageStore, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &issuerName, nullptr);
    } else {
        for (DWORD i = 0; i < count; ++i)
            if (certificates[i]) CertAddCertificateContextToStore(memory, certificates[i], CERT_STORE_ADD_ALWAYS, nullptr);
        issuer = CertFindCertificateInStore(memory, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &issuerName, nullptr);
    }
    // Bit 0x2 asks for the date check, and a null refTime means the current time. It comes before
    // the issuer test, so a list that is out of date and has no known issuer answers kCrlTime.
    if ((flags & 0x2) && CertVerifyCRLTimeValidity(const_cast<FILETIME*>(refTime), crl->pCrlInfo) != 0) {
        result = kCrlTime;
    } else if (!issuer) {
        result = kIssuerNotFound;
    } else {
        // The flag works in both directions: going in it asks for the signature check, and coming
        // back it is still set only if that check failed. A list that is not found at all gives
        // the same answer.
        DWORD checks = CERT_STORE_SIGNATURE_FLAG;
        found = CertGetCRLFromStore(memory, issuer, nullptr, &checks);
        result = (!found || (checks & CERT_STORE_SIGNATURE_FLAG)) ? kIssuerSignature : 0;
    }
    cleanup();
    return result;
}

int32_t UpdateCrl(HCRYPTMSG message, PCCRL_CONTEXT crl) {
    int32_t result = result::NO_CRL_IN_MESSAGE;
    try {
        // Goes false once the message proves to hold a list from the same issuer that is at least
        // as recent; the given list is then not added.
        bool add = true;
        DWORD count = 0, size = sizeof count;
        // A count that cannot be read is taken as zero, so the loop is skipped and the list is
        // added without any comparison.
        if (!CryptMsgGetParam(message, CMSG_CRL_COUNT_PARAM, 0, &count, &size)) count = 0;
        // Indexes move down after a deletion: the same index is read again.
        for (DWORD index = 0; index < count;) {
            DWORD len = 0;
            // Size first, then content. An entry that cannot be read or decoded is stepped over
            // and stays in the message, and it has no say in whether the new list is added.
            if (!CryptMsgGetParam(message, CMSG_CRL_PARAM, index, nullptr, &len)) {
                result = result::BUFFER_SIZE_FAILED;
                ++index;
                continue;
            }
            if (len == 0) {
                result = result::NO_CRL_IN_MESSAGE;
                ++index;
                continue;
            }
            std::vector<BYTE> der(len);
            if (!CryptMsgGetParam(message, CMSG_CRL_PARAM, index, der.data(), &len)) {
                result = result::MSG_PARAM_FAILED;
                ++index;
                continue;
            }
            PCCRL_CONTEXT old = CertCreateCRLContext(DEFAULT_ENCODING, der.data(), len);
            if (!old) {
                ++index;
                continue;
            }
            bool sameIssuer = CertCompareCertificateName(X509_ASN_ENCODING, &old->pCrlInfo->Issuer, &crl->pCrlInfo->Issuer);
            bool deleted = false;
            if (sameIssuer) {
                // An equal issue time also keeps the list already there, so passing the same list
                // twice does not add it again. Only a strictly older one is deleted.
                if (CompareFileTime(&old->pCrlInfo->ThisUpdate, &crl->pCrlInfo->ThisUpdate) >= 0) {
                    add = false;
                } else if (CryptMsgControl(message, 0, CMSG_CTRL_DEL_CRL, &index)) {
                    // With three lists, deleting index 1 leaves two and moves the old index 2 to
                    // 1. The count must shrink with it, or the loop would read past the end.
                    deleted = true;
                    --count;
                } else {
                    LogSystemError(0, "CryptMsgControl");
                    result = result::DELETE_CRL_FAILED;
                }
            }
            CertFreeCRLContext(old);
            if (!deleted) ++index;
        }
        if (add) {
            CRYPT_DATA_BLOB blob{crl->cbCrlEncoded, crl->pbCrlEncoded};
            if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_CRL, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                LogEvent(0, "UpdateCrl", result::ADD_CRL_FAILED, "Erro ao adicionar a CRL", "");
                result = result::ADD_CRL_FAILED;
            }
        }
        return result;
    } catch (...) {
        LogException("UpdateCrl", result::MSG_CRL_EXCEPTION);
        return result::MSG_CRL_EXCEPTION;
    }
}

}  // namespace marsibel

using namespace marsibel;

// Appends to the list, so the caller must start it with null items and a zero count or pass one
// filled earlier. _FreeCdpList releases what it holds.
MARSIBEL_API int32_t _GetCDPs(PCCERT_CONTEXT certificate, int32_t* outCount, CdpList* list) {
    return GuardExport("GetCDPs", kNoCdp, [&]() -> int32_t {
        if (!certificate || !list) return kNoCdp;
        std::vector<std::string> urls;
        int32_t r = ReadCdpUrls(certificate, urls);
        if (r < 0) return r;
        size_t total = static_cast<size_t>(list->count) + urls.size();
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid; the list still points to it and can be freed normally.
        char** items = static_cast<char**>(std::realloc(list->items, total * sizeof(char*)));
        if (!items) return kNoMemory;
        list->items = items;
        for (const std::string& u : urls) {
            char* copy = HeapText(u);
            if (!copy) return kNoMemory;
            // The count grows only after each copy succeeded, so when memory runs out halfway the
            // list holds exactly the strings that _FreeCdpList has to free.
            list->items[list->count++] = copy;
        }
        // Reports the URLs added by this call, not the total: a list of 2 that gains 3 gives 3
        // here while its count becomes 5.
        if (outCount) *outCount = static_cast<int32_t>(urls.size());
        return 1;
    });
}

// Frees the strings and the array but not the structure, which stays with the caller. The reset
// lets the same list be filled again or freed twice.
MARSIBEL_API void _FreeCdpList(CdpList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) std::free(list->items[i]);
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
}

MARSIBEL_API int32_t _GetCDP(PCCERT_CONTEXT certificate, const char* scheme, char** outUrl) {
    return GuardExport("GetCDP", kNoCdp, [&]() -> int32_t {
        if (!certificate || !outUrl) return kNoCdp;
        std::vector<std::string> urls;
        int32_t r = ReadCdpUrls(certificate, urls);
        if (r < 0) return r;
        // A null or empty scheme leaves just "://", which matches the first URL that has any
        // scheme.
        std::string pattern = Upper(scheme ? scheme : "") + "://";
        for (const std::string& u : urls) {
            if (Upper(u).find(pattern) != std::string::npos) {
                char* copy = HeapText(u);
                if (!copy) return kNoMemory;
                *outUrl = copy;
                return 1;
            }
        }
        return kNoCdp;
    });
}

MARSIBEL_API int32_t _GetCrlFromUrl(const char* url, PCCRL_CONTEXT* outCrl) {
    if (!outCrl) return kNoCertificate;
    // A null URL becomes an empty one, which is refused as not being plain http, so the caller
    // gets an ordinary error code.
    return RetrieveCRLbyURL(url ? url : "", outCrl);
}

// Each thread reads its own copy, so a co-signature on another thread never
// rewrites the text a caller is reading.
MARSIBEL_API const char* _GetLastCrlUrl(void) { return Asn1oid::LastCrlUrlForThisThread(); }
