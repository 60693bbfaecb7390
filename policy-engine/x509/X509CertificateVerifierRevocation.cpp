// The revocation check of a trusted chain: one list per certificate below
// the root, fetched from its distribution points, checked against its issuer
// and read at the reference time.
#include "x509/X509CertificateVerifier.h"

#include <cstdio>
#include <memory>

#include "platform/chain.h"
#include "platform/crlfetch.h"
#include "utils/ResultCodes.h"
#include "x509/GeneralName.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"
#include "x509/X509Crl.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509KeyUsageExtension.h"

// Works in two passes: it first fetches a list for each element below the root through
// RetrieveCrl, then judges all of them. Index i ties the data together: lists[i] covers chain
// element i and must come from element i + 1. RetrieveCrl tries the distribution points in turn,
// keeps the latest failure in a running status and returns at the first usable list. The lists
// belong to the caller and stay filled after a verdict of revoked, but a failed fetch empties
// them.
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
    // The root has no list of its own, so three elements need two lists and a lone root needs none
    // and passes. An empty chain must not get this far, as 0 - 1 would wrap to a huge unsigned
    // count.
    const uint32_t n = chain.Size() - 1;
    lists.clear();
    for (uint32_t i = 0; i < n; ++i) {
        lists.push_back(std::make_unique<X509Crl>());
        StatusHolder inner;
        RetrieveCrl(&inner, *chain.At(i), *lists.back(), chain.At(i + 1));
        if (!StatusInfo::IsOk(inner)) {
            // The result is all or nothing: lists already fetched for lower elements are dropped,
            // so the caller is not left with a partial set.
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
        // The key usage is read only once it was found, and the signature is verified before the
        // dates, so a list's dates count only after its origin is proved. The next update is
        // exclusive: a reference time equal to it already gives -810.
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
        // Revocation counts from its date on. An entry dated 10 May does not affect a reference
        // time of 9 May, but one at exactly the entry's time does.
        std::unique_ptr<X509CrlEntry> entry;
        // Listed without an entry to read the date from: revoked.
        if (list.IsRevoked(element, &entry) && (!entry || entry->GetRevocationDate() <= time)) {
            StatusInfo::Create(status, element.GetKind() == X509Certificate::kEndEntity ? kEndEntityRevoked
                                                                                         : kAuthorityRevoked,
                               __LINE__, kWhere);
            return;
        }
        // Since no list is fetched for the root, its own serial number is looked up in the list it
        // issued for the element below it.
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
    // This is the answer when the extension holds no points. Otherwise each failure replaces it,
    // so the caller sees the reason of the last point tried.
    StatusInfo::Create(&running, kNoCrlFound, __LINE__, kWhere);
    for (CrlDistributionPoint* point : *points) {
        if (!point || point->GetFullName().Size() == 0) {
            StatusInfo::Create(&running, kPointWithoutFullName, __LINE__, kWhere);
            continue;
        }
        // Only the first name of a point is considered; a URL in second place is not tried.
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
            // The platform's last error is captured before anything else runs, since a later call
            // could overwrite it.
            StatusHolder cause;
            Utils::LastErrorStatus(&cause, "CrlFetchDecodeList");
            char message[512];
            std::snprintf(message, sizeof message, "Endereço=[%s] Tamanho=[%d bytes].", url.CStr(),
                          (int)body.Length());
            StatusInfo::CreateWithCause(&running, kCrlNotDecodable, &cause, __LINE__, kWhere, message);
            continue;
        }
        // A list that another issuer made, that the issuer's key does not
        // verify, that covers only part of the issuer's certificates, or
        // that is another distribution point's (and so proves nothing about
        // this certificate) does not end the search.
        const bool fromIssuer = !issuer || !issuer->GetContext() ||
                                CrlFetchCheckList(context, issuer->GetContext()) == CRL_FETCH_OK;
        // Without an issuer the origin check is skipped, but the list must still cover the
        // certificate. From here on each path has to free the context exactly once.
        if (!fromIssuer || !certificate.GetContext() || !CrlFetchListCovers(context, certificate.GetContext())) {
            CertFreeCRLContext(context);
            StatusInfo::Create(&running, kCrlNotFromIssuer, __LINE__, kWhere, url);
            continue;
        }
        // The bytes come from the decoded context, not from the download, which may have been PEM
        // or Base64. They belong to the context, so it is freed only after this call.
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
