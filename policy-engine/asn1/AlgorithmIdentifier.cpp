/*
 * Moves an algorithm OID and its parameters into a DerSequence and back. Encoding lends the fields
 * to a sequence that lives for one call; decoding checks the element count before it touches a
 * field. The flag and the stored encoding together decide what follows the OID.
 */
#include "asn1/AlgorithmIdentifier.h"

#include "asn1/DerSequence.h"

using Utils::OK;

AlgorithmIdentifier::AlgorithmIdentifier() : Encodable(X509_SEQUENCE_OF_ANY) {}

AlgorithmIdentifier::AlgorithmIdentifier(const char* oid, bool nullParams)
    : Encodable(X509_SEQUENCE_OF_ANY), algorithm(oid), nullParameters(nullParams) {}

AlgorithmIdentifier::~AlgorithmIdentifier() = default;

void AlgorithmIdentifier::Clear() {
    algorithm.Clear();
    nullParameters = true;
    parameters.Clear();
}

// A non-empty encoding also sets the flag, because EncodeBuffer writes parameters only while it is
// true.
void AlgorithmIdentifier::SetParameters(const Utils::ByteArray& encoding) {
    parameters = encoding;
    if (!encoding.IsEmpty()) nullParameters = true;
}

void AlgorithmIdentifier::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    DerNull null;
    DerEncodedElement raw(parameters);
    DerSequence sequence(nullParameters ? 2 : 1);
    // SetObject fails only for an index past the slots, and slot 1 is used only when two were
    // made.
    StatusHolder ignored;
    sequence.SetObject(&ignored, 0, &algorithm);
    if (nullParameters) {
        if (parameters.IsEmpty())
            sequence.SetObject(&ignored, 1, &null);
        else
            sequence.SetObject(&ignored, 1, &raw);
    }
    sequence.EncodeBuffer(status, buffer, length);
}

void AlgorithmIdentifier::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DerSequence sequence;
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "AlgorithmIdentifier::DecodeBuffer")) return;
    uint32_t count = sequence.Count();
    if (count >= 3 || count == 0) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, "AlgorithmIdentifier::DecodeBuffer");
        return;
    }
    // Held in a local until the OID has decoded, so a failed decode leaves the fields as they
    // were. With 05 00 as second element it stays empty and the flag becomes true.
    Utils::ByteArray params;
    if (count == 2) {
        const CRYPT_DER_BLOB* second = sequence.Element(1);
        bool isNull = second->cbData == 2 && second->pbData[0] == 0x05 && second->pbData[1] == 0x00;
        if (!isNull) params.Set(second->cbData, second->pbData);
    }
    sequence.GetObject(&inner, 0, &algorithm);
    if (StatusInfo::WrapIfFailed(status, &inner, "AlgorithmIdentifier::DecodeBuffer")) return;
    nullParameters = count == 2;
    parameters = std::move(params);
    StatusInfo::Create(status, OK, __LINE__, "AlgorithmIdentifier::DecodeBuffer");
}
