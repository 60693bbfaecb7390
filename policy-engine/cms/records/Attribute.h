// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF ANY },
// with exactly one value. A decoded attribute keeps the value's bytes and
// writes itself back unchanged.
#pragma once

#include "asn1/DerValues.h"
#include "cms/attributes/CmsAttribute.h"

class Attribute : public Utils::Encodable {
public:
    Attribute() : Encodable(X509_SEQUENCE_OF_ANY) {}
    // Refers to the typed attribute as its value (borrowed: it must outlive this record).
    explicit Attribute(CmsAttribute* typed);
    ~Attribute() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // Decodes the value into a typed attribute; -211 without a value.
    void GetValue(StatusHolder* status, CmsAttribute* typed) const;

    const Utils::SmallString& GetType() const { return type_.text; }
    // The value's complete encoding (of a decoded record, or of the typed
    // attribute after an encoding).
    const Utils::ByteArray& GetValueBytes() const { return value_; }

private:
    DerObjectIdentifier type_;
    Utils::ByteArray value_;
    CmsAttribute* typed_ = nullptr;
    Utils::ByteArray original_;  // the element as decoded
};
