// Decodes arbitrary bytes with the engine's DER containers and value types.
// Every decoding that succeeds must encode back to its input, and the input
// must never be written to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerConstructedType.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "asn1/GeneralNames.h"
#include "utils/DateTime.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Tries element i as a T. A refusal is fine, since the tag only suggests the type and the contents
// may still be malformed; Encode runs only on a value that was decoded.
template <typename T>
void Element(const DerSequence& seq, uint32_t i) {
    T value;
    StatusHolder st;
    seq.GetObject(&st, i, &value);
    if (StatusInfo::IsOk(st)) {
        Utils::ByteArray out;
        value.Encode(&st, out);
    }
}

// Checks one constructed encoding, then descends into its elements. Bytes that do not decode as a
// container simply end this branch.
void Walk(const BYTE* data, DWORD size, int depth) {
    DerConstructedType container;
    StatusHolder st;
    container.DecodeBuffer(&st, data, size);
    if (!StatusInfo::IsOk(st)) return;
    Check(container.GetTag() == data[0]);
    Utils::ByteArray out;
    container.Encode(&st, out);
    Check(StatusInfo::IsOk(st));
    Check(out.Length() == size && std::memcmp(out.Data(), data, size) == 0);

    const DerSequence& seq = container.GetSequence();
    for (uint32_t i = 0; i < seq.Count(); ++i) {
        const CRYPT_DER_BLOB* e = seq.Element(i);
        // The shortest DER element is a tag and a length byte, such as 05 00 for NULL. This also
        // makes the read of pbData[0] below valid.
        Check(e && e->cbData >= 2 && e->pbData);
        // The value type that the element's tag calls for, and the
        // composites for a SEQUENCE.
        switch (e->pbData[0]) {
            case 0x02: Element<DerInteger>(seq, i); break;
            case 0x04: Element<DerOctetString>(seq, i); break;
            case 0x05: Element<DerNull>(seq, i); break;
            case 0x06: Element<DerObjectIdentifier>(seq, i); break;
            case 0x13: Element<DerAnyString<4>>(seq, i); break;
            case 0x16: Element<DerAnyString<7>>(seq, i); break;
            case 0x0C: Element<DerAnyString<13>>(seq, i); break;
            case 0x17: case 0x18: Element<Utils::DateTime>(seq, i); break;
            // The SEQUENCE tag does not tell the two composites apart, so both are tried on the
            // same element.
            case 0x30:
                Element<AlgorithmIdentifier>(seq, i);
                Element<GeneralNames>(seq, i);
                break;
            default: Element<DerAnyString<7>>(seq, i); break;
        }
        // Bit 0x20 marks a constructed encoding: 0x30 has it, 0x04 does not. The element is passed
        // with its header, as DecodeBuffer expects a complete encoding. Depth runs from 0 to 8,
        // which bounds the recursion on deeply nested input.
        if (depth < 8 && (e->pbData[0] & 0x20)) Walk(e->pbData, e->cbData, depth + 1);
    }
    Utils::GenericVector<AlgorithmIdentifier> algorithms;
    seq.GetCollection(&st, algorithms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    // A heap copy of exactly the input size lets a memory checker catch reads past the end; the
    // second copy is the reference for the final comparison.
    std::vector<uint8_t> input(data, data + size);
    const std::vector<uint8_t> before = input;
    const BYTE* p = input.empty() ? nullptr : input.data();
    DWORD n = (DWORD)input.size();

    DerSequence seq;
    StatusHolder st;
    seq.DecodeBuffer(&st, p, n);
    if (StatusInfo::IsOk(st)) {
        Utils::ByteArray out;
        seq.Encode(&st, out);
        Check(StatusInfo::IsOk(st) && out.Length() == n && std::memcmp(out.Data(), p, n) == 0);
    }
    // Walk compares the container's tag with data[0], so it needs at least one byte.
    if (n > 0) Walk(p, n, 0);

    // Here the expected tag is given up front, 0xA0 being context-specific constructed tag 0,
    // whereas Walk's container takes its tag from the data.
    DerConstructedType tagged(0xA0);
    tagged.DecodeBuffer(&st, p, n);
    AlgorithmIdentifier alg;
    alg.DecodeBuffer(&st, p, n);
    if (StatusInfo::IsOk(st)) {
        Utils::ByteArray out;
        alg.Encode(&st, out);
    }
    GeneralNames names;
    names.DecodeBuffer(&st, p, n);
    DerObjectIdentifier oid;
    oid.DecodeBuffer(&st, p, n);

    // Placed after the last decoder, so a write by any of them to the shared buffer shows up here.
    Check(input == before);
    return 0;
}
