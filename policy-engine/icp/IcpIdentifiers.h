// The ICP-Brasil vocabularies shared by the engine, the signature library and
// the signer application: certificate types from the certificate-policy OIDs
// under 2.16.76.1.2, the layouts of the holder fields carried as otherName
// entries of the subject alternative name (2.16.76.1.3.1 to .9, 2.16.76.1.4.*)
// with the engine's length rules, and the display names of the entity-data
// OIDs.
//
// Texts are UTF-8. Lengths and positions of the holder fields count
// characters (the fields were defined over a single-byte code page); a cut
// never splits a character and never reads past the end of a short value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Icp {

// ---- Certificate types (IcpCertificateType) --------------------------------

struct CertificateTypePrefix {
    const char* prefix;  // policy OID prefix, always ending with '.'
    const char* type;    // two-letter type
};

// The prefix table, in the order in which the prefixes are tested.
const std::vector<CertificateTypePrefix>& CertificateTypePrefixes();

// The type of one certificate-policy OID ("A1" ... "AC"), or "" when the OID
// names no ICP-Brasil type. The comparison is bytewise over each prefix's
// length, in the table's order.
std::string CertificateTypeFromPolicy(std::string_view policyOid);

// The type of a certificate from its certificate-policy OIDs in the order of
// the certificate's encoding. When several policies name a type, the last one
// in that order wins; "" when none does.
std::string CertificateTypeFromPolicies(const std::vector<std::string>& policyOidsInOrder);

// ---- Holder fields (IcpHolderFields) ---------------------------------------

inline constexpr size_t kToEnd = static_cast<size_t>(-1);

struct FieldPart {
    const char* name;  // "birthDate", "cpf", ...
    size_t offset;     // first character, counted from 0
    size_t length;     // number of characters, or kToEnd
};

struct HolderFieldLayout {
    const char* typeId;   // "2.16.76.1.3.1"; "2.16.76.1.4." for the entity data
    const char* content;  // what the field holds
    size_t minLength;     // accepted length in characters, inclusive
    size_t maxLength;     // kToEnd: no upper bound
    int failureCode;      // the engine's code when the length is outside; 0: no rule
    std::vector<FieldPart> parts;
};

inline constexpr const char* kEntityDataPrefix = "2.16.76.1.4.";

// Part names used in the layouts.
inline constexpr const char* kBirthDate = "birthDate";
inline constexpr const char* kCpf = "cpf";
inline constexpr const char* kNis = "nis";
inline constexpr const char* kRg = "rg";
inline constexpr const char* kVoterNumber = "number";
inline constexpr const char* kVoterZone = "zone";
inline constexpr const char* kVoterSection = "section";
inline constexpr const char* kVoterCity = "city";
inline constexpr const char* kWhole = "value";

// Every layout, in type-id order (the entity-data layout last).
const std::vector<HolderFieldLayout>& HolderFieldLayouts();

// The layout for an otherName type-id: one of 2.16.76.1.3.1 to .9 exactly, or
// the entity-data layout for any type-id beginning with "2.16.76.1.4.".
// nullptr for anything else.
const HolderFieldLayout* FindHolderLayout(std::string_view typeId);

bool IsEntityData(std::string_view typeId);

// Number of characters of a UTF-8 text (a stray byte counts as one).
size_t CharLength(std::string_view text);

// The engine's length rule: 0 when the value's length is accepted, else the
// layout's failure code.
int CheckHolderFieldLength(const HolderFieldLayout& layout, std::string_view value);

// The characters [offset, offset + length) of a UTF-8 text, shortened to what
// the text holds (an empty text when offset lies past its end). length may be
// kToEnd.
std::string_view Cut(std::string_view text, size_t offset, size_t length);

struct FieldValue {
    std::string name;
    std::string value;
};

// The parts of a value by its layout; each part is cut as far as the value
// reaches (a short value gives short or empty parts). No length rule applied.
std::vector<FieldValue> SplitHolderField(const HolderFieldLayout& layout, std::string_view value);

// One named part of a value by its layout; "" when the layout has no such part.
std::string HolderFieldPart(const HolderFieldLayout& layout, std::string_view value, std::string_view partName);

// ---- The value of an otherName -------------------------------------------

// The one element that an otherName's value holds (the DER inside its [0]
// wrapper, as the platform's decoder gives it): its identifier octet and
// its contents octets exactly as encoded. Which string types a reader
// accepts, and how it turns them into text, is the reader's own rule.
struct OtherNameElement {
    uint32_t tag = 0;
    std::string_view contents;  // points into the value
};

// False when the value is not exactly one well-formed DER element.
bool ReadOtherNameElement(const uint8_t* value, size_t length, OtherNameElement& out);

// ---- Display names of the entity-data OIDs ---------------------------------

struct EntityDataName {
    const char* oid;
    const char* name;
};

const std::vector<EntityDataName>& EntityDataNames();

// The display name of an entity-data OID, or nullptr when the table has none.
const char* EntityDataDisplayName(std::string_view oid);

}  // namespace Icp
