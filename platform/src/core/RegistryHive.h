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
#include <string>
#include <vector>

namespace platform {

struct RegValue {
    std::string name;
    uint32_t type = 0;
    std::string data;  // REG_SZ without its terminating NUL
};

struct RegKeyNode {
    std::string path;  // names separated by "\", as first created
    std::vector<RegValue> values;
};

class RegHive {
public:
    // Empty text is an empty hive. False (with the line number) when the text
    // is not a hive.
    bool Parse(const std::string& text, size_t* badLine);
    std::string Serialize() const;

    RegKeyNode* Find(const std::string& path);
    // Creates the key and its missing parents; `created` tells whether the key
    // itself is new.
    RegKeyNode* Create(const std::string& path, bool* created);

    static RegValue* FindValue(RegKeyNode& key, const std::string& name);

private:
    std::vector<RegKeyNode> keys_;
};

// ASCII case-insensitive comparison of names and paths.
bool SameName(const std::string& a, const std::string& b);

}  // namespace platform
