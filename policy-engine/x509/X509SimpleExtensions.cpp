// The extensions of the plain kind: one decoded platform block each.
#include <cstring>

#include "utils/ResultCodes.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"

// ---- Key usage ----------------------------------------------------------------

X509KeyUsageExtension::X509KeyUsageExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_KEY_USAGE, X509_KEY_USAGE, source) {}
X509KeyUsageExtension::~X509KeyUsageExtension() = default;

// The base method does the size query, allocation and decoding; the text passed last is the name
// under which the status is reported.
void X509KeyUsageExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509KeyUsageExtension::DecodeBuffer");
}

void X509KeyUsageExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CRYPT_BIT_BLOB empty{0, nullptr, 0};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length, "X509KeyUsageExtension::EncodeBuffer");
}

// Without a block GetByte returns 0, so after this call the usage tests built on it all answer
// false.
void X509KeyUsageExtension::Clear() { decoded_.reset(); }

BYTE X509KeyUsageExtension::GetByte(DWORD index) const {
    const CRYPT_BIT_BLOB* bits = GetValue();
    // The null tests must come before the index test, which reads through the pointer. The index
    // is unsigned, so one upper bound is enough: for a two-byte string, 0 and 1 are read and 2
    // gives 0.
    if (!bits || !bits->pbData || index >= bits->cbData) return 0;
    return bits->pbData[index];
}

// ---- Basic constraints --------------------------------------------------------

X509BasicConstraintsExtension::X509BasicConstraintsExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2, source) {}
X509BasicConstraintsExtension::~X509BasicConstraintsExtension() = default;

// GetInstance calls this during X509Extension::Factory. A failure travels up as a wrapped cause,
// the collection lists the record as kUndecodable, and GetCaFlag then reports the CA flag as
// undecided instead of absent.
void X509BasicConstraintsExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509BasicConstraintsExtension::DecodeBuffer");
}

void X509BasicConstraintsExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The zeros mean no CA and no path length constraint, so an object without a value is encoded
    // as an end-entity's basic constraints.
    CERT_BASIC_CONSTRAINTS2_INFO empty{0, 0, 0};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509BasicConstraintsExtension::EncodeBuffer");
}

// Drops the value but not the object. A collection holding it still finds the extension, and
// GetCaFlag has a separate test for an object whose value is null.
void X509BasicConstraintsExtension::Clear() { decoded_.reset(); }

// ---- Subject key identifier ---------------------------------------------------

X509SubjectKeyIdentifierExtension::X509SubjectKeyIdentifierExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_SUBJECT_KEY_IDENTIFIER, szOID_SUBJECT_KEY_IDENTIFIER, source) {}
X509SubjectKeyIdentifierExtension::~X509SubjectKeyIdentifierExtension() = default;

// The bytes in `data` are the extension's encoded value, not the whole record; GetInstance takes
// them from the record's Value field.
void X509SubjectKeyIdentifierExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509SubjectKeyIdentifierExtension::DecodeBuffer");
}

void X509SubjectKeyIdentifierExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CRYPT_DATA_BLOB empty{0, nullptr};
    // A decoded value takes precedence; the empty blob is used only when GetValue returns null.
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509SubjectKeyIdentifierExtension::EncodeBuffer");
}

// The record given to the constructor is left alone, so DecodeBuffer can be called again with its
// value.
void X509SubjectKeyIdentifierExtension::Clear() { decoded_.reset(); }

Utils::ByteArray X509SubjectKeyIdentifierExtension::GetKeyIdentifier() const {
    const CRYPT_DATA_BLOB* id = GetValue();
    // Tested before the blob is read, because an undecoded object has no structure to take a
    // pointer or length from.
    if (!id) return {};
    return Utils::ByteArray(id->pbData, id->cbData);
}

// ---- Authority key identifier -------------------------------------------------

X509AuthorityKeyIdentifierExtension::X509AuthorityKeyIdentifierExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_AUTHORITY_KEY_IDENTIFIER2, X509_AUTHORITY_KEY_ID2, source) {}
X509AuthorityKeyIdentifierExtension::~X509AuthorityKeyIdentifierExtension() = default;

// On failure the block is empty, so GetKeyIdentifier returns an empty array and not the identifier
// of an earlier decoding.
void X509AuthorityKeyIdentifierExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509AuthorityKeyIdentifierExtension::DecodeBuffer");
}

void X509AuthorityKeyIdentifierExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The braces zero the nested blobs too, so no pointer or count in the structure is left
    // uninitialized.
    CERT_AUTHORITY_KEY_ID2_INFO empty{};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509AuthorityKeyIdentifierExtension::EncodeBuffer");
}

void X509AuthorityKeyIdentifierExtension::Clear() { decoded_.reset(); }

// An empty result has two possible causes: nothing was decoded, or the extension carries no
// keyIdentifier field. A caller that must tell them apart can test GetValue for null.
Utils::ByteArray X509AuthorityKeyIdentifierExtension::GetKeyIdentifier() const {
    const CERT_AUTHORITY_KEY_ID2_INFO* aki = GetValue();
    if (!aki) return {};
    return Utils::ByteArray(aki->KeyId.pbData, aki->KeyId.cbData);
}

// ---- Extended key usage -------------------------------------------------------

X509EnhancedKeyUsageExtension::X509EnhancedKeyUsageExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, source) {}
X509EnhancedKeyUsageExtension::~X509EnhancedKeyUsageExtension() = default;

// The block's layout follows the structure type given to the constructor, X509_ENHANCED_KEY_USAGE,
// and GetValue's cast to CERT_ENHKEY_USAGE depends on it.
void X509EnhancedKeyUsageExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeBlock(status, data, length, decoded_, "X509EnhancedKeyUsageExtension::DecodeBuffer");
}

void X509EnhancedKeyUsageExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // A count of zero goes with the null array, so there is no element for the encoder to read.
    CERT_ENHKEY_USAGE empty{0, nullptr};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509EnhancedKeyUsageExtension::EncodeBuffer");
}

void X509EnhancedKeyUsageExtension::Clear() { decoded_.reset(); }

// A 0 can mean an empty list or no decoded value; only GetValue tells the two apart.
DWORD X509EnhancedKeyUsageExtension::GetCount() const { return GetValue() ? GetValue()->cUsageIdentifier : 0; }

bool X509EnhancedKeyUsageExtension::Contains(const char* oid) const {
    const CERT_ENHKEY_USAGE* usage = GetValue();
    // The array pointer is tested as well as the structure, so the loop below can index it.
    if (!usage || !usage->rgpszUsageIdentifier) return false;
    const char* wanted = oid ? oid : "";
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* have = usage->rgpszUsageIdentifier[i] ? usage->rgpszUsageIdentifier[i] : "";
        // The whole text must match: "1.3.6.1.5.5.7.3.1" does not match "1.3.6.1.5.5.7.3.10", and
        // a parent identifier does not cover those beneath it.
        if (strcmp(have, wanted) == 0) return true;
    }
    return false;
}
