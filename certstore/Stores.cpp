// The certificate manager's view of the user's stores: store names, a
// certificate's thumbprint, names and key container, and the recovery of
// imports killed in the middle.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Stores.h"
#include "platform/cert.h"
#include "platform/keys.h"
#include "platform/names.h"
#include "platform/strings.h"
#include "platform/winbase.h"

namespace certtool {

// The store names of the manager (case-insensitive), in their upper-case form.
bool KnownStore(const std::string& name, std::string& upper) {
    upper.clear();
    for (char c : name) upper += (char)toupper((unsigned char)c);
    return upper == "MY" || upper == "CA" || upper == "ROOT" || upper == "ADDRESSBOOK";
}

std::string Hex(const unsigned char* p, size_t n) {
    return platform::HexUpper(p, n);
}

// An error number with the platform's text for it: "0x0000010B: O nome ...".
std::string ErrorText(DWORD error) {
    char number[16];
    snprintf(number, sizeof number, "0x%08X", (unsigned)error);
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, error, 0, text, sizeof text, nullptr);
    return n ? std::string(number) + ": " + std::string(text, n) : std::string(number);
}

std::string Thumbprint(PCCERT_CONTEXT c) {
    BYTE hash[20];
    DWORD cb = sizeof hash;
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &cb)) return "?";
    return Hex(hash, cb);
}

std::string Name(PCCERT_CONTEXT c, DWORD flags) {
    char buf[512];
    DWORD n = CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf, sizeof buf);
    return n > 1 ? std::string(buf) : std::string("?");
}

std::string DateText(const FILETIME& ft) {
    return platform::TimeText(ft, platform::TimeTextForm::Date);
}

HCERTSTORE OpenStore(const std::string& name, bool mustExist) {
    DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER | (mustExist ? CERT_STORE_OPEN_EXISTING_FLAG : 0);
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, flags, name.c_str());
}

bool IsSelfSigned(X509* x) { return X509_check_issued(x, x) == X509_V_OK; }

Bytes Der(X509* x) {
    int n = i2d_X509(x, nullptr);
    if (n <= 0) return {};
    Bytes b((size_t)n);
    unsigned char* p = b.data();
    i2d_X509(x, &p);
    return b;
}

// An import writes the key container (marked pending) before the certificate
// of "MY" that names it, and takes the mark away last. A container still
// marked is what an import killed in the middle left: when a certificate of
// "MY" names it, the import got that far and the mark goes; otherwise the
// key is taken back. Called with "MY"'s writers' lock held, which every
// import holds from before its container is made until the mark goes, so no
// marked container then belongs to a live import.
void RecoverPendingKeys(HCERTSTORE my) {
    char* pending = PlatformPendingKeyContainers(0);
    if (!pending) return;
    std::vector<std::string> named;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(my, c)) != nullptr) named.push_back(ContainerOf(c));
    for (char* line = pending; *line;) {
        char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        const std::string name(line, end);
        if (std::find(named.begin(), named.end(), name) != named.end())
            PlatformCommitKeyContainer(name.c_str(), 0);
        else
            PlatformDeleteKeyContainer(name.c_str(), 0);
        line = *end ? end + 1 : end;
    }
    free(pending);
}

// Whether a certificate with these DER bytes is in the user's store.
bool InStore(const char* storeName, const Bytes& der) {
    HCERTSTORE s = OpenStore(storeName, true);
    if (!s) return false;
    BYTE hash[20];
    DWORD cb = sizeof hash;
    CryptHashCertificate(0, 0, 0, der.data(), (DWORD)der.size(), hash, &cb);
    CRYPT_HASH_BLOB blob{cb, hash};
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    return c != nullptr;
}

// The key container that a certificate's key-provider property names ("" for
// none; a name outside ASCII keeps '?' in its place).
std::string ContainerOf(PCCERT_CONTEXT c) {
    std::string container;
    DWORD cb = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) && cb) {
        std::vector<uint64_t> buf((cb + 7) / 8);
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb)) {
            auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
            for (const WCHAR* w = info->pwszContainerName; w && *w; ++w)
                container += *w < 0x80 ? (char)*w : '?';
        }
    }
    return container;
}

}  // namespace certtool
