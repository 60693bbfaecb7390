/*
 * Converts single DER values between their fields and their encodings, for use alone or as
 * elements of a DerSequence. Octet strings, integers and character strings go through the
 * platform's encoder and decoder; OIDs use the OID codec, while NULL and ready-made encodings are
 * handled by hand. Encoders follow the two-call pattern that DerSequence relies on: a null buffer
 * asks for the size, and a second call with that length writes the bytes. Failures of the platform
 * calls are wrapped with the name of the method.
 */
#include "asn1/DerValues.h"

#include <cstring>

#include "asn1/OidCodec.h"
#include "platform/der.h"
#include "platform/certstore.h"
#include "utils/ResultCodes.h"

using Utils::OK;

// ---------------------------------------------------------------------------
// OCTET STRING

void DerOctetString::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // The platform's blob has no const pointer, hence the cast; the value is only read for
    // encoding.
    CRYPT_DATA_BLOB blob{value.Length(), const_cast<BYTE*>(value.Data())};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerOctetString::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "DerOctetString::EncodeBuffer");
}

void DerOctetString::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Utils::ByteArray decoded;
    StatusHolder inner;
    DecodeObject(&inner, data, length, decoded);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerOctetString::DecodeBuffer")) return;
    // The decoder returns a blob structure followed by its data in the same buffer, so the bytes
    // must be taken over before decoded goes out of scope. The field changes only once decoding
    // has succeeded.
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.Data());
    if (blob->cbData)
        value.Set(blob->cbData, blob->pbData);
    else
        value.Clear();
    StatusInfo::Create(status, OK, __LINE__, "DerOctetString::DecodeBuffer");
}

// ---------------------------------------------------------------------------
// INTEGER

void DerInteger::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    Utils::ByteArray copy(value);
    // CRYPT_INTEGER_BLOB holds the least significant byte first, the reverse of DER: 256 is 00 01
    // here and 02 02 01 00 when encoded.
    CRYPT_INTEGER_BLOB blob{copy.Length(), copy.Data()};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerInteger::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "DerInteger::EncodeBuffer");
}

void DerInteger::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Utils::ByteArray decoded;
    StatusHolder inner;
    DecodeObject(&inner, data, length, decoded);
    if (StatusInfo::WrapIfFailed(status, &inner, "DerInteger::DecodeBuffer")) return;
    // The bytes keep the blob's order, least significant first, so a decoded value can be encoded
    // again as it is.
    const auto* blob = reinterpret_cast<const CRYPT_INTEGER_BLOB*>(decoded.Data());
    if (blob->cbData)
        value.Set(blob->cbData, blob->pbData);
    else
        value.Clear();
    StatusInfo::Create(status, OK, __LINE__, "DerInteger::DecodeBuffer");
}

// ---------------------------------------------------------------------------
// OBJECT IDENTIFIER

void DerObjectIdentifier::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "DerObjectIdentifier::EncodeBuffer");
        return;
    }
    // The size is found by encoding into a scratch buffer and adding the tag and length octets to
    // the content length. 1.3.14.3.2.26 becomes 06 05 2B 0E 03 02 1A, so the answer is 2 + 5 = 7.
    // An OID that does not fit in 128 bytes fails here, before a buffer is asked for.
    if (!buffer) {
        BYTE scratch[128];
        if (OidTextToDer(text.Text(), sizeof scratch, scratch) != 0) {
            StatusInfo::Create(status, Utils::kOidSizeFailed, __LINE__, "DerObjectIdentifier::EncodeBuffer");
            return;
        }
        *length = 2u + scratch[1];
        StatusInfo::Create(status, OK, __LINE__, "DerObjectIdentifier::EncodeBuffer");
        return;
    }
    // On entry the length is the room in the buffer; on success it is replaced by the size of the
    // encoding.
    if (OidTextToDer(text.Text(), *length, buffer) != 0) {
        StatusInfo::Create(status, Utils::kOidEncodeFailed, __LINE__, "DerObjectIdentifier::EncodeBuffer");
        return;
    }
    *length = 2u + buffer[1];
    StatusInfo::Create(status, OK, __LINE__, "DerObjectIdentifier::EncodeBuffer");
}

void DerObjectIdentifier::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    char scratch[129];
    if (OidDerToText(data, length, scratch, sizeof scratch) != 0) {
        StatusInfo::Create(status, Utils::kOidDecodeFailed, __LINE__, "DerObjectIdentifier::DecodeBuffer");
        return;
    }
    // Reached only after a successful conversion, so a failed decode keeps the earlier OID.
    // AlgorithmIdentifier::DecodeBuffer counts on this to leave itself unchanged.
    text = scratch;
    StatusInfo::Create(status, OK, __LINE__, "DerObjectIdentifier::DecodeBuffer");
}

// ---------------------------------------------------------------------------
// NULL

void DerNull::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "DerNull::EncodeBuffer");
        return;
    }
    // A size query writes nothing and is answered with 2, the tag and a zero length.
    if (buffer && *length >= 2) {
        buffer[0] = 0x05;
        buffer[1] = 0x00;
    }
    *length = 2;
    StatusInfo::Create(status, OK, __LINE__, "DerNull::EncodeBuffer");
}

// The input is not looked at, so OK does not show that it was a NULL. A caller that must know
// compares the bytes itself, as AlgorithmIdentifier::DecodeBuffer does.
void DerNull::DecodeBuffer(StatusHolder* status, const BYTE*, DWORD) {
    StatusInfo::Create(status, OK, __LINE__, "DerNull::DecodeBuffer");
}

// ---------------------------------------------------------------------------
// Strings

namespace {

// The place names used in statuses, one specialization for each string type. The general template
// has no body, so a DerAnyString with another N does not compile until its names are added.
template <DWORD N>
struct StringPlaces;
template <>
struct StringPlaces<4> {
    static constexpr const char* encode = "DerAnyString<4>::EncodeBuffer";
    static constexpr const char* decode = "DerAnyString<4>::DecodeBuffer";
};
template <>
struct StringPlaces<7> {
    static constexpr const char* encode = "DerAnyString<7>::EncodeBuffer";
    static constexpr const char* decode = "DerAnyString<7>::DecodeBuffer";
};
template <>
struct StringPlaces<13> {
    static constexpr const char* encode = "DerAnyString<13>::EncodeBuffer";
    static constexpr const char* decode = "DerAnyString<13>::DecodeBuffer";
};

}  // namespace

// N goes in as dwValueType and so selects the string type that is written; the text's bytes are
// passed on without conversion.
template <DWORD N>
void DerAnyString<N>::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    CERT_NAME_VALUE nameValue{N, {text_.Length(), reinterpret_cast<BYTE*>(const_cast<char*>(text_.Text()))}};
    StatusHolder inner;
    EncodeObject(&inner, &nameValue, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, StringPlaces<N>::encode)) return;
    StatusInfo::Create(status, OK, __LINE__, StringPlaces<N>::encode);
}

template <DWORD N>
void DerAnyString<N>::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Utils::ByteArray decoded;
    StatusHolder inner;
    DecodeObject(&inner, data, length, decoded);
    if (StatusInfo::WrapIfFailed(status, &inner, StringPlaces<N>::decode)) return;
    const auto* nameValue = reinterpret_cast<const CERT_NAME_VALUE*>(decoded.Data());
    // The platform decodes other string types into the same structure, so the type is compared
    // here; a string of another type fails and text_ keeps its value.
    if (nameValue->dwValueType != N) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, StringPlaces<N>::decode);
        return;
    }
    // The count answered includes the terminating NUL; the text keeps the
    // characters only. A count of 0 is a failed conversion, except for an
    // empty value.
    DWORD count = CertRDNValueToStrA(N, const_cast<PCERT_RDN_VALUE_BLOB>(&nameValue->Value), nullptr, 0);
    if (count <= 1) {
        if (count == 0 && nameValue->Value.cbData != 0) {
            Utils::ApiFailure(status, Utils::kGenericFailure, __LINE__, StringPlaces<N>::decode,
                              "CertRDNValueToStrA", nullptr);
            return;
        }
        // Nothing but the terminating NUL, or an empty value: a valid empty string.
        text_.Clear();
        StatusInfo::Create(status, OK, __LINE__, StringPlaces<N>::decode);
        return;
    }
    Utils::SmallString text;
    // Makes room before the second call. For three characters count is 4 and the text gets length
    // 3, so the call relies on SmallString keeping a place for the NUL after its characters.
    text.Assign(count - 1, nullptr);
    DWORD filled = CertRDNValueToStrA(N, const_cast<PCERT_RDN_VALUE_BLOB>(&nameValue->Value), const_cast<char*>(text.Text()), count);
    if (filled == 0) {
        Utils::ApiFailure(status, Utils::kGenericFailure, __LINE__, StringPlaces<N>::decode,
                          "CertRDNValueToStrA", nullptr);
        return;
    }
    // The length follows what the second call really wrote, again without the NUL.
    text.Assign(filled - 1, text.Text());
    text_ = std::move(text);
    StatusInfo::Create(status, OK, __LINE__, StringPlaces<N>::decode);
}

// The method bodies are in this source file, so other units can link only to the types
// instantiated here. A new string type needs a line here as well as its StringPlaces names.
template class DerAnyString<4>;
template class DerAnyString<7>;
template class DerAnyString<13>;

// ---------------------------------------------------------------------------
// Element kept as its encoding

void DerEncodedElement::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "DerEncodedElement::EncodeBuffer");
        return;
    }
    // An element has at least a tag and a length octet, so an empty value cannot be written. This
    // is why AlgorithmIdentifier::EncodeBuffer turns to DerNull when it has no stored parameters.
    if (value.IsEmpty()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerEncodedElement::EncodeBuffer");
        return;
    }
    if (buffer) {
        // Too little room fails before a byte is copied and leaves the length as given.
        if (*length < value.Length()) {
            StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerEncodedElement::EncodeBuffer");
            return;
        }
        std::memcpy(buffer, value.Data(), value.Length());
    }
    *length = value.Length();
    StatusInfo::Create(status, OK, __LINE__, "DerEncodedElement::EncodeBuffer");
}

void DerEncodedElement::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // One complete element and nothing after it.
    der::Reader reader(data, data ? length : 0, true);
    der::Reader::Element element;
    // 05 00 passes; 05 00 05 00 fails because the reader still holds data after the first element.
    if (!data || !reader.Next(element) || !reader.empty()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "DerEncodedElement::DecodeBuffer");
        return;
    }
    // The whole input is kept, tag and length octets included, so EncodeBuffer can give it back
    // byte for byte.
    value.Set(length, data);
    StatusInfo::Create(status, OK, __LINE__, "DerEncodedElement::DecodeBuffer");
}
