// The extended-key-usage extension: the purposes of one decoded platform
// block.
#include "x509/X509EnhancedKeyUsageExtension.h"

#include <cstring>

X509EnhancedKeyUsageExtension::X509EnhancedKeyUsageExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, source) {}
X509EnhancedKeyUsageExtension::~X509EnhancedKeyUsageExtension() = default;

void X509EnhancedKeyUsageExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509EnhancedKeyUsageExtension::DecodeBuffer");
}

// After Clear or a failed decoding there is no value, so an empty usage list is encoded in its
// place and the codec is not handed a null structure.
void X509EnhancedKeyUsageExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_ENHKEY_USAGE empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509EnhancedKeyUsageExtension::EncodeBuffer");
}

// Frees only the decoded block. Pointers taken from GetValue dangle afterwards, while Format and
// Print still work because they read the source record.
void X509EnhancedKeyUsageExtension::Clear() { decoded_.reset(); }

DWORD X509EnhancedKeyUsageExtension::GetCount() const { return GetValue() ? GetValue()->cUsageIdentifier : 0; }

bool X509EnhancedKeyUsageExtension::Contains(const char* oid) const {
    const CERT_ENHKEY_USAGE* usage = GetValue();
    if (!usage || !usage->rgpszUsageIdentifier) return false;
    // Null text on either side becomes "" because strcmp must not be given a null pointer.
    const char* wanted = oid ? oid : "";
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* have = usage->rgpszUsageIdentifier[i] ? usage->rgpszUsageIdentifier[i] : "";
        if (strcmp(have, wanted) == 0) return true;
    }
    return false;
}
