// One registry hive in memory and its text file. Internal to the layer.
//
// File format (UTF-8 text, one item a line):
//   ; lumidor registry hive 1
//   [SOFTWARE\Davro\LUMIDOR DAVRO QORT]
//   "IECHECK"=dword:00000001
//   "PROXYHOST"=sz:"proxy.local"
//   "BLOB"=hex:00ff10
// Key paths use "\" between names; in a key name the bytes below 0x20, 0x7F,
// "%", "[" and "]" are written %HH. In a quoted name or string, "\" and '"'
// are written \\ and \", the bytes below 0x20 and 0x7F as \xHH; all other
// bytes, UTF-8 included, stand as they are.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

struct RegValue {
    std::string name;
    uint32_t type = 0;
    std::string data;  // REG_SZ without its terminating NUL
};

struct RegKeyNode {
    std::string name;     // the last name of the path, as first created
    size_t parent = 0;    // index of the parent key + 1; 0 at the top
    size_t depth = 1;     // number of names in the path
    std::vector<RegValue> values;
};

// The limits of a key path, as the platform has them: at most 512 names, each
// of at most 255 characters. A hive with a longer key is damaged.
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxKeyNameLength = 255;
class RegHive {
public:
    // Empty text is an empty hive. False (with the line number) when the text
    // is not a hive.
    bool Parse(const std::string& text, size_t* badLine);
    std::string Serialize() const;

    RegKeyNode* Find(const std::string& path);
    // Creates the key and its missing parents; `created` tells whether the key
    // itself is new. Null when the path is deeper than kMaxKeyDepth or has a
    // name longer than kMaxKeyNameLength. Pointers stay valid while the hive
    // lives.
    RegKeyNode* Create(const std::string& path, bool* created);

    static RegValue* FindValue(RegKeyNode& key, const std::string& name);

private:
    // The key below `parent` (index + 1, 0 at the top) with that name.
    size_t Child(size_t parent, const std::string& name) const;
    std::string PathOf(size_t index) const;

    // Keys in the order of creation (a parent always before its children);
    // a deque, so that a key does not move when others are added.
    std::deque<RegKeyNode> keys_;
    // A hash of (parent, lower-case name) to index + 1, the names compared
    // with the keys' own: finding a key costs the length of its path,
    // whatever the size of the hive, and the index keeps no copy of a name.
    std::unordered_multimap<uint64_t, size_t> index_;
};

// ASCII case-insensitive comparison of names and paths.
bool SameName(const std::string& a, const std::string& b);

}  // namespace platform
