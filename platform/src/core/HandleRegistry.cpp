/*
 * Maps handle addresses to shared objects through sixteen separately locked shards. Add enters an
 * address with one open, Reopen and Close move that count, and Close erases the entry at zero.
 * Lookups compare the address and its kind under the shard's lock without reading through the
 * address.
 */
#include "core/HandleRegistry.h"

#include <array>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace platform::handles {

namespace {

struct Entry {
    Kind kind;
    uint32_t opens;
    std::shared_ptr<void> object;
};

// Split by address so that threads working on different objects rarely wait
// for each other. Never destroyed: handles may be closed while the process
// ends.
struct Shard {
    std::mutex mu;
    std::unordered_map<const void*, Entry> live;
};
constexpr size_t kShards = 16;

Shard& ShardOf(const void* h) {
    static auto* shards = new std::array<Shard, kShards>();
    size_t v = std::hash<const void*>()(h);
    // The low four bits are dropped because aligned addresses often share them. With an identity
    // hash, 0x1230 gives 0x123 ^ 0x1 = 0x122, hence shard 2.
    return (*shards)[(v >> 4 ^ v >> 12) % kShards];
}

}  // namespace

void Add(const void* handle, Kind kind, std::shared_ptr<void> object) {
    Shard& s = ShardOf(handle);
    // Declared before the lock, so it is destroyed after the unlock; its destructor may then enter
    // the table again.
    std::shared_ptr<void> replaced;  // a stale entry at a reused address
    std::lock_guard<std::mutex> lock(s.mu);
    Entry& e = s.live[handle];
    // Without this move, the assignment below would release the old object under the lock.
    replaced = std::move(e.object);
    e = Entry{kind, 1, std::move(object)};
}

std::shared_ptr<void> AcquireAny(const void* handle, Kind kind, Miss* why) {
    if (why) *why = Miss::NotLive;
    if (!handle) return nullptr;
    Shard& s = ShardOf(handle);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.live.find(handle);
    if (it == s.live.end()) return nullptr;
    if (it->second.kind != kind) {
        if (why) *why = Miss::OtherKind;
        return nullptr;
    }
    if (why) *why = Miss::None;
    // The reference is copied before the lock goes, so a concurrent Close cannot destroy the
    // object in between.
    return it->second.object;
}

bool IsLive(const void* handle, Kind kind) {
    if (!handle) return false;
    Shard& s = ShardOf(handle);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.live.find(handle);
    return it != s.live.end() && it->second.kind == kind;
}

bool Reopen(const void* handle, Kind kind) {
    if (!handle) return false;
    Shard& s = ShardOf(handle);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.live.find(handle);
    if (it == s.live.end() || it->second.kind != kind) return false;
    ++it->second.opens;
    return true;
}

bool Close(const void* handle, Kind kind, bool* last) {
    if (last) *last = false;
    if (!handle) return false;
    std::shared_ptr<void> gone;  // released after the lock
    Shard& s = ShardOf(handle);
    {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.live.find(handle);
        if (it == s.live.end() || it->second.kind != kind) return false;
        // Add, Reopen and two Closes count 1, 2, 1, 0; only the second Close takes the entry out.
        if (--it->second.opens == 0) {
            gone = std::move(it->second.object);
            s.live.erase(it);
            if (last) *last = true;
        }
    }
    return true;
}

}  // namespace platform::handles
