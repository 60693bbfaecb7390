// A registry hive's keys in memory: finding and creating them by path, and
// their values (see RegistryHive.h).
#include "registry/RegistryHive.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// ASCII only, whatever the locale: the bytes of other UTF-8 characters pass unchanged, so accented
// letters that differ in case make different names.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the parent's number and the name in lower case.
uint64_t IndexKey(size_t parent, const std::string& name) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    // The parent goes in first, so that the same name under two parents normally gets two hashes.
    for (size_t i = 0; i < sizeof parent; ++i) mix(static_cast<unsigned char>(parent >> (8 * i)));
    // Must fold case just as SameName does, or a name in another case would hash elsewhere and
    // never be found.
    for (char c : name) mix(static_cast<unsigned char>(Lower(c)));
    return h;
}

// Calls f(name) for each name of a "\"-separated path; stops when f is false.
template <class F>
bool ForEachName(const std::string& path, F f) {
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('\\', start);
        // Empty parts are passed on as well: "A\\B" gives "A", "" and "B", and an empty path gives
        // one empty name.
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!f(name)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The hash only narrows the search. Different keys can share one, so parent and name are compared
// before a key is taken; 0 means none, as the stored numbers start at 1.
size_t RegHive::Child(size_t parent, const std::string& name) const {
    const auto [from, to] = index_.equal_range(IndexKey(parent, name));
    for (auto it = from; it != to; ++it) {
        const RegKeyNode& key = keys_[it->second - 1];
        if (key.parent == parent && SameName(key.name, name)) return it->second;
    }
    return 0;
}

std::string RegHive::PathOf(size_t index) const {
    std::vector<const std::string*> names;
    // Climbs from the key to the top, i being index + 1 so that 0 ends the loop. The names come
    // last first and are joined in reverse.
    for (size_t i = index + 1; i; i = keys_[i - 1].parent) names.push_back(&keys_[i - 1].name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += '\\';
        path += **it;
    }
    return path;
}

RegKeyNode* RegHive::Find(const std::string& path) {
    if (path.empty()) return nullptr;
    size_t at = 0;
    const bool found = ForEachName(path, [&](const std::string& name) {
        at = Child(at, name);
        // The walk must stop at a missing name: 0 also stands for the top, where the next name
        // would otherwise be looked for.
        return at != 0;
    });
    return found ? &keys_[at - 1] : nullptr;
}

RegKeyNode* RegHive::Create(const std::string& path, bool* created) {
    if (created) *created = false;
    if (path.empty()) return nullptr;
    // Check the limits first, so that a refused path adds no parent.
    size_t depth = 0;
    const bool fits = ForEachName(path, [&](const std::string& name) {
        // Level 512 still passes and 513 is refused.
        return !name.empty() && name.size() <= kMaxKeyNameLength && ++depth <= kMaxKeyDepth;
    });
    if (!fits) return nullptr;
    size_t at = 0, level = 0;
    bool made = false;
    ForEachName(path, [&](const std::string& name) {
        ++level;
        if (size_t child = Child(at, name)) {
            at = child;
            return true;
        }
        keys_.push_back(RegKeyNode{name, at, level, {}});
        // After the push the size is the new key's index + 1: the first key gets number 1.
        index_.emplace(IndexKey(at, name), keys_.size());
        at = keys_.size();
        // A new key has no children yet, so once one name is missing all below it are made too,
        // and this tells whether the last key is new.
        made = true;
        return true;
    });
    if (created) *created = made;
    return &keys_[at - 1];
}

RegValue* RegHive::FindValue(RegKeyNode& key, const std::string& name) {
    for (auto& v : key.values)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

}  // namespace platform
