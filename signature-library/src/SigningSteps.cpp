// The checks before a signature and the pieces of a signature, shared by
// signing and by signing and enveloping.
#include "SigningSteps.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Asn1oid.h"
#include "CertificateCrl.h"
#include "ChainTrust.h"
#include "CrlChecks.h"
#include "CrlDownload.h"
#include "KeyUsage.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "TextHelpers.h"
#include "marsibel/Chain.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "marsibel/SharedString.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/msgbox.h"

namespace marsibel::signing {

namespace {

// The text is copied before its block is freed. A null result becomes an empty string, which
// SigningTimeText then refuses because it has not 12 characters.
std::string GmtTime() {
    SharedString now = _GetGMTTime();
    std::string t = now ? now : "";
    free(now);
    return t;
}

// A failed conversion gives an empty string, so the revoked box then shows its message without a
// date.
std::string FileTimeText(const FILETIME& t) {
    char* text = nullptr;
    std::string out;
    if (::FileTimeToText(t, &text) >= 0 && text) out = text;
    free(text);
    return out;
}

// The count of a chain array never goes past the slots that hold a
// certificate: the leading run of non-null slots.
DWORD FilledCount(PCCERT_CONTEXT const* slots, DWORD count) {
    // Stops at the first gap: slots {A, B, null, D} with count 4 give 2, and D is not counted. The
    // slot limit also bounds a count larger than the array.
    DWORD n = 0;
    while (n < count && n < SIGNING_CHAIN_SLOTS && slots[n]) ++n;
    return n;
}

// When the chain is skipped, result is not written and keeps the code of the key usage step. On a
// stop the certificates already collected are released.
bool ChainStep(PCCERT_CONTEXT cert, DWORD chainFlags, Chain& chain, int32_t& result) {
    if (chainFlags & CHAIN_FLAG_SKIP) {
        chain.count = 0;  // no chain check and no certificate from it
        return true;
    }
    DWORD count = 0;
    int32_t r = marsibel::VerifyChainEx(cert, true, chain.slot, &count, nullptr, nullptr);
    result = r;
    if (r < 0 && (r != marsibel::result::ROOT_NOT_ICP || (chainFlags & CHAIN_FLAG_NON_ICP_FATAL))) {
        chain.Release();
        return false;
    }
    // Only the count shrinks to the signer's certificate. Further slots may stay filled, still
    // owned by chain but left out of the signature.
    if (!(chainFlags & CHAIN_FLAG_ALL_CERTS)) count = 1;
    chain.count = FilledCount(chain.slot, count);
    return true;
}

}  // namespace

void Box(BOOL interactive, const char* text, const char* caption) {
    if (interactive) MessageBoxA(nullptr, text, caption, MB_ICONINFORMATION);
}

void Chain::Release() {
    // Walks the slots and not the count, because ChainStep can leave count at 1 with slots 1 and 2
    // filled. It starts at 1 since slot 0 is borrowed; that pointer is neither freed nor cleared.
    // Freed slots become null, so a second call from the destructor does no harm.
    for (int i = 1; i < SIGNING_CHAIN_SLOTS; ++i)
        if (slot[i]) {
            CertFreeCertificateContext(slot[i]);
            slot[i] = nullptr;
        }
    count = 0;
}

bool RunChecks(const CheckPlan& plan, PCCERT_CONTEXT cert, DWORD chainFlags, DWORD crlFlags, BOOL interactive,
               Chain& chain, CrlHolder& crl, int32_t& result) {
    result = 0;
    CallFetchDeadline fetches;  // the chains of the checks fetch their issuers within one deadline
    if (plan.keyUsage) {
        result = VerifyKeyUsage(cert);
        if (result < 0) {
            Box(interactive, "Key usage inválido do certificado selecionado", "Error");
            return false;
        }
    }
    if (!ChainStep(cert, chainFlags, chain, result)) return false;
    // Only the low byte of the flags is consulted. Leaving here keeps crl empty and result at the
    // chain's code, a tolerated ROOT_NOT_ICP included.
    if ((crlFlags & 0xFF) & CRL_FLAG_SKIP) return true;

    // The list is fetched into a local holder, so the caller's crl stays untouched until a fetch
    // has succeeded. A list that comes with a negative code is dropped with it.
    CrlHolder got;
    HeapPtr<char> url;
    const int32_t f = plan.retries ? FetchCrlWithRetries(cert, crlFlags, plan.logName, got.out(),
                                                         plan.keepFailedUrl ? url.out() : nullptr)
                                   : GetCRL(cert, got.out(), nullptr);
    if (!got || f < 0) {
        // The chain reached no trusted root, so nothing was asked of its
        // points: the signature goes on without a list, unless one is
        // required (no list of an issuer not known can be trusted).
        if (f == kRevocationNotChecked && (crlFlags & CRL_FLAG_FATAL)) {
            result = marsibel::result::CRL_ISSUER_FAILED;
            return false;
        }
        if (f >= 0) return true;  // no list and no failure (no attempt made)
        // Recorded before the failure is judged, so the URL is kept even when the failure is
        // tolerated and the signature goes on.
        if (plan.keepFailedUrl && url && *url.get()) Asn1oid::SetLastCrlUrl(url.get());
        if (IsCrlFetchFailure(f) && !(crlFlags & CRL_FLAG_FATAL)) return true;
        result = f;
        return false;
    }
    // Handed over before the revocation check: the caller's holder has the list even when a
    // revoked certificate makes this function return false.
    crl = std::move(got);

    FILETIME date{};
    // From here the chain's code is replaced, so a tolerated ROOT_NOT_ICP is no longer seen by the
    // caller once a list was obtained.
    result = VerifyRevocation(crl.get(), cert, &date);
    if (result < 0) {
        if (result == marsibel::result::REVOKED && plan.revokedBox && interactive) {
            std::string text = "Certificado revogado.\n" + FileTimeText(date);
            Box(interactive, text.c_str(), "Error");
        }
        return false;
    }
    if (plan.checkIssuer && (crlFlags & CRL_FLAG_CHECK_ISSUER)) {
        // Looks at the first chain.count slots only, and its code replaces that of
        // VerifyRevocation.
        result = CheckCrlIssuer(nullptr, chain.slot, chain.count, crl.get(), 0, nullptr);
        if (result < 0) return false;
    }
    return true;
}

// An array given with count 0 is accepted. Negative counts are refused because _SignEx casts them
// to DWORD for SignPara.
bool AttributesOk(PCRYPT_ATTRIBUTE auth, int32_t cAuth, PCRYPT_ATTRIBUTE unauth, int32_t cUnauth) {
    return cAuth >= 0 && cUnauth >= 0 && (cAuth == 0 || auth) && (cUnauth == 0 || unauth);
}

// Stores pointers and copies nothing, so the certificate, the chain, the list and the attributes
// must outlive this object. The class cannot be copied, as rgpMsgCrl points into its own crls_
// member and a copy would point at the old object.
SignPara::SignPara(PCCERT_CONTEXT cert, Chain& chain, PCCRL_CONTEXT crl, DWORD crlFlags, PCRYPT_ATTRIBUTE auth,
                   DWORD cAuth, PCRYPT_ATTRIBUTE unauth, DWORD cUnauth) {
    para_.cbSize = sizeof para_;
    para_.dwMsgEncodingType = kEncoding;
    para_.pSigningCert = cert;
    para_.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
    para_.cMsgCert = chain.count;
    para_.rgpMsgCert = chain.slot;
    // Otherwise the list count and array stay zero from the initialisation of para_, and the
    // message is built without a list.
    if (crl && (crlFlags & CRL_FLAG_EMBED)) {
        crls_[0] = crl;
        para_.cMsgCrl = 1;
        para_.rgpMsgCrl = crls_;
    }
    para_.cAuthAttr = cAuth;
    para_.rgAuthAttr = auth;
    para_.cUnauthAttr = cUnauth;
    para_.rgUnauthAttr = unauth;
}

SigningTime::~SigningTime() {
    // A null rgValue means that nothing was built, so there is nothing to destroy.
    if (attr_.rgValue) _DestroySigningTimeAttr(attr_);
}

int32_t SigningTime::Build(const char* digits) { return _CreateSigningTimeAttr(&attr_, digits ? digits : ""); }

bool SigningTimeText(const char* given, std::string& out) {
    std::string t = given ? given : "";
    if (t.empty()) t = GmtTime();
    // The length test is needed because IsCalendarTime reads only the first 12 characters and
    // would accept a longer text. "240230120000" has the right length but fails as 30 February.
    // out is written only on success.
    if (t.size() != 12 || !IsCalendarTime(t.c_str())) return false;
    out = t;
    return true;
}

int32_t HandOut(const BYTE* data, DWORD size, BYTE** out, int32_t* outLength) {
    BYTE* block = HeapCopy(data, size);
    if (!block) return marsibel::result::NO_MEMORY;
    *out = block;
    *outLength = (int32_t)size;
    return 1;
}

int32_t EncodedMessage(HCRYPTMSG msg, BYTE** out, int32_t* outLength) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb)) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::BUFFER_SIZE_FAILED;
    }
    // The extra zeroed byte leaves a NUL after the message; it is not counted in outLength.
    HeapPtr<BYTE> block(static_cast<BYTE*>(calloc((size_t)cb + 1, 1)));
    if (!block) return marsibel::result::NO_MEMORY;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, block.get(), &cb)) {
        LogSystemError(0, "CryptMsgGetParam");
        return marsibel::result::SIGNED_DATA_ENCODE_FAILED;
    }
    *out = block.release();
    *outLength = (int32_t)cb;
    return 1;
}

int32_t TakeEncodedMessage(HCRYPTMSG msg, BYTE** out, int32_t* outLength) {
    BYTE* taken = nullptr;
    DWORD cb = 0;
    if (!PlatformMsgCloseTakingEncoded(msg, &taken, &cb)) {
        // The last error is read before logging, so that calls made while logging cannot replace
        // it.
        const bool noMemory = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
        LogSystemError(0, "CryptMsgGetParam");
        return noMemory ? marsibel::result::NO_MEMORY : marsibel::result::SIGNED_DATA_ENCODE_FAILED;
    }
    // One byte longer and zero there, as every encoded message handed out.
    // A block that large has room past its end, so this seldom moves it.
    BYTE* block = static_cast<BYTE*>(realloc(taken, (size_t)cb + 1));
    // A failed realloc leaves the old block valid and still owned here, so it must be freed.
    if (!block) {
        free(taken);
        return marsibel::result::NO_MEMORY;
    }
    // realloc does not clear the byte it adds.
    block[cb] = 0;
    *out = block;
    *outLength = (int32_t)cb;
    return 1;
}

int32_t AddCrl(HCRYPTMSG msg, PCCRL_CONTEXT crl) {
    DWORD count = 0, cb = sizeof count;
    // If the count cannot be read, the search is skipped and the list is simply added.
    if (CryptMsgGetParam(msg, CMSG_CRL_COUNT_PARAM, 0, &count, &cb)) {
        for (DWORD i = 0; i < count; ++i) {
            DWORD size = 0;
            // Sizes are compared first to avoid needless copies: for a new list of 812 bytes, a
            // held one of 500 is passed over and only one of 812 is compared byte by byte.
            if (!CryptMsgGetParam(msg, CMSG_CRL_PARAM, i, nullptr, &size) || size != crl->cbCrlEncoded) continue;
            std::vector<BYTE> held(size);
            if (CryptMsgGetParam(msg, CMSG_CRL_PARAM, i, held.data(), &size) && size == crl->cbCrlEncoded &&
                std::memcmp(held.data(), crl->pbCrlEncoded, size) == 0)
                return 1;
        }
    }
    CRYPT_DATA_BLOB blob{crl->cbCrlEncoded, crl->pbCrlEncoded};
    if (!CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CRL, &blob)) {
        LogSystemError(0, "CryptMsgControl");
        return marsibel::result::ADD_CRL_FAILED;
    }
    return 1;
}

}  // namespace marsibel::signing
