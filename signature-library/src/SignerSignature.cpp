// The check of a signer's signature: by signer index, by certificate (every
// signer of it) and over a detached content, and the status of a signature
// whose algorithm is refused.
#include "CertChecks.h"
#include "SignerSignature.h"

#include "LogDispatch.h"
#include "ResultCodes.h"
#include "MessageHelpers.h"

#include "platform/certstore.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "platform/winbase.h"

#include <string>
#include <vector>

namespace marsibel::signercheck {

std::string DisplayName(PCCERT_CONTEXT cert, DWORD max) {
    std::vector<char> name(max + 1, '\0');
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), max);
    return name.data();
}

DWORD SignerCount(HCRYPTMSG message) {
    DWORD count = 0, size = sizeof count;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) return 0;
    return count;
}

int32_t SignerCertInfo(HCRYPTMSG message, DWORD index, std::vector<uint64_t>& block) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, index, nullptr, &size) || size == 0) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::BUFFER_SIZE_FAILED;
    }
    block.assign((size + 7) / 8, 0);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, index, block.data(), &size)) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::CERT_SIGNATURE_INFO_FAILED;
    }
    return 1;
}

bool VerifyIndex(HCRYPTMSG message, DWORD index, PCCERT_CONTEXT cert) {
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
    para.cbSize = sizeof para;
    para.dwSignerIndex = index;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(cert);
    return CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
}

}  // namespace marsibel::signercheck

namespace marsibel {

using namespace signercheck;

int32_t VerifySignerSignature(HCRYPTMSG message, PCCERT_CONTEXT certificate, int32_t index) {
    std::string name = DisplayName(certificate);
    bool ok = false;
    if (index >= 0) {
        ok = VerifyIndex(message, static_cast<DWORD>(index), certificate);
    } else {
        // Every signer of this certificate (by issuer and serial number) must
        // verify, each by its own index.
        DWORD n = SignerCount(message);
        int matched = 0;
        ok = true;
        for (DWORD i = 0; i < n; ++i) {
            std::vector<uint64_t> block;
            if (SignerCertInfo(message, i, block) != 1) continue;
            auto* info = reinterpret_cast<PCERT_INFO>(block.data());
            if (!CertCompareCertificate(DEFAULT_ENCODING, info, certificate->pCertInfo)) continue;
            ++matched;
            ok = ok && VerifyIndex(message, i, certificate);
        }
        ok = ok && matched > 0;
    }
    if (ok) return 1;
    LogEvent(0, "VerifyAttachedSignature", kBadSignature, _ErrorDescription(kBadSignature), name);
    return kBadSignature;
}

int32_t SignatureFailureStatus(HCRYPTMSG message, DWORD index, int32_t failed) {
    switch (PlatformMsgSignerAlgorithmRefusal(message, index)) {
        case NTE_BAD_ALGID: return result::SIGNATURE_ALGORITHM_MD5;
        case CRYPT_E_UNKNOWN_ALGO: return result::SIGNATURE_ALGORITHM_UNSUPPORTED;
        default: return failed;
    }
}

int32_t SignedDataVerifyDetached(HCRYPTMSG /*ignored*/, const BYTE* encoded, DWORD encodedLength, const BYTE* content,
                                 DWORD contentLength, DWORD index) {
    HCRYPTPROV prov = 0;
    PCCERT_CONTEXT cert = nullptr;
    auto release = [&] {
        if (cert) CertFreeCertificateContext(cert);
        if (prov) CryptReleaseContext(prov, 0);
        cert = nullptr;
        prov = 0;
    };
    try {
        if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
            DWORD err = LogSystemError(3, "CryptAcquireContext");
            LogEvent(3, "SignedDataVerifyDetached", static_cast<int32_t>(err),
                     "CryptAcquireContext(CRYPT_VERIFYCONTEXT|CRYPT_MACHINE_KEYSET)", "");
            prov = 0;
            if (err != static_cast<DWORD>(NTE_BAD_KEYSET) ||
                !CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET)) {
                LogEvent(0, "SignedDataVerifyDetached", static_cast<int32_t>(GetLastError()),
                         "CryptAcquireContext(CRYPT_MACHINE_KEYSET|CRYPT_NEWKEYSET)", "");
                prov = 0;
                return marsibel::result::PROVIDER_FAILED;
            }
        }
        // The signer at the index asked about, over the one content part.
        CRYPT_VERIFY_MESSAGE_PARA para{};
        para.cbSize = sizeof para;
        para.dwMsgAndCertEncodingType = DEFAULT_ENCODING;
        para.hCryptProv = prov;
        const BYTE* parts[] = {content};
        DWORD lengths[] = {contentLength};
        if (CryptVerifyDetachedMessageSignature(&para, index, encoded, encodedLength, 1, parts, lengths, &cert)) {
            release();
            return 0;
        }
        LogSystemError(0, "CryptVerifyDetachedMessageSignature");
        if (cert)
            LogEvent(0, "SignedDataVerifyDetached", marsibel::result::SIGNATURE_INVALID, _ErrorDescription(marsibel::result::SIGNATURE_INVALID),
                     FormatSubject(&cert->pCertInfo->Subject, CERT_SIMPLE_NAME_STR));
        release();
        return marsibel::result::SIGNATURE_INVALID;
    } catch (...) {
        LogException("SignedDataVerifyDetached", marsibel::result::VERIFY_EXCEPTION);
        release();
        return marsibel::result::VERIFY_EXCEPTION;
    }
}

}  // namespace marsibel
