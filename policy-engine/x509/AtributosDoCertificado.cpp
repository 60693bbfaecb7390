/*
 * Collects a certificate's type and holder fields into one object. GetInstance runs SetPolicyId
 * and then SetAltNames, which hands each otherName entry to SetOtherName. That method finds the
 * layout for the type-id, decodes the value, checks its length and stores the text whole or cut
 * into parts. Each step reports through a status, and a failed one is wrapped and ends the
 * reading.
 */
#include "x509/AtributosDoCertificado.h"

#include <ostream>
#include <string>
#include <vector>

#include "IcpIdentifiers.h"
#include "x509/GeneralName.h"
#include "x509/X509Certificate.h"
#include "x509/X509CertificatePolicyExtension.h"
#include "x509/X509SubjectAltNameExtension.h"

namespace {

constexpr const char* kPersonData = "2.16.76.1.3.1";
constexpr const char* kResponsibleData = "2.16.76.1.3.4";
constexpr const char* kVoterData = "2.16.76.1.3.5";

// Cuts one named part out of a composite value by the layout of typeId; a type-id without a layout
// gives an empty string.
Utils::SmallString Part(const char* typeId, const Utils::SmallString& text, const char* part) {
    const Icp::HolderFieldLayout* layout = Icp::FindHolderLayout(typeId);
    if (!layout) return {};
    return Utils::SmallString(std::string_view(Icp::HolderFieldPart(*layout, text.View(), part)));
}

}  // namespace

AtributosDoCertificado::~AtributosDoCertificado() = default;

void AtributosDoCertificado::GetInstance(StatusHolder* status, X509Certificate& certificate,
                                         std::unique_ptr<AtributosDoCertificado>* out) {
    // Done before any reading, so the caller owns the object, with whatever was read so far, even
    // after a failure.
    out->reset(new AtributosDoCertificado());
    StatusHolder inner;
    (*out)->SetPolicyId(&inner, certificate);
    // Wrapping keeps the code, so a missing policies extension reaches the caller as -247 and the
    // alternative names are not read. After a success inner still holds its status, which the next
    // call replaces.
    if (StatusInfo::WrapIfFailed(status, &inner, "AtributosDoCertificado::GetInstance")) return;
    (*out)->SetAltNames(&inner, certificate);
    if (StatusInfo::WrapIfFailed(status, &inner, "AtributosDoCertificado::GetInstance")) return;
    StatusInfo::Create(status, 1, __LINE__, "AtributosDoCertificado::GetInstance");
}

void AtributosDoCertificado::SetPolicyId(StatusHolder* status, X509Certificate& certificate) {
    // The cast gives null both when Find returns null and when the extension is of another class;
    // either case ends as kNoPolicies.
    auto* policies =
        dynamic_cast<X509CertificatePolicyExtension*>(certificate.GetExtensions().Find(szOID_CERT_POLICIES));
    if (!policies) {
        StatusInfo::Create(status, kNoPolicies, __LINE__, "AtributosDoCertificado::SetPolicyId");
        return;
    }
    // Every policy in the order of the encoding; a later typed policy
    // overwrites an earlier one.
    type = Utils::SmallString(std::string_view(Icp::CertificateTypeFromPolicies(policies->GetPolicyOids())));
    StatusInfo::Create(status, 1, __LINE__, "AtributosDoCertificado::SetPolicyId");
}

void AtributosDoCertificado::SetAltNames(StatusHolder* status, X509Certificate& certificate) {
    auto* altName =
        dynamic_cast<X509SubjectAltNameExtension*>(certificate.GetExtensions().Find(szOID_SUBJECT_ALT_NAME2));
    if (!altName) {
        StatusInfo::Create(status, kNoAltName, __LINE__, "AtributosDoCertificado::SetAltNames");
        return;
    }
    for (GeneralName* name : altName->GetNames()) {
        // Other kinds of name are passed over without failing the reading.
        if (!name || name->GetChoice() != CERT_ALT_NAME_OTHER_NAME) continue;
        StatusHolder inner;
        SetOtherName(&inner, name->otherName);
        // Fields stored from earlier names keep their values when a later one fails.
        if (StatusInfo::WrapIfFailed(status, &inner, "AtributosDoCertificado::SetAltNames")) return;
    }
    StatusInfo::Create(status, 1, __LINE__, "AtributosDoCertificado::SetAltNames");
}

// Selects by the DER tag of the element. An unreadable element and an unlisted tag both give empty
// text, which SetOtherName still puts through the length check.
Utils::SmallString AtributosDoCertificado::ValueText(const Utils::ByteArray& value) {
    Icp::OtherNameElement element;
    if (!Icp::ReadOtherNameElement(value.Data(), value.Length(), element)) return {};
    switch (element.tag) {
        case 0x13:  // PrintableString
        case 0x0C:  // UTF8String
        case 0x04:  // OCTET STRING
            return Utils::SmallString(element.contents);
        default:
            return {};
    }
}

void AtributosDoCertificado::SetOtherName(StatusHolder* status, const OtherName& otherName) {
    static const char* kWhere = "AtributosDoCertificado::SetOtherName";
    const Utils::SmallString& typeId = otherName.GetOid();
    const Icp::HolderFieldLayout* layout = Icp::FindHolderLayout(typeId.View());
    if (!layout) {
        // A type-id without a layout counts as success, so a foreign otherName does not stop the
        // names after it.
        StatusInfo::Create(status, 1, __LINE__, kWhere);
        return;
    }
    Utils::SmallString text = ValueText(otherName.GetValue());
    // The check comes before the first store, so a value that breaks its rule leaves the fields
    // untouched. The message counts characters, not bytes.
    if (int code = Icp::CheckHolderFieldLength(*layout, text.View())) {
        Utils::SmallString message;
        message.Format("Valor de %s com %zu caracteres fora da regra.", typeId.CStr(), Icp::CharLength(text.View()));
        StatusInfo::Create(status, code, __LINE__, kWhere, message);
        return;
    }
    // Repeated entries overwrite: the last person or responsible data wins, and the ids ending in
    // .6 and .7 share cei. Entity values are kept per type-id, so only a repeat of the same id
    // replaces one.
    if (typeId == kPersonData || typeId == kResponsibleData)
        SplitPersonData(text);
    else if (typeId == kVoterData)
        SplitVoterData(text);
    else if (Icp::IsEntityData(typeId.View()))
        entityData[typeId.Str()] = text.Str();
    else if (typeId == "2.16.76.1.3.2")
        responsibleName = text;
    else if (typeId == "2.16.76.1.3.3")
        cnpj = text;
    else if (typeId == "2.16.76.1.3.6" || typeId == "2.16.76.1.3.7")
        cei = text;
    else if (typeId == "2.16.76.1.3.8")
        oid38Value = text;
    else if (typeId == "2.16.76.1.3.9")
        oid39Value = text;
    StatusInfo::Create(status, 1, __LINE__, kWhere);
}

// Serves both person and responsible data, cutting either by the person layout.
void AtributosDoCertificado::SplitPersonData(const Utils::SmallString& text) {
    birthDate = Part(kPersonData, text, Icp::kBirthDate);
    cpf = Part(kPersonData, text, Icp::kCpf);
    nis = Part(kPersonData, text, Icp::kNis);
    rg = Part(kPersonData, text, Icp::kRg);
}

void AtributosDoCertificado::SplitVoterData(const Utils::SmallString& text) {
    voterNumber = Part(kVoterData, text, Icp::kVoterNumber);
    voterZone = Part(kVoterData, text, Icp::kVoterZone);
    voterSection = Part(kVoterData, text, Icp::kVoterSection);
    voterCity = Part(kVoterData, text, Icp::kVoterCity);
}

void AtributosDoCertificado::Print(std::ostream& os) const {
    // The order of this table is the order of the printed lines.
    const std::pair<const char*, const Utils::SmallString*> fields[] = {
        {"type", &type},
        {"birthDate", &birthDate},
        {"cpf", &cpf},
        {"nis", &nis},
        {"rg", &rg},
        {"cei", &cei},
        {"voterNumber", &voterNumber},
        {"voterZone", &voterZone},
        {"voterSection", &voterSection},
        {"voterCity", &voterCity},
        {"oid39Value", &oid39Value},
        {"responsibleName", &responsibleName},
        {"cnpj", &cnpj},
        {"oid38Value", &oid38Value},
    };
    for (const auto& [name, value] : fields)
        if (!value->IsEmpty()) os << name << "=" << *value << "\n";
    // The map sorts its keys as text, so an id ending in .10 comes before the same id ending in
    // .9.
    for (const auto& [oid, value] : entityData) os << oid << "=" << value << "\n";
}
