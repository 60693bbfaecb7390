// The application's calls into the platform layer: messages, the "MY" store
// and certificates, names, extensions and chains, and the key provider.
#include "LibraryCalls.h"

#include "Passphrase.h"

#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/format.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/module.h"
#include "marsibel/ResultCodes.h"

#include <QStringList>

#include <cstdlib>
#include <vector>

namespace Lib {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

}  // namespace

// Accepts null, so cleanup code can call it for a message that was never opened.
void CloseMessage(HCRYPTMSG msg) {
    if (msg) CryptMsgClose(msg);
}

bool MessageHasContent(HCRYPTMSG msg) {
    BOOL has = FALSE;
    // Three things must hold: a message, a successful query and a positive answer. A failed query
    // therefore looks the same as a detached signature.
    return msg && PlatformMsgHasContent(msg, &has) && has;
}

bool FirstUnsignedAttribute(HCRYPTMSG msg, int* signerIndex, std::string* oid, QByteArray* firstValue) {
    if (!msg) return false;
    const int n = SignerInfoCount(msg);
    // A negative count, which stands for an error, skips the loop and ends in false. The fixed
    // bound limits the work for a message that claims a huge number of signers.
    for (int s = 0; s < n && s < 10000; ++s) {
        DWORD cb = 0;
        // The first call only asks for the size. Failure or zero is taken as a signer without
        // unsigned attributes, and the search moves on to the next.
        if (!CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, static_cast<DWORD>(s), nullptr, &cb) || cb == 0)
            continue;
        // Words of 8 bytes give the alignment that the structure at the start of the buffer needs.
        // The size is rounded up: 20 bytes become (20 + 7) / 8 = 3 words, or 24 bytes.
        std::vector<uint64_t> buf((cb + 7) / 8);
        if (!CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, static_cast<DWORD>(s), buf.data(), &cb))
            return false;
        const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buf.data());
        // Only the first attribute of the first signer with unsigned attributes.
        if (attrs->cAttr == 0 || !attrs->rgAttr) return false;
        const CRYPT_ATTRIBUTE& a = attrs->rgAttr[0];
        *oid = a.pszObjId ? a.pszObjId : "";
        // The identifier has already been written here, so the outputs count only when the result
        // is true.
        if (a.cValue == 0 || !a.rgValue) return false;
        *firstValue = QByteArray(reinterpret_cast<const char*>(a.rgValue[0].pbData),
                                 static_cast<qsizetype>(a.rgValue[0].cbData));
        *signerIndex = s;
        // The returned value is a deep copy, which matters because the attribute's pointers lead
        // into buf, and buf ends with this pass.
        return true;
    }
    return false;
}

HCERTSTORE OpenMyStore() { return CertOpenSystemStoreA(0, "MY"); }

// Opens a store of its own just for this question and closes it again, so a store the caller holds
// is not affected.
QStringList MyStoreSkippedEntries() {
    HCERTSTORE store = OpenMyStore();
    if (!store) return {};
    char* skipped = PlatformStoreSkippedEntries(store);
    const QString text = skipped ? QString::fromUtf8(skipped) : QString();
    std::free(skipped);
    CloseStore(store);
    // Empty parts are dropped, so a final line break adds no blank entry and an empty text gives
    // an empty list instead of one empty string.
    return text.split('\n', Qt::SkipEmptyParts);
}

void CloseStore(HCERTSTORE store) {
    // By the Win32 rule for this flag, contexts still held from the store are freed too, so
    // callers must have finished with them.
    if (store) CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}

PCCERT_CONTEXT EnumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous) {
    // CertEnumCertificatesInStore releases the previous context itself. A loop therefore passes
    // each result back in without freeing it, and uses DuplicateCertificate for one it wants to
    // keep.
    return store ? CertEnumCertificatesInStore(store, previous) : nullptr;
}

PCCERT_CONTEXT DuplicateCertificate(PCCERT_CONTEXT cert) {
    return cert ? CertDuplicateCertificateContext(cert) : nullptr;
}

void FreeCertificate(PCCERT_CONTEXT cert) {
    if (cert) CertFreeCertificateContext(cert);
}

QString SimpleDisplayName(PCCERT_CONTEXT cert, bool issuer) {
    if (!cert) return {};
    const DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
    DWORD n = CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    // The size counts the closing NUL, so 1 means an empty name.
    if (n <= 1 || n > 65536) return {};
    std::vector<char> buf(n);
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf.data(), n);
    // Ends the text within the buffer even if the second call wrote no terminator.
    buf.back() = 0;
    return QString::fromUtf8(buf.data());
}

// The certificate argument is ignored; the text comes from the name blob alone. Size query, bounds
// and termination follow SimpleDisplayName.
QString NameToText(PCCERT_CONTEXT, const CERT_NAME_BLOB* name, bool x500Crlf) {
    if (!name) return {};
    const DWORD type = x500Crlf ? (CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG) : CERT_SIMPLE_NAME_STR;
    auto* blob = const_cast<CERT_NAME_BLOB*>(name);
    DWORD n = CertNameToStrA(X509_ASN_ENCODING, blob, type, nullptr, 0);
    if (n <= 1 || n > 65536) return {};
    std::vector<char> buf(n);
    CertNameToStrA(X509_ASN_ENCODING, blob, type, buf.data(), n);
    buf.back() = 0;
    return QString::fromUtf8(buf.data());
}

QString FormatExtension(const CERT_EXTENSION& ext) {
    DWORD cb = 0;
    // The size query also filters: a failure, zero bytes or more than 1 MiB gives an empty text
    // before anything is allocated.
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, nullptr, &cb) ||
        cb == 0 || cb > (1u << 20))
        return {};
    std::vector<uint8_t> buf(cb);
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, ext.pszObjId, ext.Value.pbData, ext.Value.cbData,
                           buf.data(), &cb))
        return {};
    // The formatted text is UTF-16; every non-zero byte is kept (8-bit text).
    QByteArray bytes;
    for (DWORD i = 0; i < cb && i < buf.size(); ++i)
        if (buf[i]) bytes.append(static_cast<char>(buf[i]));
    // Latin-1 maps each kept byte to the character of the same number. For example, U+00E9 is
    // stored as E9 00, the zero is dropped, and E9 becomes the same letter again.
    return QString::fromLatin1(bytes);
}

bool BuildChain(PCCERT_CONTEXT cert, std::vector<PCCERT_CONTEXT>* chain, size_t max) {
    chain->clear();
    if (!cert) return false;
    CERT_CHAIN_PARA para{};
    // The API reads the structure's size from this field, so it has to be set before the call.
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT context = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &context) || !context)
        return false;
    // Only the first simple chain is used. Elements without a certificate are skipped and do not
    // count towards max.
    if (context->cChain > 0 && context->rgpChain && context->rgpChain[0]) {
        const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
        // Leaf first, bounded by the caller's buffer.
        for (DWORD i = 0; i < simple->cElement && simple->rgpElement && chain->size() < max; ++i)
            if (simple->rgpElement[i] && simple->rgpElement[i]->pCertContext)
                chain->push_back(CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext));
    }
    // Freed after the duplicates are taken: each holds its own reference and outlives the chain
    // context. With a max of 0 nothing is collected and the result is false.
    CertFreeCertificateChain(context);
    return !chain->empty();
}

int SignerCertFromMessage(HCRYPTMSG msg, int signerIndex, PCCERT_CONTEXT* cert) {
    *cert = nullptr;
    if (!msg) return marsibel::result::MSG_PARAM_FAILED;
    DWORD cb = 0;
    // Reading the signer's certificate information confirms that the index can be used before a
    // store is opened. Its bytes are not passed on; the lookup below takes the message and index
    // again.
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, static_cast<DWORD>(signerIndex), nullptr, &cb) || cb == 0)
        return marsibel::result::BUFFER_SIZE_FAILED;
    std::vector<uint64_t> buf((cb + 7) / 8);
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, static_cast<DWORD>(signerIndex), buf.data(), &cb))
        return marsibel::result::MSG_PARAM_FAILED;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    if (!store) return marsibel::result::STORE_OPEN_FAILED;
    *cert = PlatformMsgGetSignerCertificate(msg, static_cast<DWORD>(signerIndex), store);
    // Closed without the force flag, so the certificate just fetched remains valid for the caller,
    // who has to free it.
    CertCloseStore(store, 0);
    return *cert ? 0 : marsibel::result::CERT_CONTEXT_FAILED;
}

QString ProgramFileVersion() {
    char path[4096] = {0};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means the path was cut off, so it is refused.
    if (n == 0 || n >= sizeof path) return {};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return {};
    std::vector<uint64_t> block((size + 7) / 8);
    if (!GetFileVersionInfoA(path, handle, size, block.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    // The value points into block and is not freed separately. Its length is checked before the
    // cast, so a shorter record is never read as the full structure.
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO)) return {};
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each 32-bit half carries two numbers, the first in the upper 16 bits. With 0x00020005 and
    // 0x0001000A the result is 2.5.1.10.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(info->dwFileVersionMS >> 16)
        .arg(info->dwFileVersionMS & 0xFFFF)
        .arg(info->dwFileVersionLS >> 16)
        .arg(info->dwFileVersionLS & 0xFFFF);
}

void RegisterPassphraseCallback() {
    // Going through the declared type lets the compiler check that AskPassphrase has the signature
    // the platform expects.
    PLATFORM_PASSPHRASE_CALLBACK callback = &AskPassphrase;
    PlatformSetPassphraseCallback(callback, nullptr);
}

// Opens the user's default key container and creates it only when the error says that it does not
// exist. Other errors create nothing and are not reported to the caller.
void EnsureDefaultKeyContainer() {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0)) {
        if (GetLastError() == static_cast<DWORD>(NTE_BAD_KEYSET))
            CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    }
    // Only the container's existence matters here, so the handle is given back at once; the
    // container itself remains.
    if (prov) CryptReleaseContext(prov, 0);
}

}  // namespace Lib
