/*
 * Leaves the encoding and decoding to an inner DerSequence, which works on a SEQUENCE, and looks
 * after the identifier octet itself.
 */
#include "asn1/DerConstructedType.h"

using Utils::OK;

DerConstructedType::DerConstructedType() : Encodable((uintptr_t)0) {}

DerConstructedType::DerConstructedType(uint32_t tag) : Encodable((uintptr_t)0), tag_(tag) {}

DerConstructedType::~DerConstructedType() = default;

void DerConstructedType::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    StatusHolder inner;
    sequence_.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerConstructedType::EncodeBuffer")) return;
    // The tag takes one octet like the 0x30 it replaces, so the length octets stay right. A size
    // query has no buffer to change.
    if (buffer && (tag_ & 0xFF) != 0) buffer[0] = (BYTE)(tag_ & 0xFF);
    StatusInfo::Create(status, OK, __LINE__, "DerConstructedType::EncodeBuffer");
}

void DerConstructedType::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    BYTE first = (data && length > 0) ? data[0] : 0x30;
    StatusHolder inner;
    sequence_.DecodeTagged(&inner, data, length, first);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerConstructedType::DecodeBuffer")) return;
    // Set only after a successful decode; later encodings write this tag.
    if (tag_ == 0) tag_ = first;
    StatusInfo::Create(status, OK, __LINE__, "DerConstructedType::DecodeBuffer");
}
