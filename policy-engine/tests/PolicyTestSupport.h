// Helpers of the policy tests: times from their texts, hexadecimal, the
// public policy data.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "platform/winbase.h"
#include "utils/ByteArray.h"
#include "utils/DateTime.h"

namespace policytest {

// An attribute's encoded value (empty on failure), its code in `code`.
inline std::vector<uint8_t> EncodeValue(CmsAttribute& a, int32_t* code = nullptr) {
    StatusHolder st;
    Utils::ByteArray out;
    a.Encode(&st, out);
    if (code) *code = StatusInfo::CodeOf(st);
    return StatusInfo::IsOk(st) ? out.ToVector() : std::vector<uint8_t>{};
}

// The code of decoding `in` into the attribute.
inline int32_t DecodeValue(CmsAttribute& a, const std::vector<uint8_t>& in) {
    StatusHolder st;
    a.DecodeBuffer(&st, in.data(), (DWORD)in.size());
    return StatusInfo::CodeOf(st);
}

// "YYYYMMDDhhmmssZ" (GeneralizedTime) as a UTC DateTime.
inline Utils::DateTime Time(const char* text) {
    SYSTEMTIME st{};
    unsigned y, mo, d, h, mi, s;
    if (std::sscanf(text, "%4u%2u%2u%2u%2u%2u", &y, &mo, &d, &h, &mi, &s) != 6) return Utils::DateTime();
    st.wYear = (WORD)y;
    st.wMonth = (WORD)mo;
    st.wDay = (WORD)d;
    st.wHour = (WORD)h;
    st.wMinute = (WORD)mi;
    st.wSecond = (WORD)s;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return Utils::DateTime(ft);
}

inline Utils::DateTime Plus(const Utils::DateTime& t, int64_t seconds) {
    return Utils::DateTime(t.GetValue() + (uint64_t)(seconds * 10'000'000));
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
inline std::string Hex(const Utils::ByteArray& a) { return Hex(a.ToVector()); }

inline std::vector<uint8_t> Digest(const EVP_MD* md, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

}  // namespace policytest
