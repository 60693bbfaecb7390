// What the units of the folder store share: the names of a folder's files,
// the text of its props files, and which folders are the machine's.
// Internal to the store code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace certstore {

// A SHA-1 name as the folder's files are named: 40 upper-case hexadecimal digits.
inline bool IsSha1Name(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

inline const char* DataExt(bool crl) { return crl ? ".crl" : ".cer"; }
inline const char* PropsExt(bool crl) { return crl ? ".crlprops" : ".props"; }

// Whether a folder is one of the machine's stores (spelled as
// SystemStoreFolder spells them).
bool IsMachineStoreFolder(const std::string& folder);

// The text of a props file, and its reading (a file that is not one leaves
// `seq` and `props` as they were; a line that cannot be read is skipped).
std::string PropsText(uint64_t seq, const std::map<DWORD, std::vector<uint8_t>>& props);
void ParseProps(const std::vector<uint8_t>& data, uint64_t& seq, std::map<DWORD, std::vector<uint8_t>>& props);

}  // namespace certstore
