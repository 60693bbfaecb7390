// A registry hive's text file: reading it into the keys and writing them back
// (the format is in RegistryHive.h).
#include "registry/RegistryHive.h"

#include <cstdio>

#include "platform/registry.h"
#include "platform/strings.h"

namespace platform {

namespace {

// Compared with the whole first line, so even a carriage return at its end makes the text no hive.
const char kHeader[] = "; lumidor registry hive 1";

int HexDigit(char c) { return platform::HexDigitValue(c); }

void AppendHex(std::string& out, unsigned char b) {
    out += platform::HexUpper(&b, 1);
}

// Brackets mark a key line and a newline would split it, hence the escapes; "%" is escaped so that
// reading back is unambiguous. "50%[a]" becomes "50%25%5Ba%5D". The "\" between names stays.
std::string EscapeKey(const std::string& path) {
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']') {
            out += '%';
            AppendHex(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool UnescapeKey(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '%') {
            // Both digits must be inside the text: with 5 characters the last place for a "%" is
            // index 2.
            if (i + 2 >= in.size()) return false;
            const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%41" gives 4 * 16 + 1 = 65, the letter "A".
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c < 0x20 || c == 0x7F || c == '[' || c == ']') {
            // EscapeKey never writes these bytes bare, so the line is damaged.
            return false;
        } else {
            out += static_cast<char>(c);
        }
    }
    return true;
}

// Escaping the newline keeps each value on one line, which Parse relies on when it splits the
// text. A quote followed by a newline is written as \"\x0A.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Reads a quoted text at line[pos]; pos ends after the closing quote.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    for (++pos; pos < line.size(); ++pos) {
        const char ch = line[pos];
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"') {
            // Leaves pos on what follows, so that the caller can check it: "=" after a name, the
            // end of the line after a string.
            ++pos;
            return true;
        }
        if (c < 0x20 || c == 0x7F) return false;
        if (ch != '\\') {
            out += ch;
            continue;
        }
        // A backslash that ends the line escapes nothing; without this check the next read would
        // be past the end.
        if (++pos >= line.size()) return false;
        const char e = line[pos];
        if (e == '\\' || e == '"') {
            out += e;
        } else if (e == 'x') {
            if (pos + 2 >= line.size()) return false;
            const int hi = HexDigit(line[pos + 1]), lo = HexDigit(line[pos + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
        } else {
            return false;
        }
    }
    // The line ended before the closing quote.
    return false;
}

// Refuses paths with an empty name: "\A", "A\" and "A\\B". It is run on the unescaped path, so a
// separator written as %5C is caught as well.
bool ValidPath(const std::string& path) {
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    return path.find("\\\\") == std::string::npos;
}

// The prefix after "=" decides the type, and the rest must fit it to the end of the line. On
// failure v may be half filled, so the caller must drop it.
bool ParseValue(const std::string& line, RegValue& v) {
    size_t pos = 0;
    if (!Unquote(line, pos, v.name)) return false;
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    const std::string rest = line.substr(pos);
    if (rest.rfind("dword:", 0) == 0) {
        const std::string hex = rest.substr(6);
        // Exactly eight digits, leading zeros included, so the value cannot overflow 32 bits.
        if (hex.size() != 8) return false;
        uint32_t value = 0;
        for (char c : hex) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            value = value * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        // The four bytes as they lie in memory, the form in which RegSetValueExA stores a DWORD
        // and RegQueryValueExA copies it out.
        v.data.assign(reinterpret_cast<const char*>(&value), sizeof value);
        return true;
    }
    if (rest.rfind("sz:", 0) == 0) {
        size_t p = 3;
        // Text after the closing quote makes the line invalid.
        if (!Unquote(rest, p, v.data) || p != rest.size()) return false;
        v.type = REG_SZ;
        return true;
    }
    if (rest.rfind("hex:", 0) == 0) {
        const std::string hex = rest.substr(4);
        // An odd count would end in half a byte. No digits at all are an empty value.
        if (hex.size() % 2) return false;
        v.data.clear();
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) return false;
            v.data += static_cast<char>(hi * 16 + lo);
        }
        v.type = REG_BINARY;
        return true;
    }
    return false;
}

}  // namespace

bool RegHive::Parse(const std::string& text, size_t* badLine) {
    // Starts from nothing each time: LoadHive may parse a second text into the same hive after the
    // first one failed.
    keys_.clear();
    index_.clear();
    if (text.empty()) return true;
    RegKeyNode* current = nullptr;
    size_t lineNo = 0, start = 0;
    bool sawHeader = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        // Set before the line is checked, so that after a failure it names the line at fault.
        if (badLine) *badLine = lineNo;
        if (!sawHeader) {
            if (line != kHeader) return false;
            sawHeader = true;
            continue;
        }
        // Blank lines and comments are not kept, so the next save drops those added by hand.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // A lone "[" fails here too, so size - 2 below cannot wrap around.
            if (line.back() != ']') return false;
            std::string path;
            if (!UnescapeKey(line.substr(1, line.size() - 2), path) || !ValidPath(path)) return false;
            // The key may be there already, as a parent of an earlier one or from a repeated line;
            // Create then returns it and the values below are added to it.
            current = Create(path, nullptr);
            if (!current) return false;  // deeper or longer than the platform allows
            continue;
        }
        RegValue v;
        // A value before the first key line has no owner, and a name given twice in one key, in
        // whatever case, would be ambiguous; both make the hive damaged.
        if (!current || !ParseValue(line, v) || FindValue(*current, v.name)) return false;
        current->values.push_back(std::move(v));
    }
    if (!sawHeader) return false;
    return true;
}

// A key is written on a line of its own when it has values or no sub key;
// the others are named by the paths of their sub keys, and reading the file
// makes them again. Writing every key's whole path would make a file of deep
// keys grow with the square of its depth (a key 512 levels down names all
// the 511 above it).
std::string RegHive::Serialize() const {
    std::vector<char> hasChild(keys_.size(), 0);
    // parent is index + 1, hence the - 1; top keys have 0 and mark nothing.
    for (const RegKeyNode& key : keys_)
        if (key.parent) hasChild[key.parent - 1] = 1;
    std::string out = std::string(kHeader) + "\n";
    for (size_t i = 0; i < keys_.size(); ++i) {
        const RegKeyNode& key = keys_[i];
        // With the keys A, A\B and A\C and a value in A\B only, just [A\B] and [A\C] are written.
        // A\C has no values, but without its line it would be lost.
        if (key.values.empty() && hasChild[i]) continue;
        out += "\n[";
        out += EscapeKey(PathOf(i));
        out += "]\n";
        for (const auto& v : key.values) {
            out += Quote(v.name) + "=";
            if (v.type == REG_DWORD) {
                uint32_t value = 0;
                // Lowest byte first: the bytes 01 02 00 00 give 0x201, written 00000201. Missing
                // bytes count as zero.
                for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
                    value |= uint32_t(static_cast<unsigned char>(v.data[i])) << (8 * i);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08X", value);
                out += buf;
            } else if (v.type == REG_SZ) {
                out += "sz:" + Quote(v.data);
            } else {
                out += "hex:";
                for (char c : v.data) AppendHex(out, static_cast<unsigned char>(c));
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace platform
