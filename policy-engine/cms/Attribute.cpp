/*
 * Encodes and decodes a CMS attribute: a SEQUENCE of a type identifier and a SET with exactly one
 * value. When encoding, the value comes from the linked typed attribute if there is one. Decoding
 * keeps the value undecoded, for GetValue to pass to a typed object, and also keeps the whole
 * input, which later encodings return unchanged.
 */
#include "cms/Attribute.h"

#include "cms/CmsDer.h"

using namespace CmsDer;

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
    // Returning the received bytes avoids any difference that a rebuilt encoding could bring. It
    // also means that `type_` and `value_` are not consulted after a successful decode.
    if (!original_.IsEmpty()) {
        Output(status, original_, buffer, length, kWhere);
        return;
    }
    StatusHolder inner;
    if (typed_) {
        // Encoded anew on each call, so later changes to the typed attribute are picked up.
        typed_->Encode(&inner, value_);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    if (value_.IsEmpty()) {
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, kWhere, "Valor vazio");
        return;
    }
    Utils::ByteArray oid;
    type_.Encode(&inner, oid);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Bytes contents;
    Append(contents, oid);
    Bytes set;
    Append(set, value_);
    Append(contents, Element(der::kSet, set));
    Output(status, Element(der::kSequence, contents), buffer, length, kWhere);
}

void Attribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "Attribute::DecodeBuffer";
    // Also drops the typed link, so a later encoding cannot take its value from the former source.
    Clear();
    std::vector<Utils::ByteArray> parts, values;
    if (!Split(data, length, der::kSequence, parts)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    if (parts.size() != 2) return Fail(status, __LINE__, kWhere, "Elementos");
    StatusHolder inner;
    type_.Decode(&inner, parts[0]);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (!Split(parts[1].Data(), parts[1].Length(), der::kSet, values)) {
        StatusInfo::Create(status, Utils::kDecodeObjectFailed, __LINE__, kWhere);
        return;
    }
    if (values.size() != 1) {
        // The type has already been read by now, so it is cleared again.
        Clear();
        return Fail(status, __LINE__, kWhere, "Valores");
    }
    value_ = values[0];
    // Set only once the whole structure is accepted, because a non-empty `original_` decides what
    // EncodeBuffer writes.
    original_.Set(length, data);
    Ok(status, __LINE__, kWhere);
}

// Does not compare identifiers: the caller picks a typed object that matches the attribute's type.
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
