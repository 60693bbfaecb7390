// The application's calls into the signature library: its settings, signing,
// loading a message, the signer and certificate lists copied into the
// application's records, holder fields, content and receipt.
#include "LibraryCalls.h"

#include "marsibel/Codecs.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace Lib {

namespace {

// A null pointer becomes a null QString, so absent fields of the library's records need no test at
// each copy.
QString Text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

constexpr DWORD kChainAllCerts = 0x1;  // CHAIN_FLAG_ALL_CERTS

}  // namespace

// RTLD_DEFAULT searches the libraries already loaded into the process and loads nothing.
bool Available(const char* exportName) { return dlsym(RTLD_DEFAULT, exportName) != nullptr; }

// The temporary UTF-8 array lives until the end of the full expression, so the pointer is valid
// for the duration of the call only. The two policy setters below depend on the same rule.
bool LoadAdapter(const QString& folder) { return _LoadAdapter(folder.toUtf8().constData()) != 0; }

void SetPolicyId(const QString& name) { _SetPolicyId(name.toUtf8().constData()); }

void SetPolicyVersion(const QString& version) { _SetPolicyVersion(version.toUtf8().constData()); }

QString ErrorDescription(int code) { return Text(_ErrorDescription(code)); }

// Asks the library for the time and falls back on this machine's UTC clock when the text has the
// wrong length. Six two-digit groups, from year to second, make the expected 12 characters; only
// the length is checked.
QString GetGMTTime() {
    SharedString text = _GetGMTTime();
    QString out = Text(text);
    // Text has already copied the characters, so the library's block can go before the length is
    // tested.
    std::free(text);
    if (out.size() == 12) return out;
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyMMddHHmmss"));
}

int Sign(PCCERT_CONTEXT cert, const BYTE* data, int length, uint32_t crlFlags, BYTE** out, int* outLength) {
    // The length goes through a local of the library's own integer type and is handed on after the
    // call, even when it fails. The block in *out is not touched here and passes to the caller.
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
    // The 1 is the number of attributes at signingTime, so a single attribute is passed on. Chain
    // flag and non-interactive mode match Sign.
    const int r = _CoSignEx(msg, cert, signingTime, 1, nullptr, 0, kChainAllCerts, crlFlags, FALSE, out, &len);
    *outLength = len;
    return r;
}

int SignedDataLoad(HCRYPTMSG* msg, const BYTE* data, int length) {
    // Tested before the cast, since -1 would turn into a length of 4294967295.
    if (length < 0) return marsibel::result::MSG_DECODE_FAILED;
    return _SignedDataLoad(msg, data, static_cast<DWORD>(length));
}

// Unlike the calls that pass on a result code, this one folds failure, a null block and an empty
// result into false, and *out is then left unchanged.
bool Base64Decode(const QByteArray& text, QByteArray* out) {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    int r = _Base64DecodeData(text.constData(), static_cast<uint32_t>(text.size()), &data, &len);
    // The upper bound keeps the length within a signed 32-bit range. Freeing a null pointer is
    // harmless, so every refused case shares this exit.
    if (r < 0 || !data || len == 0 || len > 0x7FFFFFFE) {
        std::free(data);
        return false;
    }
    *out = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    std::free(data);
    return true;
}

int SignerInfoCount(HCRYPTMSG msg) { return _SignedDataGetSignerInfoCount(msg); }

// Fills *out with copies of the library's signer records and then releases the library's list, so
// no record points into freed memory. A negative result is the library's code; zero or more means
// the call worked, and an empty list with 0 means there were no signers.
int BuildSignerList(HCRYPTMSG msg, uint32_t verifyFlags, uint32_t crlFlags, std::vector<SignerRecord>* out) {
    out->clear();
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    int r = _BuildSignerInfoList(msg, verifyFlags, crlFlags, 0, &list, &count);
    // A list that failed to build is never walked.
    if (r < 0 || !list || count <= 0) {
        // A list can come back even with a failure or an odd count, so it is still released; a
        // negative count is passed as 0.
        if (list) _FreeSignerInfoList(list, count > 0 ? count : 0);
        // A positive code with nothing to copy is reported as 0.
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

// Works like BuildSignerList, with the same handling of failed or empty lists, but takes no
// message and copies the smaller set of fields that CertRecord holds.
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
    // Runs only after the last copy, because the strings in the items belong to the list.
    _FreeCertsList(list, count);
    return r;
}

int GetSubjectAltNameByOID(PCCERT_CONTEXT cert, const char* oid, QString* value, bool* present) {
    *present = false;
    value->clear();
    char* text = nullptr;
    int32_t len = 0;
    int r = _GetSubjectAltNameByOID(cert, oid, &text, &len);
    // The presence of a text, not its length, decides *present: a field that exists but is empty
    // gives true with an empty value. The text is cut at the first NUL within len, so a length of
    // 10 with a NUL at offset 6 gives 6 bytes.
    if (r >= 0 && text) {
        *present = true;
        *value = QString::fromUtf8(text, len > 0 ? static_cast<qsizetype>(strnlen(text, static_cast<size_t>(len)))
                                                 : 0);
    }
    std::free(text);
    return r;
}

// Copies the content only when the library answers exactly 1. With other results *content keeps
// what it held before, so callers must look at the code first.
int ExtractContent(HCRYPTMSG msg, QByteArray* content) {
    BYTE* data = nullptr;
    DWORD len = 0;
    int r = _SignedDataExtractContent(msg, &data, &len);
    if (r == 1 && data && len <= 0x7FFFFFFE)
        *content = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    // The block is released whatever the result, because it may have been allocated before a
    // failure.
    std::free(data);
    return r;
}

// Clears *receipt at the start, so in contrast to ExtractContent no old bytes survive a call that
// produces nothing. The result code alone does not tell whether a receipt exists; a caller checks
// the array as well.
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

}  // namespace Lib
