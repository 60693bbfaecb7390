// The check of a signer's signature: by signer index, by certificate (every
// signer of it) and over a detached content, and the status line that says
// why a signer's check refused it.
#include "SignerSignature.h"

#include <cstring>
#include <string>
#include <vector>

#include "CertTexts.h"
#include "LogDispatch.h"
#include "MessageAccess.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "platform/cert.h"
#include "platform/hashprov.h"
#include "platform/message.h"
#include "platform/names.h"

namespace marsibel::signercheck {

// Checks signers' signatures through the platform's message functions and turns a refusal into a
// result code and a status line. The helpers here read or verify one signer by index;
// VerifySignerSignature uses them for a single signer or for each signer of a certificate, while
// SignedDataVerifyDetached works from the encoded message and the caller's content. Both report
// success as a non-negative code and can hand back the platform's error. SignerRefusalText takes
// that error afterwards and rereads the signed attributes to say which one caused the refusal. A
// signer count that cannot be read is 0, so a check by certificate then finds no match and fails.
DWORD SignerCount(HCRYPTMSG message) {
    DWORD count = 0, size = sizeof count;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) return 0;
    return count;
}

// The usual two calls: the first asks for the size, the second fills the block. The CERT_INFO at
// its start points to data further inside the same block, so the block must outlive each use of
// it.
int32_t SignerCertInfo(HCRYPTMSG message, DWORD index, std::vector<uint64_t>& block) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, index, nullptr, &size) || size == 0) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::BUFFER_SIZE_FAILED;
    }
    // Whole 64-bit words keep the block aligned for the CERT_INFO read from it. The size is
    // rounded up: 100 bytes take 13 words, 104 bytes.
    block.assign((size + 7) / 8, 0);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, index, block.data(), &size)) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::CERT_SIGNATURE_INFO_FAILED;
    }
    return 1;
}

// On false the reason is left in GetLastError, so a caller that wants it must read it before
// making another platform call.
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

int32_t VerifySignerSignature(HCRYPTMSG message, PCCERT_CONTEXT certificate, int32_t index, DWORD* error) {
    std::string name = DisplayName(certificate);
    bool ok = false;
    if (error) *error = 0;
    if (index >= 0) {
        ok = VerifyIndex(message, static_cast<DWORD>(index), certificate);
        // Read at once, before the logging below can overwrite it.
        if (!ok && error) *error = GetLastError();
    } else {
        // Every signer of this certificate (by issuer and serial number) must
        // verify, each by its own index.
        DWORD n = SignerCount(message);
        int matched = 0;
        // Starts true so that one failure turns it false for good. After a failure the && skips
        // further checks, though matches are still counted.
        ok = true;
        for (DWORD i = 0; i < n; ++i) {
            std::vector<uint64_t> block;
            if (SignerCertInfo(message, i, block) != 1) continue;
            auto* info = reinterpret_cast<PCERT_INFO>(block.data());
            if (!CertCompareCertificate(DEFAULT_ENCODING, info, certificate->pCertInfo)) continue;
            ++matched;
            ok = ok && VerifyIndex(message, i, certificate);
        }
        // Without the count, a message with no signer of this certificate would pass, since
        // nothing had turned ok false.
        ok = ok && matched > 0;
    }
    if (ok) return 1;
    LogEvent(0, "VerifyAttachedSignature", result::ATTACHED_CHECK_FAILED, _ErrorDescription(result::ATTACHED_CHECK_FAILED), name);
    return result::ATTACHED_CHECK_FAILED;
}

namespace {

constexpr const char* kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr const char* kSigningCertificateOid = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";

// How a signed attribute appears in the signer: how many times, and with
// how many values at most.
struct Appearance {
    // `values` is the largest count in one appearance, not the sum: an attribute present twice,
    // with 1 and 3 values, gives times 2 and values 3.
    DWORD times = 0, values = 0;
};

// Attributes that cannot be read give the same zeros as an absent attribute, so callers see both
// as missing.
Appearance SignedAttributeAppearance(HCRYPTMSG message, DWORD index, const char* oid) {
    Appearance a;
    std::vector<BYTE> b;
    if (msgparams::ReadParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, index, b, result::MSG_PARAM_FAILED, false) < 0 ||
        b.size() < sizeof(CRYPT_ATTRIBUTES))
        return a;
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(b.data());
    for (DWORD i = 0; i < attrs->cAttr; ++i) {
        if (!attrs->rgAttr[i].pszObjId || std::strcmp(attrs->rgAttr[i].pszObjId, oid) != 0) continue;
        ++a.times;
        if (attrs->rgAttr[i].cValue > a.values) a.values = attrs->rgAttr[i].cValue;
    }
    return a;
}

// The attributes that appear once with one value, by the names the texts
// give them.
constexpr struct {
    const char* oid;
    const char* name;
} kSingleAttributes[] = {
    {kContentTypeOid, "contentType"},
    {kMessageDigestOid, "messageDigest"},
    {kSigningTimeOid, "signingTime"},
    {kSigningCertificateOid, "signingCertificate"},
    {kSigningCertificateV2Oid, "signingCertificateV2"},
};

// Which of them appears twice, with two values or with none.
std::string RepeatedAttributeText(HCRYPTMSG message, DWORD index) {
    // The first fault in table order is the one named, and repetition is tested before the value
    // count. A signingTime present once with no value gives "sem valor".
    for (const auto& attr : kSingleAttributes) {
        const Appearance a = SignedAttributeAppearance(message, index, attr.oid);
        if (a.times > 1) return std::string("Atributo assinado ") + attr.name + " repetido";
        if (a.times == 1 && a.values > 1) return std::string("Atributo assinado ") + attr.name + " com mais de um valor";
        if (a.times == 1 && a.values == 0) return std::string("Atributo assinado ") + attr.name + " sem valor";
    }
    // Reached when none of the five shows a fault, so the text names no attribute.
    return "Atributo assinado repetido";
}

// Only contentType is looked up. When it is present the missing one is taken to be messageDigest,
// and when both are missing only contentType is named.
std::string MissingAttributeText(HCRYPTMSG message, DWORD index) {
    if (SignedAttributeAppearance(message, index, kContentTypeOid).times == 0) return "Atributo assinado contentType ausente";
    return "Atributo assinado messageDigest ausente";
}

std::string SigningCertificateText(HCRYPTMSG message, DWORD index) {
    const bool v1 = SignedAttributeAppearance(message, index, kSigningCertificateOid).times > 0;
    const bool v2 = SignedAttributeAppearance(message, index, kSigningCertificateV2Oid).times > 0;
    // With neither attribute found, the text falls to the signingCertificateV2 name.
    const char* name = v1 && v2 ? "signingCertificate ou signingCertificateV2" : v1 ? "signingCertificate"
                                                                                    : "signingCertificateV2";
    return std::string("O atributo assinado ") + name + " não identifica o certificado do signatário";
}

}  // namespace

std::string SignerRefusalText(HCRYPTMSG message, DWORD index, DWORD error) {
    // The cast is needed because the error codes are negative HRESULT values, while the error
    // arrives as an unsigned DWORD.
    switch (static_cast<HRESULT>(error)) {
        case NTE_BAD_ALGID: return "O algoritmo MD5 não é seguro para assinaturas: assinatura não aceita";
        case CRYPT_E_UNKNOWN_ALGO: return "Algoritmo da assinatura não suportado";
        case NTE_BAD_DATA: return "Parâmetros do algoritmo da assinatura inválidos";
        case NTE_BAD_HASH: return "O hash dos parâmetros RSASSA-PSS difere do algoritmo de resumo do signatário";
        case CRYPT_E_BAD_MSG: return RepeatedAttributeText(message, index);
        case CRYPT_E_AUTH_ATTR_MISSING: return MissingAttributeText(message, index);
        case CRYPT_E_UNEXPECTED_MSG_TYPE: return "O atributo assinado contentType não corresponde ao tipo do conteúdo";
        case CRYPT_E_ISSUER_SERIALNUMBER: return SigningCertificateText(message, index);
        // Also taken for error 0, when the check failed without a platform reason. CheckSignature
        // adds no second line for an empty text.
        default: return "";
    }
}

// Success is 0 here, against 1 in VerifySignerSignature, so callers should test for a negative
// code.
int32_t SignedDataVerifyDetached(HCRYPTMSG /*ignored*/, const BYTE* encoded, DWORD encodedLength, const BYTE* content,
                                 DWORD contentLength, DWORD index, DWORD* error) {
    if (error) *error = 0;
    HCRYPTPROV prov = 0;
    PCCERT_CONTEXT cert = nullptr;
    // Shared by the exits that may hold something. Clearing both handles makes a second call
    // harmless, as when an exception follows a release.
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
            // A new key container is tried only when the first failure was a missing keyset;
            // another error ends the check at once.
            if (err != static_cast<DWORD>(NTE_BAD_KEYSET) ||
                !CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET)) {
                LogEvent(0, "SignedDataVerifyDetached", static_cast<int32_t>(GetLastError()),
                         "CryptAcquireContext(CRYPT_MACHINE_KEYSET|CRYPT_NEWKEYSET)", "");
                prov = 0;
                // Nothing is held yet, so no release is needed. `error` stays 0, as the signature
                // was never judged.
                return marsibel::result::PROVIDER_FAILED;
            }
        }
        // The signer at the index asked about, over the one content part.
        CRYPT_VERIFY_MESSAGE_PARA para{};
        // No certificate callback is set, so the platform looks for the signer's certificate among
        // those in the message.
        para.cbSize = sizeof para;
        para.dwMsgAndCertEncodingType = DEFAULT_ENCODING;
        para.hCryptProv = prov;
        const BYTE* parts[] = {content};
        DWORD lengths[] = {contentLength};
        if (CryptVerifyDetachedMessageSignature(&para, index, encoded, encodedLength, 1, parts, lengths, &cert)) {
            release();
            return 0;
        }
        // Taken before the logging calls, which may change the last error.
        if (error) *error = GetLastError();
        LogSystemError(0, "CryptVerifyDetachedMessageSignature");
        // The certificate can be set even when the check fails. Its subject is read for the log
        // before release frees it.
        if (cert)
            LogEvent(0, "SignedDataVerifyDetached", marsibel::result::SIGNATURE_INVALID, _ErrorDescription(marsibel::result::SIGNATURE_INVALID),
                     FormatSubject(&cert->pCertInfo->Subject, CERT_SIMPLE_NAME_STR));
        release();
        return marsibel::result::SIGNATURE_INVALID;
    } catch (...) {
        // Exceptions stop here as a code, and whatever was acquired before the throw is still
        // released.
        LogException("SignedDataVerifyDetached", marsibel::result::VERIFY_EXCEPTION);
        release();
        return marsibel::result::VERIFY_EXCEPTION;
    }
}

}  // namespace marsibel
