// Access to an open signed message through the platform's message functions:
// the library provider, loading and unloading, the content and its type, and
// the counts of signers, certificates and lists.
#include "MessageAccess.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "platform/hashprov.h"
#include "platform/message.h"

#ifndef PROV_RSA_AES
// Stands in only when the platform headers have not defined the provider type;
// AcquireLibraryProvider asks for it in both of its attempts.
#define PROV_RSA_AES 24
#endif

namespace marsibel::msgparams {

// The first CryptMsgGetParam call has no buffer and only reports the size; the second fills the
// vector and sets cb to the bytes written, to which the vector is then cut. A parameter of size 0
// skips the second call and gives 0 with an empty vector, so a caller that needs content must test
// the size itself.
int32_t ReadParam(HCRYPTMSG h, DWORD type, DWORD index, std::vector<BYTE>& out, int32_t readFail, bool log) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(h, type, index, nullptr, &cb)) {
        if (log) LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::BUFFER_SIZE_FAILED;
    }
    try {
        out.assign(cb, 0);
    } catch (const std::bad_alloc&) {
        // Caught here so that the caller can return NO_MEMORY; an exception that went on to an
        // export's handler would come back as that export's exception code instead.
        return marsibel::result::NO_MEMORY;
    }
    if (cb && !CryptMsgGetParam(h, type, index, out.data(), &cb)) {
        if (log) LogSystemError(0, "CryptMsgGetParam");
        return readFail;
    }
    out.resize(cb);
    return 0;
}

}  // namespace marsibel::msgparams

using marsibel::msgparams::ReadParam;

namespace {

int32_t ReadDword(HCRYPTMSG h, DWORD type, bool log, DWORD& value) {
    std::vector<BYTE> b;
    int32_t r = ReadParam(h, type, 0, b, marsibel::result::MSG_PARAM_FAILED, log);
    if (r < 0) return r;
    // The memcpy below always takes four bytes, so a shorter answer must be refused first. On each
    // failure `value` keeps what the caller put in it.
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
    // The error number is kept because the choice below depends on it and later calls can replace
    // the last error. Only NTE_BAD_KEYSET leads to the second attempt, which creates the key set;
    // any other error ends here.
    DWORD err = LogSystemError(3, "CryptAcquireContext");
    LogEvent(3, "LoadCryptProv", (int32_t)err, "CryptAcquireContext(CRYPT_VERIFYCONTEXT|CRYPT_MACHINE_KEYSET)");
    if (err != (DWORD)NTE_BAD_KEYSET) return marsibel::result::PROVIDER_FAILED;
    if (CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET)) {
        *out = prov;
        return 0;
    }
    err = LogSystemError(0, "CryptAcquireContext");
    LogEvent(0, "LoadCryptProv", (int32_t)err, "CryptAcquireContext(CRYPT_MACHINE_KEYSET|CRYPT_NEWKEYSET)");
    return marsibel::result::PROVIDER_FAILED;
}

// One provider for the process, however many threads ask at once.
int32_t LoadCryptProv() { return Asn1oid::HoldProvider(AcquireLibraryProvider); }

// Success is 0, and the caller then owns the open handle. `*phMsg` is cleared before decoding and
// set only after it, so a failed decode never leaves a closed handle there.
MARSIBEL_API int32_t _SignedDataLoad(HCRYPTMSG* phMsg, const BYTE* pbData, DWORD cbData) {
    return GuardExport("SignedDataLoad", marsibel::result::LOAD_EXCEPTION, [&]() -> int32_t {
        int32_t r = LoadCryptProv();
        if (r < 0) return r;
        if (phMsg) *phMsg = nullptr;
        HCRYPTMSG h = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, Asn1oid::Provider(), nullptr, nullptr);
        if (!h) {
            LogSystemError(0, "CryptMsgOpenToDecode");
            return marsibel::result::MSG_OPEN_FAILED;
        }
        if (!phMsg || (cbData && !pbData) || !CryptMsgUpdate(h, pbData, cbData, TRUE)) {
            // CryptMsgClose can replace the last error, so the number is saved and put back for
            // LogSystemError, which reads it.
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

// Encodes the open message back into bytes in a heap block that passes to the caller. The handle
// stays open, the outputs are written only on success, and success is 1, not 0 as in
// _SignedDataLoad.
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
        // The extra byte stays zero and is not counted in *pcbData: a content of 5 bytes gets a
        // block of 6. The cast to size_t comes before the addition so that the sum is not made in
        // 32 bits.
        auto* out = static_cast<BYTE*>(std::calloc((size_t)cb + 1, 1));
        if (!out) return marsibel::result::NO_MEMORY;
        if (cb && !CryptMsgGetParam(hMsg, CMSG_CONTENT_PARAM, 0, out, &cb)) {
            LogSystemError(0, "CryptMsgGetParam");
            std::free(out);
            return marsibel::result::MSG_PARAM_FAILED;
        }
        // An empty content is reported as NO_CONTENT even when an output pointer is null, as cb is
        // tested first. The block is freed here because nobody receives it.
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
        // A signed message gives the bytes 02 00 00 00, so the result is 2 (CMSG_SIGNED).
        return b[0];  // the low byte of the little-endian DWORD
    });
}

MARSIBEL_API int32_t _SignedDataGetSignerInfoCount(HCRYPTMSG hMsg) {
    if (!hMsg) {
        LogEvent(3, "SignedDataGetSignerInfoCount", marsibel::result::NULL_POINTER, _ErrorDescription(marsibel::result::NULL_POINTER));
        return marsibel::result::NULL_POINTER;
    }
    // The count has a fixed size, so one call into a local DWORD is enough and no size query is
    // needed.
    DWORD count = 0;
    DWORD cb = sizeof count;
    if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_COUNT_PARAM, 0, &count, &cb)) {
        LogEvent(3, "SignedDataGetSignerInfoCount", marsibel::result::MSG_PARAM_FAILED, _ErrorDescription(marsibel::result::MSG_PARAM_FAILED));
        return marsibel::result::MSG_PARAM_FAILED;
    }
    LogEvent(3, "SignedDataGetSignerInfoCount", 0, "Operação realizada com sucesso",
             "Count=" + std::to_string(count));
    return (int32_t)count;
}

// Gives the count, or a negative result code, in one number. An exception is logged with code 0
// and an empty message, and the caller gets MSG_PARAM_FAILED.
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
