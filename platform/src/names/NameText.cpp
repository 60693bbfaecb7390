// Name texts: CertNameToStrA, CertRDNValueToStrA, CertGetNameStringA.
#include "names/NameText.h"

#include <cstring>
#include <vector>

#include "core/HandleRegistry.h"
#include "platform/strings.h"
#include "core/Utf16.h"
#include "names/NameParse.h"
#include "oid/OidTable.h"
#include "platform/certstore.h"
#include "platform/der.h"

namespace certstore {

namespace {

// Decides whether a value would be misread if written bare between separators. An empty value
// counts too, so that it shows as "" and not as nothing.
bool NeedsQuotes(const std::string& v) {
    if (v.empty()) return true;
    if (v.front() == ' ' || v.back() == ' ') return true;
    // strchr also matches the terminator of its list, so the test on c keeps a NUL inside the
    // value from counting as a special character.
    for (char c : v)
        if (strchr(",+=\"\r\n<>#;", c) && c) return true;
    return false;
}

// Wraps the value in quotes and doubles the quotes inside it: a"b becomes "a""b".
std::string Quoted(const std::string& v) {
    std::string s = "\"";
    for (char c : v) {
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

// The value text of an attribute inside a name (with '#' and hex for values
// that are no string).
std::string AttrValueText(const NameAttr& a) {
    // The hex comes from the whole element, tag and length included, not from the contents alone.
    // An octet string encoded as 04 01 FF gives #0401FF, where ValueToUtf8 on its contents would
    // give FF.
    if (a.valueType == CERT_RDN_ENCODED_BLOB || a.valueType == CERT_RDN_OCTET_STRING)
        return "#" + platform::HexUpper(a.element, a.elementSize);
    return ValueToUtf8(a.valueType, a.value, a.valueSize);
}

// The key of an attribute in the X.500 form.
std::string X500Key(const std::string& oid) {
    // A type without a short name keeps its dotted number behind a prefix, such as OID.1.2.3.
    const char* s = RdnShortName(oid);
    return s ? std::string(s) : "OID." + oid;
}

// The first attribute of a type in a name, in the order of the encoding.
const NameAttr* FindAttr(const std::vector<Rdn>& rdns, const char* oid) {
    // The result points into rdns and is valid only while that list stays alive and unchanged.
    for (const Rdn& r : rdns)
        for (const NameAttr& a : r)
            if (a.oid == oid) return &a;
    return nullptr;
}

// The first alternative name of a choice ([1] RFC 822, [2] DNS, [6] URL) in
// an extension's GeneralNames.
bool FindAltName(const CERT_INFO* info, bool issuer, uint8_t choice, std::string& out) {
    // Returns false with out untouched when nothing is found, which lets callers try one choice
    // after another on the same string. A matching entry with no bytes still counts as found, so
    // the callers' fallbacks do not run.
    const char* oid = issuer ? szOID_ISSUER_ALT_NAME2 : szOID_SUBJECT_ALT_NAME2;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& e = info->rgExtension[i];
        if (strcmp(e.pszObjId, oid) != 0) continue;
        der::Reader r(e.Value.pbData, e.Value.cbData);
        der::Reader names;
        // An unreadable extension ends the whole search, whereas one that merely lacks the choice
        // lets the loop go on to the next extension.
        if (!r.Read(der::kSequence, names)) return false;
        while (!names.empty()) {
            der::Reader::Element el;
            if (!names.Next(el)) return false;
            // The entries carry context-specific tags: choice 1 is compared as 0x81, choice 2 as
            // 0x82 and choice 6 as 0x86.
            if (el.tag == (uint32_t)(0x80 | choice)) {
                out = ValueToUtf8(CERT_RDN_IA5_STRING, el.contents.data(), el.contents.size());
                return true;
            }
        }
    }
    return false;
}

std::string FriendlyNameText(const uint8_t* p, size_t n) {
    // A friendly name: UTF-16 in the machine's order, up to its NUL.
    std::u16string units;
    // The bytes need not be aligned for char16_t, hence the memcpy. The text also ends at the end
    // of the data when there is no NUL, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < n; i += 2) {
        char16_t c;
        memcpy(&c, p + i, 2);
        if (c == 0) break;
        units += c;
    }
    std::string out;
    platform::Utf16ToUtf8(units, out, false);
    return out;
}

}  // namespace

std::string NameToText(const uint8_t* p, size_t n, DWORD strType) {
    std::vector<Rdn> rdns;
    if (!p || !ParseName(p, n, rdns)) return {};
    // The low 16 bits select the form and the bits above them are flags. A form other than X.500
    // or OID writes values without keys.
    DWORD form = strType & 0xFFFF;
    const char* rdnSep = ", ";
    // The semicolon wins when both separator flags are set.
    if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSep = "; ";
    else if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSep = "\r\n";
    const char* attrSep = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? " " : " + ";
    bool quoting = !(strType & CERT_NAME_STR_NO_QUOTING_FLAG);
    std::string s;
    size_t count = rdns.size();
    for (size_t k = 0; k < count; ++k) {
        // Reversing affects the RDNs only: with three of them, k = 0 picks index 2. Attributes
        // within one RDN keep their encoded order.
        const Rdn& rdn = rdns[(strType & CERT_NAME_STR_REVERSE_FLAG) ? count - 1 - k : k];
        if (k) s += rdnSep;
        for (size_t j = 0; j < rdn.size(); ++j) {
            const NameAttr& a = rdn[j];
            if (j) s += attrSep;
            if (form == CERT_X500_NAME_STR) s += X500Key(a.oid) + "=";
            else if (form == CERT_OID_NAME_STR) s += a.oid + "=";
            std::string v = AttrValueText(a);
            // Hex text starts with '#', which NeedsQuotes treats as special, so it has to be
            // exempted here to stay unquoted.
            bool hex = a.valueType == CERT_RDN_ENCODED_BLOB || a.valueType == CERT_RDN_OCTET_STRING;
            s += quoting && !hex && NeedsQuotes(v) ? Quoted(v) : v;
        }
    }
    return s;
}

DWORD CopyText(const std::string& text, char* out, DWORD size) {
    // The size counts bytes of UTF-8, not characters, plus one for the NUL.
    DWORD need = (DWORD)text.size() + 1;
    if (!out || size == 0) return need;
    size_t n = text.size();
    // The loop looks at the first byte left out and steps back while that is a continuation byte.
    // For 6E C3 A9 and size 3, n starts at 2, finds A9, drops to 1 and stops at C3, so one byte
    // and the NUL are written and 2 is returned.
    if (n + 1 > size) {
        n = size - 1;
        // Never cut inside a UTF-8 sequence.
        while (n > 0 && (((uint8_t)text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(out, text.data(), n);
    out[n] = 0;
    return (DWORD)n + 1;
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API DWORD CertNameToStrA(DWORD, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz) {
    // A missing name still yields an empty, terminated text and a result of 1, so callers tell the
    // failure by the last error.
    if (!pName) {
        SetLastError((DWORD)E_INVALIDARG);
        return CopyText({}, psz, csz);
    }
    return CopyText(NameToText(pName->pbData, pName->cbData, dwStrType), psz, csz);
}

PLATFORM_API DWORD CertRDNValueToStrA(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz) {
    std::string text;
    // Hex values come out here without '#' and without tag and length, unlike those inside a name.
    // A missing value gives an empty text and leaves the last error alone.
    if (pValue && pValue->pbData) text = ValueToUtf8(dwValueType, pValue->pbData, pValue->cbData);
    return CopyText(text, psz, csz);
}

PLATFORM_API DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                      LPSTR pszNameString, DWORD cchNameString) {
    // Only a live context of ours is read.
    if (!platform::handles::IsLive(pCertContext, platform::handles::Kind::CertContext)) {
        SetLastError((DWORD)E_INVALIDARG);
        return CopyText({}, pszNameString, cchNameString);
    }
    const CERT_INFO* info = pCertContext->pCertInfo;
    bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    const CERT_NAME_BLOB& blob = issuer ? info->Issuer : info->Subject;
    std::vector<Rdn> rdns;
    // The result is not checked: attribute lookups below work on whatever RDNs were read, while
    // the RDN type parses the name again through NameToText and gives no text for a malformed one.
    ParseName(blob.pbData, blob.cbData, rdns);
    std::string text;
    switch (dwType) {
        case CERT_NAME_EMAIL_TYPE:
            if (!FindAltName(info, issuer, 1, text)) {
                if (const NameAttr* a = FindAttr(rdns, szOID_RSA_emailAddr)) text = AttrValueText(*a);
            }
            break;
        case CERT_NAME_RDN_TYPE: {
            // What pvTypePara points to depends on dwType: a DWORD of string type and flags here,
            // an OID string for the attribute type.
            DWORD strType = pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR;
            text = NameToText(blob.pbData, blob.cbData, strType);
            break;
        }
        case CERT_NAME_ATTR_TYPE: {
            const char* oid = pvTypePara ? static_cast<const char*>(pvTypePara) : szOID_COMMON_NAME;
            if (const NameAttr* a = FindAttr(rdns, oid)) text = AttrValueText(*a);
            break;
        }
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
            // The friendly name is a property of the certificate itself, so it is not used for the
            // issuer.
            if (!issuer) {
                // A certificate without this property is normal, so the last error is put back
                // after the two calls, the first for the size and the second for the bytes.
                DWORD saved = GetLastError(), size = 0;
                std::vector<uint8_t> name;
                if (CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) {
                    name.resize(size);
                    if (size && CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID,
                                                                  name.data(), &size))
                        text = FriendlyNameText(name.data(), size);
                }
                SetLastError(saved);
            }
            if (!text.empty()) break;
            [[fallthrough]];
        case CERT_NAME_SIMPLE_DISPLAY_TYPE: {
            static const char* kOrder[] = {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME,
                                           szOID_RSA_emailAddr};
            // The order of kOrder decides, not the position in the name: a common name is taken
            // even when an organization comes before it.
            const NameAttr* found = nullptr;
            for (const char* oid : kOrder)
                if (!found) found = FindAttr(rdns, oid);
            if (found) {
                text = AttrValueText(*found);
            } else if (!FindAltName(info, issuer, 1, text) && !FindAltName(info, issuer, 2, text)) {
                // Last resort: the first attribute of the name, whatever its type.
                if (!rdns.empty() && !rdns[0].empty()) text = AttrValueText(rdns[0][0]);
            }
            break;
        }
        case CERT_NAME_DNS_TYPE:
            if (!FindAltName(info, issuer, 2, text)) {
                if (const NameAttr* a = FindAttr(rdns, szOID_COMMON_NAME)) text = AttrValueText(*a);
            }
            break;
        case CERT_NAME_URL_TYPE:
            // There is no fallback to the name, so without a URL entry the text stays empty.
            FindAltName(info, issuer, 6, text);
            break;
        default:
            SetLastError((DWORD)E_INVALIDARG);
            break;
    }
    return CopyText(text, pszNameString, cchNameString);
}
