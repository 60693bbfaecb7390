// The application's road to the signature library and the platform layer.
//
// Every call the forms make goes through this one interface, which calls the
// exported C functions of libmarsibel.so and libplatform.so, both linked by
// the program, through their headers. Records that cross the interface are
// copied into the application's own types here. Its definitions are split by
// the side they call: LibraryCalls.cpp (the signature library),
// LibraryCallsPlatform.cpp (the platform layer) and LibraryCallsRegistry.cpp
// (the settings in the registry).
#pragma once

#include "platform/wincrypt.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace Lib {

// The code that stood for a missing export when exports were looked up by
// name; no call gives it now that both libraries are linked.
inline constexpr int kNotAvailable = -9999;

// True when the named export of the signature library or the platform layer
// is present in the running process (looked up by name, not called).
bool Available(const char* exportName);

// One signer of a loaded signature file (the fields of SignerInfoItem that
// the application reads).
struct SignerRecord {
    QString holderName, companyName, icpType, cnpj, cpf, rg, pis, birthDate;
    QString voterNumber, voterCity, voterZone, voterSection, cei, issuer, email;
    QString validFrom, validTo, signingTime, serialNumber, publicKey, statusText;
    int signatureStatus = 0, chainStatus = 0, keyUsageStatus = 0, crlStatus = 0;
    // The message holds no signed document (a detached signature): the
    // signature could not be checked against anything.
    bool documentAbsent = false;
};

// One certificate of a store (the fields of CertListItem that the
// application reads).
struct CertRecord {
    QString holderName, companyName, icpType, cnpj, cpf, issuer, validFrom, validTo;
    QString serialNumber, publicKey, statusText;
    int chainStatus = 0, keyUsageStatus = 0, crlStatus = 0;
};

// ---- signature library -------------------------------------------------
bool LoadAdapter(const QString& folder);
void SetPolicyId(const QString& name);
void SetPolicyVersion(const QString& version);
QString ErrorDescription(int code);
QString GetGMTTime();

// First signature (attached, CHAIN_FLAG_ALL_CERTS, not interactive). On
// success (1) *out is a malloc block released with free.
int Sign(PCCERT_CONTEXT cert, const BYTE* data, int length, uint32_t crlFlags, BYTE** out, int* outLength);
// Co-signature with the application's signing-time attribute.
int CoSignEx(HCRYPTMSG msg, PCCERT_CONTEXT cert, CRYPT_ATTRIBUTE* signingTime, uint32_t crlFlags, BYTE** out,
             int* outLength);

int SignedDataLoad(HCRYPTMSG* msg, const BYTE* data, int length);
// Decodes Base64 text (characters outside the alphabet skipped); false when
// it gives nothing.
bool Base64Decode(const QByteArray& text, QByteArray* out);
int SignerInfoCount(HCRYPTMSG msg);
int BuildSignerList(HCRYPTMSG msg, uint32_t verifyFlags, uint32_t crlFlags, std::vector<SignerRecord>* out);
int BuildCertsList(uint32_t crlFlags, std::vector<CertRecord>* out);
// An otherName of the certificate's subject alternative name; *present false
// when the certificate lacks it. A negative code on failure.
int GetSubjectAltNameByOID(PCCERT_CONTEXT cert, const char* oid, QString* value, bool* present);
int ExtractContent(HCRYPTMSG msg, QByteArray* content);
// The receipt of the message as bytes (empty when none was made); the
// library's result code.
int GeraRecibo(HCRYPTMSG msg, uint32_t verifyFlags, uint32_t crlFlags, uint32_t mask, QByteArray* receipt);

// ---- platform layer ------------------------------------------------------
void CloseMessage(HCRYPTMSG msg);
// Whether the message holds its signed content (possibly empty): false for
// a detached signature, whose document is elsewhere.
bool MessageHasContent(HCRYPTMSG msg);
// The first unsigned attribute of the first signer that has unsigned
// attributes: its object identifier and first value. False when none.
bool FirstUnsignedAttribute(HCRYPTMSG msg, int* signerIndex, std::string* oid, QByteArray* firstValue);

HCERTSTORE OpenMyStore();
void CloseStore(HCERTSTORE store);  // with the force flag
// What the "MY" store's folder held that the platform did not read because
// it is not the user's own or others may write it (the folder itself, or a
// file in it): one "<path>: <reason>" each; empty when everything was read.
QStringList MyStoreSkippedEntries();
PCCERT_CONTEXT EnumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous);
PCCERT_CONTEXT DuplicateCertificate(PCCERT_CONTEXT cert);
void FreeCertificate(PCCERT_CONTEXT cert);
// CertGetNameStringA with CERT_NAME_SIMPLE_DISPLAY_TYPE, of the subject or
// the issuer.
QString SimpleDisplayName(PCCERT_CONTEXT cert, bool issuer);
// CertNameToStrA of a name blob: simple (CERT_SIMPLE_NAME_STR) or X.500 with
// CR LF between the relative names.
QString NameToText(PCCERT_CONTEXT cert, const CERT_NAME_BLOB* name, bool x500Crlf);
// CryptFormatObject of an extension, as 8-bit text.
QString FormatExtension(const CERT_EXTENSION& ext);
// The chain of a certificate, leaf first (at most `max`); false when it
// cannot be built. The contexts are duplicates released by the caller.
bool BuildChain(PCCERT_CONTEXT cert, std::vector<PCCERT_CONTEXT>* chain, size_t max);
// The signer's certificate from a message: 0, or a negative code.
int SignerCertFromMessage(HCRYPTMSG msg, int signerIndex, PCCERT_CONTEXT* cert);

// The running program's file version as "%d.%d.%d.%d" (its module's version
// record read by the platform's version functions); empty when it has none.
QString ProgramFileVersion();

// The passphrase callback of the platform's key provider.
void RegisterPassphraseCallback();
void EnsureDefaultKeyContainer();

// ---- registry (settings) -------------------------------------------------
enum class Hive { CurrentUser, LocalMachine };
// Values under the application's key; false when missing.
bool RegReadInt(Hive hive, const char* value, int* out);
bool RegReadText(Hive hive, const char* value, QString* out);
bool RegWriteInt(const char* value, int data);     // current user
bool RegWriteText(const char* value, const QString& data);

inline constexpr const char* kAppKey = "SOFTWARE\\Davro\\LUMIDOR DAVRO QORT";

}  // namespace Lib
