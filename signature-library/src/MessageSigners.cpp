// The signers of an open signed message: each signer's certificate, its
// identifier and its encoded SignerInfo, and the installation of the CA
// certificates the message carries.
#include "MessageSigners.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "CertTexts.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "MessageAccess.h"
#include "TextHelpers.h"
#include "marsibel/Export.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "platform/cert.h"
#include "platform/codec.h"
#include "platform/codecextensions.h"
#include "platform/codectypes.h"
#include "platform/message.h"
#include "platform/names.h"
#include "platform/store.h"
#include "platform/winbase.h"

using marsibel::msgparams::ReadParam;

int32_t FindSignerCert(HCRYPTMSG hMsg, DWORD index, HCERTSTORE store, PCCERT_CONTEXT* out) {
    *out = nullptr;
    std::vector<BYTE> info;
    // The bytes read here are not used. The read tells a message or index that cannot be read (its
    // own code) from a signer whose certificate is not in the store (CERT_CONTEXT_FAILED).
    int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_INFO_PARAM, index, info, marsibel::result::MSG_PARAM_FAILED, true);
    if (r < 0) return r;
    // Of several certificates with the signer's identifier, the one whose
    // key made the signature.
    *out = PlatformMsgGetSignerCertificate(hMsg, index, store);
    return *out ? 0 : marsibel::result::CERT_CONTEXT_FAILED;
}

// Opens a store over the certificates of the message and looks the signer up in it. The caller
// frees the certificate it receives with CertFreeCertificateContext, and closes the store when it
// asked for one.
MARSIBEL_API int32_t _SignedDataGetSignerCert(HCRYPTMSG hMsg, DWORD dwIndex, PCCERT_CONTEXT* ppCert,
                                              HCERTSTORE* phStore) {
    return GuardExport("SignedDataGetSignerCert", marsibel::result::SIGNER_CERT_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> info;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwIndex, info, marsibel::result::MSG_PARAM_FAILED, true);
        if (r < 0) return r;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, Asn1oid::Provider(), 0, hMsg);
        if (!store) {
            LogSystemError(0, "CertOpenStore");
            return marsibel::result::STORE_OPEN_FAILED;
        }
        // The store is handed out before the lookup, so a caller that passed phStore must close it
        // even when the result is CERT_CONTEXT_FAILED.
        if (phStore) *phStore = store;
        PCCERT_CONTEXT cert = PlatformMsgGetSignerCertificate(hMsg, dwIndex, store);
        // Closing with flag 0 does not invalidate a certificate context still held, so the
        // certificate remains usable after its store is closed.
        if (!phStore) CertCloseStore(store, 0);
        if (!cert) return marsibel::result::CERT_CONTEXT_FAILED;
        if (ppCert)
            *ppCert = cert;
        else
            CertFreeCertificateContext(cert);
        return 0;
    });
}

// Only certificates marked as CA go into the "CA" system store. One bad certificate does not stop
// the rest: with three certificates and a failed read of the second, the first and third are still
// handled and the result is the code of that read.
MARSIBEL_API int32_t _SignedDataInstallChain(HCRYPTMSG hMsg) {
    return GuardExport("SignedDataInstallChain", marsibel::result::INSTALL_CHAIN_EXCEPTION, [&]() -> int32_t {
        HCERTSTORE store = CertOpenSystemStoreA(0, "CA");
        if (!store) {
            LogSystemError(0, "CertOpenSystemStore");
            return marsibel::result::STORE_OPEN_FAILED;
        }
        int32_t count = _SignedDataGetCertCount(hMsg);
        if (count < 0) {
            CertCloseStore(store, 0);
            return count;
        }
        int32_t result = 0;
        for (int32_t i = 0; i < count; ++i) {
            std::vector<BYTE> der;
            int32_t r = ReadParam(hMsg, CMSG_CERT_PARAM, (DWORD)i, der, marsibel::result::NO_CERTIFICATE, false);
            if (r < 0) {
                // A later failed read overwrites an earlier one, so the result is the code of the
                // last failure, or 0.
                result = r;
                continue;
            }
            PCCERT_CONTEXT cert = CertCreateCertificateContext(DEFAULT_ENCODING, der.data(), (DWORD)der.size());
            if (!cert) continue;
            // "Is a CA" is the cA field of the decoded basic constraints.
            PCERT_EXTENSION ext = CertFindExtension(szOID_BASIC_CONSTRAINTS2, cert->pCertInfo->cExtension,
                                                    cert->pCertInfo->rgExtension);
            // Stays false when the extension is missing or cannot be decoded, so such a
            // certificate is not installed.
            bool isCa = false;
            if (ext) {
                CERT_BASIC_CONSTRAINTS2_INFO* bc = nullptr;
                DWORD cb = 0;
                if (CryptDecodeObjectEx(DEFAULT_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData,
                                        ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &bc, &cb) &&
                    bc) {
                    isCa = bc->fCA != 0;
                    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate the structure with
                    // LocalAlloc, so LocalFree must release it.
                    LocalFree(bc);
                }
            }
            // REPLACE_EXISTING makes a repeated installation replace the stored certificate
            // instead of adding a second one. A failed add is logged but leaves the result as it
            // is.
            if (isCa && !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
                LogSystemError(0, "CertAddCertificateContextToStore");
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
        return result;
    });
}

// Builds both texts before writing either output, so on failure the caller's pointers are
// untouched. On success the texts given out belong to the caller, and a text whose output pointer
// is null is freed here.
int32_t SignedDataGetSignerCertID(HCRYPTMSG hMsg, DWORD index, char** outSerial, char** outIssuer) {
    return GuardExport("SignedDataGetSignerCertID", marsibel::result::SIGNER_CERT_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_ID_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, false);
        if (r < 0) return r;
        if (b.size() < sizeof(CERT_ID)) return marsibel::result::MSG_PARAM_FAILED;
        // The blobs inside CERT_ID point into the vector, so `b` must live until both texts have
        // been made. The size test above keeps the cast within the bytes read.
        auto* id = reinterpret_cast<const CERT_ID*>(b.data());
        char* serial = nullptr;
        std::string issuer;
        if (id->dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER) {
            // The issuer is formatted before the serial text is allocated, so an exception in the
            // formatting leaves no block to free.
            issuer = FormatSubject(&id->IssuerSerialNumber.Issuer, CERT_X500_NAME_STR);
            if (GetSerialNumber(id->IssuerSerialNumber.SerialNumber.cbData, id->IssuerSerialNumber.SerialNumber.pbData,
                                &serial, nullptr) < 0)
                return marsibel::result::NO_MEMORY;
        } else if (id->dwIdChoice == CERT_ID_KEY_IDENTIFIER || id->dwIdChoice == CERT_ID_SHA1_HASH) {
            // A key identifier (or hash) names no issuer: it is shown as hexadecimal.
            const CRYPT_HASH_BLOB& k = id->dwIdChoice == CERT_ID_KEY_IDENTIFIER ? id->KeyId : id->HashId;
            if (BytesToHex(k.cbData, k.pbData, &serial) < 0) return marsibel::result::NO_MEMORY;
        } else {
            return marsibel::result::MSG_PARAM_FAILED;
        }
        char* issuerText = HeapText(issuer);
        if (!issuerText) {
            // The serial text is a plain heap pointer without an owner, so this exit must free it.
            std::free(serial);
            return marsibel::result::NO_MEMORY;
        }
        if (outSerial) *outSerial = serial;
        else std::free(serial);
        if (outIssuer) *outIssuer = issuerText;
        else std::free(issuerText);
        return 0;
    });
}

// Copies the encoded SignerInfo from the vector, which ends with this call, into a heap block that
// the caller owns. Both outputs are optional: with `out` null the block is freed and only the
// length is given.
int32_t GetSignerInfo(HCRYPTMSG hMsg, DWORD index, BYTE** out, DWORD* outLen) {
    return GuardExport("GetSignerInfo", marsibel::result::SIGNER_INFO_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_ENCODED_SIGNER, index, b, marsibel::result::SIGNER_INFO_FAILED, false);
        if (r < 0) return r;
        BYTE* block = HeapCopy(b.data(), b.size());
        if (!block) return marsibel::result::NO_MEMORY;
        if (out) *out = block;
        else std::free(block);
        if (outLen) *outLen = (DWORD)b.size();
        return 0;
    });
}
