#include "HolderFields.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "CertTexts.h"
#include "Holders.h"
#include "IcpIdentifiers.h"
#include "platform/codec.h"
#include "platform/codecnames.h"
#include "platform/codectypes.h"
#include "platform/dertags.h"
#include "platform/names.h"
#include "platform/winbase.h"

namespace {

// The longest other-name value taken, in bytes (the value buffer of the
// lookup holds 500 bytes with its terminator).
constexpr size_t kMaxOtherNameValue = 499;

// A string value as the platform reads name values: UTF-8 with every invalid
// sequence replaced by U+FFFD, so that no record carries bytes that are no
// text. The value ends at its first NUL character.
std::string CleanText(DWORD valueType, std::vector<uint8_t> bytes) {
    if (valueType == CERT_RDN_BMP_STRING) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) {
                bytes.resize(i);
                break;
            }
    } else {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == 0) {
                bytes.resize(i);
                break;
            }
    }
    if (bytes.empty()) return {};
    CERT_RDN_VALUE_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    const DWORD size = CertRDNValueToStrA(valueType, &blob, nullptr, 0);
    if (size <= 1) return {};
    std::string text(size, '\0');
    const DWORD written = CertRDNValueToStrA(valueType, &blob, text.data(), size);
    text.resize(written ? written - 1 : 0);
    return text;
}

// The text of an other name's value: the contents of the string element that
// the [0] EXPLICIT wrapper holds (OCTET STRING in ICP-Brasil certificates;
// the character-string types are read too). Up to the first NUL, at most
// kMaxOtherNameValue bytes, never splitting a UTF-8 character.
std::string OtherNameText(const CRYPT_OBJID_BLOB& value) {
    Icp::OtherNameElement e;
    if (!Icp::ReadOtherNameElement(value.pbData, value.cbData, e)) return {};
    std::vector<uint8_t> bytes(e.contents.begin(), e.contents.end());
    std::string text;
    switch (e.tag) {
        case der::kOctetString:
        case der::kUtf8String:
        case der::kPrintableString:
        case der::kIa5String:
        case der::kVisibleString:
        case der::kT61String:
            // The bytes are taken as UTF-8 whatever the string type says.
            text = CleanText(CERT_RDN_UTF8_STRING, std::move(bytes));
            break;
        case der::kBmpString:
            text = CleanText(CERT_RDN_BMP_STRING, std::move(bytes));
            break;
        default:
            return {};
    }
    if (text.size() > kMaxOtherNameValue) {
        size_t cut = kMaxOtherNameValue;
        while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

std::string Cut(const std::string& text, size_t offset, size_t length) {
    return std::string(Icp::Cut(text, offset, length));
}

}  // namespace

namespace {

// Every other name of the subject alternative names as text by its type-id
// (the last entry of a type-id wins), the extension decoded once.
std::map<std::string, std::string> OtherNameValues(PCCERT_CONTEXT cert) {
    std::map<std::string, std::string> values;
    if (!cert || !cert->pCertInfo) return values;
    const CERT_INFO* info = cert->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        if (!ext.pszObjId || strcmp(ext.pszObjId, szOID_SUBJECT_ALT_NAME2) != 0) continue;
        CERT_ALT_NAME_INFO* names = nullptr;
        DWORD size = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext.Value.pbData, ext.Value.cbData,
                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
            continue;
        for (DWORD k = 0; k < names->cAltEntry; ++k) {
            const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[k];
            if (entry.dwAltNameChoice != CERT_ALT_NAME_OTHER_NAME || !entry.pOtherName) continue;
            if (!entry.pOtherName->pszObjId) continue;
            // A later value of the same kind replaces an earlier one. (Not
            // operator[]: its node construction refers to a unique symbol of
            // the C++ library, which the export list cannot keep inside.)
            std::string text = OtherNameText(entry.pOtherName->Value);
            auto [at, added] = values.emplace(entry.pOtherName->pszObjId, text);
            if (!added) at->second = std::move(text);
        }
        LocalFree(names);
    }
    return values;
}

std::string ValueOf(const std::map<std::string, std::string>& values, const char* oid) {
    auto it = values.find(oid);
    return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::string SubjectAltNameValue(PCCERT_CONTEXT cert, const char* oid) {
    if (!oid) return {};
    return ValueOf(OtherNameValues(cert), oid);
}

HolderFields ExtractHolderFields(PCCERT_CONTEXT cert) {
    HolderFields f;
    const std::map<std::string, std::string> values = OtherNameValues(cert);
    f.cnpj = ValueOf(values, "2.16.76.1.3.3");
    std::string display = DisplayName(cert);
    std::string responsible = ValueOf(values, "2.16.76.1.3.4");
    if (!f.cnpj.empty() && Icp::CharLength(responsible) >= 50) {
        f.holderName = ValueOf(values, "2.16.76.1.3.2");
        f.cei = ValueOf(values, "2.16.76.1.3.7");
        f.companyName = display;
        f.birthDate = Cut(responsible, 0, 8);
        f.cpf = Cut(responsible, 8, 11);
        f.pis = Cut(responsible, 19, 11);
        f.rg = Cut(responsible, 30, Icp::kToEnd);
        return f;
    }
    f.holderName = display;
    f.cei = ValueOf(values, "2.16.76.1.3.6");
    std::string personal = ValueOf(values, "2.16.76.1.3.1");
    size_t plen = Icp::CharLength(personal);
    if (plen >= 8) f.birthDate = Cut(personal, 0, 8);
    if (plen >= 19) f.cpf = Cut(personal, 8, 11);
    if (plen >= 30) {
        f.pis = Cut(personal, 19, 11);
        f.rg = Cut(personal, 30, Icp::kToEnd);
    }
    std::string voter = ValueOf(values, "2.16.76.1.3.5");
    if (Icp::CharLength(voter) >= 26) {
        f.voterNumber = Cut(voter, 0, 12);
        f.voterZone = Cut(voter, 12, 3);
        f.voterSection = Cut(voter, 15, 4);
        f.voterCity = Cut(voter, 19, 22);
    }
    return f;
}

char* FieldText(const std::string& text) {
    if (text.empty()) return nullptr;
    char* p = HeapText(text);
    if (!p) throw std::bad_alloc();
    return p;
}
