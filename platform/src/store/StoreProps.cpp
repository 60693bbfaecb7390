// The text of a store folder's props files: a header line, the item's
// sequence number and one line per stored property in hexadecimal (the
// format is in StoreFolder.h).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/strings.h"
#include "platform/wintypes.h"
#include "store/StoreFolder.h"

namespace certstore {

namespace {

// Returns -1 for a non-digit, which ParseProps tells apart from a real 0; lower case is read too,
// though PropsText writes upper.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The map yields ids in ascending order, so equal properties give equal text. With seq 7 and
// property 3 holding bytes 0A FF, the lines after the header are "seq 7" and "prop 3 0AFF".
std::string PropsText(uint64_t seq, const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string s = "lumidor-certprops 1\nseq " + std::to_string(seq) + "\n";
    for (const auto& [id, value] : props) {
        s += "prop " + std::to_string(id) + " ";
        s += platform::HexUpper(value.data(), value.size());
        s += "\n";
    }
    return s;
}

void ParseProps(const std::vector<uint8_t>& data, uint64_t& seq, std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string text(data.begin(), data.end());
    size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // A last line without a newline still counts; pos then passes the end and the loop stops.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!header) {
            if (line != "lumidor-certprops 1") return;
            header = true;
            continue;
        }
        if (line.rfind("seq ", 0) == 0) {
            // Text without digits gives 0, which ReadItem takes as no recorded order and replaces
            // with the file's time.
            seq = strtoull(line.c_str() + 4, nullptr, 10);
        } else if (line.rfind("prop ", 0) == 0) {
            char* end = nullptr;
            unsigned long id = strtoul(line.c_str() + 5, &end, 10);
            // A missing number reads as 0 and is refused here. The space must stay even for an
            // empty value, whose line ends with it.
            if (!end || *end != ' ' || id == 0 || id > 0xFFFFFFFFul) continue;
            std::string hex(end + 1);
            if (hex.size() % 2) continue;
            std::vector<uint8_t> v;
            v.reserve(hex.size() / 2);
            bool ok = true;
            for (size_t i = 0; i < hex.size(); i += 2) {
                int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
                if (hi < 0 || lo < 0) {
                    ok = false;
                    break;
                }
                v.push_back((uint8_t)(hi << 4 | lo));
            }
            // Stored only once every digit is read, so a bad line leaves an earlier value of the
            // same id; a good one replaces it.
            if (ok) props[(DWORD)id] = std::move(v);
        }
    }
}

}  // namespace certstore
