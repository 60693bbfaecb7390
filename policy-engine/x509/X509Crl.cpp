#include "x509/X509Crl.h"

#include <cstring>
#include <ostream>

#include "platform/crlfetch.h"
#include "utils/ResultCodes.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"

namespace {

constexpr const char* kDeltaCrlIndicator = "2.5.29.27";
constexpr const char* kIssuingDistributionPoint = "2.5.29.28";

bool SameBlob(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

}  // namespace

// ---- X509CrlEntry ----------------------------------------------------------

X509CrlEntry::X509CrlEntry(PCCRL_CONTEXT crl, const CRL_ENTRY* entry) : entry_(entry) {
    if (crl) crl_ = CertDuplicateCRLContext(crl);
}

X509CrlEntry::~X509CrlEntry() {
    // The extensions point into the context: they go first.
    extensions_.Reset();
    if (crl_) CertFreeCRLContext(crl_);
}

Utils::DateTime X509CrlEntry::GetRevocationDate() const {
    return entry_ ? Utils::DateTime(entry_->RevocationDate) : Utils::DateTime();
}

Utils::ByteArray X509CrlEntry::GetSerialNumber() const {
    return entry_ ? Utils::ByteArray(entry_->SerialNumber.pbData, entry_->SerialNumber.cbData) : Utils::ByteArray();
}

X509ExtensionCollection& X509CrlEntry::GetExtensions() {
    if (entry_ && !extensions_.IsLoaded()) extensions_.Load(entry_->cExtension, entry_->rgExtension);
    return extensions_;
}

void X509CrlEntry::Print(std::ostream& os) const {
    Utils::ByteArray serial = GetSerialNumber();
    serial.Reverse();
    os << "SerialNumber=[";
    serial.Print(os);
    os << "] RevocationDate=[";
    GetRevocationDate().Print(os);
    os << "]";
}

// ---- X509Crl ---------------------------------------------------------------

X509Crl::X509Crl() : Encodable((uintptr_t)0) {}

X509Crl::~X509Crl() { Clear(); }

void X509Crl::Clear() {
    // The extension objects point into the context: they go before it, so
    // that a later decoding into this object never meets the old list.
    extensions_.Reset();
    firstName_.Clear();
    secondName_.Clear();
    if (context_) {
        CertFreeCRLContext(context_);
        context_ = nullptr;
    }
}

void X509Crl::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!context_ || !length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "X509Crl::EncodeBuffer");
        return;
    }
    if (buffer && *length >= context_->cbCrlEncoded)
        std::memcpy(buffer, context_->pbCrlEncoded, context_->cbCrlEncoded);
    *length = context_->cbCrlEncoded;
    StatusInfo::Create(status, 1, __LINE__, "X509Crl::EncodeBuffer");
}

void X509Crl::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    PCCRL_CONTEXT context = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data, length);
    if (!context) {
        Utils::ApiFailure(status, -123, __LINE__, "X509Crl::DecodeBuffer", "CertCreateCRLContext", nullptr);
        return;
    }
    context_ = context;
    StatusInfo::Create(status, 1, __LINE__, "X509Crl::DecodeBuffer");
}

Utils::DateTime X509Crl::GetThisUpdate() const {
    return GetInfo() ? Utils::DateTime(GetInfo()->ThisUpdate) : Utils::DateTime();
}

Utils::DateTime X509Crl::GetNextUpdate() const {
    return GetInfo() ? Utils::DateTime(GetInfo()->NextUpdate) : Utils::DateTime();
}

Utils::ByteArray X509Crl::GetIssuerName() const {
    return GetInfo() ? Utils::ByteArray(GetInfo()->Issuer.pbData, GetInfo()->Issuer.cbData) : Utils::ByteArray();
}

void X509Crl::LoadExtensions() const {
    if (GetInfo() && !extensions_.IsLoaded()) extensions_.Load(GetInfo()->cExtension, GetInfo()->rgExtension);
}

X509ExtensionCollection& X509Crl::GetExtensions() {
    LoadExtensions();
    return extensions_;
}

bool X509Crl::VerifySignature(X509Certificate& issuer) {
    if (!context_ || !issuer.GetContext()) return false;
    LoadExtensions();
    X509ExtensionCollection& issuerExtensions = issuer.GetExtensions();
    auto* aki =
        dynamic_cast<X509AuthorityKeyIdentifierExtension*>(extensions_.Find(szOID_AUTHORITY_KEY_IDENTIFIER2));
    if (!aki) return false;
    auto* ski =
        dynamic_cast<X509SubjectKeyIdentifierExtension*>(issuerExtensions.Find(szOID_SUBJECT_KEY_IDENTIFIER));
    if (!ski) return false;
    if (aki->GetKeyIdentifier() != ski->GetKeyIdentifier()) return false;
    // The issuer must be a CA for certain: undecodable basic constraints do
    // not make one.
    if (!issuerExtensions.IsCa()) return false;
    X509KeyUsageExtension* keyUsage = nullptr;
    if (!issuerExtensions.GetKeyUsage(&keyUsage) || !keyUsage->IsCrlSign()) return false;
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                           const_cast<CRL_CONTEXT*>(context_), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(issuer.GetContext()), 0, nullptr)) {
        Utils::TraceApiFailure("CryptVerifyCertificateSignatureEx");
        return false;
    }
    return true;
}

bool X509Crl::IsUsableForRevocation() {
    if (!context_) return false;
    LoadExtensions();
    // A delta list lists only changes; a partitioned list, or one with a
    // critical extension (of its own or of any entry) nobody here
    // processes, may cover only part of the certificates or mean more than
    // its entries say. The platform's rule, which the downloads apply too,
    // decides that (an issuing distribution point that only names its point
    // covers every certificate of it).
    if (!CrlFetchIsCompleteList(context_)) return false;
    if (extensions_.IsPresent(kDeltaCrlIndicator)) return false;
    // Besides, a critical extension that the engine could not read.
    for (const auto& skipped : extensions_.GetSkipped())
        if (skipped.critical && skipped.oid != kIssuingDistributionPoint) return false;
    return true;
}

bool X509Crl::IsRevoked(const X509Certificate& certificate, std::unique_ptr<X509CrlEntry>* entry) {
    const CERT_INFO* certInfo = certificate.GetInfo();
    // A list that cannot be read as complete says nothing about the
    // certificate: the answer fails closed.
    if (!certInfo || !IsUsableForRevocation()) return true;
    // One look-up of the serial, the platform's (as the library makes it):
    // the first entry of the same integer, found in the list's order of
    // serials once the list is asked again.
    PCRL_ENTRY found = nullptr;
    if (!CertFindCertificateInCRL(certificate.GetContext(), context_, 0, nullptr, &found)) return true;
    if (!found) return false;
    // The entry is the first whose serial has the certificate's very bytes.
    // A decoded list holds each serial in its one DER form, so that is the
    // entry found when its bytes are the certificate's, and none otherwise:
    // then the platform's verdict stands without an entry.
    if (entry && SameBlob(found->SerialNumber, certInfo->SerialNumber)) entry->reset(new X509CrlEntry(context_, found));
    return true;
}

void X509Crl::Print(std::ostream& os) const {
    const CRL_INFO* info = GetInfo();
    if (!info) return;
    X500Name issuer;
    StatusHolder ignored;
    issuer.DecodeBuffer(&ignored, info->Issuer.pbData, info->Issuer.cbData);
    os << "Issuer=[";
    issuer.Print(os);
    os << "]\nThisUpdate=[";
    GetThisUpdate().Print(os);
    os << "]\nNextUpdate=[";
    if (GetNextUpdate().IsSet()) GetNextUpdate().Print(os);
    os << "]\nEntries=[" << info->cCRLEntry << "]\n";
}
