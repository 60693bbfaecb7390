#include "LibraryCalls.h"

#include "Passphrase.h"

#include "marsibel/Codecs.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"

#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/format.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "marsibel/ResultCodes.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace Lib {

namespace {

QString Text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

constexpr DWORD kChainAllCerts = 0x1;  // CHAIN_FLAG_ALL_CERTS
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

}  // namespace

bool Available(const char* exportName) { return dlsym(RTLD_DEFAULT, exportName) != nullptr; }

// ---- signature library -------------------------------------------------

bool LoadAdapter(const QString& folder) { return _LoadAdapter(folder.toUtf8().constData()) != 0; }

void SetPolicyId(const QString& name) { _SetPolicyId(name.toUtf8().constData()); }

void SetPolicyVersion(const QString& version) { _SetPolicyVersion(version.toUtf8().constData()); }

QString ErrorDescription(int code) { return Text(_ErrorDescription(code)); }

QString GetGMTTime() {
    SharedString text = _GetGMTTime();
    QString out = Text(text);
    std::free(text);
    if (out.size() == 12) return out;
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyMMddHHmmss"));
}

int Sign(PCCERT_CONTEXT cert, const BYTE* data, int length, uint32_t crlFlags, BYTE** out, int* outLength) {
    int32_t len = 0;
    // Empty signing time (now), attached, the whole chain but the root, not
    // interactive.
    const int r = _Sign(cert, data, length, "", FALSE, kChainAllCerts, crlFlags, FALSE, out, &len);
    *outLength = len;
    return r;
}

int CoSignEx(HCRYPTMSG msg, PCCERT_CONTEXT cert, CRYPT_ATTRIBUTE* signingTime, uint32_t crlFlags, BYTE** out,
             int* outLength) {
    int32_t len = 0;
    const int r = _CoSignEx(msg, cert, signingTime, 1, nullptr, 0, kChainAllCerts, crlFlags, FALSE, out, &len);
    *outLength = len;
    return r;
}

int SignedDataLoad(HCRYPTMSG* msg, const BYTE* data, int length) {
    if (length < 0) return marsibel::result::MSG_DECODE_FAILED;
    return _SignedDataLoad(msg, data, static_cast<DWORD>(length));
}

bool Base64Decode(const QByteArray& text, QByteArray* out) {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    int r = _Base64DecodeData(text.constData(), static_cast<uint32_t>(text.size()), &data, &len);
    if (r < 0 || !data || len == 0 || len > 0x7FFFFFFE) {
        std::free(data);
        return false;
    }
    *out = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    std::free(data);
    return true;
}

int SignerInfoCount(HCRYPTMSG msg) { return _SignedDataGetSignerInfoCount(msg); }

int BuildSignerList(HCRYPTMSG msg, uint32_t verifyFlags, uint32_t crlFlags, std::vector<SignerRecord>* out) {
    out->clear();
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    int r = _BuildSignerInfoList(msg, verifyFlags, crlFlags, 0, &list, &count);
    // A list that failed to build is never walked.
    if (r < 0 || !list || count <= 0) {
        if (list) _FreeSignerInfoList(list, count > 0 ? count : 0);
        return r < 0 ? r : 0;
    }
    for (int i = 0; i < count; ++i) {
        const SignerInfoItem& s = list[i];
        SignerRecord rec;
        rec.holderName = Text(s.aszHolderName);
        rec.companyName = Text(s.aszCompanyName);
        rec.icpType = Text(s.aszIcpType);
        rec.cnpj = Text(s.aszCnpj);
        rec.cpf = Text(s.aszCpf);
        rec.rg = Text(s.aszRg);
        rec.pis = Text(s.aszPis);
        rec.birthDate = Text(s.aszBirthDate);
        rec.voterNumber = Text(s.aszVoterNumber);
        rec.voterCity = Text(s.aszVoterCity);
        rec.voterZone = Text(s.aszVoterZone);
        rec.voterSection = Text(s.aszVoterSection);
        rec.cei = Text(s.aszCei);
        rec.issuer = Text(s.aszIssuer);
        rec.email = Text(s.aszEmail);
        rec.validFrom = Text(s.aszValidFrom);
        rec.validTo = Text(s.aszValidTo);
        rec.signingTime = Text(s.aszSigningTime);
        rec.serialNumber = Text(s.aszSerialNumber);
        rec.publicKey = Text(s.aszPublicKey);
        rec.statusText = Text(s.aszStatusText);
        rec.signatureStatus = s.iSignatureStatus;
        rec.chainStatus = s.iChainStatus;
        rec.keyUsageStatus = s.iKeyUsageStatus;
        rec.crlStatus = s.iCrlStatus;
        out->push_back(rec);
    }
    _FreeSignerInfoList(list, count);
    return r;
}

int BuildCertsList(uint32_t crlFlags, std::vector<CertRecord>* out) {
    out->clear();
    CertListItem* list = nullptr;
    int32_t count = 0;
    int r = _BuildCertsList(nullptr, 0, 0, crlFlags, 0, &list, &count);
    if (r < 0 || !list || count <= 0) {
        if (list) _FreeCertsList(list, count > 0 ? count : 0);
        return r < 0 ? r : 0;
    }
    for (int i = 0; i < count; ++i) {
        const CertListItem& c = list[i];
        CertRecord rec;
        rec.holderName = Text(c.aszHolderName);
        rec.companyName = Text(c.aszCompanyName);
        rec.icpType = Text(c.aszIcpType);
        rec.cnpj = Text(c.aszCnpj);
        rec.cpf = Text(c.aszCpf);
        rec.issuer = Text(c.aszIssuer);
        rec.validFrom = Text(c.aszValidFrom);
        rec.validTo = Text(c.aszValidTo);
        rec.serialNumber = Text(c.aszSerialNumber);
        rec.publicKey = Text(c.aszPublicKey);
        rec.statusText = Text(c.aszStatusText);
        rec.chainStatus = c.iChainStatus;
        rec.keyUsageStatus = c.iKeyUsageStatus;
        rec.crlStatus = c.iCrlStatus;
        out->push_back(rec);
    }
    _FreeCertsList(list, count);
    return r;
}

int GetSubjectAltNameByOID(PCCERT_CONTEXT cert, const char* oid, QString* value, bool* present) {
    *present = false;
    value->clear();
    char* text = nullptr;
    int32_t len = 0;
    int r = _GetSubjectAltNameByOID(cert, oid, &text, &len);
    if (r >= 0 && text) {
        *present = true;
        *value = QString::fromUtf8(text, len > 0 ? static_cast<qsizetype>(strnlen(text, static_cast<size_t>(len)))
                                                 : 0);
    }
    std::free(text);
    return r;
}

int ExtractContent(HCRYPTMSG msg, QByteArray* content) {
    BYTE* data = nullptr;
    DWORD len = 0;
    int r = _SignedDataExtractContent(msg, &data, &len);
    if (r == 1 && data && len <= 0x7FFFFFFE)
        *content = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    std::free(data);
    return r;
}

int GeraRecibo(HCRYPTMSG msg, uint32_t verifyFlags, uint32_t crlFlags, uint32_t mask, QByteArray* receipt) {
    receipt->clear();
    char* block = nullptr;
    DWORD length = 0;
    const int r = _GeraRecibo(msg, verifyFlags, crlFlags, 0, mask, &block, &length);
    // The receipt is bytes with a length (the document inside it may hold
    // NUL bytes); it is handed out with every result but a failed call.
    if (block && length <= 0x7FFFFFFE) *receipt = QByteArray(block, static_cast<qsizetype>(length));
    std::free(block);
    return r;
}

// ---- platform layer ------------------------------------------------------

void CloseMessage(HCRYPTMSG msg) {
    if (msg) CryptMsgClose(msg);
}

bool MessageHasContent(HCRYPTMSG msg) {
    BOOL has = FALSE;
    return msg && PlatformMsgHasContent(msg, &has) && has;
}

bool FirstUnsignedAttribute(HCRYPTMSG msg, int* signerIndex, std::string* oid, QByteArray* firstValue) {
    if (!msg) return false;
    const int n = SignerInfoCount(msg);
    for (int s = 0; s < n && s < 10000; ++s) {
        DWORD cb = 0;
        if (!CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, static_cast<DWORD>(s), nullptr, &cb) || cb == 0)
            continue;
        std::vector<uint64_t> buf((cb + 7) / 8);
        if (!CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, static_cast<DWORD>(s), buf.data(), &cb))
            return false;
        const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buf.data());
        // Only the first attribute of the first signer with unsigned attributes.
        if (attrs->cAttr == 0 || !attrs->rgAttr) return false;
        const CRYPT_ATTRIBUTE& a = attrs->rgAttr[0];
        *oid = a.pszObjId ? a.pszObjId : "";
        if (a.cValue == 0 || !a.rgValue) return false;
        *firstValue = QByteArray(reinterpret_cast<const char*>(a.rgValue[0].pbData),
                                 static_cast<qsizetype>(a.rgValue[0].cbData));
        *signerIndex = s;
        return true;
    }
    return false;
}

HCERTSTORE OpenMyStore() { return CertOpenSystemStoreA(0, "MY"); }

void CloseStore(HCERTSTORE store) {
    if (store) CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}

PCCERT_CONTEXT EnumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous) {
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
    if (n <= 1 || n > 65536) return {};
    std::vector<char> buf(n);
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf.data(), n);
    buf.back() = 0;
    return QString::fromUtf8(buf.data());
}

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
    return QString::fromLatin1(bytes);
}

bool BuildChain(PCCERT_CONTEXT cert, std::vector<PCCERT_CONTEXT>* chain, size_t max) {
    chain->clear();
    if (!cert) return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT context = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &context) || !context)
        return false;
    if (context->cChain > 0 && context->rgpChain && context->rgpChain[0]) {
        const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
        // Leaf first, bounded by the caller's buffer.
        for (DWORD i = 0; i < simple->cElement && simple->rgpElement && chain->size() < max; ++i)
            if (simple->rgpElement[i] && simple->rgpElement[i]->pCertContext)
                chain->push_back(CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext));
    }
    CertFreeCertificateChain(context);
    return !chain->empty();
}

int SignerCertFromMessage(HCRYPTMSG msg, int signerIndex, PCCERT_CONTEXT* cert) {
    *cert = nullptr;
    if (!msg) return marsibel::result::MSG_PARAM_FAILED;
    DWORD cb = 0;
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, static_cast<DWORD>(signerIndex), nullptr, &cb) || cb == 0)
        return marsibel::result::BUFFER_SIZE_FAILED;
    std::vector<uint64_t> buf((cb + 7) / 8);
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, static_cast<DWORD>(signerIndex), buf.data(), &cb))
        return marsibel::result::MSG_PARAM_FAILED;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    if (!store) return marsibel::result::STORE_OPEN_FAILED;
    *cert = PlatformMsgGetSignerCertificate(msg, static_cast<DWORD>(signerIndex), store);
    CertCloseStore(store, 0);
    return *cert ? 0 : marsibel::result::CERT_CONTEXT_FAILED;
}

void RegisterPassphraseCallback() {
    PLATFORM_PASSPHRASE_CALLBACK callback = &AskPassphrase;
    PlatformSetPassphraseCallback(callback, nullptr);
}

void EnsureDefaultKeyContainer() {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, 0)) {
        if (GetLastError() == static_cast<DWORD>(NTE_BAD_KEYSET))
            CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    }
    if (prov) CryptReleaseContext(prov, 0);
}

// ---- registry ------------------------------------------------------------

namespace {

HKEY Root(Hive hive) { return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

bool QueryValue(Hive hive, const char* value, DWORD wantType, std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(Root(hive), kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, cb = 0;
    bool ok = RegQueryValueExA(key, value, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == wantType &&
              cb <= 65536;
    if (ok) {
        data->assign(cb + 1, 0);
        ok = RegQueryValueExA(key, value, nullptr, &type, data->data(), &cb) == ERROR_SUCCESS && type == wantType;
        if (ok) data->resize(cb);
    }
    RegCloseKey(key);
    return ok;
}

bool SetValue(const char* value, DWORD type, const BYTE* data, DWORD cb) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, value, 0, type, data, cb) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace

bool RegReadInt(Hive hive, const char* value, int* out) {
    std::vector<BYTE> data;
    if (!QueryValue(hive, value, REG_DWORD, &data) || data.size() != 4) return false;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    *out = static_cast<int>(v);
    return true;
}

bool RegReadText(Hive hive, const char* value, QString* out) {
    std::vector<BYTE> data;
    if (!QueryValue(hive, value, REG_SZ, &data)) return false;
    size_t n = 0;
    while (n < data.size() && data[n]) ++n;
    *out = QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(n));
    return true;
}

bool RegWriteInt(const char* value, int data) {
    uint32_t v = static_cast<uint32_t>(data);
    BYTE bytes[4];
    std::memcpy(bytes, &v, 4);
    return SetValue(value, REG_DWORD, bytes, 4);
}

bool RegWriteText(const char* value, const QString& data) {
    QByteArray bytes = data.toUtf8();
    return SetValue(value, REG_SZ, reinterpret_cast<const BYTE*>(bytes.constData()),
                    static_cast<DWORD>(bytes.size() + 1));
}

}  // namespace Lib
