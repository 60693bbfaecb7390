// SEQUENCE OF ANY over borrowed element objects. A sequence is being built
// (elements set, no layout), laid out (the elements' encodings kept in one
// buffer after the first EncodeBuffer) or decoded (the input's elements in
// the buffer, no element objects). A decoded sequence encodes its elements
// back unchanged.
#pragma once

#include <vector>

#include "utils/Encodable.h"
#include "utils/ResultCodes.h"
#include "utils/Vector.h"

class DerSequence : public Utils::Encodable {
public:
    DerSequence();
    // `count` empty slots, to be filled with SetObject.
    explicit DerSequence(uint32_t count);
    ~DerSequence() override;

    // Appends a borrowed element; discards a layout.
    void AddObject(Utils::Encodable* element);
    // Replaces the element of a slot; -1 when the index is not below the
    // number of slots. Does not discard a layout.
    void SetObject(StatusHolder* status, uint32_t index, Utils::Encodable* element);
    // Decodes element `index` of the layout into the target; -1 when there is
    // no layout or the index is not below its count.
    void GetObject(StatusHolder* status, uint32_t index, Utils::Encodable* target) const;
    // Copies element `index`'s complete encoding.
    void GetObject(StatusHolder* status, uint32_t index, Utils::ByteArray& out) const;
    // The count of the layout; 0 when there is none.
    uint32_t Count() const { return layout_ ? layout_->cValue : 0; }
    // The complete encoding of element `index` of the layout, without copying;
    // null when out of range.
    const CRYPT_DER_BLOB* Element(uint32_t index) const;
    uint32_t SlotCount() const { return (uint32_t)elements_.size(); }

    // Decodes every element of the layout into a new T appended to the vector.
    template <typename T>
    void GetCollection(StatusHolder* status, Utils::GenericVector<T>& out) const;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Decodes an element whose identifier octet is `acceptedTag` as though it
    // were a SEQUENCE; the input is never written to. The accepted tag must be
    // a constructed identifier of one octet.
    void DecodeTagged(StatusHolder* status, const BYTE* data, DWORD length, BYTE acceptedTag);
    void Clear() override;
    // Drops the layout (the elements stay); the next EncodeBuffer lays them out again.
    void DiscardLayout();

private:
    void LayOut(StatusHolder* status);

    std::vector<Utils::Encodable*> elements_;
    CRYPT_SEQUENCE_OF_ANY* layout_ = nullptr;
    Utils::ByteArray buffer_;
};

template <typename T>
void DerSequence::GetCollection(StatusHolder* status, Utils::GenericVector<T>& out) const {
    for (uint32_t i = 0; i < Count(); ++i) {
        auto element = std::make_unique<T>();
        StatusHolder inner;
        GetObject(&inner, i, element.get());
        if (StatusInfo::WrapIfFailed(status, &inner, "DerSequence::GetCollection")) return;
        out.Add(element.release());
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, "DerSequence::GetCollection");
}
