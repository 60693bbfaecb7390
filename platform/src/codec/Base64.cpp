// Base64 text to bytes: the digits are picked out and checked here, and
// OpenSSL decodes them in whole groups of four. Bytes to Base64 text, with
// line breaks where a caller wants them.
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

std::string Base64Encode(const void* data, size_t size, size_t lineLength) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t chars = (size + 2) / 3 * 4;
    std::string text;
    text.reserve(chars + (lineLength && chars ? 2 * ((chars - 1) / lineLength) : 0));
    size_t column = 0;
    auto put = [&](char c) {
        if (lineLength && column == lineLength) {
            text += "\r\n";
            column = 0;
        }
        text += c;
        ++column;
    };
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = size - i < 3 ? size - i : 3;
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (n > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (n > 2 ? uint32_t(bytes[i + 2]) : 0);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        put(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return text;
}

}  // namespace platform
