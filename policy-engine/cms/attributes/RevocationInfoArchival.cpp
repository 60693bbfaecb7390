/*
 * Converts archived revocation data between its DER value and three typed lists. Decoding splits
 * an outer sequence into tagged fields and hands the list inside each field to the vector for its
 * tag; encoding builds the same nesting from the inside out. Each OCSP response is decoded into
 * one block that its object keeps and later encodes from, so the structure and the data it points
 * to live and die together.
 */
#include "cms/attributes/RevocationInfoArchival.h"

#include "asn1/DerConstructedType.h"
#include "utils/ResultCodes.h"

using Utils::OK;

// ---- OcspResponse

OcspResponse::OcspResponse() : Encodable(OCSP_RESPONSE) {}
OcspResponse::~OcspResponse() = default;

void OcspResponse::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "OcspResponse::EncodeBuffer";
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // Without a decoded structure there is nothing to hand to the encoder, so an empty response
    // fails even when only the length is asked for.
    if (buffer_.IsEmpty()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Resposta OCSP vazia");
        return;
    }
    StatusHolder inner;
    // The block begins with the OCSP_RESPONSE_INFO structure, so its data pointer serves as the
    // structure pointer the encoder needs.
    EncodeObject(&inner, buffer_.Data(), buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void OcspResponse::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "OcspResponse::DecodeBuffer";
    Clear();
    StatusHolder inner;
    // Decoded in place: the block points into itself, so it is never moved.
    DecodeObject(&inner, data, length, buffer_);
    if (!StatusInfo::IsOk(inner)) {
        // Emptied again so that GetInfo returns null after a failure and never exposes a partly
        // written block.
        Clear();
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void OcspResponse::Clear() { buffer_.Clear(); }

// ---- RevocationInfoArchival

RevocationInfoArchival::RevocationInfoArchival()
    : CmsAttribute(CmsOids::kRevocationInfoArchival, (uintptr_t)0) {}
RevocationInfoArchival::~RevocationInfoArchival() = default;

void RevocationInfoArchival::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "RevocationInfoArchival::EncodeBuffer";
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // These lists refer to the elements, which stay owned by the three vectors.
    DerSequence crlList, ocspList, otherList;
    for (X509Crl* crl : crls) crlList.AddObject(crl);
    for (OcspResponse* response : ocspResponses) ocspList.AddObject(response);
    for (Utils::Encodable* other : others) otherList.AddObject(other);
    // The tag byte is 0x80 for context-specific plus 0x20 for constructed plus the field number:
    // 0xA0 is [0], 0xA1 is [1] and 0xA2 is [2].
    DerConstructedType crlField(0xA0), ocspField(0xA1), otherField(0xA2);
    crlField.AddObject(&crlList);
    ocspField.AddObject(&ocspList);
    otherField.AddObject(&otherList);
    // Everything `outer` refers to is declared before it and outlives its encoding. With one OCSP
    // response and the other lists empty, it holds a single 0xA1 field around a sequence of one
    // response.
    DerSequence outer;
    if (!crls.IsEmpty()) outer.AddObject(&crlField);
    if (!ocspResponses.IsEmpty()) outer.AddObject(&ocspField);
    if (!others.IsEmpty()) outer.AddObject(&otherField);
    StatusHolder inner;
    outer.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void RevocationInfoArchival::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "RevocationInfoArchival::DecodeBuffer";
    // The lists are appended to below, so without this a second decoding would add to the first.
    Clear();
    StatusHolder inner;
    DerSequence outer;
    outer.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // Fields are recognised by tag and not by position, so their order in the value does not
    // matter.
    for (uint32_t i = 0; i < outer.Count(); ++i) {
        const CRYPT_DER_BLOB* element = outer.Element(i);
        // Must come before the tag is read, since an empty element has no first byte.
        if (!element || element->cbData == 0) continue;
        const BYTE tag = element->pbData[0];
        if (tag != 0xA0 && tag != 0xA1 && tag != 0xA2) continue;  // not a field we keep
        DerConstructedType field;
        field.DecodeBuffer(&inner, element->pbData, element->cbData);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        // An explicit tag: exactly one SEQUENCE OF inside.
        if (field.Count() != 1) {
            StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Campo sem SEQUENCE OF");
            return;
        }
        DerSequence list;
        field.GetObject(&inner, 0, &list);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        if (tag == 0xA0) {
            list.GetCollection(&inner, crls);
        } else if (tag == 0xA1) {
            list.GetCollection(&inner, ocspResponses);
        } else {
            // `others` holds the base type, so the elements are first decoded as DerSequence
            // objects in a local vector and then handed over one by one. Detaching from the front
            // keeps their order.
            Utils::GenericVector<DerSequence> items;
            list.GetCollection(&inner, items);
            // What was read before a failure stays appended.
            while (!items.IsEmpty()) others.Add(items.Detach(0).release());
        }
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void RevocationInfoArchival::Clear() {
    crls.DestroyAll();
    ocspResponses.DestroyAll();
    others.DestroyAll();
}

// Success does not mean that the archived lists or responses were examined, nor that they say
// anything about the signer's certificate.
void RevocationInfoArchival::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, "RevocationInfoArchival::Verify");
}
