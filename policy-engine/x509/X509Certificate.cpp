/*
 * Wraps a platform certificate context and answers questions about it: its fields, validity,
 * names, extensions, kind, and whether it is a built-in root. The object holds one reference to
 * the context, gained by duplicating a caller's or by parsing DER, and Clear gives it back.
 * Issuer, subject and extensions are decoded on first use into caches tied to that context, so a
 * change of context always goes through Clear. Without a context the getters return empty values.
 */
#include "x509/X509Certificate.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "icp/IcpRootThumbprints.h"
#include "platform/hashprov.h"
#include "utils/Algorithms.h"
#include "utils/ObjectIdentifierInfo.h"
#include "utils/ResultCodes.h"
#include "x509/X509KeyIdentifierExtensions.h"

namespace {

Utils::ByteArray BlobBytes(const CRYPT_INTEGER_BLOB& blob) { return Utils::ByteArray(blob.pbData, blob.cbData); }

// Compares names byte for byte, so the same name in another string type or letter case counts as
// different. Two empty blobs are equal, and the size test keeps memcmp away from their pointers,
// which may be null.
bool SameBlob(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

Utils::SmallString DisplayName(const char* oid) {
    if (!oid || !*oid) return {};
    Utils::ObjectIdentifierInfo info(oid);
    return info.GetName();
}

}  // namespace

// The structure type is 0 because encoding and decoding here go through the certificate context
// instead of a platform structure type.
X509Certificate::X509Certificate() : Encodable((uintptr_t)0) {}

X509Certificate::X509Certificate(PCCERT_CONTEXT context) : Encodable((uintptr_t)0) {
    // Duplicating adds a reference, so the caller still owns and frees its own.
    if (context) context_ = CertDuplicateCertificateContext(context);
}

X509Certificate::~X509Certificate() { Clear(); }

void X509Certificate::Clear() {
    // The caches point into the context: they go first.
    issuer_.Clear();
    subject_.Clear();
    extensions_.Reset();
    if (context_) {
        CertFreeCertificateContext(context_);
        context_ = nullptr;
    }
}

void X509Certificate::SetContext(PCCERT_CONTEXT context) {
    Clear();
    if (context) context_ = CertDuplicateCertificateContext(context);
}

void X509Certificate::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!context_ || !length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "X509Certificate::EncodeBuffer");
        return;
    }
    // The bytes are copied only when they fit, while the length is set in both cases. With a
    // certificate of 1200 bytes, a null buffer or one of 1000 receives nothing and *length becomes
    // 1200, so the caller compares the lengths to know whether it has the bytes.
    if (buffer && *length >= context_->cbCertEncoded)
        std::memcpy(buffer, context_->pbCertEncoded, context_->cbCertEncoded);
    *length = context_->cbCertEncoded;
    StatusInfo::Create(status, 1, __LINE__, "X509Certificate::EncodeBuffer");
}

void X509Certificate::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // Clearing comes before parsing, so after a failure the object is empty and does not keep the
    // previous certificate.
    Clear();
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data, length);
    if (!context) {
        Utils::ApiFailure(status, -107, __LINE__, "X509Certificate::DecodeBuffer",
                          "CertCreateCertificateContext", nullptr);
        return;
    }
    // The new context already carries a reference for its creator, so it is stored without
    // duplicating. It has its own copy of the encoded bytes, and data may be released after the
    // call.
    context_ = context;
    StatusInfo::Create(status, 1, __LINE__, "X509Certificate::DecodeBuffer");
}

// The bytes come in the platform's order, least significant first, which is the reverse of the
// usual written form.
Utils::ByteArray X509Certificate::GetSerialNumber() const {
    return GetInfo() ? BlobBytes(GetInfo()->SerialNumber) : Utils::ByteArray();
}

Utils::ByteArray X509Certificate::GetPublicKey() const {
    if (!GetInfo()) return {};
    // Just the key bits, without the algorithm identifier that precedes them in the certificate.
    const CRYPT_BIT_BLOB& key = GetInfo()->SubjectPublicKeyInfo.PublicKey;
    return Utils::ByteArray(key.pbData, key.cbData);
}

Utils::SmallString X509Certificate::GetPublicKeyAlgorithm() const {
    return GetInfo() ? Utils::SmallString(GetInfo()->SubjectPublicKeyInfo.Algorithm.pszObjId) : Utils::SmallString();
}

Utils::SmallString X509Certificate::GetSignatureAlgorithm() const {
    return GetInfo() ? Utils::SmallString(GetInfo()->SignatureAlgorithm.pszObjId) : Utils::SmallString();
}

Utils::DateTime X509Certificate::GetNotBefore() const {
    return GetInfo() ? Utils::DateTime(GetInfo()->NotBefore) : Utils::DateTime();
}

Utils::DateTime X509Certificate::GetNotAfter() const {
    return GetInfo() ? Utils::DateTime(GetInfo()->NotAfter) : Utils::DateTime();
}

bool X509Certificate::IsTimeWithinValidity(const Utils::DateTime& time) const {
    if (!GetInfo()) return false;
    FILETIME t = time.GetFileTime();
    // Both ends are inclusive: a time equal to NotAfter is still within, and one 100-nanosecond
    // tick later is not.
    return CompareFileTime(&GetInfo()->NotBefore, &t) <= 0 && CompareFileTime(&t, &GetInfo()->NotAfter) <= 0;
}

Utils::ByteArray X509Certificate::GetIssuerName() const {
    return GetInfo() ? BlobBytes(GetInfo()->Issuer) : Utils::ByteArray();
}

Utils::ByteArray X509Certificate::GetSubjectName() const {
    return GetInfo() ? BlobBytes(GetInfo()->Subject) : Utils::ByteArray();
}

// Const because it only fills caches. Decoding errors are dropped: such a name stays empty, and
// since empty also means "not loaded", the next call tries again.
void X509Certificate::LoadNames() const {
    if (!GetInfo()) return;
    StatusHolder ignored;
    if (issuer_.IsEmpty()) issuer_.DecodeBuffer(&ignored, GetInfo()->Issuer.pbData, GetInfo()->Issuer.cbData);
    if (subject_.IsEmpty()) subject_.DecodeBuffer(&ignored, GetInfo()->Subject.pbData, GetInfo()->Subject.cbData);
}

void X509Certificate::LoadExtensions() const {
    if (!GetInfo() || extensions_.IsLoaded()) return;
    extensions_.Load(GetInfo()->cExtension, GetInfo()->rgExtension);
}

// The reference is to the cache, whose content is lost at the next Clear, SetContext or
// DecodeBuffer.
X500Name& X509Certificate::GetIssuer() {
    LoadNames();
    return issuer_;
}

X500Name& X509Certificate::GetSubject() {
    LoadNames();
    return subject_;
}

X509ExtensionCollection& X509Certificate::GetExtensions() {
    LoadExtensions();
    return extensions_;
}

int X509Certificate::GetKind() {
    if (!GetInfo()) return kEndEntity;
    // Find and MayBeCa below work on the loaded collection, so this has to come first.
    LoadExtensions();
    // A self-issued certificate is a root whatever its key identifiers say:
    // roots without an authority key identifier are common.
    if (SameBlob(GetInfo()->Issuer, GetInfo()->Subject)) return kRoot;
    auto* ski = dynamic_cast<X509SubjectKeyIdentifierExtension*>(extensions_.Find(szOID_SUBJECT_KEY_IDENTIFIER));
    auto* aki =
        dynamic_cast<X509AuthorityKeyIdentifierExtension*>(extensions_.Find(szOID_AUTHORITY_KEY_IDENTIFIER2));
    // The casts give null for an absent extension and for an object of another class, so both
    // cases end here.
    if (!ski || !aki) return kEndEntity;
    // An authority key equal to the certificate's own key identifier marks a root too, even though
    // issuer and subject differ.
    if (aki->GetKeyIdentifier() == ski->GetKeyIdentifier()) return kRoot;
    // Basic constraints that could not be decoded may say CA: such a
    // certificate is never taken for an end entity.
    if (extensions_.MayBeCa()) return kAuthority;
    return kEndEntity;
}

void X509Certificate::Print(std::ostream& os) const {
    const CERT_INFO* info = GetInfo();
    if (!info) return;
    // The members are printed directly below, not through GetIssuer and the like, so the caches
    // must be filled here.
    LoadNames();
    LoadExtensions();
    os << "Version 1 Fields\n" << std::string(16, '-') << "\n";
    // The stored version counts from 0: a value of 2 prints as V3.
    os << "Version=[V" << (info->dwVersion + 1) << "]\n";
    Utils::ByteArray serial = GetSerialNumber();
    // Puts the most significant byte first: a serial number of 0x0102 is held as 02 01 and printed
    // from 01 02.
    serial.Reverse();
    os << "SerialNumber=[";
    serial.Print(os);
    os << "]\n";
    os << "SignatureAlgorithm=[" << DisplayName(info->SignatureAlgorithm.pszObjId) << "]\n";
    os << "Issuer=[";
    issuer_.Print(os);
    os << "]\n";
    os << "ValidFrom=[";
    GetNotBefore().Print(os);
    os << "]\nValidTo=[";
    GetNotAfter().Print(os);
    os << "]\n";
    os << "Subject=[";
    subject_.Print(os);
    os << "]\n";
    os << "PublicKeyAlgorithm=[" << DisplayName(info->SubjectPublicKeyInfo.Algorithm.pszObjId) << "]\n";
    // The length is in bits, such as 2048 for an RSA key. The cast is there because the platform
    // function takes a non-const pointer.
    os << "PublicKeyLength=["
       << CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                 const_cast<PCERT_PUBLIC_KEY_INFO>(&info->SubjectPublicKeyInfo))
       << "]\n";
    os << "PublicKey=[";
    GetPublicKey().Print(os);
    os << "]\n";
    os << "Certificate Extensions\n" << std::string(22, '-') << "\n";
    extensions_.Print(os);
}

const std::vector<Utils::ByteArray>& IcpRootThumbprints() {
    // The hex strings are converted once, on the first call; later calls return the same vector,
    // which lives until the program ends.
    static const std::vector<Utils::ByteArray> thumbprints = [] {
        std::vector<Utils::ByteArray> v;
        for (size_t i = 0; i < Policy::kIcpRootThumbprintCount; ++i) v.push_back(Utils::ByteArray::FromHex(Policy::kIcpRootThumbprintHex[i]));
        return v;
    }();
    return thumbprints;
}

bool X509Certificate::IsBuiltInRoot() const {
    if (IsEmpty()) return false;
    StatusHolder status;
    Utils::ByteArray thumbprint;
    // The hash covers the whole encoded certificate, so a match means this exact certificate: a
    // root reissued with the same name and key has another thumbprint.
    Utils::Algorithms::ComputeHash(&status, CALG_SHA1, GetContext()->pbCertEncoded, GetContext()->cbCertEncoded, thumbprint);
    // When the hash cannot be computed the answer is false, so a failure never makes a certificate
    // a root.
    if (!StatusInfo::IsOk(status)) return false;
    const auto& roots = IcpRootThumbprints();
    return std::find(roots.begin(), roots.end(), thumbprint) != roots.end();
}
