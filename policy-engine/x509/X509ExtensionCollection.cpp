/*
 * Builds the set of extensions of one certificate or CRL and answers questions about it. Load
 * passes each first-seen record to X509Extension::Factory and either adds the resulting object or
 * notes why the record was skipped. GetCaFlag consults the skipped list before the objects, so a
 * basic-constraints record that was left out is not taken for an absent one. Objects and skipped
 * entries keep pointers into the caller's array, which must outlive them.
 */
#include "x509/X509ExtensionCollection.h"

#include <ostream>
#include <string>
#include <unordered_set>

#include "utils/ResultCodes.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509KeyUsageExtension.h"

X509ExtensionCollection::~X509ExtensionCollection() = default;

void X509ExtensionCollection::Reset() {
    // The base is named explicitly because this class's own Clear calls Reset, and an unqualified
    // call would recurse without end.
    Utils::Collection<X509Extension>::Clear();
    skipped_.clear();
    loaded_ = false;
}

void X509ExtensionCollection::Load(DWORD count, const CERT_EXTENSION* array) {
    Reset();
    // Set before the null test, so a null array counts as loaded with no extensions.
    loaded_ = true;
    if (!array) return;
    std::unordered_set<std::string> seen;
    for (DWORD i = 0; i < count; ++i) {
        const CERT_EXTENSION* record = &array[i];
        std::string oid = record->pszObjId ? record->pszObjId : "";
        SkippedExtension skip;
        skip.oid = Utils::SmallString(oid);
        skip.critical = record->fCritical != 0;
        skip.source = record;
        // The identifier is remembered before decoding is tried. If the first record fails to
        // decode and a second one repeats its identifier, both are skipped and neither becomes an
        // object.
        if (!seen.insert(oid).second) {
            // A repeated identifier: the first record is the one kept.
            skip.reason = SkipReason::kDuplicate;
            skip.code = Utils::kGenericFailure;
            skipped_.push_back(std::move(skip));
            continue;
        }
        StatusHolder status;
        std::unique_ptr<X509Extension> made;
        X509Extension::Factory(&status, record, &made);
        if (StatusInfo::IsOk(status) && made) {
            Add(made.release());
            continue;
        }
        // The factory wraps a decoding failure; an identifier outside its
        // table is its own -1 without a cause.
        skip.code = StatusInfo::CodeOf(status);
        skip.reason = status && status->GetCause() ? SkipReason::kUndecodable : SkipReason::kNotHandled;
        skipped_.push_back(std::move(skip));
    }
}

bool X509ExtensionCollection::GetBasicConstraints(X509BasicConstraintsExtension** out) const {
    // The cast yields null when nothing is found, so *out is overwritten with null in that case.
    // Callers that need only the answer may pass a null `out`.
    auto* found = dynamic_cast<X509BasicConstraintsExtension*>(Find(szOID_BASIC_CONSTRAINTS2));
    if (out) *out = found;
    return found != nullptr;
}

bool X509ExtensionCollection::GetKeyUsage(X509KeyUsageExtension** out) const {
    auto* found = dynamic_cast<X509KeyUsageExtension*>(Find(szOID_KEY_USAGE));
    if (out) *out = found;
    return found != nullptr;
}

// The result points into skipped_, so it is valid only until the next Load or Reset.
const X509ExtensionCollection::SkippedExtension* X509ExtensionCollection::FindSkipped(std::string_view oid) const {
    for (const SkippedExtension& s : skipped_)
        if (s.oid.View() == oid) return &s;
    return nullptr;
}

// The reason is not looked at, so a critical repeat counts too.
bool X509ExtensionCollection::HasSkippedCritical() const {
    for (const SkippedExtension& s : skipped_)
        if (s.critical) return true;
    return false;
}

X509ExtensionCollection::CaFlag X509ExtensionCollection::GetCaFlag() const {
    // Any basic-constraints record left out (refused by the decoder, or a
    // repeat that might say otherwise) leaves the flag undecided.
    if (FindSkipped(szOID_BASIC_CONSTRAINTS2)) return CaFlag::kUndecodable;
    X509BasicConstraintsExtension* bc = nullptr;
    if (!GetBasicConstraints(&bc)) return CaFlag::kAbsent;
    if (!bc->GetValue()) return CaFlag::kUndecodable;
    return bc->GetValue()->fCA == 0 ? CaFlag::kNotCa : CaFlag::kCa;
}

bool X509ExtensionCollection::MayBeCa() const {
    CaFlag flag = GetCaFlag();
    return flag == CaFlag::kCa || flag == CaFlag::kUndecodable;
}

void X509ExtensionCollection::Print(std::ostream& os) const {
    for (const X509Extension* extension : *this) {
        extension->Print(os);
        os << '\n';
    }
}

const char* X509ExtensionCollection::SkipReasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::kNotHandled: return "extensão não tratada";
        case SkipReason::kUndecodable: return "valor não decodificado";
        case SkipReason::kDuplicate: return "extensão repetida";
    }
    return "";
}
