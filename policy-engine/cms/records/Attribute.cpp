/*
 * Writes and reads an attribute as a SEQUENCE of an identifier and a SET holding exactly one
 * value. A record is filled either from a borrowed typed attribute, which is asked for its
 * encoding when the record is written, or by decoding, which keeps the value's bytes and the whole
 * element. The kept element comes first on encoding, so a decoded record goes back out byte for
 * byte.
 */
#include "cms/records/Attribute.h"

#include "cms/records/CmsDer.h"
#include "utils/ResultCodes.h"

using namespace CmsDer;

// Only the identifier is taken here; the value waits for EncodeBuffer, which asks `typed` for it
// on each call.
Attribute::Attribute(CmsAttribute* typed) : Encodable(X509_SEQUENCE_OF_ANY), typed_(typed) {
    if (typed) type_.text = typed->GetOid();
}

void Attribute::Clear() {
    type_.Clear();
    value_.Clear();
    typed_ = nullptr;
    original_.Clear();
}

void Attribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "Attribute::EncodeBuffer";
    if (!original_.IsEmpty()) {
        Output(status, original_, buffer, length, kWhere);
        return;
    }
    StatusHolder inner;
    if (typed_) {
        typed_->Encode(&inner, value_);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    // Empty when the record was neither decoded nor given a typed attribute, or when the typed one
    // encoded to nothing.
    if (value_.IsEmpty()) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Valor vazio");
        return;
    }
    Utils::ByteArray oid;
    type_.Encode(&inner, oid);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // Identifier 06 03 55 04 03 with value 05 00 gives 30 09 06 03 55 04 03 31 02 05 00.
    Bytes contents;
    Append(contents, oid);
    Bytes set;
    Append(set, value_);
    Append(contents, Element(der::kSet, set));
    Output(status, Element(der::kSequence, contents), buffer, length, kWhere);
}

void Attribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "Attribute::DecodeBuffer";
    Clear();
    der::Reader r, values;
    size_t count = 0;
    if (!Open(data, length, der::kSequence, r, count)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    if (count != 2) return Fail(status, __LINE__, kWhere, "Elementos");
    // Open checked both elements, so both reads succeed.
    der::Reader::Element type, set, value;
    r.Next(type);
    r.Next(set);
    StatusHolder inner;
    type_.Decode(&inner, type.whole, (DWORD)type.wholeSize);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (!Open(set, der::kSet, values, count)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    if (count != 1) {
        Clear();
        return Fail(status, __LINE__, kWhere, "Valores");
    }
    values.Next(value);
    value_ = Copy(value);
    // Set last, after every check: EncodeBuffer later copies these bytes without looking at them
    // again.
    original_.Set(length, data);
    Ok(status, __LINE__, kWhere);
}

void Attribute::GetValue(StatusHolder* status, CmsAttribute* typed) const {
    static const char* kWhere = "Attribute::GetValue";
    if (value_.IsEmpty() || !typed) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    typed->Decode(&inner, value_);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Ok(status, __LINE__, kWhere);
}
