// One certificate's record of a list: its holder and certificate fields, and
// the chain, key-usage and revocation verdicts with the status text.
#include "CertRecord.h"

#include <cstdlib>
#include <new>
#include <string>

#include "CertTexts.h"
#include "CertificateCrl.h"
#include "ChainTrust.h"
#include "CrlChecks.h"
#include "CrlDownload.h"
#include "HolderFields.h"
#include "Holders.h"
#include "KeyUsage.h"
#include "TextHelpers.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/names.h"
#include "platform/winbase.h"
#include "platform/wintypes.h"

namespace marsibel::certlist {

// Works through the addresses of the fields so that each can be set to null after its text is
// freed; a second call on the same record then does nothing. The record itself is not freed.
void FreeTexts(CertListItem& r) {
    char** texts[] = {&r.aszHolderName, &r.aszCompanyName, &r.aszIcpType,     &r.aszCnpj,          &r.aszCpf,
                      &r.aszRg,         &r.aszPis,         &r.aszBirthDate,   &r.aszVoterNumber,   &r.aszVoterCity,
                      &r.aszVoterZone,  &r.aszVoterSection, &r.aszCei,        &r.aszIssuer,        &r.aszValidFrom,
                      &r.aszValidTo,    &r.aszSerialNumber, &r.aszPublicKey,  &r.aszStatusText,    &r.aszCrlThisUpdate,
                      &r.aszCrlNextUpdate, &r.aszCrlUrl,   &r.aszRevocationDate};
    // Checks the length of this table, not the structure: a text field added to CertListItem must
    // be entered above and the number raised, or its text leaks.
    static_assert(sizeof texts / sizeof texts[0] == 23, "every text field");
    for (char** t : texts) {
        free(*t);
        *t = nullptr;
    }
}

namespace {

// Status entries joined by CR LF, without a leading one; "Válido" when empty.
struct StatusEntries {
    std::string text;
    void Add(const std::string& entry) {
        if (!text.empty()) text += "\r\n";
        text += entry;
    }
};

// The certificate's own fields: holder fields, issuer, ICP-Brasil type,
// serial number, public key and validity.
void FillFields(CertListItem& r, PCCERT_CONTEXT cert) {
    SetHolderFields(r, cert);
    r.aszIssuer = FieldText(NameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG));

    SetCertificateTexts(r, cert, FileTimeToTimeStr);
}

// The status stays 1 when the check is skipped, while a trusted chain to an ICP-Brasil root gives
// 0, so the two can be told apart. Only the verdict is asked for, as of now, with no chain array
// to release.
void CheckChain(CertListItem& r, PCCERT_CONTEXT cert, uint32_t chainFlags, StatusEntries& status) {
    r.iChainStatus = 1;
    if (!(chainFlags & CHAIN_FLAG_SKIP)) {
        bool notRetrieved = false;
        r.iChainStatus = VerifyChainEx(cert, false, nullptr, nullptr, nullptr, nullptr, &notRetrieved);
        if (r.iChainStatus == result::ROOT_NOT_ICP) status.Add("Certificado não-ICP");
        else if (r.iChainStatus < 0) status.Add(_ErrorDescription(r.iChainStatus));
        // Comes as a second entry after the text of the chain code, to say why the issuer is
        // missing.
        if (notRetrieved) status.Add(kIssuerNotRetrievedText);
    }
}

// Here 1 stands both for a skipped check and for a key that may sign. A failure keeps its own code
// for either builder; just the wording differs.
void CheckKeyUsage(CertListItem& r, PCCERT_CONTEXT cert, uint32_t keyUsageFlags, Builder builder,
                   StatusEntries& status) {
    r.iKeyUsageStatus = 1;
    if (!(keyUsageFlags & KEYUSAGE_FLAG_SKIP)) {
        r.iKeyUsageStatus = VerifyKeyUsage(cert);
        if (r.iKeyUsageStatus < 0)
            status.Add(builder == Builder::List ? _ErrorDescription(r.iKeyUsageStatus) : "Propósito da chave inválido");
    }
}

// The certificate's list as each builder fetches it (the list builder keeps
// the list's URL in the record): the fetch's code.
int32_t FetchList(CertListItem& r, PCCERT_CONTEXT cert, uint32_t crlFlags, Builder builder, CrlHolder& list) {
    // Either field being nonzero selects the fetch with retries.
    bool retries = (crlFlags & (CRL_FLAG_WAIT_MASK | CRL_FLAG_ATTEMPTS_MASK)) != 0;
    int32_t fetch;
    const char* logName = builder == Builder::List ? "BuildCertsList" : "BuildCertInfo";
    if (builder == Builder::List) {
        char* cdp = nullptr;
        // The first source of the URL is the certificate itself, so the record can show one even
        // when the fetch fails. On the path without retries, a non-empty URL reported by GetCRL
        // then takes its place.
        if (_GetCDP(cert, "HTTP", &cdp) == 1) TakeText(r.aszCrlUrl, cdp);
        else free(cdp);
    }
    if (retries) {
        fetch = FetchCrlWithRetries(cert, crlFlags, logName, list.out(), nullptr);
    } else if (builder == Builder::List) {
        char* url = nullptr;
        fetch = GetCRL(cert, list.out(), &url);
        if (url && *url) TakeText(r.aszCrlUrl, url);
        else free(url);
    } else {
        fetch = GetCRL(cert, list.out(), nullptr);
    }
    return fetch;
}

// Sorts the outcome into four cases: chain not trusted, no list, list obtained and certificate
// refused, list obtained but perhaps not current. A status of 0 is no proof of validity: it also
// covers a skipped check, a tolerated fetch failure and an outdated list without CRL_FLAG_FATAL.
void CheckRevocation(CertListItem& r, PCCERT_CONTEXT cert, uint32_t crlFlags, Builder builder, StatusEntries& status) {
    r.iCrlStatus = 0;
    if (!(crlFlags & CRL_FLAG_SKIP)) {
        CrlHolder list;
        int32_t fetch = FetchList(r, cert, crlFlags, builder, list);
        // Has to be tested first, because the next branch takes every case without a list and
        // would report this one as a failed download.
        if (!list.get() && fetch == kRevocationNotChecked) {
            // The chain reached no trusted root: nothing was asked of its points.
            r.iCrlStatus = kRevocationNotChecked;
            status.Add(kUntrustedChainText);
        } else if (fetch < 0 || !list.get()) {
            // A fetch that reports success without delivering a list gets a code of its own, so
            // that what follows always deals with a failure.
            if (fetch >= 0) fetch = result::NO_CRL;
            // CRL_FLAG_FATAL decides about failures to obtain the list only; any other error is
            // recorded whatever the flag says.
            if (IsCrlFetchFailure(fetch)) {
                if (crlFlags & CRL_FLAG_FATAL) {
                    r.iCrlStatus = fetch;
                    status.Add(builder == Builder::List ? std::string("Não foi possível obter a CRL")
                                                        : std::string(_ErrorDescription(fetch)));
                } else {
                    // Tolerated, but not a "not revoked": nothing was proven.
                    r.iCrlStatus = 0;
                    if (builder != Builder::List) status.Add(_ErrorDescription(fetch));
                }
            } else {
                r.iCrlStatus = fetch;
                status.Add(_ErrorDescription(fetch));
            }
        } else {
            char* text = nullptr;
            if (builder == Builder::List) {
                text = nullptr;
                if (FileTimeToText(list.get()->pCrlInfo->ThisUpdate, &text) == 0) TakeText(r.aszCrlThisUpdate, text);
                text = nullptr;
                if (FileTimeToText(list.get()->pCrlInfo->NextUpdate, &text) == 0) TakeText(r.aszCrlNextUpdate, text);
            }
            FILETIME revokedAt{};
            // Runs before the list's dates are looked at, so a certificate named in an outdated
            // list is still reported as revoked. Currency matters only when the list does not
            // speak against the certificate.
            r.iCrlStatus = VerifyRevocation(list.get(), cert, &revokedAt);
            if (r.iCrlStatus == result::REVOKED) {
                text = nullptr;
                if (FileTimeToText(revokedAt, &text) == 0) TakeText(r.aszRevocationDate, text);
                status.Add("Certificado revogado");
            } else if (r.iCrlStatus < 0) {
                status.Add(_ErrorDescription(r.iCrlStatus));
            } else {
                // A list that is not current proves no "not revoked": unknown,
                // the verdict with CRL_FLAG_FATAL.
                FILETIME now{};
                GetSystemTimeAsFileTime(&now);
                if (const int currency = ListCurrency(list.get(), now); currency != 0) {
                    // The entry is added with or without CRL_FLAG_FATAL; the flag changes just the
                    // status code.
                    status.Add(CurrencyText(currency, list.get()));
                    r.iCrlStatus = (crlFlags & CRL_FLAG_FATAL) ? result::CRL_TIME_INVALID : 0;
                }
            }
        }
    }
}

}  // namespace

// The record must arrive zeroed, because texts that do not apply are left untouched and FreeTexts
// later frees every field. It may throw with the record partly filled, and the caller then has to
// free the texts.
void FillRecord(CertListItem& r, PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                Builder builder) {
    FillFields(r, cert);
    StatusEntries status;
    // All three checks run even when an earlier one fails, and their order is the order of the
    // lines shown. A revoked certificate under another trusted root reads "Certificado não-ICP",
    // then "Certificado revogado".
    CheckChain(r, cert, chainFlags, status);
    CheckKeyUsage(r, cert, keyUsageFlags, builder, status);
    CheckRevocation(r, cert, crlFlags, builder, status);

    const std::string shown = status.text.empty() ? std::string("Válido") : status.text;
    r.aszStatusText = HeapText(shown);
    // A record that is returned normally thus has a status text.
    if (!r.aszStatusText) throw std::bad_alloc();
}

}  // namespace marsibel::certlist
