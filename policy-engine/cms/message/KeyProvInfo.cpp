#include "cms/message/KeyProvInfo.h"

#include "platform/cert.h"
#include "platform/winbase.h"

namespace {
constexpr const char* kEnhancedProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr DWORD kProvRsaAes = 24;

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? (char16_t)(c - u'A' + u'a') : c; }

// The name is plain ASCII: letters are folded, any other unit compared as is.
bool IsEnhancedProvider(LPCWSTR name) {
    if (!name) return false;
    const char* expected = kEnhancedProvider;
    for (; *expected; ++expected, ++name)
        if (*name == 0 || FoldAscii(*name) != FoldAscii((char16_t)(unsigned char)*expected)) return false;
    return *name == 0;
}

// The two-pass read into a zeroed LocalAlloc block; null when it fails
// (nothing is left allocated).
CRYPT_KEY_PROV_INFO* ReadKeyProvInfo(PCCERT_CONTEXT context) {
    if (!context) return nullptr;
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0)
        return nullptr;
    auto* block = static_cast<CRYPT_KEY_PROV_INFO*>(LocalAlloc(LMEM_ZEROINIT, size));
    if (!block) return nullptr;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, block, &size)) {
        LocalFree(block);
        return nullptr;
    }
    return block;
}
}  // namespace

bool GetKeyProvInfo(PCCERT_CONTEXT context, CRYPT_KEY_PROV_INFO** info) {
    if (!info) return false;
    *info = ReadKeyProvInfo(context);
    return *info != nullptr;
}

bool PatchKeyProvInfo(PCCERT_CONTEXT context, LPCWSTR providerName) {
    CRYPT_KEY_PROV_INFO* info = ReadKeyProvInfo(context);
    if (!info) return false;
    bool result = true;
    if (IsEnhancedProvider(info->pwszProvName)) {
        // The platform copies the record: the given name need not outlive the call.
        info->pwszProvName = const_cast<LPWSTR>(providerName);
        info->dwProvType = kProvRsaAes;
        result = CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, info) != 0;
    }
    LocalFree(info);
    return result;
}
