// Access to an open signed message through the platform's message functions.
#include "MessageHelpers.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "platform/certstore.h"
#include "platform/codec.h"
#include "platform/der.h"
#include "platform/dervalues.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "platform/winbase.h"
#include "ResultCodes.h"

#ifndef PROV_RSA_AES
// Used only when the platform headers do not name this provider type; both attempts in
// AcquireLibraryProvider must ask for the same one.
#define PROV_RSA_AES 24
#endif

namespace {

// The object identifier of the PKCS #9 signing-time attribute. GetSigningTime compares against it,
// and _CreateSigningTimeAttr stores this very pointer in the attribute, so it must stay valid for
// the whole life of the library and must never be freed.
const char* const kSigningTimeOid = "1.2.840.113549.1.9.5";

// The size-then-read pattern of every parameter read: 0 with the bytes;
// -104 size query failed, -401 no memory, `readFail` read failed. The failing
// platform call is logged under "CryptMsgGetParam" when `log` is true.
int32_t ReadParam(HCRYPTMSG h, DWORD type, DWORD index, std::vector<BYTE>& out, int32_t readFail, bool log) {
    // After the size query cb is the capacity passed to the second call, which sets it to the
    // bytes written. That number can be smaller, so the vector is cut to it at the end.
    DWORD cb = 0;
    if (!CryptMsgGetParam(h, type, index, nullptr, &cb)) {
        if (log) LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::BUFFER_SIZE_FAILED;
    }
    try {
        out.assign(cb, 0);
    } catch (const std::bad_alloc&) {
        return marsibel::result::NO_MEMORY;
    }
    // A size of 0 needs no second call: the result is 0 with an empty vector, and callers that
    // need content test for that themselves.
    if (cb && !CryptMsgGetParam(h, type, index, out.data(), &cb)) {
        if (log) LogSystemError(0, "CryptMsgGetParam");
        return readFail;
    }
    out.resize(cb);
    return 0;
}

// Reads a parameter that is a single number, at index 0. The bytes are copied with memcpy after a
// length test, and `value` is left alone on failure, so callers must look at the result first.
int32_t ReadDword(HCRYPTMSG h, DWORD type, bool log, DWORD& value) {
    std::vector<BYTE> b;
    int32_t r = ReadParam(h, type, 0, b, marsibel::result::MSG_PARAM_FAILED, log);
    if (r < 0) return r;
    if (b.size() < sizeof(DWORD)) return marsibel::result::MSG_PARAM_FAILED;
    std::memcpy(&value, b.data(), sizeof value);
    return 0;
}

}  // namespace

// Acquires the library's verification provider (creating the machine key
// set when it is missing).
static int32_t AcquireLibraryProvider(HCRYPTPROV* out) {
    HCRYPTPROV prov = 0;
    if (CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
        *out = prov;
        return 0;
    }
    // LogSystemError returns the error number; it is kept because the test below needs it and
    // later calls can replace the last error. This failure is logged at level 3, as the second
    // attempt may still succeed; a failure of that attempt is logged at level 0.
    DWORD err = LogSystemError(3, "CryptAcquireContext");
    LogEvent(3, "LoadCryptProv", (int32_t)err, "CryptAcquireContext(CRYPT_VERIFYCONTEXT|CRYPT_MACHINE_KEYSET)");
    // Only a missing key set can be cured by creating one. With any other error, CRYPT_NEWKEYSET
    // is not tried and the caller gets PROVIDER_FAILED.
    if (err != (DWORD)NTE_BAD_KEYSET) return marsibel::result::PROVIDER_FAILED;
    if (CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET)) {
        *out = prov;
        return 0;
    }
    err = LogSystemError(0, "CryptAcquireContext");
    LogEvent(0, "LoadCryptProv", (int32_t)err, "CryptAcquireContext(CRYPT_MACHINE_KEYSET|CRYPT_NEWKEYSET)");
    return marsibel::result::PROVIDER_FAILED;
}

// Only reads the handle and acquires nothing, so LoadCryptProv has to succeed first, as
// _SignedDataLoad makes sure before it opens a message.
HCRYPTPROV LibraryProvider() { return Asn1oid::Provider(); }

// One provider for the process, however many threads ask at once.
int32_t LoadCryptProv() { return Asn1oid::HoldProvider(AcquireLibraryProvider); }

// The path is provider, open, decode, hand over. The handle reaches the caller only after the
// whole message has been decoded, and the caller must close it; every failure after the opening
// closes it here.
MARSIBEL_API int32_t _SignedDataLoad(HCRYPTMSG* phMsg, const BYTE* pbData, DWORD cbData) {
    return GuardExport("SignedDataLoad", marsibel::result::LOAD_EXCEPTION, [&]() -> int32_t {
        int32_t r = LoadCryptProv();
        if (r < 0) return r;
        if (phMsg) *phMsg = nullptr;
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, LibraryProvider(), nullptr, nullptr);
        if (!h) {
            LogSystemError(0, "CryptMsgOpenToDecode");
            return marsibel::result::MSG_OPEN_FAILED;
        }
        // TRUE marks these bytes as the last ones, so the complete message must be given in one
        // call. The pointer tests come first and keep CryptMsgUpdate from being called with a null
        // block of nonzero length.
        if (!phMsg || (cbData && !pbData) || !CryptMsgUpdate(h, pbData, cbData, TRUE)) {
            // Closing the message can change the last error. The number is saved and restored
            // around it so that LogSystemError reports the reason of the failed decoding.
            DWORD err = GetLastError();
            CryptMsgClose(h);
            SetLastError(err);
            LogSystemError(0, "CryptMsgUpdate");
            return marsibel::result::MSG_DECODE_FAILED;
        }
        *phMsg = h;
        return 0;
    });
}

// Gives the message as encoded bytes, for example to store it after signers were added. The block
// belongs to the caller and the handle stays open for further use. Success is 1, while
// _SignedDataLoad returns 0.
MARSIBEL_API int32_t _SignedDataUnLoad(HCRYPTMSG hMsg, BYTE** ppbData, DWORD* pcbData) {
    std::vector<BYTE> b;
    int32_t r = ReadParam(hMsg, CMSG_ENCODED_MESSAGE, 0, b, marsibel::result::SIGNED_DATA_ENCODE_FAILED, false);
    if (r < 0) return r;
    if (!ppbData || !pcbData) return marsibel::result::SIGNED_DATA_ENCODE_FAILED;
    BYTE* out = HeapCopy(b.data(), b.size());
    if (!out) return marsibel::result::NO_MEMORY;
    *ppbData = out;
    *pcbData = (DWORD)b.size();
    return 1;
}

MARSIBEL_API int32_t _SignedDataExtractContent(HCRYPTMSG hMsg, BYTE** ppbData, DWORD* pcbData) {
    return GuardExport("SignedDataExtractContent", marsibel::result::EXTRACT_EXCEPTION, [&]() -> int32_t {
        // Read straight into the caller's block (zero-filled, one byte
        // longer), so that a large content is not held once more on the way.
        DWORD cb = 0;
        if (!CryptMsgGetParam(hMsg, CMSG_CONTENT_PARAM, 0, nullptr, &cb)) {
            LogSystemError(0, "CryptMsgGetParam");
            return marsibel::result::BUFFER_SIZE_FAILED;
        }
        // One zero byte follows the content, so a text content is also terminated: 5 bytes of
        // content take a block of 6, and *pcbData still says 5. Widening to size_t before adding 1
        // keeps the sum out of 32-bit arithmetic.
        auto* out = static_cast<BYTE*>(std::calloc((size_t)cb + 1, 1));
        if (!out) return marsibel::result::NO_MEMORY;
        if (cb && !CryptMsgGetParam(hMsg, CMSG_CONTENT_PARAM, 0, out, &cb)) {
            LogSystemError(0, "CryptMsgGetParam");
            std::free(out);
            return marsibel::result::MSG_PARAM_FAILED;
        }
        // Tested after the read, since the second call may also change cb. An empty content wins
        // over a null output pointer: the result is then NO_CONTENT in either case.
        if (cb == 0 || !ppbData || !pcbData) {
            std::free(out);
            return cb == 0 ? marsibel::result::NO_CONTENT : marsibel::result::MSG_PARAM_FAILED;
        }
        *ppbData = out;
        *pcbData = cb;
        return 1;
    });
}

MARSIBEL_API int32_t _SignedDataExtractType(HCRYPTMSG hMsg) {
    return GuardExport("SignedDataExtractType", marsibel::result::EXTRACT_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_TYPE_PARAM, 0, b, marsibel::result::MSG_PARAM_FAILED, false);
        if (r < 0) return r;
        if (b.empty()) return marsibel::result::NO_CONTENT;
        // The message types are small numbers, so one byte holds them: a signed message reads as
        // 02 00 00 00 and gives 2.
        return b[0];  // the low byte of the little-endian DWORD
    });
}

MARSIBEL_API int32_t _SignedDataGetSignerInfoCount(HCRYPTMSG hMsg) {
    // A null handle gets its own code, NULL_POINTER, so that it can be told from a message whose
    // parameter cannot be read.
    if (!hMsg) {
        LogEvent(3, "SignedDataGetSignerInfoCount", marsibel::result::NULL_POINTER, _ErrorDescription(marsibel::result::NULL_POINTER));
        return marsibel::result::NULL_POINTER;
    }
    DWORD count = 0;
    // cb goes in as the room available, one DWORD, and this fixed size makes the usual size query
    // unnecessary.
    DWORD cb = sizeof count;
    if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_COUNT_PARAM, 0, &count, &cb)) {
        LogEvent(3, "SignedDataGetSignerInfoCount", marsibel::result::MSG_PARAM_FAILED, _ErrorDescription(marsibel::result::MSG_PARAM_FAILED));
        return marsibel::result::MSG_PARAM_FAILED;
    }
    LogEvent(3, "SignedDataGetSignerInfoCount", 0, "Operação realizada com sucesso",
             "Count=" + std::to_string(count));
    return (int32_t)count;
}

// Shared by the two counts below. Negative means a result code, zero or more is the count, so
// callers test for a value below 0. The catch keeps exceptions inside the exports, which have no
// handler of their own.
static int32_t GetCount(HCRYPTMSG hMsg, DWORD param, const char* logName, bool log) {
    try {
        DWORD v = 0;
        int32_t r = ReadDword(hMsg, param, log, v);
        return r < 0 ? r : (int32_t)v;
    } catch (...) {
        LogException(logName, 0, "Exceção - ", false);
        return marsibel::result::MSG_PARAM_FAILED;
    }
}

MARSIBEL_API int32_t _SignedDataGetCertCount(HCRYPTMSG hMsg) {
    return GetCount(hMsg, CMSG_CERT_COUNT_PARAM, "SignedDataGetCertCount", false);
}

MARSIBEL_API int32_t _SignedDataGetCrlCount(HCRYPTMSG hMsg) {
    return GetCount(hMsg, CMSG_CRL_COUNT_PARAM, "SignedDataGetCrlCount", true);
}

// The first read discards its bytes and serves to tell the errors apart: an index without a signer
// gives the code of the read, while a signer whose certificate is not in `store` gives
// CERT_CONTEXT_FAILED. The caller frees the certificate; `*out` is null on every failure.
int32_t FindSignerCert(HCRYPTMSG hMsg, DWORD index, HCERTSTORE store, PCCERT_CONTEXT* out) {
    *out = nullptr;
    std::vector<BYTE> info;
    int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_INFO_PARAM, index, info, marsibel::result::MSG_PARAM_FAILED, true);
    if (r < 0) return r;
    // Of several certificates with the signer's identifier, the one whose
    // key made the signature.
    *out = PlatformMsgGetSignerCertificate(hMsg, index, store);
    return *out ? 0 : marsibel::result::CERT_CONTEXT_FAILED;
}

// Both outputs are optional. The signer is read before the store is opened, so a bad index returns
// without a store to close.
MARSIBEL_API int32_t _SignedDataGetSignerCert(HCRYPTMSG hMsg, DWORD dwIndex, PCCERT_CONTEXT* ppCert,
                                              HCERTSTORE* phStore) {
    return GuardExport("SignedDataGetSignerCert", marsibel::result::SIGNER_CERT_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> info;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_INFO_PARAM, dwIndex, info, marsibel::result::MSG_PARAM_FAILED, true);
        if (r < 0) return r;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, LibraryProvider(), 0, hMsg);
        if (!store) {
            LogSystemError(0, "CertOpenStore");
            return marsibel::result::STORE_OPEN_FAILED;
        }
        // From here on the store belongs to the caller, also when no certificate is found and the
        // result is CERT_CONTEXT_FAILED; leaving it open then would leak it.
        if (phStore) *phStore = store;
        PCCERT_CONTEXT cert = PlatformMsgGetSignerCertificate(hMsg, dwIndex, store);
        // With flag 0 the certificate context found above stays valid after the store is closed,
        // so it can still be returned.
        if (!phStore) CertCloseStore(store, 0);
        if (!cert) return marsibel::result::CERT_CONTEXT_FAILED;
        if (ppCert)
            *ppCert = cert;
        else
            CertFreeCertificateContext(cert);
        return 0;
    });
}

// Goes through the certificates in the message and adds those marked as CA to the "CA" system
// store. It carries on after a failure, so a negative result does not mean that nothing was
// installed.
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
                // Keeps the code of the last certificate that could not be read. Certificates that
                // cannot be parsed or added do not change the result.
                result = r;
                continue;
            }
            PCCERT_CONTEXT cert = CertCreateCertificateContext(DEFAULT_ENCODING, der.data(), (DWORD)der.size());
            if (!cert) continue;
            // "Is a CA" is the cA field of the decoded basic constraints.
            PCERT_EXTENSION ext = CertFindExtension(szOID_BASIC_CONSTRAINTS2, cert->pCertInfo->cExtension,
                                                    cert->pCertInfo->rgExtension);
            // A certificate counts as a CA only on proof: without the extension, or with one that
            // cannot be decoded, it is left out.
            bool isCa = false;
            if (ext) {
                CERT_BASIC_CONSTRAINTS2_INFO* bc = nullptr;
                DWORD cb = 0;
                if (CryptDecodeObjectEx(DEFAULT_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData,
                                        ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &bc, &cb) &&
                    bc) {
                    isCa = bc->fCA != 0;
                    // The decoder allocated this block because of CRYPT_DECODE_ALLOC_FLAG, and
                    // memory from that flag is released with LocalFree.
                    LocalFree(bc);
                }
            }
            // A certificate already in the store is replaced, so running this twice on one message
            // adds no duplicates.
            if (isCa && !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
                LogSystemError(0, "CertAddCertificateContextToStore");
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
        return result;
    });
}

namespace {

// The compact text (YYMMDDhhmmss) of a signing-time value. The value is one
// DER UTCTime of 13 characters (0x17 0x0D YYMMDDhhmmss Z), or a
// GeneralizedTime of the years a UTCTime can hold, which some producers write
// and which the message layer and the engine read too; its fraction, if any,
// is dropped as the compact text has whole seconds.
bool CompactSigningTime(const CRYPT_ATTR_BLOB& value, std::string& out) {
    const BYTE* p = value.pbData;
    if (!p) return false;
    // The length 15 is the two header bytes plus 13 characters. The 12 characters after the header
    // are taken as they stand and the closing Z is left behind.
    if (value.cbData == 15 && p[0] == 0x17 && p[1] == 0x0D) {
        out.assign(reinterpret_cast<const char*>(p) + 2, 12);
        return true;
    }
    if (value.cbData < 2 || p[0] != der::kGeneralizedTime) return false;
    der::Reader r(p, value.cbData);
    FILETIME ft{};
    std::string utc;
    // The value must be one time and nothing else, so bytes left in the reader refuse it. The time
    // is then written again as a UTCTime text and loses its final Z: 20240131120000Z becomes
    // 240131120000Z and then 240131120000.
    if (der::ReadTime(r, ft) != der::Error::None || !r.empty()) return false;
    if (der::FormatUtcTime(ft, utc) != der::Error::None || utc.size() != 13) return false;
    out = utc.substr(0, 12);
    return true;
}

}  // namespace

int32_t GetSigningTime(HCRYPTMSG hMsg, DWORD index, char** outText, DWORD* outLen) {
    // Declared outside the body so that the cleanup at the end can free it after an exception. The
    // cleanup runs only then, so each ordinary return inside the body has to free or hand over the
    // text itself.
    char* text = nullptr;
    return GuardExport("GetSigningTime", marsibel::result::SIGNING_TIME_EXCEPTION, [&]() -> int32_t {
        DWORD cb = 0;
        // This separate size query exists for the error number: ReadParam would turn missing
        // attributes into BUFFER_SIZE_FAILED, while here they mean 0, no signing time.
        if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &cb)) {
            // A signer without signed attributes has no signing time.
            if (GetLastError() == (DWORD)CRYPT_E_ATTRIBUTES_MISSING) return 0;
            LogSystemError(0, "CryptMsgGetParam");
            return marsibel::result::BUFFER_SIZE_FAILED;
        }
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, true);
        if (r < 0) return r;
        if (b.size() < sizeof(CRYPT_ATTRIBUTES)) return marsibel::result::MSG_PARAM_FAILED;
        // The structure and the pointers in it refer to memory inside the vector, so `b` must
        // outlive the loop.
        auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(b.data());
        for (DWORD i = 0; i < attrs->cAttr; ++i) {
            const CRYPT_ATTRIBUTE& a = attrs->rgAttr[i];
            if (!a.pszObjId || std::strcmp(a.pszObjId, kSigningTimeOid) != 0) continue;
            std::string compact;
            // Only the first value of the attribute is read. An unusable value fails the whole
            // call, even when an earlier signing-time attribute was good, and that earlier text is
            // freed.
            if (a.cValue < 1 || !a.rgValue || !CompactSigningTime(a.rgValue[0], compact)) {
                std::free(text);
                text = nullptr;
                return marsibel::result::INVALID_SIGNING_TIME;
            }
            char* t = HeapText(compact);
            if (!t) {
                std::free(text);
                text = nullptr;
                return marsibel::result::NO_MEMORY;
            }
            std::free(text);  // a later signing-time attribute replaces an earlier one
            text = t;
        }
        if (!text) return 0;
        // The text passes to the caller, or is freed when the caller wants only the answer or the
        // length.
        if (outText) *outText = text;
        else std::free(text);
        text = nullptr;
        // The length counts the 12 digits and not the terminating zero.
        if (outLen) *outLen = 12;
        return 1;
    }, [&] { std::free(text); });
}

// Compares the whole identifier, so a longer one with the same start does not match; `oid` must be
// a terminated string. A failed read and a signer without signed attributes both give false, and
// nothing is logged for them.
bool HasSignedAttribute(HCRYPTMSG hMsg, DWORD index, const char* oid) {
    std::vector<BYTE> b;
    DWORD cb = 0;
    if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &cb)) return false;
    if (ReadParam(hMsg, CMSG_SIGNER_AUTH_ATTR_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, false) < 0 || b.size() < sizeof(CRYPT_ATTRIBUTES))
        return false;
    auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(b.data());
    for (DWORD i = 0; i < attrs->cAttr; ++i)
        if (attrs->rgAttr[i].pszObjId && std::strcmp(attrs->rgAttr[i].pszObjId, oid) == 0) return true;
    return false;
}

// Chooses the text form by the kind of identifier and writes the outputs only after both texts
// exist. The caller owns and frees what it receives.
int32_t SignedDataGetSignerCertID(HCRYPTMSG hMsg, DWORD index, char** outSerial, char** outIssuer) {
    return GuardExport("SignedDataGetSignerCertID", marsibel::result::SIGNER_CERT_EXCEPTION, [&]() -> int32_t {
        std::vector<BYTE> b;
        int32_t r = ReadParam(hMsg, CMSG_SIGNER_CERT_ID_PARAM, index, b, marsibel::result::MSG_PARAM_FAILED, false);
        if (r < 0) return r;
        // The vector must hold at least the fixed part of CERT_ID before it is read as one. Its
        // blobs point into the same vector, which therefore has to stay until the texts are
        // copied.
        if (b.size() < sizeof(CERT_ID)) return marsibel::result::MSG_PARAM_FAILED;
        auto* id = reinterpret_cast<const CERT_ID*>(b.data());
        char* serial = nullptr;
        std::string issuer;
        if (id->dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER) {
            // This step can throw, and at this point no heap block has been allocated yet.
            // Allocating the serial first would need a cleanup.
            issuer = FormatSubject(&id->IssuerSerialNumber.Issuer, CERT_X500_NAME_STR);
            if (GetSerialNumber(id->IssuerSerialNumber.SerialNumber.cbData, id->IssuerSerialNumber.SerialNumber.pbData,
                                &serial, nullptr) < 0)
                return marsibel::result::NO_MEMORY;
        } else if (id->dwIdChoice == CERT_ID_KEY_IDENTIFIER || id->dwIdChoice == CERT_ID_SHA1_HASH) {
            // A key identifier (or hash) names no issuer: it is shown as hexadecimal.
            const CRYPT_HASH_BLOB& k = id->dwIdChoice == CERT_ID_KEY_IDENTIFIER ? id->KeyId : id->HashId;
            if (BytesToHex(k.cbData, k.pbData, &serial) < 0) return marsibel::result::NO_MEMORY;
        } else {
            // An identifier of another kind is refused before any text is allocated.
            return marsibel::result::MSG_PARAM_FAILED;
        }
        char* issuerText = HeapText(issuer);
        if (!issuerText) {
            std::free(serial);
            return marsibel::result::NO_MEMORY;
        }
        // Each output is independent: a text the caller did not ask for is freed, so passing null
        // leaks nothing.
        if (outSerial) *outSerial = serial;
        else std::free(serial);
        if (outIssuer) *outIssuer = issuerText;
        else std::free(issuerText);
        return 0;
    });
}

// The bytes are copied because the vector ends with the call. With `out` null the copy is freed
// and the caller still gets the length.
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

int32_t VerifyICPType(PCCERT_CONTEXT cert, char** outText) {
    try {
        if (!cert || !cert->pCertInfo) return 0;
        const CERT_INFO* ci = cert->pCertInfo;
        for (DWORD i = 0; i < ci->cExtension && ci->rgExtension; ++i) {
            const CERT_EXTENSION& e = ci->rgExtension[i];
            if (!e.pszObjId || std::strcmp(e.pszObjId, szOID_CERT_POLICIES) != 0) continue;
            CERT_POLICIES_INFO* pol = nullptr;
            DWORD cb = 0;
            if (!CryptDecodeObjectEx(DEFAULT_ENCODING, X509_CERT_POLICIES, e.Value.pbData, e.Value.cbData,
                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &pol, &cb) ||
                !pol)
                continue;
            // Copied into a string because the identifier lies inside the decoded block, which is
            // freed just below.
            std::string first;
            if (pol->cPolicyInfo > 0 && pol->rgPolicyInfo[0].pszPolicyIdentifier)
                first = pol->rgPolicyInfo[0].pszPolicyIdentifier;
            LocalFree(pol);
            const std::string prefix = "2.16.76.1.2.";
            size_t at = first.find(prefix);
            if (at == std::string::npos) continue;
            std::string rest = first.substr(at + prefix.size());
            // Keeps the digits up to the next dot, or 9 characters at most. When there is no dot,
            // find returns npos and the 9 applies; the largest number is then 999999999, which
            // fits in a 32-bit long.
            rest = rest.substr(0, std::min(rest.find('.'), (size_t)9));
            long n = 0;
            for (char c : rest) {
                if (c < '0' || c > '9') {
                    // A character that is not a digit makes the number match no case below, so the
                    // type stays empty.
                    n = -1;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            const char* type = "";
            switch (n) {
            case 1: type = "A1"; break;
            case 2: type = "A2"; break;
            case 3: type = "A3"; break;
            case 4: type = "A4"; break;
            case 101: type = "S1"; break;
            case 102: type = "S2"; break;
            case 103: type = "S3"; break;
            case 104: type = "S4"; break;
            default: break;
            }
            char* t = HeapText(type);
            // Running out of memory gives the same -1 as an exception, but without a log entry.
            if (!t) return -1;
            if (outText) *outText = t;
            else std::free(t);
            return 1;
        }
        return 0;
    } catch (...) {
        LogException("VerifyICPType", -1);
        return -1;
    }
}

// BytesToHex returns a negative code or the length of the text. The code is passed on; the length
// goes to outLen and is replaced by 1 as the result, so 3 bytes give outLen 6 and the result 1.
int32_t GetPubKey(DWORD cb, const BYTE* pb, char** out, DWORD* outLen) {
    int32_t n = BytesToHex(cb, pb, out);
    if (n < 0) return n;
    if (outLen) *outLen = (DWORD)n;
    return 1;
}

std::string FormatSubject(const CERT_NAME_BLOB* name, DWORD strType) {
    if (!name) return {};
    // CertNameToStrA takes a pointer that is not const, so it gets a copy of the blob header; the
    // encoded bytes themselves are still those of the caller.
    CERT_NAME_BLOB copy = *name;
    DWORD n = CertNameToStrA(DEFAULT_ENCODING, &copy, strType, nullptr, 0);
    // The count includes the terminating zero, so 1 means an empty text.
    if (n <= 1) return {};
    std::string s(n, '\0');
    n = CertNameToStrA(DEFAULT_ENCODING, &copy, strType, s.data(), n);
    // Drops the terminating zero from the string: "CN=A" is counted as 5 and leaves 4 characters.
    // A second call that returns 0 leaves an empty text.
    s.resize(n ? n - 1 : 0);
    return s;
}

// Writes the value with its highest byte first, filling the block from the end. 0x01020304 becomes
// 03 04 with count 2 and 00 00 01 02 03 04 with count 6. The test for i < 4 also prevents a shift
// of 32 bits or more, which is undefined. A null block or a count below 1 writes nothing, and the
// result is still 1.
MARSIBEL_API int32_t _IntToChar(BYTE* pbOut, int32_t count, uint32_t value) {
    for (int32_t i = 0; pbOut && i < count; ++i) pbOut[count - 1 - i] = i < 4 ? (BYTE)(value >> (8 * i)) : 0;
    return 1;
}

// The inverse of _IntToChar: 03 04 gives 0x0304, which is 772. Null or empty input gives 0, the
// same as a block of zeros.
MARSIBEL_API uint32_t _CharToInt(const BYTE* pbIn, int32_t count) {
    if (!pbIn || count < 1) return 0;
    uint32_t v = 0;
    // Starts at the last four bytes when there are more, so 00 00 01 02 03 04 gives 0x01020304;
    // higher bytes are ignored.
    for (int32_t i = count > 4 ? count - 4 : 0; i < count; ++i) v = (v << 8) | pbIn[i];
    return v;
}

// GetSystemTime gives UTC, which the Z of a UTCTime promises. The text is a heap block the caller
// must free; _CreateSigningTimeAttr does so through its holder.
MARSIBEL_API SharedString _GetGMTTime(void) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    return HeapText(platform::TimeText(st, platform::TimeTextForm::TwoDigitYear).c_str());
}

MARSIBEL_API int32_t _CreateSigningTimeAttr(CRYPT_ATTRIBUTE* pAttr, const char* aszTime) {
    // The one maker of the signing-time attribute of the library: _Sign and
    // _CoSign take theirs from here. Its handler logs and returns the result
    // as it stood (-401 until the attribute is built).
    HeapPtr<char> now;
    // The holders stand outside the body and own the blocks until release() is called, so an early
    // return or an exception frees what has been built so far.
    HeapPtr<BYTE> bytes;
    HeapPtr<CRYPT_ATTR_BLOB> blob;
    int32_t result = marsibel::result::NO_MEMORY;
    return GuardExportWith(
        "CreateSigningTimeAttr", result, false,
        [&]() -> int32_t {
            if (!pAttr) return marsibel::result::INVALID_ARGUMENTS;
            const char* text = aszTime;
            // Null and an empty text both mean the current time.
            if (!text || !*text) {
                now.reset(_GetGMTTime());
                if (!now) return marsibel::result::NO_MEMORY;
                text = now.get();
            }
            // Only a compact time text of 12 digits of a calendar time makes a
            // valid UTCTime.
            if (!IsCalendarTime(text)) return marsibel::result::INVALID_ARGUMENTS;
            // The 15 bytes of the DER UTCTime (0x17 0x0D, the 12 digits, "Z")
            // in a block of 16.
            bytes.reset(static_cast<BYTE*>(std::calloc(16, 1)));
            blob.reset(static_cast<CRYPT_ATTR_BLOB*>(std::calloc(1, sizeof(CRYPT_ATTR_BLOB))));
            if (!bytes || !blob) return marsibel::result::NO_MEMORY;
            // 0x0D is 13, the 12 digits and the Z: 240131120000 is stored as 17 0D, its 12 digit
            // characters and 5A. The sixteenth byte stays zero and is not counted in cbData.
            bytes.get()[0] = 0x17;
            bytes.get()[1] = 0x0D;
            std::memcpy(bytes.get() + 2, text, 12);
            bytes.get()[14] = 'Z';
            blob.get()->cbData = 15;
            // Ownership moves inward to outward: the bytes go to the blob, then the blob to the
            // attribute. Nothing after this can fail, so the attribute of the caller is either
            // completely filled or untouched.
            blob.get()->pbData = bytes.release();
            pAttr->pszObjId = const_cast<char*>(kSigningTimeOid);
            pAttr->cValue = 1;
            pAttr->rgValue = blob.release();
            result = 0;
            return result;
        },
        [&] { return result; });
}

// Frees exactly what _CreateSigningTimeAttr allocated: the bytes of the single value and then the
// value array that points to them, in this order. The object identifier is a constant and is not
// freed. The structure arrives by value, so the caller's copy keeps its old pointers and must not
// be used or destroyed again.
MARSIBEL_API int32_t _DestroySigningTimeAttr(CRYPT_ATTRIBUTE attr) {
    if (attr.rgValue) {
        std::free(attr.rgValue[0].pbData);
        std::free(attr.rgValue);
    }
    return 1;
}
