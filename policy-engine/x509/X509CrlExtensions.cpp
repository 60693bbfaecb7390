/*
 * Converts three revocation-list extensions between their encoded bytes and a plain value: two
 * 32-bit integers and a date. The integer classes share DecodeInt, which works under the structure
 * type each constructor hands to the base class, while the date decodes itself. Encoding passes
 * the stored value to EncodeStructure, so an object that was never decoded encodes its initial
 * value.
 */
#include "x509/X509CrlExtensions.h"

#include <ostream>

#include "utils/ResultCodes.h"

using Utils::OK;

namespace {

// Decodes a 32-bit integer value under the object's structure type.
void DecodeInt(X509Extension& self, StatusHolder* status, const BYTE* data, DWORD length, int32_t& out,
               const char* where) {
    out = 0;  // a failed decoding leaves no value
    StatusHolder inner;
    DWORD size = 0;
    // The first call has no buffer and only asks for the decoded size, so the size can be checked
    // before anything is written.
    self.DecodeObject(&inner, data, length, nullptr, &size);
    // Any size but four bytes is refused, because the second call writes into a four-byte local.
    if (StatusInfo::IsOk(inner) && size != sizeof(int32_t)) {
        StatusInfo::Create(&inner, Utils::kDecodeObjectFailed, __LINE__, where, self.StructTypeText());
    }
    // Decoding goes into a local, so the caller's field stays 0 unless the whole operation
    // succeeds.
    int32_t value = 0;
    if (StatusInfo::IsOk(inner)) {
        DWORD filled = sizeof(value);
        self.DecodeObject(&inner, data, length, &value, &filled);
    }
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    out = value;
    StatusInfo::Create(status, OK, __LINE__, where);
}

}  // namespace

// ---- CRL number ---------------------------------------------------------------

X509CrlNumberExtension::X509CrlNumberExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CRL_NUMBER, szOID_CRL_NUMBER, source) {}
X509CrlNumberExtension::~X509CrlNumberExtension() = default;

void X509CrlNumberExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeInt(*this, status, data, length, number_, "X509CrlNumberExtension::DecodeBuffer");
}

void X509CrlNumberExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The stored integer is itself the structure to encode, so its address is passed directly.
    EncodeStructure(status, &number_, buffer, length, "X509CrlNumberExtension::EncodeBuffer");
}

// ---- Reason code --------------------------------------------------------------

X509CrlReasonCodeExtension::X509CrlReasonCodeExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_CRL_REASON_CODE, X509_CRL_REASON_CODE, source) {}
X509CrlReasonCodeExtension::~X509CrlReasonCodeExtension() = default;

void X509CrlReasonCodeExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeInt(*this, status, data, length, reason_, "X509CrlReasonCodeExtension::DecodeBuffer");
}

void X509CrlReasonCodeExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    EncodeStructure(status, &reason_, buffer, length, "X509CrlReasonCodeExtension::EncodeBuffer");
}

// The table is static, so the returned reference stays valid after the call.
const Utils::SmallString& X509CrlReasonCodeExtension::ReasonText(int32_t code) {
    // Indexed by the CRLReason code; 7 is unassigned but has its own text.
    static const Utils::SmallString kTexts[] = {
        "Não especificado",    "Chave comprometida", "AC comprometida",    "Afiliação alterada",
        "Substituída",         "Interrupção de operação", "Certificado retido", "Não conhecido",
        "Removido da CRL",     "Privilégio retirado", "aA Comprometida",
    };
    constexpr int32_t kCount = (int32_t)(sizeof(kTexts) / sizeof(kTexts[0]));
    // The table has 11 texts, so codes 0 to 10 index it directly. Code 10 gives the last text,
    // while 11 or -1 falls back to entry 0.
    return kTexts[code >= 0 && code < kCount ? code : 0];
}

// After Clear, or before any decoding, the code is 0 and the text of entry 0 is written.
void X509CrlReasonCodeExtension::PrintReason(std::ostream& os) const { os << ReasonText(reason_); }

// ---- Invalidity date ----------------------------------------------------------

X509InvalidityDateExtension::X509InvalidityDateExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_INVALIDITY_DATE, szOID_INVALIDITY_DATE, source) {}
X509InvalidityDateExtension::~X509InvalidityDateExtension() = default;

void X509InvalidityDateExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // The date object reports its own status, so no size check or wrapping is done here.
    date_.DecodeBuffer(status, data, length);
}

// The value is read as either time form, but written as the GeneralizedTime
// that an invalidity date is (the platform's type for the identifier).
void X509InvalidityDateExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The encoder takes a FILETIME, not the date object. A value read as a UTCTime is therefore
    // written back in the other form, and its bytes differ from those decoded.
    FILETIME value = date_.GetFileTime();
    EncodeStructure(status, &value, buffer, length, "X509InvalidityDateExtension::EncodeBuffer");
}
