// The one table of the layer's live handles, for every kind of handle it
// hands out: messages, stores, chains, certificate and CRL contexts, key
// provider contexts, hashes, keys (both interfaces), HTTP handles and
// opened registry keys.
//
// A handle's value is the address of the thing it names (callers see the
// values they always saw). A value is followed only after the table has
// found it, under its lock, as a live handle of the kind asked for: a closed,
// made-up or foreign value is refused without reading through it, and a
// caller-built structure that merely looks like one of ours is never read
// past its end.
//
// The table owns each object through a shared pointer and counts its open
// handles (a duplicate opens one more, a close gives one back). Acquire takes
// a counted reference under the lock, so an object in use stays alive while
// another thread closes its last handle; the object goes when both its open
// handles and its acquired references are gone. Objects are destroyed outside
// the table's lock, so a destructor may close other handles.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::handles {

enum class Kind : uint8_t {
    Message = 1,
    Store,
    Chain,
    CertContext,
    CrlContext,
    Provider,   // HCRYPTPROV
    Hash,       // HCRYPTHASH
    Key,        // HCRYPTKEY
    NCryptKey,  // NCRYPT_KEY_HANDLE
    Internet,   // HINTERNET
    RegistryKey,  // HKEY (opened, not the predefined roots)
};

// Why Acquire found nothing.
enum class Miss : uint8_t { None, NotLive, OtherKind };

// Enters a new handle with one open; `handle` is the value callers get
// (usually object.get(), or the address of a structure inside it).
void Add(const void* handle, Kind kind, std::shared_ptr<void> object);

// A counted reference of the object behind a live handle of this kind, or
// null (with *why saying whether the value is a live handle of another kind).
std::shared_ptr<void> AcquireAny(const void* handle, Kind kind, Miss* why = nullptr);

template <typename T>
std::shared_ptr<T> Acquire(const void* handle, Kind kind, Miss* why = nullptr) {
    return std::static_pointer_cast<T>(AcquireAny(handle, kind, why));
}

// Whether the value is a live handle of this kind (no reference is kept).
bool IsLive(const void* handle, Kind kind);

// One more open handle of the same object; false when not live.
bool Reopen(const void* handle, Kind kind);

// Gives back one open handle; false when the value is not a live handle of
// this kind. When it was the last, the handle leaves the table and its
// object goes once no acquired reference is left; `last` (when given) is set
// to whether this was the last open handle.
bool Close(const void* handle, Kind kind, bool* last = nullptr);

}  // namespace platform::handles
