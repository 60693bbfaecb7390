// Signer lists: every signer of an open signed message with its holder
// fields and the verdicts of signature (with the engine's policy verdict),
// key usage, chain and revocation, written step by step into the progress
// window.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "CertChecks.h"
#include "HolderFields.h"
#include "Loaddlgdavro.h"
#include "Holders.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "MessageHelpers.h"
#include "RevocationChecks.h"
#include "ResultCodes.h"
#include "TextHelpers.h"
#include "TrustedTime.h"
#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/message.h"
#include "platform/winbase.h"

using namespace marsibel;

namespace {

constexpr size_t kStatusTextMax = 1023;  // characters kept of a status text
constexpr char kSignaturePolicyOid[] = "1.2.840.113549.1.9.16.2.15";

char** TextField(SignerInfoItem& r, int i) {
    char** texts[] = {&r.aszHolderName,   &r.aszCompanyName,  &r.aszIcpType,     &r.aszCnpj,         &r.aszCpf,
                      &r.aszRg,           &r.aszPis,          &r.aszBirthDate,   &r.aszVoterNumber,  &r.aszVoterCity,
                      &r.aszVoterZone,    &r.aszVoterSection, &r.aszCei,         &r.aszIssuer,       &r.aszEmail,
                      &r.aszValidFrom,    &r.aszValidTo,      &r.aszSigningTime, &r.aszSerialNumber, &r.aszPublicKey,
                      &r.aszStatusText,   &r.aszCrlThisUpdate, &r.aszCrlNextUpdate, &r.aszCrlUrl,    &r.aszRevocationDate};
    static_assert(sizeof texts / sizeof texts[0] == 25, "every text field");
    return texts[i];
}

void FreeTexts(SignerInfoItem& r) {
    for (int i = 0; i < 25; ++i) free(*TextField(r, i));
}

// A status text: each entry is CR LF and the entry's text; cut at 1,023
// characters (never inside a character).
struct StatusText {
    std::string text;
    void Add(const std::string& entry) { Append("\r\n" + entry); }
    void Append(const std::string& s) {
        text += s;
        if (text.size() > kStatusTextMax) {
            size_t cut = kStatusTextMax;
            while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
            text.resize(cut);
        }
    }
};

void Take(char*& field, char* text) {
    free(field);
    if (text && !*text) {
        free(text);
        text = nullptr;
    }
    field = text;
}

std::string NameString(PCCERT_CONTEXT cert, DWORD type, DWORD flags) {
    char name[256] = {0};
    CertGetNameStringA(cert, type, flags, nullptr, name, sizeof name);
    return name;
}

// The chains of one list are built in one run: the message's certificates
// and the system stores are read once for the whole list, not again for
// each signer.
struct ChainRunScope {
    ChainRunScope() { PlatformBeginChainRun(); }
    ~ChainRunScope() { PlatformEndChainRun(); }
    ChainRunScope(const ChainRunScope&) = delete;
    ChainRunScope& operator=(const ChainRunScope&) = delete;
};

// Closes the progress window on every way out of a build.
struct ProgressGuard {
    ~ProgressGuard() { CloseVerifyProgress(); }
};

void MemoAdd(const std::string& line) { VerifyProgressAddLine(line); }
void MemoDone(const std::string& line) { VerifyProgressReplaceLastLine(line + "  Feito"); }

bool TolerableFetchFailure(int32_t code) {
    return code == result::NO_CRL_IN_MESSAGE || code == result::CRL_URL_FAILED || IsCrlFetchFailure(code);
}

enum class Kind { Attached, Detached };

// Everything a build needs besides the message.
struct BuildContext {
    HCRYPTMSG message;
    Kind kind;
    uint32_t verifyFlags;
    uint32_t crlFlags;
    HCERTSTORE messageStore;
    const BYTE* content;
    DWORD contentLength;
    // The message the engine judges: the caller's own in the attached list;
    // in the detached list the same signed data carrying the caller's
    // content (null when it could not be made).
    HCRYPTMSG verdictMessage;
    // The list's fetches: one deadline and one download per URL.
    ListBuildFetches* fetches = nullptr;
};

// The caller's signed data opened again as a detached message that carries
// `content`, so that the engine's verdict of a detached signer is given over
// the content the caller passed and not over the message's own (none, for
// a detached signature). Made once per list; null when it cannot be made.
HCRYPTMSG OpenWithContent(HCRYPTMSG message, const BYTE* content, DWORD contentLength) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_ENCODED_MESSAGE, 0, nullptr, &size)) return nullptr;
    std::vector<BYTE> encoded(size);
    if (!CryptMsgGetParam(message, CMSG_ENCODED_MESSAGE, 0, encoded.data(), &size)) return nullptr;
    MsgHolder opened(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0,
                                          nullptr, nullptr));
    if (!opened || !CryptMsgUpdate(opened.get(), encoded.data(), size, TRUE) ||
        !CryptMsgUpdate(opened.get(), content, contentLength, TRUE))
        return nullptr;
    return opened.release();
}

// Whether the signature of the signer at `index` covers the content itself
// (no signed attributes): which of several certificates naming the signer
// made it is then seen only over a message that carries the content.
bool SignsTheContentItself(HCRYPTMSG message, DWORD index) {
    DWORD size = 0;
    return !CryptMsgGetParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &size);
}

// The chain the revocation step walks: built now over the system stores and
// the message's certificates (within the list's chain run). `trusted` when it
// reached a trust anchor of the ROOT stores with every signature verified: only
// then are its distribution points a CA's, and fetched.
struct RevocationChain {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = false;
    ~RevocationChain() {
        if (chain) CertFreeCertificateChain(chain);
    }
    DWORD Length() const { return chain && chain->cChain ? chain->rgpChain[0]->cElement : 0; }
    PCCERT_CONTEXT At(DWORD i) const { return chain->rgpChain[0]->rgpElement[i]->pCertContext; }
};

void BuildRevocationChain(const BuildContext& b, PCCERT_CONTEXT cert, RevocationChain& out) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, b.messageStore, &para, 0, nullptr, &out.chain) || !out.chain) {
        LogSystemError(0, "CertGetCertificateChain");
        out.chain = nullptr;
        return;
    }
    const DWORD untrusted = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                            CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
    out.trusted = out.Length() > 0 && !(out.chain->TrustStatus.dwErrorStatus & untrusted);
}

std::string CurrencyText(int currency, PCCRL_CONTEXT crl) {
    char* when = nullptr;
    const FILETIME& t = currency < 0 ? crl->pCrlInfo->ThisUpdate : crl->pCrlInfo->NextUpdate;
    std::string date = FileTimeToText(t, &when) == 0 && when ? when : "";
    free(when);
    return currency < 0 ? "A LCR obtida tem data de emissão futura (" + date + "); a revogação não pôde ser verificada"
                        : "A LCR obtida está vencida desde " + date + "; a revogação não pôde ser verificada";
}

// The revocation step of one signer (BuildSignerInfoVerifyCrl in the
// attached list; written into the detached builder with its differences).
// Every certificate of the chain below its trust anchor is checked against
// its issuer's list; the signer's own list fills the record's list fields.
// `times` are the signer's (TrustedTime.h); `unproven` is set when the
// verdict fails only because the claimed signing time is not proven.
int32_t VerifyCrlStep(const BuildContext& b, PCCERT_CONTEXT cert, SignerInfoItem& r, const SignerTimes& times,
                      StatusText& status, bool* unproven) {
    const bool hasSigningTime = times.hasClaim;
    const bool attached = b.kind == Kind::Attached;
    const uint32_t flags = b.crlFlags;
    int32_t result = 0;
    if (flags & CRL_FLAG_SKIP) {
        if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", 0, _ErrorDescription(0));
        return 0;
    }
    MemoAdd("Verificando LCR...");
    RevocationChain chain;
    BuildRevocationChain(b, cert, chain);
    if (!chain.trusted) {
        // The distribution points of a chain that reached no trusted root
        // are the file author's choice: nothing is requested from them.
        status.Add("Revogação não verificada: a cadeia do certificado não é confiável");
        MemoDone("Verificando LCR...");
        if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", 0, _ErrorDescription(0));
        return 0;
    }
    const FILETIME now = times.now;
    // A revocation is judged against the current time with the flag,
    // otherwise at the claimed signing time and at the trusted time.
    const bool atCurrentTime = (flags & CRL_FLAG_AT_CURRENT_TIME) != 0;
    // A list that is not current proves no "not revoked": the revocation
    // is unknown, kept as the verdict with CRL_FLAG_FATAL.
    const int32_t unknown = (flags & CRL_FLAG_FATAL) ? result::CRL_TIME_INVALID : 0;
    ListBuildFetches& build = *b.fetches;
    const DWORD length = chain.Length();
    PCCERT_CONTEXT issuer = length > 1 ? chain.At(1) : cert;  // a chain of one is a trusted self-signed root

    CrlHolder list;
    char* url = nullptr;
    int32_t fetch = GetCRLInBuild(build, cert, issuer, list.out(), attached ? &url : nullptr);
    if (attached && url && *url) Take(r.aszCrlUrl, url);
    else free(url);
    if (fetch >= 0 && list.get()) {
        char* text = nullptr;
        auto fmt = attached ? FileTimeToUTCCharTime : FileTimeToText;
        if (fmt(list.get()->pCrlInfo->ThisUpdate, &text) == 0) Take(r.aszCrlThisUpdate, text);
        text = nullptr;
        if (fmt(list.get()->pCrlInfo->NextUpdate, &text) == 0) Take(r.aszCrlNextUpdate, text);
        if (attached && (flags & CRL_FLAG_EMBED)) UpdateCrl(b.message, list.get());
    }
    if (fetch < 0 || !list.get()) {
        if (fetch >= 0) fetch = result::NO_CRL;
        result = fetch;
        if (TolerableFetchFailure(fetch) && !(flags & CRL_FLAG_FATAL)) result = 0;
        if (!attached && result < 0) status.Add(_ErrorDescription(result));
    } else {
        FILETIME revokedAt{};
        result = VerifyRevocation(list.get(), cert, &revokedAt);
        const int currency = ListCurrency(list.get(), now);
        if (result == result::REVOKED) {
            char* text = nullptr;
            if (FileTimeToText(revokedAt, &text) == 0) Take(r.aszRevocationDate, text);
            const TimedVerdict judged = JudgeRevocation(revokedAt, times, atCurrentTime);
            result = judged.code;
            *unproven = judged.unproven;
        } else if (result == 1 && currency != 0) {
            status.Add(CurrencyText(currency, list.get()));
            result = unknown;
        }
        const bool effective = attached ? (flags & CRL_FLAG_CHECK_EFFECTIVE_DATE) && (flags & CRL_FLAG_AT_CURRENT_TIME)
                                        : (flags & CRL_FLAG_CHECK_EFFECTIVE_DATE) && !(flags & CRL_FLAG_AT_CURRENT_TIME);
        if (effective && result >= 0 && hasSigningTime &&
            CompareTime(r.aszSigningTime, list.get()->pCrlInfo->ThisUpdate) < 0)
            result = result::CRL_NOT_IDEAL_DATE;
        if (attached && (flags & CRL_FLAG_CHECK_ISSUER)) {
            int32_t issuerCheck = CheckCrlIssuer(b.message, &cert, 1, list.get(), 0, nullptr);
            if (issuerCheck < 0) result = issuerCheck;
        }
        if (!attached && result < 0 && result != result::CRL_NOT_IDEAL_DATE && result != result::CRL_TIME_INVALID)
            status.Add(_ErrorDescription(result));
    }

    // The authorities below the anchor, each against its issuer's list. A
    // revoked authority revokes the signer; a list that is not current makes
    // the revocation unknown; a list that cannot be had leaves the verdict
    // as the signer's own list gave it.
    for (DWORD i = 1; i + 1 < length && result != result::REVOKED_BEFORE_SIGNING; ++i) {
        PCCERT_CONTEXT authority = chain.At(i);
        CrlHolder authorityList;
        if (GetCRLInBuild(build, authority, chain.At(i + 1), authorityList.out(), nullptr) < 0 || !authorityList)
            continue;
        FILETIME revokedAt{};
        const int32_t verdict = VerifyRevocation(authorityList.get(), authority, &revokedAt);
        const int currency = ListCurrency(authorityList.get(), now);
        const TimedVerdict judged = verdict == result::REVOKED ? JudgeRevocation(revokedAt, times, atCurrentTime)
                                                              : TimedVerdict{verdict, false};
        if (verdict == result::REVOKED && judged.code < 0) {
            char* when = nullptr;
            std::string date = FileTimeToText(revokedAt, &when) == 0 && when ? when : "";
            free(when);
            status.Add("Certificado da autoridade certificadora " + NameString(authority, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0) +
                       " revogado em " + date);
            result = judged.code;
            *unproven = judged.unproven;
            if (!attached) status.Add(_ErrorDescription(result));
        } else if (verdict == 1 && currency != 0) {
            status.Add(CurrencyText(currency, authorityList.get()));
            if (result >= 0) result = unknown;
        }
    }
    MemoDone("Verificando LCR...");
    if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", result, _ErrorDescription(result));
    return result;
}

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

    const CERT_INFO* info = cert->pCertInfo;
    char* text = nullptr;
    DWORD len = 0;
    if (VerifyICPType(cert, &text) == 1) Take(r.aszIcpType, text);
    else free(text);
    text = nullptr;
    if (GetSerialNumber(info->SerialNumber.cbData, info->SerialNumber.pbData, &text, &len) == 1)
        Take(r.aszSerialNumber, text);
    text = nullptr;
    if (GetPubKey(info->SubjectPublicKeyInfo.PublicKey.cbData, info->SubjectPublicKeyInfo.PublicKey.pbData, &text,
                  &len) == 1)
        Take(r.aszPublicKey, text);
    text = nullptr;
    if (FileTimeToTimeStrEx(info->NotAfter, &text, &len) == 1) Take(r.aszValidTo, text);
    text = nullptr;
    if (FileTimeToTimeStrEx(info->NotBefore, &text, &len) == 1) Take(r.aszValidFrom, text);
}

// The signer's signing time into its field; true when it is a compact time
// that the time judgement may use as the claimed time.
bool FillSigningTime(HCRYPTMSG message, DWORD index, SignerInfoItem& r) {
    char* text = nullptr;
    DWORD len = 0;
    const bool hasSigningTime = GetAnsiSigningTime(message, index, &text, &len) == 1;
    Take(r.aszSigningTime, text);
    return hasSigningTime && IsCompactTime(r.aszSigningTime);
}

// The detached signer's signature over the caller's content, each signer by
// its own index.
int32_t VerifyDetachedSignature(const BuildContext& b, DWORD index, StatusText& status) {
    DWORD size = 0;
    std::vector<BYTE> encoded;
    bool ok = CryptMsgGetParam(b.message, CMSG_ENCODED_MESSAGE, 0, nullptr, &size) != 0;
    if (!ok) status.Add("Erro ao codificar buffer da mensagem");
    if (ok) {
        encoded.resize(size);
        ok = CryptMsgGetParam(b.message, CMSG_ENCODED_MESSAGE, 0, encoded.data(), &size) != 0;
        if (!ok) status.Add("Erro ao codificar buffer da mensagem");
        encoded.resize(size);
    }
    return ok ? SignedDataVerifyDetached(b.message, encoded.data(), (DWORD)encoded.size(), b.content,
                                         b.contentLength, index)
              : result::SIGNATURE_INVALID;
}

// The signature check, 0 when it is skipped.
int32_t CheckSignature(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, StatusText& status) {
    MemoAdd("Verificando assinatura...");
    VerifyProgressStep();
    int32_t code = 0;
    if (!(b.verifyFlags & VERIFY_FLAG_SKIP_SIGNATURE)) {
        code = b.kind == Kind::Attached ? VerifySignerSignature(b.message, cert, (int32_t)index)
                                        : VerifyDetachedSignature(b, index, status);
        // A failed check is written into the status text, so that every
        // client that shows the text sees it, not only the code; an
        // algorithm that is refused or not supported is said as such.
        if (code < 0) code = SignatureFailureStatus(b.message, index, code);
        if (code < 0) status.Add(_ErrorDescription(code));
    }
    MemoDone("Verificando assinatura...");
    return code;
}

int32_t CheckKeyUsage(PCCERT_CONTEXT cert, StatusText& status) {
    MemoAdd("Verificando propósito da chave...");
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
// judged.
SignerTiming ReadTiming(const BuildContext& b, DWORD index, const SignerInfoItem& r, bool hasSigningTime) {
    SignerTiming t;
    t.chainChecked = !(b.verifyFlags & VERIFY_FLAG_SKIP_CHAIN);
    const bool judged = t.chainChecked || !(b.crlFlags & CRL_FLAG_SKIP);
    t.times = ReadSignerTimes(judged ? (b.verdictMessage ? b.verdictMessage : b.message) : nullptr, index,
                              hasSigningTime ? r.aszSigningTime : nullptr);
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
    MemoAdd("Verificando cadeia de certificados...");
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
        LogEvent(1, "OvikVerifyMessage", Asn1oid::ENGINE_NOT_BOUND, _ErrorDescription(Asn1oid::ENGINE_NOT_BOUND));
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
// chain and the revocation).
void FinishStatusText(const BuildContext& b, const SignerInfoItem& r, bool replaced, bool futureLine,
                      bool unproven, bool crlUnproven, StatusText& status) {
    if (replaced && (r.iChainStatus == result::INVALID_SIGNING_TIME || futureLine))
        status.Add(_ErrorDescription(result::INVALID_SIGNING_TIME));
    if (b.kind == Kind::Attached && r.iCrlStatus != 0 && r.iCrlStatus != 1) status.Add(_ErrorDescription(r.iCrlStatus));
    if ((unproven && r.iChainStatus < 0) || (crlUnproven && r.iCrlStatus < 0)) status.Add(kUnprovenSigningTimeText);
}

// One signer whose certificate is in the message, step by step in the order
// of its progress lines: its fields, the signature, the key usage, the chain,
// the revocation, the engine's verdict and the status text.
void FillSigner(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, SignerInfoItem& r) {
    StatusText status;
    FillCertificateFields(r, cert);
    const bool hasSigningTime = FillSigningTime(b.message, index, r);
    MemoAdd("Signatário: " + std::to_string(index + 1) + "\r\n" + (r.aszHolderName ? r.aszHolderName : ""));

    r.iSignatureStatus = CheckSignature(b, index, cert, status);
    r.iKeyUsageStatus = CheckKeyUsage(cert, status);
    const SignerTiming timing = ReadTiming(b, index, r, hasSigningTime);
    bool unproven = false;
    r.iChainStatus = CheckChain(b, cert, timing, status, &unproven);
    VerifyProgressStep();
    bool crlUnproven = false;
    r.iCrlStatus = VerifyCrlStep(b, cert, r, timing.times, status, &crlUnproven);
    VerifyProgressStep();

    const bool replaced = ApplyEngineVerdict(b, index, cert, r, status);
    FinishStatusText(b, r, replaced, timing.futureLine, unproven, crlUnproven, status);
    r.aszStatusText = HeapText(status.text);
    if (!r.aszStatusText) throw std::bad_alloc();
}

int32_t BuildList(const BuildContext& base, SignerInfoItem** outList, int32_t* outCount) {
    if (!base.message) return result::NULL_POINTER;
    if (!outList || !outCount) return result::NULL_POINTER;
    int32_t count = _SignedDataGetSignerInfoCount(base.message);
    *outCount = 0;
    if (count < 1) return result::NO_SIGNER_INFO;
    CloseVerifyProgress();  // a window left shown is destroyed, not only forgotten
    *outCount = count;
    auto* array = static_cast<SignerInfoItem*>(calloc((size_t)count, sizeof(SignerInfoItem)));
    if (!array) return result::NO_MEMORY;
    auto releaseArray = [&](int32_t filled) {
        for (int32_t i = 0; i < filled; ++i) FreeTexts(array[i]);
        free(array);
    };

    StoreHolder msgStore(
        CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, base.message));
    BuildContext b = base;
    b.messageStore = msgStore.get();
    MsgHolder withContent;
    bool triedContent = false;
    if (b.kind == Kind::Detached) {
        if (Asn1oid::EngineVerifyMessage()) {
            withContent.reset(OpenWithContent(b.message, b.content, b.contentLength));
            triedContent = true;
        }
        b.verdictMessage = withContent.get();
    } else {
        b.verdictMessage = b.message;
    }

    ProgressGuard progress;
    if (CreateVerifyProgress()) {
        MemoAdd("Foram encontradas " + std::to_string(count) + " assinatura(s)");
        VerifyProgressSetMax(4 * count);
        VerifyProgressRepaint();
    }

    int32_t result = 0;
    int32_t i = 0;
    ChainRunScope run;
    ListBuildFetchesScope fetches;
    b.fetches = &fetches.Fetches();
    try {
        for (; i < count; ++i) {
            SignerInfoItem& r = array[i];
            CertHolder cert;
            StoreHolder signerStore;
            // Each signer's certificate comes from the list's one store over
            // the message, not from a store opened (and every certificate of
            // the message parsed again) for each signer. A detached signer
            // whose signature covers the content is matched to its
            // certificate over the message carrying the caller's content
            // (opened once, and only for such a signer).
            HCRYPTMSG certMessage = b.message;
            if (b.kind == Kind::Detached && SignsTheContentItself(b.message, (DWORD)i)) {
                if (!withContent && !triedContent) withContent.reset(OpenWithContent(b.message, b.content, b.contentLength));
                triedContent = true;
                if (withContent) certMessage = withContent.get();
            }
            result = b.messageStore ? FindSignerCert(certMessage, (DWORD)i, b.messageStore, cert.out())
                                    : _SignedDataGetSignerCert(certMessage, (DWORD)i, cert.out(), signerStore.out());
            if (cert) {
                FillSigner(b, (DWORD)i, cert.get(), r);
            } else {
                char* serial = nullptr;
                char* issuer = nullptr;
                int32_t id = SignedDataGetSignerCertID(b.message, (DWORD)i, &serial, &issuer);
                if (id < 0) {
                    free(serial);
                    free(issuer);
                    releaseArray(i);
                    return id;
                }
                Take(r.aszSerialNumber, serial);
                Take(r.aszIssuer, issuer);
                const int32_t noCertificate = result::NO_ASSOCIATED_CERTIFICATE;
                r.iSignatureStatus = r.iChainStatus = r.iCrlStatus = r.iKeyUsageStatus = noCertificate;
                r.aszStatusText = FieldText(
                    "A assinatura não pode ser verificada devido a ausência do certificado associado");
            }
        }
    } catch (const std::bad_alloc&) {
        releaseArray(i + 1);
        return result::NO_MEMORY;
    } catch (...) {
        releaseArray(i + 1);
        throw;
    }
    *outList = array;
    return result;
}

}  // namespace

MARSIBEL_API int32_t _BuildSignerInfoList(HCRYPTMSG message, uint32_t verifyFlags, uint32_t crlFlags, int32_t,
                                          SignerInfoItem** outList, int32_t* outCount) {
    return GuardExport("BuildSignerInfoList", result::SIGNER_LIST_EXCEPTION, [&]() -> int32_t {
        BuildContext b{message, Kind::Attached, verifyFlags, crlFlags, nullptr, nullptr, 0, nullptr};
        return BuildList(b, outList, outCount);
    });
}

MARSIBEL_API int32_t _BuildSignerInfoListDetached(HCRYPTMSG message, const BYTE* content, int32_t contentLength,
                                                  uint32_t verifyFlags, uint32_t crlFlags, int32_t,
                                                  SignerInfoItem** outList, int32_t* outCount) {
    return GuardExport("BuildSignerInfoListDetached", result::SIGNER_LIST_EXCEPTION, [&]() -> int32_t {
        if (!message) return result::NULL_POINTER;
        // The signature is checked over the caller's content: a length that
        // is not one is refused, not taken as an empty content.
        if (contentLength < 0 || (contentLength > 0 && !content)) return result::INVALID_ARGUMENTS;
        BuildContext b{message, Kind::Detached, verifyFlags, crlFlags, nullptr, content, (DWORD)contentLength, nullptr};
        return BuildList(b, outList, outCount);
    });
}

MARSIBEL_API int32_t _FreeSignerInfoList(SignerInfoItem* list, int32_t count) {
    if (!list) return result::NULL_POINTER;
    // A negative count would free the array and leak every text in it.
    if (count < 0) return result::INVALID_ARGUMENTS;
    return GuardExport("FreeSignerInfoList", result::FREE_SIGNER_LIST_EXCEPTION, [&]() -> int32_t {
        for (int32_t i = 0; i < count; ++i) FreeTexts(list[i]);
        free(list);
        return 0;
    });
}
