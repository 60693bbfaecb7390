/*
 * Turns platform extension records into decoded objects and supplies the decoding, encoding and
 * printing steps they share. Factory matches the record's identifier against a table, and the
 * matching row's GetInstance constructs the object and calls its virtual DecodeBuffer. A class
 * that holds one platform block passes that call on to DecodeBlock, and its EncodeBuffer to
 * EncodeStructure. Format and Print work from the source record instead of the decoded block, so
 * that record must stay alive as long as the object.
 */
#include "x509/X509Extension.h"

#include <cstring>
#include <ostream>

#include "platform/format.h"
#include "utils/ResultCodes.h"
#include "utils/WideText.h"
#include "x509/X509AuthorityInfoAccessExtension.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509CertificatePolicyExtension.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509CrlExtensions.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"
#include "x509/X509SubjectAltNameExtension.h"

using Utils::kGenericFailure;
using Utils::OK;

X509Extension::X509Extension(const char* oid, StructType structType, PCCERT_EXTENSION source)
    : Utils::Encodable(structType), Utils::Identifiable<X509Extension>(oid), info_(oid), source_(source) {
    // The Identifiable base is constructed before info_, so the address is handed over here, once
    // the member exists.
    SetOidInfo(&info_);
}

X509Extension::~X509Extension() = default;

namespace {

using Instance = void (*)(StatusHolder*, PCCERT_EXTENSION, std::unique_ptr<X509Extension>*);

// Pairs an identifier with a GetInstance instantiation. These share one signature whatever the
// class, so plain function pointers can fill the table.
struct FactoryRow {
    const char* oid;
    Instance make;
};

// Tested in this order; the identifier is compared as exact text.
const FactoryRow kFactory[] = {
    {szOID_KEY_USAGE, &X509Extension::GetInstance<X509KeyUsageExtension>},
    {szOID_BASIC_CONSTRAINTS2, &X509Extension::GetInstance<X509BasicConstraintsExtension>},
    {szOID_SUBJECT_KEY_IDENTIFIER, &X509Extension::GetInstance<X509SubjectKeyIdentifierExtension>},
    {szOID_ENHANCED_KEY_USAGE, &X509Extension::GetInstance<X509EnhancedKeyUsageExtension>},
    {szOID_CERT_POLICIES, &X509Extension::GetInstance<X509CertificatePolicyExtension>},
    {szOID_CRL_DIST_POINTS, &X509Extension::GetInstance<X509CrlDistributionPointsExtension>},
    {szOID_SUBJECT_ALT_NAME2, &X509Extension::GetInstance<X509SubjectAltNameExtension>},
    {szOID_AUTHORITY_INFO_ACCESS, &X509Extension::GetInstance<X509AuthorityInfoAccessExtension>},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, &X509Extension::GetInstance<X509AuthorityKeyIdentifierExtension>},
    {szOID_CRL_NUMBER, &X509Extension::GetInstance<X509CrlNumberExtension>},
    {szOID_CRL_REASON_CODE, &X509Extension::GetInstance<X509CrlReasonCodeExtension>},
    {szOID_INVALIDITY_DATE, &X509Extension::GetInstance<X509InvalidityDateExtension>},
};

}  // namespace

void X509Extension::Factory(StatusHolder* status, PCCERT_EXTENSION extension, std::unique_ptr<X509Extension>* out) {
    const char* oid = extension ? extension->pszObjId : nullptr;
    // A null record, a null identifier and a null output pointer all end in the same failure as an
    // identifier outside the table.
    if (!oid || !out) {
        StatusInfo::Create(status, kGenericFailure, __LINE__, "X509Extension::Factory", "Extensão desconhecida.");
        return;
    }
    for (const FactoryRow& row : kFactory) {
        if (strcmp(row.oid, oid) != 0) continue;
        // GetInstance leaves its object in the output even when decoding fails, so it works on a
        // local owner and the caller's pointer is assigned only after success.
        std::unique_ptr<X509Extension> made;
        StatusHolder inner;
        row.make(&inner, extension, &made);
        if (!StatusInfo::IsOk(inner)) {
            made.reset();
            // Wrapping keeps the decoding failure as the cause. X509ExtensionCollection::Load
            // relies on that cause to tell an undecodable value from an identifier that has no
            // class.
            StatusInfo::Wrap(status, &inner, __LINE__, "X509Extension::Factory");
            return;
        }
        *out = std::move(made);
        StatusInfo::Create(status, OK, __LINE__, "X509Extension::Factory");
        return;
    }
    StatusInfo::Create(status, kGenericFailure, __LINE__, "X509Extension::Factory", "Extensão desconhecida.");
}

bool X509Extension::Format(Utils::SmallString& text) const {
    if (!source_) return false;
    // The first call passes no buffer and only asks for the size, which is in bytes, not
    // characters.
    DWORD size = 0;
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, source_->pszObjId, source_->Value.pbData,
                           source_->Value.cbData, nullptr, &size)) {
        Utils::TraceApiFailure("CryptFormatObject");
        return false;
    }
    // Whole 16-bit units and one more, zero-filled, so the text always ends.
    size_t units = size / sizeof(char16_t) + 1;
    // A size of 10 bytes gives 10 / 2 + 1 = 6 units, so 12 bytes are allocated. The second call is
    // told only about the first 10, which leaves the last unit zero as the terminator.
    std::unique_ptr<char16_t, BlockRelease> block(static_cast<char16_t*>(Utils::Allocate(units * sizeof(char16_t))));
    memset(block.get(), 0, units * sizeof(char16_t));
    DWORD filled = size;
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, source_->pszObjId, source_->Value.pbData,
                           source_->Value.cbData, block.get(), &filled)) {
        Utils::TraceApiFailure("CryptFormatObject");
        return false;
    }
    Utils::SmallString converted;
    Utils::WideToMultiByte(block.get(), converted);
    text = converted;
    return true;
}

void X509Extension::Print(std::ostream& os) const {
    Utils::SmallString text;
    // The result is not checked: when the platform cannot format the value, the name and brackets
    // are still written around the untouched local text.
    Format(text);
    os << info_.GetName() << "=[" << text << "]";
}

void X509Extension::DecodeBlock(StatusHolder* status, const BYTE* data, DWORD length, Block& block,
                                const char* where) {
    // A failed decoding leaves no value: the accessors then give 0, false or
    // an empty array, never the previous value.
    block.reset();
    StatusHolder inner;
    DWORD size = 0;
    // A null output makes this the size query. The same inner status is used again for the real
    // decoding below.
    DecodeObject(&inner, data, length, nullptr, &size);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    // A reported size of 0 still requests one byte, so the allocator is not asked for an empty
    // block.
    Block fresh(static_cast<BYTE*>(Utils::Allocate(size ? size : 1)));
    DWORD filled = size;
    DecodeObject(&inner, data, length, fresh.get(), &filled);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    // The block is handed over only after both passes succeed. If the second one fails, `fresh`
    // frees its memory on return and the caller's block stays empty.
    block = std::move(fresh);
    StatusInfo::Create(status, OK, __LINE__, where);
}

// Buffer and length go to EncodeObject unchanged, so its size rules apply to callers. The status
// is set on both outcomes, with a failure wrapped under the name in `where`.
void X509Extension::EncodeStructure(StatusHolder* status, const void* structure, BYTE* buffer, DWORD* length,
                                    const char* where) {
    StatusHolder inner;
    EncodeObject(&inner, structure, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    StatusInfo::Create(status, OK, __LINE__, where);
}
