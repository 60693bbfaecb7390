// The checks before a signature, shared by signing and by signing and
// enveloping.
#include "SigningSteps.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Chain.h"
#include "Revocation.h"
#include "TextHelpers.h"
#include "platform/certstore.h"
#include "platform/msgbox.h"

namespace marsibel::signing {

namespace {

int32_t VerifyChainEx(PCCERT_CONTEXT cert, PCCERT_CONTEXT* slots, DWORD* count) {
    return marsibel::VerifyChainEx(cert, true, slots, count, nullptr, nullptr);
}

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
    DWORD n = 0;
    while (n < count && n < SIGNING_CHAIN_SLOTS && slots[n]) ++n;
    return n;
}

}  // namespace

void Box(BOOL interactive, const char* text, const char* caption) {
    if (interactive) MessageBoxA(nullptr, text, caption, MB_ICONINFORMATION);
}

void Chain::Release() {
    for (int i = 1; i < SIGNING_CHAIN_SLOTS; ++i)
        if (slot[i]) {
            CertFreeCertificateContext(slot[i]);
            slot[i] = nullptr;
        }
    count = 0;
}

void Crl::Reset() {
    if (ctx) CertFreeCRLContext(ctx);
    ctx = nullptr;
}

int32_t KeyUsageStep(PCCERT_CONTEXT cert, BOOL interactive) {
    int32_t r = VerifyKeyUsage(cert);
    if (r < 0) Box(interactive, "Key usage inválido do certificado selecionado", "Error");
    return r;
}

bool ChainStep(PCCERT_CONTEXT cert, DWORD chainFlags, Chain& chain, int32_t& result) {
    if (chainFlags & CHAIN_FLAG_SKIP) {
        chain.count = 0;  // no chain check and no certificate from it
        return true;
    }
    DWORD count = 0;
    int32_t r = VerifyChainEx(cert, chain.slot, &count);
    result = r;
    if (r < 0 && (r != -315 || (chainFlags & CHAIN_FLAG_NON_ICP_FATAL))) {
        chain.Release();
        return false;
    }
    if (!(chainFlags & CHAIN_FLAG_ALL_CERTS)) count = 1;
    chain.count = FilledCount(chain.slot, count);
    return true;
}

bool IsToleratedFetchCode(int32_t r) { return marsibel::IsCrlFetchFailure(r); }

bool FetchStep(PCCERT_CONTEXT cert, DWORD crlFlags, const char* logName, Crl& crl, int32_t& result, char** url) {
    if ((crlFlags & 0xFF) & CRL_FLAG_SKIP) return true;
    PCCRL_CONTEXT got = nullptr;
    int32_t r = FetchCrlWithRetries(cert, crlFlags, logName, &got, url);
    if (got && r >= 0) {
        crl.ctx = got;
        return true;
    }
    if (got) CertFreeCRLContext(got);
    if (r >= 0) return true;  // no list and no failure (no attempt made)
    if (IsToleratedFetchCode(r) && !(crlFlags & CRL_FLAG_FATAL)) return true;
    result = r;
    return false;
}

bool RevocationStep(PCCERT_CONTEXT cert, const Crl& crl, BOOL interactive, int32_t& result) {
    if (!crl.ctx) return true;
    FILETIME date{};
    int32_t r = VerifyRevocation(crl.ctx, cert, &date);
    if (r < 0) {
        if (r == -302 && interactive) {
            std::string text = "Certificado revogado.\n" + FileTimeText(date);
            Box(interactive, text.c_str(), "Error");
        }
        result = r;
        return false;
    }
    result = r;
    return true;
}

int32_t HandOut(const BYTE* data, DWORD size, BYTE** out, int32_t* outLength) {
    BYTE* block = static_cast<BYTE*>(calloc((size_t)size + 1, 1));
    if (!block) return -401;
    if (size) memcpy(block, data, size);
    *out = block;
    *outLength = (int32_t)size;
    return 1;
}

}  // namespace marsibel::signing
