// Certificate lists and information: _BuildCertsList, _BuildCertInfo, the
// recipients of an enveloped message and their release functions.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CertRecord.h"
#include "CertTexts.h"
#include "HolderFields.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "TextHelpers.h"
#include "marsibel/Envelope.h"
#include "marsibel/Export.h"
#include "marsibel/Lists.h"
#include "marsibel/ResultCodes.h"
#include "platform/cert.h"
#include "platform/chain.h"
#include "platform/names.h"
#include "platform/store.h"

using namespace marsibel;
using namespace marsibel::certlist;

namespace {

// The chains of one list are built in one run: the store of the listed
// certificates is read once for the whole list, not again for each chain.
struct ChainRunScope {
    // Tied to a scope so that the run is also ended when filling a record throws.
    ChainRunScope() { PlatformBeginChainRun(); }
    ~ChainRunScope() { PlatformEndChainRun(); }
    ChainRunScope(const ChainRunScope&) = delete;
    ChainRunScope& operator=(const ChainRunScope&) = delete;
};

// Selectors 0 to 3 pick the current user's stores and 80 to 83 the same names on the local
// machine: 82 gives names[2], the machine's ROOT. Every other number falls back to the user's MY.
HCERTSTORE OpenSelectedStore(int32_t storeSel) {
    static const char* const names[] = {"MY", "CA", "ROOT", "ADDRESSBOOK"};
    if (storeSel >= 80 && storeSel <= 83)
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, names[storeSel - 80]);
    if (storeSel >= 0 && storeSel <= 3) return CertOpenSystemStoreA(0, names[storeSel]);
    return CertOpenSystemStoreA(0, "MY");
}

}  // namespace

// Works on the caller's store or, when that is null, on one opened from storeSel; only the latter
// is closed here. Records gather in a vector and are copied to one C block at the end, since their
// number is not known beforehand. The result on success is the iCrlStatus of the last certificate
// enumerated, 0 for an empty store, and not a summary of the list: callers must look at each
// record.
MARSIBEL_API int32_t _BuildCertsList(HCERTSTORE store, int32_t storeSel, uint32_t chainFlags, uint32_t crlFlags,
                                     uint32_t keyUsageFlags, CertListItem** outList, int32_t* outCount) {
    HCERTSTORE opened = nullptr;
    std::vector<CertListItem> records;
    // Leaves the vector empty and `opened` null, so a second run finds nothing to release.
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
            // The chains of the whole list fetch their issuers within one
            // deadline.
            int32_t result = 0;
            ChainRunScope run;
            CallFetchDeadline fetches;
            PCCERT_CONTEXT cert = nullptr;
            // The enumeration frees the context passed in as the previous one, so the loop frees
            // none itself. Only when an exception breaks it off is the current context still owned
            // here, hence the handler below.
            while ((cert = CertEnumCertificatesInStore(s, cert)) != nullptr) {
                // The record joins the vector before it is filled, so that if FillRecord throws
                // halfway, `release` also finds the texts already set. The zeroed fields make
                // freeing the unset ones harmless.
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
            // At least one element is requested, because calloc may return null for a size of
            // zero, which would look like a lack of memory. An empty store thus gives a non-null
            // list with count 0.
            auto* array = static_cast<CertListItem*>(calloc(records.empty() ? 1 : records.size(), sizeof(CertListItem)));
            if (!array) {
                *outCount = (int32_t)records.size();
                release();
                return result::NO_MEMORY;
            }
            // Copies the text pointers, not the texts. Until the vector is cleared both hold the
            // same pointers, so nothing that can throw may come in between, or `release` would
            // free texts the caller has received.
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

// The count must be the one delivered with the list, because the block does not record its own
// length. With count 0 just the block is freed.
MARSIBEL_API int32_t _FreeCertsList(CertListItem* list, int32_t count) {
    return GuardExport("FreeCertsList", result::FREE_CERT_LIST_EXCEPTION, [&]() -> int32_t {
        if (!list) return result::NULL_POINTER;
        for (int32_t i = 0; i < count; ++i) FreeTexts(list[i]);
        free(list);
        return 0;
    });
}

// Reports no result: `*out` is written as the last step, after everything that can throw, and
// otherwise keeps its value. A caller who wants to detect failure must set it to null beforehand.
MARSIBEL_API void _BuildCertInfo(PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                                 CertListItem** out) {
    CertListItem* record = nullptr;
    GuardExportQuiet(
        "BuildCertInfo",
        [&] {
            if (!cert || !out) return;
            // Zero-filled, so the clean-up can free the texts of a record that was only partly
            // filled.
            record = static_cast<CertListItem*>(calloc(1, sizeof(CertListItem)));
            if (!record) return;
            CallFetchDeadline fetches;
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

// Serial number and issuer come from the recipient entry itself, so they are available without the
// certificate. The holder's name is in the certificate only, which is looked up by issuer and
// serial number in the user's stores; when it is found in neither, aszHolderName stays as it was.
// The return value is 0 in every case.
MARSIBEL_API int32_t _GetCertificateInfo(PCERT_INFO recipient, CertListItem* record) {
    if (!recipient || !record) return 0;
    char* serial = nullptr;
    DWORD len = 0;
    if (GetSerialNumber(recipient->SerialNumber.cbData, recipient->SerialNumber.pbData, &serial, &len) == 1)
        TakeText(record->aszSerialNumber, serial);
    else
        free(serial);
    std::string issuer = FormatSubject(&recipient->Issuer, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG);
    free(record->aszIssuer);
    record->aszIssuer = FieldText(issuer);
    // The first match ends the search, so MY takes precedence over ADDRESSBOOK. A store that
    // cannot be opened is passed over.
    for (const char* name : {"MY", "ADDRESSBOOK"}) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
        if (!s) continue;
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, recipient, nullptr);
        if (found) {
            // Room for 259 bytes and the terminator; a longer name is cut.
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

// Returns 0 on success and failure alike, so the caller has to judge by the outputs. A negative
// count from the message is passed on in `*outCount`, and the list pointer is then not written.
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
                // A recipient whose entry cannot be read keeps its zeroed record, so that array
                // index i still stands for recipient i of the message.
                if (r == 0 && info) _GetCertificateInfo(info, &array[i]);
                free(info);
            }
            *outList = array;
            // The caller owns the block now; the null keeps the clean-up from freeing it.
            array = nullptr;
            return 0;
        },
        [&]() -> int32_t {
            if (array) _FreeCertsList(array, count);
            return 0;
        });
}
