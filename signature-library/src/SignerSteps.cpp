// The steps of one signer of a list, in the order of its progress lines: its
// fields, the signature, the key usage, the chain, the engine's verdict and
// the status text.
#include "SignerSteps.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "CertTexts.h"
#include "ChainTrust.h"
#include "HolderFields.h"
#include "Holders.h"
#include "KeyUsage.h"
#include "LibraryWindows.h"
#include "LogDispatch.h"
#include "SignedAttributes.h"
#include "SignerListBuild.h"
#include "SignerRevocationStep.h"
#include "SignerSignature.h"
#include "TextHelpers.h"
#include "TimeStampAuthority.h"
#include "TrustedTime.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "pelorin/Exports.h"
#include "platform/message.h"
#include "platform/names.h"

using namespace marsibel;

namespace marsibel::signerlist {

namespace {

constexpr char kSignaturePolicyOid[] = "1.2.840.113549.1.9.16.2.15";

// The signing time as YYMMDDhhmmss: 1 with the text; -204 when the signer has
// no signing time or its value is not a 13-character UTCTime.
int32_t GetAnsiSigningTime(HCRYPTMSG message, DWORD index, char** out, DWORD* outLen) {
    *out = nullptr;
    char* text = nullptr;
    DWORD len = 0;
    int32_t r = GetSigningTime(message, index, &text, &len);
    if (r == 1 && text) {
        *out = text;
        if (outLen) *outLen = 14;  // the UTCTime value's length and one more
        return 1;
    }
    free(text);
    if (r == 0) return result::INVALID_SIGNING_TIME;
    if (r < 0) LogEvent(0, "GetAnsiSigningTime", r, _ErrorDescription(r));
    return r < 0 ? r : result::INVALID_SIGNING_TIME;
}

// The holder's fields and the certificate's texts: issuer, e-mail, ICP-Brasil
// type, serial number, public key and validity.
void FillCertificateFields(SignerInfoItem& r, PCCERT_CONTEXT cert) {
    SetHolderFields(r, cert);
    r.aszIssuer = FieldText(NameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG));
    r.aszEmail = FieldText(NameString(cert, CERT_NAME_EMAIL_TYPE, 0));

    SetCertificateTexts(r, cert, FileTimeToTimeStrEx);
}

// The signer's signing time into its field; true when it is a compact time
// that the time judgement may use as the claimed time.
bool FillSigningTime(HCRYPTMSG message, DWORD index, SignerInfoItem& r) {
    char* text = nullptr;
    DWORD len = 0;
    const bool hasSigningTime = GetAnsiSigningTime(message, index, &text, &len) == 1;
    TakeText(r.aszSigningTime, text);
    return hasSigningTime && IsCompactTime(r.aszSigningTime);
}

// The detached signer's signature over the caller's content, each signer by
// its own index; `error` the platform's reason of a refusal.
int32_t VerifyDetachedSignature(const BuildContext& b, DWORD index, StatusText& status, DWORD* error) {
    DWORD size = 0;
    std::vector<BYTE> encoded;
    *error = 0;
    bool ok = CryptMsgGetParam(b.message, CMSG_ENCODED_MESSAGE, 0, nullptr, &size) != 0;
    if (!ok) status.Add("Erro ao codificar buffer da mensagem");
    if (ok) {
        encoded.resize(size);
        ok = CryptMsgGetParam(b.message, CMSG_ENCODED_MESSAGE, 0, encoded.data(), &size) != 0;
        if (!ok) status.Add("Erro ao codificar buffer da mensagem");
        encoded.resize(size);
    }
    return ok ? SignedDataVerifyDetached(b.message, encoded.data(), (DWORD)encoded.size(), b.content,
                                         b.contentLength, index, error)
              : result::SIGNATURE_INVALID;
}

// The signature check, 0 when it is skipped.
int32_t CheckSignature(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, StatusText& status) {
    VerifyProgressAddLine("Verificando assinatura...");
    VerifyProgressStep();
    int32_t code = 0;
    if (!(b.verifyFlags & VERIFY_FLAG_SKIP_SIGNATURE)) {
        DWORD error = 0;
        code = b.kind == Kind::Attached ? VerifySignerSignature(b.message, cert, (int32_t)index, &error)
                                        : VerifyDetachedSignature(b, index, status, &error);
        // A failed check is written into the status text, so that every
        // client that shows the text sees it, not only the code; the rule
        // that refused the signer, when one did, is said after it.
        if (code < 0) {
            status.Add(_ErrorDescription(code));
            const std::string why = SignerRefusalText(b.message, index, error);
            if (!why.empty()) status.Add(why);
        }
    }
    MemoDone("Verificando assinatura...");
    return code;
}

int32_t CheckKeyUsage(PCCERT_CONTEXT cert, StatusText& status) {
    VerifyProgressAddLine("Verificando propósito da chave...");
    VerifyProgressStep();
    const int32_t code = VerifyKeyUsage(cert);
    if (code < 0) status.Add("Propósito da chave inválido");
    MemoDone("Verificando propósito da chave...");
    return code;
}

// What the time of the checks rests on, read once for the chain and the
// revocation.
struct SignerTiming {
    SignerTimes times;
    bool chainChecked;
    bool atCurrentTime;
    // A signing time later than now, said in the text when the chain is
    // judged now.
    bool futureLine;
};

// The engine is asked about a token only when a chain or a revocation is
// judged; with revocation checked, the authority that signed the token is
// checked too.
SignerTiming ReadTiming(const BuildContext& b, DWORD index, const SignerInfoItem& r, bool hasSigningTime,
                        StatusText& status) {
    SignerTiming t;
    t.chainChecked = !(b.verifyFlags & VERIFY_FLAG_SKIP_CHAIN);
    const bool judged = t.chainChecked || !(b.crlFlags & CRL_FLAG_SKIP);
    t.times = ReadSignerTimes(judged ? (b.verdictMessage ? b.verdictMessage : b.message) : nullptr, index,
                              hasSigningTime ? r.aszSigningTime : nullptr);
    CheckTimeStampAuthority(b, index, t.times, status);
    t.atCurrentTime = (b.verifyFlags & VERIFY_FLAG_AT_CURRENT_TIME) != 0;
    t.futureLine = t.times.claimInFuture && t.atCurrentTime && t.chainChecked;
    return t;
}

// The chain, at the trusted time and at the claimed signing time (or now
// alone, with the flag); 0 when it is skipped. A signing time later than now
// (beyond the clock skew) is not trusted: the chain is not judged at a time
// the signer chose, and its verdict says why; with the flag the chain is
// judged now and the text still says it.
int32_t CheckChain(const BuildContext& b, PCCERT_CONTEXT cert, const SignerTiming& t, StatusText& status,
                   bool* unproven) {
    *unproven = false;
    if (!t.chainChecked) return 0;
    VerifyProgressAddLine("Verificando cadeia de certificados...");
    const TimedVerdict chain = JudgeChain(cert, b.messageStore, t.times, t.atCurrentTime);
    *unproven = chain.unproven;
    if (t.futureLine) status.Add(_ErrorDescription(result::INVALID_SIGNING_TIME));
    if (chain.code == result::ROOT_NOT_ICP) {
        if (b.verifyFlags & VERIFY_FLAG_NON_ICP_REPORT) status.Add("Certificado não-ICP");
    } else if (chain.code < 0) {
        status.Add(_ErrorDescription(chain.code));
        if (chain.notRetrieved) status.Add(kIssuerNotRetrievedText);
    }
    MemoDone("Verificando cadeia de certificados...");
    return chain.code;
}

// The engine's policy verdict replaces a signature verdict that is not
// negative. While the engine is not bound the verdict cannot be asked; the
// signer keeps the platform's signature verdict. True when the engine's text
// replaced the status text.
bool ApplyEngineVerdict(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, SignerInfoItem& r,
                        StatusText& status) {
    if (r.iSignatureStatus < 0) return false;
    OvikVerifyMessageFn verify = Asn1oid::EngineVerifyMessage();
    if (!verify) {
        LogEvent(1, "OvikVerifyMessage", marsibel::result::ENGINE_NOT_BOUND, _ErrorDescription(marsibel::result::ENGINE_NOT_BOUND));
        return false;
    }
    // Without a message that carries the caller's content the engine could
    // only judge the signer over other content: invalid.
    r.iSignatureStatus = b.verdictMessage ? verify(b.verdictMessage, index, cert) : result::SIGNATURE_INVALID;
    // A signer held to no signature policy whose certificate was not valid
    // at the time judged: the engine's refusal is not about a policy, and
    // the list's own text says what failed.
    const bool ownText = r.iSignatureStatus == result::SIGNATURE_POLICY_INVALID &&
                         r.iChainStatus == result::CHAIN_NOT_TIME_VALID &&
                         !HasSignedAttribute(b.message, index, kSignaturePolicyOid);
    if (r.iSignatureStatus >= 0 || ownText) return false;
    status.text.clear();
    status.Append(_ErrorDescription(r.iSignatureStatus));
    return true;
}

// The closing lines of the status text. The engine's text replaces the
// others; an untrusted signing time is still said. Why a certificate that
// held at the claimed time fails: that time is not proven (said once for the
// chain and the revocation), because the signer has no token or because its
// token could not be verified, and why.
void FinishStatusText(const BuildContext& b, const SignerInfoItem& r, const SignerTiming& timing, bool replaced,
                      bool unproven, bool crlUnproven, StatusText& status) {
    if (replaced && (r.iChainStatus == result::INVALID_SIGNING_TIME || timing.futureLine))
        status.Add(_ErrorDescription(result::INVALID_SIGNING_TIME));
    if (b.kind == Kind::Attached && r.iCrlStatus != 0 && r.iCrlStatus != 1) status.Add(_ErrorDescription(r.iCrlStatus));
    if ((unproven && r.iChainStatus < 0) || (crlUnproven && r.iCrlStatus < 0)) {
        const SignerTimes& t = timing.times;
        status.Add(t.carriesToken && !t.hasToken ? UnverifiedTokenText(t.tokenRefusal)
                                                 : std::string(kUnprovenSigningTimeText));
    }
}

}  // namespace

// One signer whose certificate is in the message, step by step in the order
// of its progress lines: its fields, the signature, the key usage, the chain,
// the revocation, the engine's verdict and the status text.
void FillSigner(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, SignerInfoItem& r) {
    StatusText status;
    FillCertificateFields(r, cert);
    const bool hasSigningTime = FillSigningTime(b.message, index, r);
    VerifyProgressAddLine("Signatário: " + std::to_string(index + 1) + "\r\n" + (r.aszHolderName ? r.aszHolderName : ""));

    r.iSignatureStatus = CheckSignature(b, index, cert, status);
    r.iKeyUsageStatus = CheckKeyUsage(cert, status);
    const SignerTiming timing = ReadTiming(b, index, r, hasSigningTime, status);
    bool unproven = false;
    r.iChainStatus = CheckChain(b, cert, timing, status, &unproven);
    VerifyProgressStep();
    bool crlUnproven = false;
    r.iCrlStatus = VerifyCrlStep(b, cert, r, timing.times, status, &crlUnproven);
    VerifyProgressStep();

    const bool replaced = ApplyEngineVerdict(b, index, cert, r, status);
    FinishStatusText(b, r, timing, replaced, unproven, crlUnproven, status);
    r.aszStatusText = HeapText(status.text);
    if (!r.aszStatusText) throw std::bad_alloc();
}

}  // namespace marsibel::signerlist
