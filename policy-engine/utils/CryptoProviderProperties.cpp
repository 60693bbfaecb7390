// The provider's properties (name, container, reader, types), the texts of
// its types, and its printout.
#include "utils/CryptoProvider.h"

#include <ostream>

namespace {

using Utils::ApiFailure;

// Both shared readers record success and failure under the name returned here, so the log shows
// the public getter and not the reader. A property without a case of its own is logged under the
// class name alone.
const char* PropertyWhere(DWORD param) {
    switch (param) {
        case PP_NAME: return "CryptoProvider::GetName";
        case PP_CONTAINER: return "CryptoProvider::GetContainer";
        case PP_SMARTCARD_READER: return "CryptoProvider::GetSmartCardReader";
        case PP_PROVTYPE: return "CryptoProvider::GetType";
        case PP_IMPTYPE: return "CryptoProvider::GetImplementedType";
        default: return "CryptoProvider";
    }
}

}  // namespace

// Asks the platform twice, first for the length and then for the value. The caller's text is
// assigned only after both calls succeed, so on failure it keeps whatever it held before.
void CryptoProvider::GetTextProperty(StatusHolder* status, DWORD param, const char* lengthApi,
                                     const char* valueApi, Utils::SmallString& out) const {
    const char* where = PropertyWhere(param);
    DWORD length = 0;
    if (!CryptGetProvParam(handle_, param, nullptr, &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyLengthFailed, __LINE__, where, lengthApi, nullptr);
        return;
    }
    // The extra byte keeps the array from being empty when the platform reports length 0. The
    // second call is still told the reported length, not the enlarged one.
    Utils::ByteArray value(length + 1);
    // A length of 0 skips the second call and ends as success with an empty text. Otherwise length
    // goes in as the room available and comes back as the bytes written, which bounds the scan
    // below.
    if (length && !CryptGetProvParam(handle_, param, value.Data(), &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyFailed, __LINE__, where, valueApi, nullptr);
        return;
    }
    // The platform's length counts the terminating zero; the text ends at the
    // first zero either way.
    uint32_t n = 0;
    while (n < length && value.Data()[n] != 0) ++n;
    // A name "ABC" reported as 4 bytes stops the scan at n = 3, so the zero does not become part
    // of the text.
    out.Assign(n, reinterpret_cast<const char*>(value.Data()));
    StatusInfo::Create(status, 1, __LINE__, where);
}

// A DWORD has a fixed size, so one call is enough and the length label goes unused. A failure here
// therefore carries kProviderPropertyFailed, not the length code.
void CryptoProvider::GetNumberProperty(StatusHolder* status, DWORD param, const char* /*lengthApi*/,
                                       const char* valueApi, DWORD& out) const {
    const char* where = PropertyWhere(param);
    DWORD value = 0, length = sizeof value;
    // On entry length must state the size of the buffer. Reading into a local leaves the caller's
    // number untouched when the call fails.
    if (!CryptGetProvParam(handle_, param, reinterpret_cast<BYTE*>(&value), &length, 0)) {
        ApiFailure(status, Utils::kProviderPropertyFailed, __LINE__, where, valueApi, nullptr);
        return;
    }
    out = value;
    StatusInfo::Create(status, 1, __LINE__, where);
}

void CryptoProvider::GetType(StatusHolder* status, DWORD& type) const {
    GetNumberProperty(status, PP_PROVTYPE, "CryptGetProvParam(PP_PROVTYPE, NULL)", "CryptGetProvParam(PP_PROVTYPE)",
                      type);
}

void CryptoProvider::GetImplementedType(StatusHolder* status, DWORD& type) const {
    GetNumberProperty(status, PP_IMPTYPE, "CryptGetProvParam(PP_IMPTYPE, NULL)", "CryptGetProvParam(PP_IMPTYPE)",
                      type);
}

void CryptoProvider::GetName(StatusHolder* status, Utils::SmallString& name) const {
    GetTextProperty(status, PP_NAME, "CryptGetProvParam(PP_NAME, NULL)", "CryptGetProvParam(PP_NAME)", name);
}

void CryptoProvider::GetContainer(StatusHolder* status, Utils::SmallString& container) const {
    GetTextProperty(status, PP_CONTAINER, "CryptGetProvParam(PP_CONTAINER, NULL)", "CryptGetProvParam(PP_CONTAINER)",
                    container);
}

void CryptoProvider::GetSmartCardReader(StatusHolder* status, Utils::SmallString& reader) const {
    GetTextProperty(status, PP_SMARTCARD_READER, "CryptGetProvParam(PP_SMARTCARD_READER, NULL)",
                    "CryptGetProvParam(PP_SMARTCARD_READER)", reader);
}

// The type number is the index into the table, so the position of each entry matters and the null
// entries must stay to keep later names in place. Type 24 gives "PROV_RSA_AES", while 7 (a null
// entry) and 25 (past the end) come out as "7" and "25".
Utils::SmallString CryptoProvider::ProviderTypeText(DWORD type) {
    static const char* const kNames[] = {
        nullptr,           "PROV_RSA_FULL",     "PROV_RSA_SIG",       "PROV_DSS",          "PROV_FORTEZZA",
        "PROV_MS_EXCHANGE", "PROV_SSL",         nullptr,              nullptr,             nullptr,
        nullptr,           nullptr,             "PROV_RSA_SCHANNEL",  "PROV_DSS_DH",       "PROV_EC_ECDSA_SIG",
        "PROV_EC_ECNRA_SIG", "PROV_EC_ECDSA_FULL", "PROV_EC_ECNRA_FULL", "PROV_DH_SCHANNEL", nullptr,
        "PROV_SPYRUS_LYNKS", "PROV_RNG",        "PROV_INTEL_SEC",     "PROV_REPLACE_OWF",  "PROV_RSA_AES",
    };
    // The bound is tested first, since the table may not be read beyond its last entry.
    if (type < sizeof kNames / sizeof kNames[0] && kNames[type]) return Utils::SmallString(kNames[type]);
    Utils::SmallString text;
    text.Format("%u", type);
    return text;
}

// Only these exact values have a name. A combination such as 9 (hardware 1 plus removable 8) is
// printed as the number "9".
Utils::SmallString CryptoProvider::ImplementationTypeText(DWORD type) {
    switch (type) {
        case 1: return "CRYPT_IMPL_HARDWARE";
        case 2: return "CRYPT_IMPL_SOFTWARE";
        case 3: return "CRYPT_IMPL_MIXED";
        case 4: return "CRYPT_IMPL_UNKNOWN";
        case 8: return "CRYPT_IMPL_REMOVABLE";
        default: {
            Utils::SmallString text;
            text.Format("%u", type);
            return text;
        }
    }
}

// Each property is asked for on its own and the outcome stays in the local status, so one that
// cannot be read costs only its own line and the caller learns of no failure.
void CryptoProvider::Print(std::ostream& os) const {
    os << "Provider: \n" << std::string(16, '-') << "\n";
    StatusHolder status;
    Utils::SmallString text;
    GetContainer(&status, text);
    if (StatusInfo::IsOk(status)) os << "Container:\t" << text << "\n";
    GetName(&status, text);
    // The test matters because text is shared: after a failed read it still holds the previous
    // property, which would otherwise be printed under the wrong label.
    if (StatusInfo::IsOk(status)) os << "Name:\t" << text << "\n";
    GetSmartCardReader(&status, text);
    if (StatusInfo::IsOk(status)) os << "Reader:\t" << text << "\n";
    DWORD number = 0;
    GetType(&status, number);
    if (StatusInfo::IsOk(status)) os << "Type:\t" << ProviderTypeText(number) << "\n";
    GetImplementedType(&status, number);
    if (StatusInfo::IsOk(status)) os << "ImplType:\t" << ImplementationTypeText(number) << "\n";
}
