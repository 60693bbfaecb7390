// The base of every ASN.1 object of the engine: one contract for turning an
// object into DER and back, and the platform structure type under which its
// value goes through the platform's structure codec.
#pragma once

#include "platform/codec.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/StatusInfo.h"

namespace Utils {

class Encodable : public NonCopyable<Encodable> {
public:
    // The structure type is fixed for the object's life; 0 when the class
    // encodes itself through the DER containers.
    explicit Encodable(StructType structType = (uintptr_t)0) : structType_(structType) {}

    // Slot order: destructor, EncodeBuffer, DecodeBuffer, Clear.
    virtual ~Encodable() = default;
    // With a null buffer stores in *length the size of the encoding; with a
    // buffer of at least that size writes the complete DER element at its start.
    virtual void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) = 0;
    // Reads the object's value from one complete DER element.
    virtual void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) = 0;
    // Returns the object to the state its constructor gave it.
    virtual void Clear() = 0;

    // The complete encoding into a byte array (size query, then encoding);
    // the array is trimmed to the length that the encoding reports.
    void Encode(StatusHolder* status, ByteArray& out);
    // The value from the bytes of a byte array.
    void Decode(StatusHolder* status, const ByteArray& in);
    // As Decode, from bytes held elsewhere (no copy is made first).
    void Decode(StatusHolder* status, const BYTE* data, DWORD length);

    // The platform's encoding of a filled platform structure under the
    // object's structure type; a null buffer asks for the size.
    void EncodeObject(StatusHolder* status, const void* structure, BYTE* buffer, DWORD* length);
    // The platform's decoding into a caller buffer; a null structure asks for the size.
    void DecodeObject(StatusHolder* status, const BYTE* data, DWORD length, void* structure, DWORD* size);
    // The same into a byte array sized by the operation: the platform
    // structure at its start, the decoded data after it.
    void DecodeObject(StatusHolder* status, const BYTE* data, DWORD length, ByteArray& out);

    const StructType& GetStructType() const { return structType_; }
    // The message that names the structure type in a failed platform call.
    SmallString StructTypeText() const;

    // The object as a T, or null when it is of another class.
    template <typename T>
    T* As() {
        return dynamic_cast<T*>(this);
    }

private:
    StructType structType_;
};

}  // namespace Utils
