// Signer lists: every signer of an open signed message with its holder
// fields and the verdicts of signature (with the engine's policy verdict),
// key usage, chain and revocation, written step by step into the progress
// window.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "HolderFields.h"
#include "Holders.h"
#include "LibraryWindows.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "MessageSigners.h"
#include "SignerListBuild.h"
#include "SignerSteps.h"
#include "marsibel/Export.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "platform/chain.h"
#include "platform/message.h"
#include "platform/store.h"

using namespace marsibel;
using namespace marsibel::signerlist;

namespace {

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

// The caller's signed data carrying the caller's content (OpenWithContent),
// opened at most once for a list and only when a step asks for it.
struct ContentMessage {
    MsgHolder opened;
    bool tried = false;
    HCRYPTMSG Open(const BuildContext& b) {
        if (!opened && !tried) opened.reset(OpenWithContent(b.message, b.content, b.contentLength));
        tried = true;
        return opened.get();
    }
};

// The message the engine judges (BuildContext::verdictMessage): the caller's
// own for an attached list; for a detached one the message carrying the
// content when the engine is there to judge it.
HCRYPTMSG VerdictMessage(const BuildContext& b, ContentMessage& content) {
    if (b.kind != Kind::Detached) return b.message;
    return Asn1oid::EngineVerifyMessage() ? content.Open(b) : nullptr;
}

// The message over which the signer at `index` is matched to its
// certificate: a detached signer whose signature covers the content is
// matched over the message carrying the caller's content (opened once, and
// only for such a signer).
HCRYPTMSG CertificateMessage(const BuildContext& b, DWORD index, ContentMessage& content) {
    if (b.kind == Kind::Detached && SignsTheContentItself(b.message, index)) {
        if (HCRYPTMSG opened = content.Open(b)) return opened;
    }
    return b.message;
}

void StartProgress(int32_t count) {
    if (CreateVerifyProgress()) {
        VerifyProgressAddLine("Foram encontradas " + std::to_string(count) + " assinatura(s)");
        VerifyProgressSetMax(4 * count);
        VerifyProgressRepaint();
    }
}

// A signer whose certificate the message does not carry: its identifier and
// the status of every check. 0, or the identifier's failure code (the record
// then untouched).
int32_t FillWithoutCertificate(const BuildContext& b, DWORD index, SignerInfoItem& r) {
    char* serial = nullptr;
    char* issuer = nullptr;
    int32_t id = SignedDataGetSignerCertID(b.message, index, &serial, &issuer);
    if (id < 0) {
        free(serial);
        free(issuer);
        return id;
    }
    TakeText(r.aszSerialNumber, serial);
    TakeText(r.aszIssuer, issuer);
    const int32_t noCertificate = result::NO_ASSOCIATED_CERTIFICATE;
    r.iSignatureStatus = r.iChainStatus = r.iCrlStatus = r.iKeyUsageStatus = noCertificate;
    r.aszStatusText = FieldText("A assinatura não pode ser verificada devido a ausência do certificado associado");
    return 0;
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
    ContentMessage content;
    b.verdictMessage = VerdictMessage(b, content);

    ProgressGuard progress;
    StartProgress(count);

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
            // the message parsed again) for each signer.
            HCRYPTMSG certMessage = CertificateMessage(b, (DWORD)i, content);
            result = b.messageStore ? FindSignerCert(certMessage, (DWORD)i, b.messageStore, cert.out())
                                    : _SignedDataGetSignerCert(certMessage, (DWORD)i, cert.out(), signerStore.out());
            if (cert) {
                FillSigner(b, (DWORD)i, cert.get(), r);
            } else {
                int32_t id = FillWithoutCertificate(b, (DWORD)i, r);
                if (id < 0) {
                    releaseArray(i);
                    return id;
                }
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
