// The subject and authority key-identifier extensions: one decoded platform
// block each, and the key identifier they carry.
#include "x509/X509KeyIdentifierExtensions.h"

// The identifier is passed twice: once as the extension's name and once as the structure type,
// since the platform codec also accepts identifier text there and yields a CRYPT_DATA_BLOB.
X509SubjectKeyIdentifierExtension::X509SubjectKeyIdentifierExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_SUBJECT_KEY_IDENTIFIER, szOID_SUBJECT_KEY_IDENTIFIER, source) {}
X509SubjectKeyIdentifierExtension::~X509SubjectKeyIdentifierExtension() = default;

// DecodeBlock frees the old block first, so a pointer obtained earlier from GetValue must not be
// used after this call.
void X509SubjectKeyIdentifierExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509SubjectKeyIdentifierExtension::DecodeBuffer");
}

void X509SubjectKeyIdentifierExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // Stands in for a missing value, so encoding an undecoded object encodes a zero-length
    // identifier.
    CRYPT_DATA_BLOB empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509SubjectKeyIdentifierExtension::EncodeBuffer");
}

void X509SubjectKeyIdentifierExtension::Clear() { decoded_.reset(); }

Utils::ByteArray X509SubjectKeyIdentifierExtension::GetKeyIdentifier() const {
    const CRYPT_DATA_BLOB* id = GetValue();
    if (!id) return {};
    return Utils::ByteArray(id->pbData, id->cbData);
}

// X509_AUTHORITY_KEY_ID2 makes the codec produce a CERT_AUTHORITY_KEY_ID2_INFO, the type GetValue
// casts the block to. The two must be changed together.
X509AuthorityKeyIdentifierExtension::X509AuthorityKeyIdentifierExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_AUTHORITY_KEY_IDENTIFIER2, X509_AUTHORITY_KEY_ID2, source) {}
X509AuthorityKeyIdentifierExtension::~X509AuthorityKeyIdentifierExtension() = default;

void X509AuthorityKeyIdentifierExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509AuthorityKeyIdentifierExtension::DecodeBuffer");
}

void X509AuthorityKeyIdentifierExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_AUTHORITY_KEY_ID2_INFO empty{};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509AuthorityKeyIdentifierExtension::EncodeBuffer");
}

void X509AuthorityKeyIdentifierExtension::Clear() { decoded_.reset(); }

Utils::ByteArray X509AuthorityKeyIdentifierExtension::GetKeyIdentifier() const {
    // Only KeyId is read here; issuer and serial number have to be taken from GetValue.
    const CERT_AUTHORITY_KEY_ID2_INFO* aki = GetValue();
    if (!aki) return {};
    return Utils::ByteArray(aki->KeyId.pbData, aki->KeyId.cbData);
}
