/*
 * Builds and reads a SEQUENCE by way of the platform's CRYPT_SEQUENCE_OF_ANY, kept in buffer_ with
 * layout_ pointing at its start. LayOut fills that structure from the element objects and
 * DecodeTagged fills it from input; EncodeBuffer and the readers then work from the structure
 * alone. Elements are borrowed, so they must stay alive until they have been laid out. Whatever
 * changes them afterwards shows up only once the layout is discarded.
 */
#include "asn1/DerSequence.h"

#include <cstring>

using Utils::OK;

DerSequence::DerSequence() : Encodable(X509_SEQUENCE_OF_ANY) {}

DerSequence::DerSequence(uint32_t count) : Encodable(X509_SEQUENCE_OF_ANY), elements_(count, nullptr) {}

DerSequence::~DerSequence() = default;

// layout_ points into buffer_, so the two are dropped together; a layout kept alone would dangle.
void DerSequence::DiscardLayout() {
    layout_ = nullptr;
    buffer_.Clear();
}

void DerSequence::Clear() {
    elements_.clear();
    DiscardLayout();
}

void DerSequence::AddObject(Utils::Encodable* element) {
    elements_.push_back(element);
    DiscardLayout();
}

// A null element is accepted here and in AddObject; LayOut is what refuses a slot still empty,
// naming its index.
void DerSequence::SetObject(StatusHolder* status, uint32_t index, Utils::Encodable* element) {
    if (index >= elements_.size()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerSequence::SetObject");
        return;
    }
    elements_[index] = element;
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::SetObject");
}

// The blob and the bytes it points to live in buffer_, so the pointer is good only until the
// sequence is cleared, changed by AddObject or decoded again.
const CRYPT_DER_BLOB* DerSequence::Element(uint32_t index) const {
    if (!layout_ || index >= layout_->cValue) return nullptr;
    return &layout_->rgValue[index];
}

void DerSequence::GetObject(StatusHolder* status, uint32_t index, Utils::Encodable* target) const {
    const CRYPT_DER_BLOB* blob = Element(index);
    if (!blob || !target) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerSequence::GetObjectA");
        return;
    }
    StatusHolder inner;
    target->DecodeBuffer(&inner, blob->pbData, blob->cbData);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerSequence::GetObjectA")) return;
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::GetObjectA");
}

void DerSequence::GetObject(StatusHolder* status, uint32_t index, Utils::ByteArray& out) const {
    const CRYPT_DER_BLOB* blob = Element(index);
    if (!blob) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerSequence::GetObjectA");
        return;
    }
    out.Set(blob->cbData, blob->pbData);
    // A null data pointer gives an empty array, whatever length the blob states.
    if (!blob->pbData) out.Clear();
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::GetObjectA");
}

// Lays the elements out in one buffer: the platform structure, one blob per
// element, then the elements' encodings in order without gaps.
void DerSequence::LayOut(StatusHolder* status) {
    const size_t n = elements_.size();
    std::vector<DWORD> sizes(n, 0);
    // Summed in 64 bits so that the check against the DWORD range sees the true total. With 8-byte
    // pointers both structures take 16 bytes, so elements of 11 and 2 bytes need 16 + 32 + 13 =
    // 61.
    uint64_t total = sizeof(CRYPT_SEQUENCE_OF_ANY) + (uint64_t)n * sizeof(CRYPT_DER_BLOB);
    for (size_t i = 0; i < n; ++i) {
        if (!elements_[i]) {
            Utils::SmallString message;
            message.Format("Index=%zu", i);
            StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerSequence::EncodeBuffer", message);
            return;
        }
        StatusHolder inner;
        DWORD size = 0;
        // First pass: a null buffer asks for the size only. The second pass writes into the place
        // reserved from this answer.
        elements_[i]->EncodeBuffer(&inner, nullptr, &size);
        if (StatusInfo::WrapIfFailed(status, &inner, "DerSequence::EncodeBuffer")) return;
        sizes[i] = size;
        total += size;
    }
    if (total > 0xFFFFFFFFull) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerSequence::EncodeBuffer");
        return;
    }
    buffer_.Resize((uint32_t)total);
    BYTE* base = buffer_.Data();
    auto* layout = reinterpret_cast<CRYPT_SEQUENCE_OF_ANY*>(base);
    auto* blobs = reinterpret_cast<CRYPT_DER_BLOB*>(base + sizeof(CRYPT_SEQUENCE_OF_ANY));
    layout->cValue = (DWORD)n;
    layout->rgValue = n ? blobs : nullptr;
    // The encodings start after the blobs; in the 61-byte example the elements lie at offsets 48
    // and 59.
    BYTE* place = base + sizeof(CRYPT_SEQUENCE_OF_ANY) + n * sizeof(CRYPT_DER_BLOB);
    for (size_t i = 0; i < n; ++i) {
        StatusHolder inner;
        DWORD written = sizes[i];
        elements_[i]->EncodeBuffer(&inner, sizes[i] ? place : nullptr, &written);
        if (!StatusInfo::IsOk(inner)) {
            DiscardLayout();
            StatusInfo::Wrap(status, &inner, __LINE__, "DerSequence::EncodeBuffer");
            return;
        }
        // An element that reports more than it was measured at is cut to its reserved place, so no
        // blob reaches into the next one.
        blobs[i].cbData = written < sizes[i] ? written : sizes[i];
        blobs[i].pbData = place;
        place += sizes[i];
    }
    // Set last, so a layout that failed halfway is never taken for a finished one.
    layout_ = layout;
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::EncodeBuffer");
}

void DerSequence::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The size query and the call that fills the buffer share one layout, so the elements are
    // encoded once and both calls describe the same bytes.
    if (!layout_) {
        StatusHolder inner;
        LayOut(&inner);
        if (!StatusInfo::IsOk(inner)) {
            *status = std::move(inner);
            return;
        }
    }
    StatusHolder inner;
    EncodeObject(&inner, layout_, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerSequence::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::EncodeBuffer");
}

void DerSequence::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DecodeTagged(status, data, length, 0x30);
}

void DerSequence::DecodeTagged(StatusHolder* status, const BYTE* data, DWORD length, BYTE acceptedTag) {
    // Done before decoding, so after a failure the sequence is empty rather than holding its
    // earlier content.
    Clear();
    StatusHolder inner;
    // Only a constructed identifier of one octet can stand for the SEQUENCE
    // tag: a primitive one holds no elements, and a high tag number (0x1F)
    // continues in the next octets. Anything else goes to the decoder as it
    // is, which refuses it.
    bool retag = (acceptedTag & 0x20) != 0 && (acceptedTag & 0x1F) != 0x1F;
    // For example A0 03 02 01 05 with accepted tag A0 is decoded as 30 03 02 01 05 and gives the
    // one element 02 01 05. Input that already starts with 0x30 needs no copy.
    if (data && length > 0 && data[0] != 0x30 && data[0] == acceptedTag && retag) {
        // Read a private copy under the SEQUENCE tag; the decoded layout
        // holds its own copies of the elements.
        Utils::ByteArray copy(data, length);
        copy.Data()[0] = 0x30;
        DecodeObject(&inner, copy.Data(), copy.Length(), buffer_);
    } else {
        DecodeObject(&inner, data, length, buffer_);
    }
    if (!StatusInfo::IsOk(inner)) {
        buffer_.Clear();
        StatusInfo::Wrap(status, &inner, __LINE__, "DerSequence::DecodeBuffer");
        return;
    }
    // The decoded structure begins the buffer, and its blobs are what Element hands out.
    layout_ = reinterpret_cast<CRYPT_SEQUENCE_OF_ANY*>(buffer_.Data());
    StatusInfo::Create(status, OK, __LINE__, "DerSequence::DecodeBuffer");
}
