// The checks of a revocation list: the revocation verdict for a certificate,
// the list's currency, its issuer, what a refused list is said to be, and
// the refresh of a list inside a message.
#include "CrlChecks.h"

#include <string>
#include <vector>

#include "CertTexts.h"
#include "LogDispatch.h"
#include "RevocationChain.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "platform/cert.h"
#include "platform/crl.h"
#include "platform/crlfetch.h"
#include "platform/message.h"
#include "platform/store.h"
#include "platform/winbase.h"

namespace marsibel {

// Answers only whether the certificate stands in the list. Whether the list is current and who
// signed it are separate questions for ListCurrency and CheckCrlIssuer, so a result of 1 means
// little without them.
int32_t VerifyRevocation(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate, FILETIME* outDate) {
    try {
        if (!certificate) {
            LogEvent(0, "VerifyRevocation", result::NULL_POINTER, _ErrorDescription(result::NULL_POINTER), "Certificado");
            return result::NULL_POINTER;
        }
        LogEvent(3, "VerifyRevocation", 0, "Verificando revogação", "Certificado: " + DisplayName(certificate));
        if (!crl) return result::NO_CRL;
        // One look-up of the serial number (the platform orders a list's
        // entries once when it is looked up for several certificates).
        PCRL_ENTRY entry = nullptr;
        // The return value tells whether the search could be made, and entry whether it found
        // something. A failed search falls back on CertVerifyCRLRevocation, which is true when the
        // certificate is not in the list; a search that ends with no entry means not revoked.
        if (!CertFindCertificateInCRL(certificate, crl, 0, nullptr, &entry)) {
            PCRL_INFO info = crl->pCrlInfo;
            if (CertVerifyCRLRevocation(DEFAULT_ENCODING, certificate->pCertInfo, 1, &info)) return 1;
        } else if (!entry) {
            return 1;
        }
        // No platform call has failed when an entry is found, so the error is set by hand for
        // LogSystemError to pick up.
        SetLastError(static_cast<DWORD>(CRYPT_E_REVOKED));
        LogSystemError(0, "CertVerifyCRLRevocation");
        // The date is taken from the entry, so outDate is written only when the look-up itself
        // supplied one.
        if (outDate && entry) *outDate = entry->RevocationDate;
        return result::REVOKED;
    } catch (...) {
        LogException("VerifyRevocation", result::REVOCATION_EXCEPTION);
        return result::REVOCATION_EXCEPTION;
    }
}

int ListCurrency(PCCRL_CONTEXT crl, const FILETIME& now) {
    const CRL_INFO* info = crl->pCrlInfo;
    // A FILETIME is two 32-bit halves of one count of 100-nanosecond ticks. Joined into 64 bits,
    // the times can be compared and added to directly.
    const uint64_t t = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const uint64_t thisUpdate = (static_cast<uint64_t>(info->ThisUpdate.dwHighDateTime) << 32) | info->ThisUpdate.dwLowDateTime;
    const uint64_t next = (static_cast<uint64_t>(info->NextUpdate.dwHighDateTime) << 32) | info->NextUpdate.dwLowDateTime;
    // The allowance is 3,000,000,000 ticks. A list issued 4 minutes ahead of now still passes, one
    // issued 6 minutes ahead gives -1.
    if (thisUpdate > t + kListClockSkewTicks) return -1;
    // A nextUpdate of 0 means the list names none, so it doesn't expire here. The clock allowance
    // is not applied on this side: at the very moment of nextUpdate the list is already out of
    // date.
    if (next != 0 && t >= next) return 1;
    return 0;
}

// The sign picks both the date and the sentence: below 0 the issue date, otherwise nextUpdate. A
// currency of 0 would get the expired text, so callers must test for it first.
std::string CurrencyText(int currency, PCCRL_CONTEXT crl) {
    const std::string date =
        signerlist::DateText(currency < 0 ? crl->pCrlInfo->ThisUpdate : crl->pCrlInfo->NextUpdate);
    return currency < 0 ? "A LCR obtida tem data de emissão futura (" + date + "); a revogação não pôde ser verificada"
                        : "A LCR obtida está vencida desde " + date + "; a revogação não pôde ser verificada";
}

std::string RefusedListText(CRL_FETCH_RESULT reason) {
    switch (reason) {
        case CRL_FETCH_OK:
            return "";
        case CRL_FETCH_WRONG_ISSUER:
            return _ErrorDescription(result::CRL_ISSUER_FAILED);
        case CRL_FETCH_BAD_SIGNATURE:
            return _ErrorDescription(result::CRL_SIGNATURE_INVALID);
        case CRL_FETCH_NOT_COMPLETE:
            return "A LCR obtida é delta ou particionada e não abrange todos os certificados do emissor; a revogação "
                   "não pôde ser verificada";
        case CRL_FETCH_UNKNOWN_CRITICAL:
            return "A LCR obtida tem uma extensão crítica desconhecida e não pode ser usada; a revogação não pôde ser "
                   "verificada";
        case CRL_FETCH_OTHER_SCOPE:
            return "A LCR obtida é de outro ponto de distribuição e não abrange o certificado; a revogação não pôde "
                   "ser verificada";
        // A reason without a case of its own still gives a refusal text, so a refused list doesn't
        // end up with the empty text of CRL_FETCH_OK.
        default:
            return _ErrorDescription(result::CRL_SIGNATURE_INVALID);
    }
}

// Finds the list's issuer by subject name and lets the platform verify the list's signature with
// that certificate. When both a message and an array are given, the message is used and the array
// is ignored.
int32_t CheckCrlIssuer(HCRYPTMSG message, PCCERT_CONTEXT* certificates, DWORD count, PCCRL_CONTEXT crl,
                       DWORD flags, const FILETIME* refTime) {
    if ((!message && !certificates) || !crl) return result::NULL_POINTER;
    // CertGetCRLFromStore verifies only lists it finds in a store, so the list is put into a
    // temporary one in memory.
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!memory) return result::STORE_OPEN_FAILED;
    HCERTSTORE messageStore = nullptr;
    PCCERT_CONTEXT issuer = nullptr;
    PCCRL_CONTEXT found = nullptr;
    int32_t result = 0;
    // Each exit after this point must call cleanup. Contexts are released before the stores they
    // came from, and memory needs no test because it is known to be open here.
    auto cleanup = [&] {
        if (found) CertFreeCRLContext(found);
        if (issuer) CertFreeCertificateContext(issuer);
        if (messageStore) CertCloseStore(messageStore, 0);
        CertCloseStore(memory, 0);
    };
    if (!CertAddCRLContextToStore(memory, crl, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        cleanup();
        return result::ADD_CRL_FAILED;
    }
    // A shallow copy: the name bytes still belong to crl, which outlives the search.
    CERT_NAME_BLOB issuerName = crl->pCrlInfo->Issuer;
    if (message) {
        messageStore = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, message);
        if (!messageStore) {
            cleanup();
            return result::STORE_OPEN_FAILED;
        }
        issuer = CertFindCertificateInStore(messageStore, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &issuerName, nullptr);
    } else {
        // Null entries in the array are skipped. The certificates share the store with the list,
        // and the search below looks through them there.
        for (DWORD i = 0; i < count; ++i)
            if (certificates[i]) CertAddCertificateContextToStore(memory, certificates[i], CERT_STORE_ADD_ALWAYS, nullptr);
        issuer = CertFindCertificateInStore(memory, DEFAULT_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &issuerName, nullptr);
    }
    // The time test runs only with flag 0x2, and a null refTime makes the platform use the current
    // time. It comes first, so a list that is out of date and also has no known issuer is reported
    // as CRL_TIME_INVALID. The cast only satisfies the platform's non-const parameter.
    if ((flags & 0x2) && CertVerifyCRLTimeValidity(const_cast<FILETIME*>(refTime), crl->pCrlInfo) != 0) {
        result = result::CRL_TIME_INVALID;
    } else if (!issuer) {
        result = result::CRL_ISSUER_FAILED;
    } else {
        // checks works both ways: on entry it names the test to make, on return a bit still set
        // means that test failed. Success therefore needs a found list and a cleared bit.
        DWORD checks = CERT_STORE_SIGNATURE_FLAG;
        found = CertGetCRLFromStore(memory, issuer, nullptr, &checks);
        result = (!found || (checks & CERT_STORE_SIGNATURE_FLAG)) ? result::CRL_SIGNATURE_INVALID : 0;
    }
    cleanup();
    return result;
}

// Walks through the lists in the message, deletes the older ones of the same issuer, and adds the
// new one at the end unless a list at least as recent was met.
int32_t UpdateCrl(HCRYPTMSG message, PCCRL_CONTEXT crl) {
    int32_t result = result::NO_CRL_IN_MESSAGE;
    try {
        bool add = true;
        DWORD count = 0, size = sizeof count;
        // If the count can't be read, the message is treated as holding no lists and the new one
        // is simply added.
        if (!CryptMsgGetParam(message, CMSG_CRL_COUNT_PARAM, 0, &count, &size)) count = 0;
        // Indexes move down after a deletion: the same index is read again.
        for (DWORD index = 0; index < count;) {
            DWORD len = 0;
            // Called with no buffer, this asks for the size of the list alone; the second call
            // below reads the bytes.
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
            // An entry that can't be decoded stays in the message, since its issuer and date can't
            // be compared.
            if (!old) {
                ++index;
                continue;
            }
            bool sameIssuer = CertCompareCertificateName(X509_ASN_ENCODING, &old->pCrlInfo->Issuer, &crl->pCrlInfo->Issuer);
            bool deleted = false;
            if (sameIssuer) {
                // Equal dates count as not older, so putting the same list in twice adds nothing.
                // The walk still goes on, and older lists of that issuer after this one are
                // deleted as well.
                if (CompareFileTime(&old->pCrlInfo->ThisUpdate, &crl->pCrlInfo->ThisUpdate) >= 0) {
                    add = false;
                } else if (CryptMsgControl(message, 0, CMSG_CTRL_DEL_CRL, &index)) {
                    // With three lists and index 1 deleted, count drops to 2 and the former third
                    // list is now at index 1. Moving index on as well would skip it.
                    deleted = true;
                    --count;
                } else {
                    LogSystemError(0, "CryptMsgControl");
                    // The older list stays where it is. deleted remains false, so the index moves
                    // on and the loop can't hang on this entry.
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
