// The primitive DER values of the CMS, policy-list and time-stamp
// structures: OCTET STRING, INTEGER, OBJECT IDENTIFIER, NULL, the three
// string types, and an element kept as its complete encoding.
#pragma once

#include "utils/Encodable.h"

// OCTET STRING of the bytes, through the platform (structure type 25).
class DerOctetString : public Utils::Encodable {
public:
    DerOctetString() : Encodable(X509_OCTET_STRING) {}
    explicit DerOctetString(const Utils::ByteArray& bytes) : Encodable(X509_OCTET_STRING), value(bytes) {}
    ~DerOctetString() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { value.Clear(); }

    Utils::ByteArray value;
};

// INTEGER through the platform's multi-byte integer codec (structure type
// 28); the value is least significant byte first, as the platform holds it.
class DerInteger : public Utils::Encodable {
public:
    DerInteger() : Encodable(X509_MULTI_BYTE_INTEGER) {}
    explicit DerInteger(const Utils::ByteArray& littleEndian)
        : Encodable(X509_MULTI_BYTE_INTEGER), value(littleEndian) {}
    ~DerInteger() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { value.Clear(); }

    Utils::ByteArray value;
};

// OBJECT IDENTIFIER by the engine's own codec; the value is the dotted text.
class DerObjectIdentifier : public Utils::Encodable {
public:
    DerObjectIdentifier() : Encodable((uintptr_t)0) {}
    explicit DerObjectIdentifier(const char* oid) : Encodable((uintptr_t)0), text(oid) {}
    ~DerObjectIdentifier() override = default;

    // -224 when the size cannot be determined (null buffer), -225 when the
    // encoding into the buffer fails; neither has a cause.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // -226 when the input is not a readable identifier; the text is kept.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text.Clear(); }

    Utils::SmallString text;
};

// NULL: the two bytes 05 00.
class DerNull : public Utils::Encodable {
public:
    DerNull() : Encodable((uintptr_t)0) {}
    ~DerNull() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Does not examine its input.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override {}
};

// A string of the platform's name-value type N (4 PrintableString, 7
// IA5String, 13 UTF8String), through the platform (structure type 6).
template <DWORD N>
class DerAnyString : public Utils::Encodable {
public:
    DerAnyString() : Encodable(X509_ANY_STRING) {}
    explicit DerAnyString(const char* value) : Encodable(X509_ANY_STRING), text_(value) {}
    ~DerAnyString() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // -1 when the decoded string is not of type N (the text is kept).
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { text_.Clear(); }

    Utils::SmallString GetText() const { return text_; }
    void SetText(const char* value) { text_ = value; }

private:
    Utils::SmallString text_;
};

extern template class DerAnyString<4>;
extern template class DerAnyString<7>;
extern template class DerAnyString<13>;

// An element of any type kept as its complete encoding and written back as it is.
class DerEncodedElement : public Utils::Encodable {
public:
    DerEncodedElement() : Encodable((uintptr_t)0) {}
    explicit DerEncodedElement(const Utils::ByteArray& encoding) : Encodable((uintptr_t)0), value(encoding) {}
    ~DerEncodedElement() override = default;

    // -1 when empty: an empty value is not an element.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { value.Clear(); }

    Utils::ByteArray value;
};
