/*
 * Turns policy OIDs, otherName type-ids and UTF-8 field texts into certificate types, holder-field
 * parts and display names by looking them up in fixed tables. For a holder field, FindHolderLayout
 * picks a layout, CheckHolderFieldLength applies its length rule, and SplitHolderField or
 * HolderFieldPart cuts the parts through Cut. CharLength and Cut both measure through ByteOffset,
 * so length checks and cuts agree on what one character is. The tables are built on first use and
 * never change afterwards, so pointers and references into them stay valid.
 */
#include "IcpIdentifiers.h"

#include <cstring>

#include "platform/der.h"

namespace Icp {

const std::vector<CertificateTypePrefix>& CertificateTypePrefixes() {
    // The three-digit arcs come first so that "2.16.76.1.2.1." is never
    // tested before "2.16.76.1.2.101."; every prefix ends with a period, so
    // 2.16.76.1.2.10.x or a bare 2.16.76.1.2.1 match nothing.
    static const std::vector<CertificateTypePrefix> table = {
        {"2.16.76.1.2.101.", "S1"}, {"2.16.76.1.2.102.", "S2"}, {"2.16.76.1.2.103.", "S3"},
        {"2.16.76.1.2.104.", "S4"}, {"2.16.76.1.2.201.", "AC"}, {"2.16.76.1.2.303.", "T3"},
        {"2.16.76.1.2.304.", "T4"}, {"2.16.76.1.2.1.", "A1"},   {"2.16.76.1.2.2.", "A2"},
        {"2.16.76.1.2.3.", "A3"},   {"2.16.76.1.2.4.", "A4"},
    };
    return table;
}

// The first matching prefix decides, for example 2.16.76.1.2.3.14 gives "A3". The size is tested
// before memcmp because a view may be shorter than the prefix: 2.16.76.1.2.3 has 13 characters
// against 14 and gives "".
std::string CertificateTypeFromPolicy(std::string_view policyOid) {
    for (const auto& entry : CertificateTypePrefixes()) {
        const size_t n = std::strlen(entry.prefix);
        if (policyOid.size() >= n && std::memcmp(policyOid.data(), entry.prefix, n) == 0) return entry.type;
    }
    return {};
}

std::string CertificateTypeFromPolicies(const std::vector<std::string>& policyOidsInOrder) {
    std::string type;
    for (const auto& oid : policyOidsInOrder) {
        std::string t = CertificateTypeFromPolicy(oid);
        // An OID that names no type leaves an earlier result in place: an A1 policy followed by an
        // unrelated one still gives "A1".
        if (!t.empty()) type = std::move(t);
    }
    return type;
}

// The entity-data layout must stay last, since FindHolderLayout returns back() for it and leaves
// it out of the exact comparison. A fixed part starts where the one before it ends, and the
// minimum length covers the fixed parts: 8 + 11 + 11 = 30 for the personal data, where a maximum
// of 55 leaves up to 25 characters for the rg part.
const std::vector<HolderFieldLayout>& HolderFieldLayouts() {
    static const std::vector<HolderFieldLayout> layouts = {
        {"2.16.76.1.3.1", "dados pessoais do titular", 30, 55, -254,
         {{kBirthDate, 0, 8}, {kCpf, 8, 11}, {kNis, 19, 11}, {kRg, 30, kToEnd}}},
        {"2.16.76.1.3.2", "nome do responsável pelo certificado", 0, kToEnd, 0, {{kWhole, 0, kToEnd}}},
        {"2.16.76.1.3.3", "CNPJ", 14, 14, -260, {{kWhole, 0, kToEnd}}},
        {"2.16.76.1.3.4", "dados pessoais do responsável", 30, 55, -258,
         {{kBirthDate, 0, 8}, {kCpf, 8, 11}, {kNis, 19, 11}, {kRg, 30, kToEnd}}},
        {"2.16.76.1.3.5", "título de eleitor", 19, 41, -255,
         {{kVoterNumber, 0, 12}, {kVoterZone, 12, 3}, {kVoterSection, 15, 4}, {kVoterCity, 19, kToEnd}}},
        {"2.16.76.1.3.6", "CEI da pessoa física", 12, 12, -256, {{kWhole, 0, kToEnd}}},
        {"2.16.76.1.3.7", "CEI (INSS) da pessoa jurídica", 12, 12, -259, {{kWhole, 0, kToEnd}}},
        {"2.16.76.1.3.8", "texto", 0, kToEnd, 0, {{kWhole, 0, kToEnd}}},
        {"2.16.76.1.3.9", "texto", 0, 10, -257, {{kWhole, 0, kToEnd}}},
        {kEntityDataPrefix, "dados de entidades", 0, kToEnd, 0, {{kWhole, 0, kToEnd}}},
    };
    return layouts;
}

bool IsEntityData(std::string_view typeId) {
    const size_t n = std::strlen(kEntityDataPrefix);
    // The strict comparison asks for at least one character after the final period, so the bare
    // prefix is no entity data and FindHolderLayout gives nullptr for it.
    return typeId.size() > n && typeId.compare(0, n, kEntityDataPrefix) == 0;
}

const HolderFieldLayout* FindHolderLayout(std::string_view typeId) {
    const auto& layouts = HolderFieldLayouts();
    if (IsEntityData(typeId)) return &layouts.back();
    // Every layout but the last (the entity data, matched by prefix above).
    for (size_t i = 0; i + 1 < layouts.size(); ++i)
        if (typeId == layouts[i].typeId) return &layouts[i];
    return nullptr;
}

// Length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
static size_t SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    // Reached by a continuation byte (0x80 to 0xBF) in lead position and by 0xF8 and above.
    // Returning 1 keeps the callers moving forward.
    return 1;
}

// Byte offset of the character at index `chars`, or text.size() when the
// text has fewer characters. A truncated sequence at the end counts as one
// character and never runs past the end.
static size_t ByteOffset(std::string_view text, size_t chars) {
    size_t pos = 0;
    while (chars > 0 && pos < text.size()) {
        size_t n = SequenceLength(static_cast<unsigned char>(text[pos]));
        // Only real continuation bytes are taken, so a broken sequence doesn't swallow the next
        // character: C3 41 counts as two characters. In "São" (53 C3 A3 6F) two characters end at
        // byte 3.
        size_t k = 1;
        while (k < n && pos + k < text.size() && (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80) ++k;
        pos += k;
        --chars;
    }
    return pos;
}

size_t CharLength(std::string_view text) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // For a non-empty rest ByteOffset returns at least 1, so the loop ends.
        pos = pos + ByteOffset(text.substr(pos), 1);
        ++count;
    }
    return count;
}

int CheckHolderFieldLength(const HolderFieldLayout& layout, std::string_view value) {
    if (layout.failureCode == 0) return 0;
    const size_t n = CharLength(value);
    // Both bounds are inclusive. For 2.16.76.1.3.1, 29 and 56 characters give -254, while 30 and
    // 55 give 0.
    if (n < layout.minLength) return layout.failureCode;
    if (layout.maxLength != kToEnd && n > layout.maxLength) return layout.failureCode;
    return 0;
}

std::string_view Cut(std::string_view text, size_t offset, size_t length) {
    const size_t begin = ByteOffset(text, offset);
    if (begin >= text.size()) return {};
    std::string_view rest = text.substr(begin);
    if (length == kToEnd) return rest;
    // The length is counted from the start of rest, not of text. With a value of 20 characters,
    // the part at offset 19 with length 11 comes out as one character.
    return rest.substr(0, ByteOffset(rest, length));
}

// Parts come out in layout order, one for each layout part even when the value is too short to
// reach it. The cut views are copied into strings, so the result doesn't depend on the value's
// lifetime.
std::vector<FieldValue> SplitHolderField(const HolderFieldLayout& layout, std::string_view value) {
    std::vector<FieldValue> out;
    out.reserve(layout.parts.size());
    for (const auto& part : layout.parts)
        out.push_back({part.name, std::string(Cut(value, part.offset, part.length))});
    return out;
}

std::string HolderFieldPart(const HolderFieldLayout& layout, std::string_view value, std::string_view partName) {
    for (const auto& part : layout.parts)
        if (partName == part.name) return std::string(Cut(value, part.offset, part.length));
    return {};
}

bool ReadOtherNameElement(const uint8_t* value, size_t length, OtherNameElement& out) {
    out = OtherNameElement{};
    if (!value || length == 0) return false;
    der::Reader reader(value, length);
    der::Reader::Element element;
    // One element must use up the whole input. 0C 02 41 42 is accepted with the contents "AB",
    // while the same bytes followed by another 00 are refused.
    if (!reader.Next(element) || !reader.empty()) return false;
    out.tag = element.tag;
    out.contents = std::string_view(reinterpret_cast<const char*>(element.contents.data()), element.contents.size());
    return true;
}

const std::vector<EntityDataName>& EntityDataNames() {
    static const std::vector<EntityDataName> names = {
        {"2.16.76.1.4.1", "Entidades Sindicais"},
        {"2.16.76.1.4.1.1", "SINCOR"},
        {"2.16.76.1.4.1.1.1", "Número de registro do corretor associado"},
        {"2.16.76.1.4.2", "Entidades de Classe"},
        {"2.16.76.1.4.2.1", "OAB"},
        {"2.16.76.1.4.2.1.1", "Número de registro do advogado"},
    };
    return names;
}

// The match is exact, with no fallback to a parent OID. An OID can therefore have the entity-data
// layout from FindHolderLayout and still get nullptr here.
const char* EntityDataDisplayName(std::string_view oid) {
    for (const auto& entry : EntityDataNames())
        if (oid == entry.oid) return entry.name;
    return nullptr;
}

}  // namespace Icp
