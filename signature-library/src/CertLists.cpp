// Certificate lists and information: _BuildCertsList, _BuildCertInfo, the
// recipients of an enveloped message and their release functions.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CertChecks.h"
#include "HolderFields.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "MessageHelpers.h"
#include "RevocationChecks.h"
#include "TextHelpers.h"
#include "marsibel/Envelope.h"
#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/certstore.h"
#include "ResultCodes.h"

using namespace marsibel;

namespace {

void FreeTexts(CertListItem& r) {
    char** texts[] = {&r.aszHolderName, &r.aszCompanyName, &r.aszIcpType,     &r.aszCnpj,          &r.aszCpf,
                      &r.aszRg,         &r.aszPis,         &r.aszBirthDate,   &r.aszVoterNumber,   &r.aszVoterCity,
                      &r.aszVoterZone,  &r.aszVoterSection, &r.aszCei,        &r.aszIssuer,        &r.aszValidFrom,
                      &r.aszValidTo,    &r.aszSerialNumber, &r.aszPublicKey,  &r.aszStatusText,    &r.aszCrlThisUpdate,
                      &r.aszCrlNextUpdate, &r.aszCrlUrl,   &r.aszRevocationDate};
    static_assert(sizeof texts / sizeof texts[0] == 23, "every text field");
    for (char** t : texts) {
        free(*t);
        *t = nullptr;
    }
}

// Status entries joined by CR LF, without a leading one; "Válido" when empty.
struct StatusEntries {
    std::string text;
    void Add(const std::string& entry) {
        if (!text.empty()) text += "\r\n";
        text += entry;
    }
};

// Takes a heap text handed out by a helper (or null) as the field's value.
void Take(char*& field, char* text) {
    free(field);
    field = (text && *text) ? text : (free(text), nullptr);
}

std::string IssuerDisplayName(PCCERT_CONTEXT cert) {
    char name[256] = {0};
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, sizeof name);
    return name;
}

enum class Builder { List, Info };

// The fields and verdicts of one certificate (the list's step 3, or the
// single record of _BuildCertInfo with its differences).
void FillRecord(CertListItem& r, PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                Builder builder) {
    SetHolderFields(r, cert);
    r.aszIssuer = FieldText(IssuerDisplayName(cert));

    char* text = nullptr;
    if (VerifyICPType(cert, &text) == 1) Take(r.aszIcpType, text);
    else free(text);
    const CERT_INFO* info = cert->pCertInfo;
    text = nullptr;
    DWORD len = 0;
    if (GetSerialNumber(info->SerialNumber.cbData, info->SerialNumber.pbData, &text, &len) == 1)
        Take(r.aszSerialNumber, text);
    text = nullptr;
    if (GetPubKey(info->SubjectPublicKeyInfo.PublicKey.cbData, info->SubjectPublicKeyInfo.PublicKey.pbData, &text,
                  &len) == 1)
        Take(r.aszPublicKey, text);
    text = nullptr;
    if (FileTimeToTimeStr(info->NotAfter, &text, &len) == 1) Take(r.aszValidTo, text);
    text = nullptr;
    if (FileTimeToTimeStr(info->NotBefore, &text, &len) == 1) Take(r.aszValidFrom, text);

    StatusEntries status;

    r.iChainStatus = 1;
    if (!(chainFlags & CHAIN_FLAG_SKIP)) {
        bool notRetrieved = false;
        r.iChainStatus = VerifyChainEx(cert, false, nullptr, nullptr, nullptr, nullptr, &notRetrieved);
        if (r.iChainStatus == result::ROOT_NOT_ICP) status.Add("Certificado não-ICP");
        else if (r.iChainStatus < 0) status.Add(_ErrorDescription(r.iChainStatus));
        if (notRetrieved) status.Add(kIssuerNotRetrievedText);
    }

    r.iKeyUsageStatus = 1;
    if (!(keyUsageFlags & KEYUSAGE_FLAG_SKIP)) {
        r.iKeyUsageStatus = VerifyKeyUsage(cert);
        if (r.iKeyUsageStatus < 0)
            status.Add(builder == Builder::List ? _ErrorDescription(r.iKeyUsageStatus) : "Propósito da chave inválido");
    }

    r.iCrlStatus = 0;
    if (!(crlFlags & CRL_FLAG_SKIP)) {
        CrlHolder list;
        bool retries = (crlFlags & (CRL_FLAG_WAIT_MASK | CRL_FLAG_ATTEMPTS_MASK)) != 0;
        int32_t fetch;
        const char* logName = builder == Builder::List ? "BuildCertsList" : "BuildCertInfo";
        if (builder == Builder::List) {
            char* cdp = nullptr;
            if (_GetCDP(cert, "HTTP", &cdp) == 1) Take(r.aszCrlUrl, cdp);
            else free(cdp);
        }
        if (retries) {
            fetch = FetchCrlWithRetries(cert, crlFlags, logName, list.out(), nullptr);
        } else if (builder == Builder::List) {
            char* url = nullptr;
            fetch = GetCRL(cert, list.out(), &url);
            if (url && *url) Take(r.aszCrlUrl, url);
            else free(url);
        } else {
            fetch = GetCRL(cert, list.out(), nullptr);
        }
        if (fetch < 0 || !list.get()) {
            if (fetch >= 0) fetch = result::NO_CRL;
            if (IsCrlFetchFailure(fetch)) {
                if (crlFlags & CRL_FLAG_FATAL) {
                    r.iCrlStatus = fetch;
                    status.Add(builder == Builder::List ? std::string("Não foi possível obter a CRL")
                                                        : std::string(_ErrorDescription(fetch)));
                } else {
                    r.iCrlStatus = builder == Builder::List ? 0 : 1;
                }
            } else {
                r.iCrlStatus = fetch;
                status.Add(_ErrorDescription(fetch));
            }
        } else {
            if (builder == Builder::List) {
                text = nullptr;
                if (FileTimeToText(list.get()->pCrlInfo->ThisUpdate, &text) == 0) Take(r.aszCrlThisUpdate, text);
                text = nullptr;
                if (FileTimeToText(list.get()->pCrlInfo->NextUpdate, &text) == 0) Take(r.aszCrlNextUpdate, text);
            }
            FILETIME revokedAt{};
            r.iCrlStatus = VerifyRevocation(list.get(), cert, &revokedAt);
            if (r.iCrlStatus == result::REVOKED) {
                text = nullptr;
                if (FileTimeToText(revokedAt, &text) == 0) Take(r.aszRevocationDate, text);
                status.Add("Certificado revogado");
            } else if (r.iCrlStatus < 0) {
                status.Add(_ErrorDescription(r.iCrlStatus));
            }
        }
    }

    const std::string shown = status.text.empty() ? std::string("Válido") : status.text;
    r.aszStatusText = HeapText(shown);
    if (!r.aszStatusText) throw std::bad_alloc();
}

// The chains of one list are built in one run: the store of the listed
// certificates is read once for the whole list, not again for each chain.
struct ChainRunScope {
    ChainRunScope() { PlatformBeginChainRun(); }
    ~ChainRunScope() { PlatformEndChainRun(); }
    ChainRunScope(const ChainRunScope&) = delete;
    ChainRunScope& operator=(const ChainRunScope&) = delete;
};

HCERTSTORE OpenSelectedStore(int32_t storeSel) {
    static const char* const names[] = {"MY", "CA", "ROOT", "ADDRESSBOOK"};
    if (storeSel >= 80 && storeSel <= 83)
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, names[storeSel - 80]);
    if (storeSel >= 0 && storeSel <= 3) return CertOpenSystemStoreA(0, names[storeSel]);
    return CertOpenSystemStoreA(0, "MY");
}

}  // namespace

MARSIBEL_API int32_t _BuildCertsList(HCERTSTORE store, int32_t storeSel, uint32_t chainFlags, uint32_t crlFlags,
                                     uint32_t keyUsageFlags, CertListItem** outList, int32_t* outCount) {
    HCERTSTORE opened = nullptr;
    std::vector<CertListItem> records;
    auto release = [&] {
        for (auto& r : records) FreeTexts(r);
        records.clear();
        if (opened) CertCloseStore(opened, 0);
        opened = nullptr;
    };
    return GuardExport(
        "BuildCertsList", result::CERT_LIST_EXCEPTION,
        [&]() -> int32_t {
            if (!outList || !outCount) return result::NULL_POINTER;
            HCERTSTORE s = store;
            if (!s) s = opened = OpenSelectedStore(storeSel);
            if (!s) return result::STORE_OPEN_FAILED;
            // One pass over the store: each certificate gets its record as it
            // is enumerated, so the count always matches what was filled.
            int32_t result = 0;
            ChainRunScope run;
            PCCERT_CONTEXT cert = nullptr;
            while ((cert = CertEnumCertificatesInStore(s, cert)) != nullptr) {
                records.emplace_back();
                CertListItem& r = records.back();
                memset(&r, 0, sizeof r);
                try {
                    FillRecord(r, cert, chainFlags, crlFlags, keyUsageFlags, Builder::List);
                } catch (...) {
                    CertFreeCertificateContext(cert);
                    throw;
                }
                r.iStoreSel = storeSel;
                r.iReserved = 0;
                result = r.iCrlStatus;
            }
            auto* array = static_cast<CertListItem*>(calloc(records.empty() ? 1 : records.size(), sizeof(CertListItem)));
            if (!array) {
                *outCount = (int32_t)records.size();
                release();
                return result::NO_MEMORY;
            }
            if (!records.empty()) memcpy(array, records.data(), records.size() * sizeof(CertListItem));
            *outCount = (int32_t)records.size();
            *outList = array;
            records.clear();  // the array owns the texts now
            if (opened) CertCloseStore(opened, 0);
            opened = nullptr;
            return result;
        },
        release);
}

MARSIBEL_API int32_t _FreeCertsList(CertListItem* list, int32_t count) {
    return GuardExport("FreeCertsList", result::FREE_CERT_LIST_EXCEPTION, [&]() -> int32_t {
        if (!list) return result::NULL_POINTER;
        for (int32_t i = 0; i < count; ++i) FreeTexts(list[i]);
        free(list);
        return 0;
    });
}

MARSIBEL_API void _BuildCertInfo(PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                                 CertListItem** out) {
    CertListItem* record = nullptr;
    GuardExportQuiet(
        "BuildCertInfo",
        [&] {
            if (!cert || !out) return;
            record = static_cast<CertListItem*>(calloc(1, sizeof(CertListItem)));
            if (!record) return;
            FillRecord(*record, cert, chainFlags, crlFlags, keyUsageFlags, Builder::Info);
            record->iStoreSel = 0;
            *out = record;
        },
        [&] {
            if (record) {
                FreeTexts(*record);
                free(record);
            }
        });
}

MARSIBEL_API void _FreeCertInfo(CertListItem* item) {
    if (!item) return;
    GuardExportQuiet("FreeCertInfo", [&] { FreeTexts(*item); }, [] {});
    free(item);
}

MARSIBEL_API int32_t _GetCertificateInfo(PCERT_INFO recipient, CertListItem* record) {
    if (!recipient || !record) return 0;
    char* serial = nullptr;
    DWORD len = 0;
    if (GetSerialNumber(recipient->SerialNumber.cbData, recipient->SerialNumber.pbData, &serial, &len) == 1)
        Take(record->aszSerialNumber, serial);
    else
        free(serial);
    std::string issuer = FormatSubject(&recipient->Issuer, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG);
    free(record->aszIssuer);
    record->aszIssuer = FieldText(issuer);
    for (const char* name : {"MY", "ADDRESSBOOK"}) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
        if (!s) continue;
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, recipient, nullptr);
        if (found) {
            char* holder = static_cast<char*>(calloc(260, 1));
            if (holder) {
                CertGetNameStringA(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, holder, 260);
                free(record->aszHolderName);
                record->aszHolderName = holder;
            }
            CertFreeCertificateContext(found);
            CertCloseStore(s, 0);
            break;
        }
        CertCloseStore(s, 0);
    }
    return 0;
}

MARSIBEL_API int32_t _BuildRecipientsList(HCRYPTMSG message, CertListItem** outList, int32_t* outCount) {
    CertListItem* array = nullptr;
    int32_t count = 0;
    return GuardExportQuiet(
        "BuildRecipientsList",
        [&]() -> int32_t {
            if (!outList || !outCount) return 0;
            count = _EnvelopedDataRecipientsCount(message);
            *outCount = count;
            if (count < 0) return 0;
            array = static_cast<CertListItem*>(calloc(count ? (size_t)count : 1, sizeof(CertListItem)));
            if (!array) return 0;
            for (int32_t i = 0; i < count; ++i) {
                CERT_INFO* info = nullptr;
                int32_t r = _EnvelopedDataGetRecipientInfo(message, (DWORD)i, &info);
                if (r == 0 && info) _GetCertificateInfo(info, &array[i]);
                free(info);
            }
            *outList = array;
            array = nullptr;
            return 0;
        },
        [&]() -> int32_t {
            if (array) _FreeCertsList(array, count);
            return 0;
        });
}
