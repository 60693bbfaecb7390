// A SEQUENCE OF ANY under another identifier octet: SET OF (0x31) and the
// context-tagged fields [0], [1], [2]. With one complete element it is an
// EXPLICIT tag; with several an IMPLICIT SET OF or SEQUENCE OF. Elements are
// encoded in insertion order (a SET is not sorted here).
#pragma once

#include "asn1/DerSequence.h"

class DerConstructedType : public Utils::Encodable {
public:
    // For decoding only: the tag is taken from the first decoded input.
    DerConstructedType();
    explicit DerConstructedType(uint32_t tag);
    ~DerConstructedType() override;

    void AddObject(Utils::Encodable* element) { sequence_.AddObject(element); }
    template <typename T>
    void AddObjects(const Utils::Vector<T>& elements) {
        for (T* element : elements) sequence_.AddObject(element);
        sequence_.DiscardLayout();
    }
    void GetObject(StatusHolder* status, uint32_t index, Utils::Encodable* target) const {
        sequence_.GetObject(status, index, target);
    }
    void GetObject(StatusHolder* status, uint32_t index, Utils::ByteArray& out) const {
        sequence_.GetObject(status, index, out);
    }
    template <typename T>
    void GetCollection(StatusHolder* status, Utils::GenericVector<T>& out) const {
        sequence_.GetCollection(status, out);
    }
    uint32_t Count() const { return sequence_.Count(); }
    const CRYPT_DER_BLOB* Element(uint32_t index) const { return sequence_.Element(index); }
    DerSequence& GetSequence() { return sequence_; }

    uint32_t GetTag() const { return tag_; }

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Reads the element as though its identifier were the SEQUENCE tag; the
    // input is never written to. A tag that is not set is taken from the input.
    // The input's identifier must be constructed and of one octet (a
    // primitive one holds no elements; 00 could not be written back).
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Clears the elements; the tag stays.
    void Clear() override { sequence_.Clear(); }

private:
    DerSequence sequence_;
    uint32_t tag_ = 0;
};

// SET OF: a constructed type with the tag 0x31.
class DerSet : public DerConstructedType {
public:
    DerSet() : DerConstructedType(0x31) {}
    ~DerSet() override = default;
};
