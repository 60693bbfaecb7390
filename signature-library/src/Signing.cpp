// Signing and co-signing: _Sign, _SignEx, _SignExVerifyChainAndRevocation,
// _CoSign, _CoSignEx and SetKeyProvFlag.
#include "marsibel/Signing.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "Chain.h"
#include "LogDispatch.h"
#include "Revocation.h"
#include "SigningSteps.h"
#include "TextHelpers.h"
#include "marsibel/Messages.h"
#include "platform/certstore.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/sign.h"

using namespace marsibel::signing;

namespace {

// The checks come from the chain and revocation units.
using marsibel::CheckCrlIssuer;
using marsibel::FetchCrlWithRetries;
using marsibel::GetCRL;
using marsibel::VerifyKeyUsage;
using marsibel::VerifyRevocation;

int32_t CheckCrlIssuer(PCCERT_CONTEXT* certs, DWORD count, PCCRL_CONTEXT crl) {
    return marsibel::CheckCrlIssuer(nullptr, certs, count, crl, 0, nullptr);
}

std::string GmtTime() {
    SharedString now = _GetGMTTime();
    std::string t = now ? now : "";
    free(now);
    return t;
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr int32_t kSignExceptionCode = -806;  // "Exceção ao assinar"

struct MallocText {
    char* p = nullptr;
    ~MallocText() { free(p); }
};

// A compact signing time: 12 digits of a calendar time, or empty for now.
bool SigningTimeText(const char* given, std::string& out) {
    std::string t = given ? given : "";
    if (t.empty()) t = GmtTime();
    if (t.size() != 12 || !IsCalendarTime(t.c_str())) return false;
    out = t;
    return true;
}

// A co-signature signs the content the message carries. A detached
// signature opened as a message has none: a signer added over it would sign
// empty content and no verifier would accept it, so it is refused with
// "Sem conteúdo".
constexpr int32_t kNoContentToSign = -309;

bool HasContentToSign(HCRYPTMSG message) {
    BOOL has = FALSE;
    return PlatformMsgHasContent(message, &has) && has;
}

// The signing-time attribute: one value, the 15-byte DER UTCTime, kept in a
// 16-byte block (the NUL after it is not part of the value).
struct SigningTimeAttr {
    BYTE* value = nullptr;
    CRYPT_ATTR_BLOB blob{};
    CRYPT_ATTRIBUTE attr{};
    ~SigningTimeAttr() { free(value); }
    bool Build(const std::string& digits) {
        value = static_cast<BYTE*>(calloc(16, 1));
        if (!value) return false;
        value[0] = 0x17;
        value[1] = 0x0D;
        memcpy(value + 2, digits.data(), 12);
        value[14] = 'Z';
        blob = {15, value};
        attr = {const_cast<LPSTR>(szOID_RSA_signingTime), 1, &blob};
        return true;
    }
};

// Reads CMSG_ENCODED_MESSAGE into a new block for the caller.
int32_t EncodedMessage(HCRYPTMSG msg, BYTE** out, int32_t* outLength) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb)) {
        LogSystemError(0, "CryptMsgGetParam");
        return -104;
    }
    BYTE* block = static_cast<BYTE*>(calloc((size_t)cb + 1, 1));
    if (!block) return -401;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, block, &cb)) {
        LogSystemError(0, "CryptMsgGetParam");
        free(block);
        return -120;
    }
    *out = block;
    *outLength = (int32_t)cb;
    return 1;
}

int32_t SignBody(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, const char* signingTime,
                 BOOL detached, DWORD chainFlags, DWORD crlFlags, BOOL interactive, BYTE** outMessage,
                 int32_t* outLength, BYTE*& buffer) {
    std::string time;
    if (!SigningTimeText(signingTime, time)) return -203;
    if (!cert) {
        Box(interactive, "Por favor, tente novamente e selecione um certificado", "Alerta");
        return -306;
    }
    if (contentLength < 0 || (contentLength > 0 && !content) || !outMessage || !outLength) return -203;
    int32_t r = KeyUsageStep(cert, interactive);
    if (r < 0) return r;
    Chain chain;
    if (!ChainStep(cert, chainFlags, chain, r)) return r;
    Crl crl;
    if (!FetchStep(cert, crlFlags, "Sign", crl, r, nullptr)) return r;
    if (!RevocationStep(cert, crl, interactive, r)) return r;

    SigningTimeAttr st;
    if (!st.Build(time)) {
        Box(interactive, "Erro ao alocar memória - Signing Time", "Error");
        return -401;
    }
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
    para.cMsgCert = chain.count;
    para.rgpMsgCert = chain.slot;
    PCCRL_CONTEXT crls[1] = {crl.ctx};
    if (crl.ctx && (crlFlags & CRL_FLAG_EMBED)) {
        para.cMsgCrl = 1;
        para.rgpMsgCrl = crls;
    }
    para.cAuthAttr = 1;
    para.rgAuthAttr = &st.attr;

    const BYTE* parts[1] = {content};
    DWORD sizes[1] = {(DWORD)contentLength};
    DWORD cb = 0;
    if (!CryptSignMessage(&para, detached ? TRUE : FALSE, 1, parts, sizes, nullptr, &cb)) {
        LogSystemError(0, "CryptSignMessage");
        return -104;
    }
    // The message is signed straight into the block handed to the caller, so
    // that a large content is copied once.
    buffer = static_cast<BYTE*>(calloc((size_t)cb + 1, 1));
    if (!buffer) {
        Box(interactive, "Erro ao alocar memória - CryptSignMessage", "Error");
        return -401;
    }
    if (!CryptSignMessage(&para, detached ? TRUE : FALSE, 1, parts, sizes, buffer, &cb)) {
        if (interactive && GetLastError() != 0) ShowSystemError();
        LogSystemError(0, "CryptSignMessage");
        return -105;
    }
    *outMessage = buffer;
    *outLength = (int32_t)cb;
    buffer = nullptr;  // the caller's now
    return 1;
}

}  // namespace

int32_t SetKeyProvFlag(PCCERT_CONTEXT cert) {
    if (!cert) return -607;
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) || !cb) return 0;
    std::vector<uint64_t> buf((cb + 7) / 8);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb)) return 0;
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    if (info->dwFlags != 0) return 1;
    info->dwFlags = CERT_SET_KEY_PROV_HANDLE_PROP_ID;
    if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, info)) {
        LogSystemError(0, "CertSetCertificateContextProperty");
        return -107;
    }
    return 1;
}

MARSIBEL_API int32_t _Sign(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, const char* signingTime,
                           BOOL detached, DWORD chainFlags, DWORD crlFlags, BOOL interactive, BYTE** outMessage,
                           int32_t* outLength) {
    BYTE* buffer = nullptr;
    try {
        int32_t r = SignBody(cert, content, contentLength, signingTime, detached, chainFlags, crlFlags, interactive,
                             outMessage, outLength, buffer);
        free(buffer);
        return r;
    } catch (...) {
        free(buffer);
        Box(interactive, "Ocorreu um problema durante a assinatura - excp", "Error");
        LogException("Sign", kSignExceptionCode);
        return kSignExceptionCode;
    }
}

MARSIBEL_API int32_t _SignExVerifyChainAndRevocation(PCCERT_CONTEXT cert, DWORD chainFlags, DWORD crlFlags,
                                                     BOOL interactive, PCCERT_CONTEXT* chainOut, DWORD* outCount,
                                                     PCCRL_CONTEXT* outCrl, BOOL* outGotCrl) {
    if (!cert || !chainOut || !outCount) return -607;
    int32_t result = KeyUsageStep(cert, interactive);
    if (result < 0) return result;
    Chain chain;
    if (!ChainStep(cert, chainFlags, chain, result)) return result;
    Crl crl;
    if (!((crlFlags & 0xFF) & CRL_FLAG_SKIP)) {
        PCCRL_CONTEXT got = nullptr;
        int32_t r = GetCRL(cert, &got, nullptr);
        if (got && r >= 0) {
            crl.ctx = got;
            r = VerifyRevocation(crl.ctx, cert, nullptr);
            if (r < 0) return r;
            result = r;
            if (crlFlags & CRL_FLAG_CHECK_ISSUER) {
                result = CheckCrlIssuer(chain.slot, chain.count, crl.ctx);
                if (result < 0) return result;
            }
        } else {
            if (got) CertFreeCRLContext(got);
            // A tolerated fetch failure leaves the revocation unchecked and
            // keeps the result of the steps before it.
            if (r < 0 && (!IsToleratedFetchCode(r) || (crlFlags & CRL_FLAG_FATAL))) return r;
        }
    }
    // Hand the chain and the list over.
    for (int i = 0; i < SIGNING_CHAIN_SLOTS; ++i) {
        chainOut[i] = chain.slot[i];
        chain.slot[i] = nullptr;
    }
    *outCount = chain.count;
    if (outGotCrl) *outGotCrl = crl.ctx ? TRUE : FALSE;
    if (outCrl) {
        *outCrl = crl.ctx;
        crl.ctx = nullptr;
    }
    return result;
}

MARSIBEL_API int32_t _SignEx(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, BOOL detached,
                             PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs,
                             int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags, BOOL interactive,
                             BYTE** outMessage, int32_t* outLength) {
    Chain chain;
    Crl crl;
    try {
        if (!cert) {
            Box(interactive, "Por favor, tente novamente e selecione um certificado", "Alerta");
            return -306;
        }
        if (contentLength < 0 || (contentLength > 0 && !content) || !outMessage || !outLength || cAuthAttrs < 0 ||
            cUnauthAttrs < 0 || (cAuthAttrs && !authAttrs) || (cUnauthAttrs && !unauthAttrs))
            return -203;
        SetKeyProvFlag(cert);
        BOOL gotCrl = FALSE;
        int32_t r = _SignExVerifyChainAndRevocation(cert, chainFlags, crlFlags, interactive, chain.slot, &chain.count,
                                                    &crl.ctx, &gotCrl);
        if (!(r >= 0 || (r == -315 && !(chainFlags & CHAIN_FLAG_NON_ICP_FATAL)))) return r;

        CRYPT_SIGN_MESSAGE_PARA para{};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = kEncoding;
        para.pSigningCert = cert;
        para.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
        para.cMsgCert = chain.count;
        para.rgpMsgCert = chain.slot;
        PCCRL_CONTEXT crls[1] = {crl.ctx};
        if (crl.ctx && (crlFlags & CRL_FLAG_EMBED)) {
            para.cMsgCrl = 1;
            para.rgpMsgCrl = crls;
        }
        para.cAuthAttr = (DWORD)cAuthAttrs;
        para.rgAuthAttr = authAttrs;
        para.cUnauthAttr = (DWORD)cUnauthAttrs;
        para.rgUnauthAttr = unauthAttrs;

        OvikSignMessageFn sign = Asn1oid::EngineSignMessage();
        if (!sign) return Asn1oid::ENGINE_NOT_BOUND;
        OvikSignResult pair{0, nullptr};
        const BYTE* parts[1] = {content};
        DWORD sizes[1] = {(DWORD)contentLength};
        std::string name = Asn1oid::PolicyId(), version = Asn1oid::PolicyVersion();
        r = sign(name.c_str(), version.c_str(), &para, detached, 1, parts, sizes, nullptr, &pair);
        if (r <= 0) {
            if (interactive && GetLastError() != 0) ShowSystemError();
            LogSystemError(0, "CryptSignMessage");
            free(pair.pbEncoded);  // the engine's block is on the shared C heap
            return -105;
        }
        int32_t h = HandOut(pair.pbEncoded, pair.cbEncoded, outMessage, outLength);
        free(pair.pbEncoded);
        return h == 1 ? r : h;
    } catch (...) {
        Box(interactive, "Ocorreu um problema durante a assinatura - excp", "Error");
        LogException("SignEx", kSignExceptionCode);
        return kSignExceptionCode;
    }
}

MARSIBEL_API int32_t _CoSign(HCRYPTMSG message, PCCERT_CONTEXT cert, const char* signingTime, DWORD chainFlags,
                             DWORD crlFlags, BOOL interactive, BYTE** outMessage, int32_t* outLength) {
    Chain chain;
    Crl crl;
    return GuardExport("CoSign", -424, [&]() -> int32_t {
        std::string time;
        if (!SigningTimeText(signingTime, time)) return -203;
        if (!message || !cert || !outMessage || !outLength) return -607;
        if (!HasContentToSign(message)) return kNoContentToSign;
        int32_t r = 0;
        if (!ChainStep(cert, chainFlags, chain, r)) return r;
        if (!FetchStep(cert, crlFlags, "CoSign", crl, r, nullptr)) return r;
        if (!RevocationStep(cert, crl, interactive, r)) return r;

        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &prov, &keySpec,
                                               &callerFree)) {
            LogSystemError(0, "CryptAcquireCertificatePrivateKey");
            return -111;
        }
        SigningTimeAttr st;
        if (!st.Build(time)) return -401;
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = cert->pCertInfo;
        signer.hCryptProv = prov;
        signer.dwKeySpec = keySpec;
        signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
        signer.cAuthAttr = 1;
        signer.rgAuthAttr = &st.attr;
        if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_SIGNER, &signer)) {
            LogSystemError(0, "CryptMsgControl");
            return -128;
        }
        for (DWORD i = 0; i < chain.count; ++i) {
            CRYPT_DATA_BLOB blob{chain.slot[i]->cbCertEncoded, chain.slot[i]->pbCertEncoded};
            if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_CERT, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return -114;
            }
        }
        if (crl.ctx && (crlFlags & CRL_FLAG_EMBED)) {
            CRYPT_DATA_BLOB blob{crl.ctx->cbCrlEncoded, crl.ctx->pbCrlEncoded};
            if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_CRL, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return -115;
            }
        }
        return EncodedMessage(message, outMessage, outLength);
    });
}

MARSIBEL_API int32_t _CoSignEx(HCRYPTMSG message, PCCERT_CONTEXT cert, PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs,
                               PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags,
                               BOOL interactive, BYTE** outMessage, int32_t* outLength) {
    Chain chain;
    Crl crl;
    MallocText url;
    HCRYPTMSG work = message;
    auto closeWork = [&] {
        if (work && work != message) CryptMsgClose(work);
        work = message;
    };
    int32_t r = GuardExport("CoSignEx", -424, [&]() -> int32_t {
        if (!message || !cert || !outMessage || !outLength || cAuthAttrs < 0 || cUnauthAttrs < 0 ||
            (cAuthAttrs && !authAttrs) || (cUnauthAttrs && !unauthAttrs))
            return -607;
        if (!HasContentToSign(message)) return kNoContentToSign;
        int32_t res = 0;
        if (!ChainStep(cert, chainFlags, chain, res)) return res;
        if (!((crlFlags & 0xFF) & CRL_FLAG_SKIP)) {
            PCCRL_CONTEXT got = nullptr;
            int32_t f = FetchCrlWithRetries(cert, crlFlags, "CoSignEx", &got, &url.p);
            if (got && f >= 0) {
                crl.ctx = got;
                if (!RevocationStep(cert, crl, interactive, res)) return res;
                if (crlFlags & CRL_FLAG_CHECK_ISSUER) {
                    int32_t c = CheckCrlIssuer(chain.slot, chain.count, crl.ctx);
                    if (c < 0) return c;
                }
            } else {
                if (got) CertFreeCRLContext(got);
                if (f < 0) {
                    if (url.p && *url.p) marsibel::SetLastCrlUrl(url.p);
                    if (!IsToleratedFetchCode(f) || (crlFlags & CRL_FLAG_FATAL)) return f;
                }
            }
        }
        OvikAddSignerFn add = Asn1oid::EngineAddSigner();
        if (!add) return Asn1oid::ENGINE_NOT_BOUND;
        std::string name = Asn1oid::PolicyId(), version = Asn1oid::PolicyVersion();
        int32_t e = add(name.c_str(), version.c_str(), &work, cert, authAttrs, (DWORD)cAuthAttrs, unauthAttrs,
                        (DWORD)cUnauthAttrs);
        if (e < 0) {
            LogSystemError(0, "OvikAddSigner");
            return e;
        }
        if (crl.ctx && (crlFlags & CRL_FLAG_EMBED)) {
            CRYPT_DATA_BLOB blob{crl.ctx->cbCrlEncoded, crl.ctx->pbCrlEncoded};
            if (!CryptMsgControl(work, 0, CMSG_CTRL_ADD_CRL, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return -115;
            }
        }
        return EncodedMessage(work, outMessage, outLength);
    });
    closeWork();
    return r;
}
