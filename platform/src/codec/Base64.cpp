// Base64 text to bytes: the digits are picked out and checked here, and
// OpenSSL decodes them in whole groups of four.
#include "platform/strings.h"

#include <openssl/evp.h>

namespace platform {

namespace {

bool IsDigit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes whole groups of four digits (padding included) and appends the
// bytes, less the `pad` zero bytes that padding stands for.
void DecodeGroups(const std::string& digits, size_t pad, std::vector<uint8_t>& out) {
    if (digits.empty()) return;
    const size_t at = out.size();
    out.resize(at + digits.size() / 4 * 3);
    EVP_DecodeBlock(out.data() + at, reinterpret_cast<const unsigned char*>(digits.data()),
                    static_cast<int>(digits.size()));
    out.resize(out.size() - pad);
}

}  // namespace

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out, Base64Form form) {
    constexpr size_t kChunk = 4096;  // digits decoded at a time, a multiple of four
    out.clear();
    std::string digits;
    digits.reserve(kChunk + 4);
    size_t count = 0, pad = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsDigit(c)) {
            if (form == Base64Form::SkipOthers) continue;
            if (Blank(ch)) continue;
            if (ch != '=') {
                out.clear();
                return false;
            }
            ++pad;
            continue;
        }
        if (pad > 0) {  // a digit after padding
            out.clear();
            return false;
        }
        digits += ch;
        ++count;
        if (digits.size() == kChunk) {
            DecodeGroups(digits, 0, out);
            digits.clear();
        }
    }
    const size_t rest = count % 4;
    if (form == Base64Form::Strict && (rest == 1 || (pad > 0 && (pad > 2 || (count + pad) % 4 != 0)))) {
        out.clear();
        return false;
    }
    if (rest == 1) digits.pop_back();  // a lone digit holds no whole byte
    const size_t missing = rest > 1 ? 4 - rest : 0;
    digits.append(missing, '=');
    DecodeGroups(digits, missing, out);
    return true;
}

}  // namespace platform
