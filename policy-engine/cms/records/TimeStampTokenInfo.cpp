// The TSTInfo of a time-stamp token and its parts: the message imprint, the
// genTime as authorities write it, and the accuracy.
#include "cms/records/TimeStampTokenInfo.h"

#include "platform/dervalues.h"
#include "utils/ResultCodes.h"

using Utils::OK;

namespace {

// genTime as the platform reads a time, and also with trailing zeros in its
// fraction, which some authorities write and other token readers accept; the
// token's bytes are kept as they are.
void DecodeGenTime(StatusHolder* status, const Utils::ByteArray& element, Utils::DateTime& time) {
    static const char* kWhere = "TimeStampTokenInfo::DecodeGenTime";
    StatusHolder inner;
    time.DecodeBuffer(&inner, element.Data(), element.Length());
    if (StatusInfo::IsOk(inner)) {
        StatusInfo::Create(status, OK, __LINE__, kWhere);
        return;
    }
    // Second attempt, made only when the platform's reading has failed. The element must be a
    // single GeneralizedTime with nothing after it, and its fraction may end in zeros, such as
    // .500. If this fails too, the status carries the cause of the first attempt.
    der::Reader reader(element.Data(), element.Length());
    der::Reader::Element e;
    FILETIME ft{};
    if (der::ReadElement(reader, der::kGeneralizedTime, e) != der::Error::None || !reader.empty() ||
        der::ParseGeneralizedTimeZerosInFraction(e.contents.data(), e.contents.size(), ft) != der::Error::None)
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    time.SetFileTime(ft);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

}  // namespace

// ---- MessageImprint

MessageImprint::MessageImprint() = default;
MessageImprint::~MessageImprint() = default;

void MessageImprint::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "MessageImprint::EncodeBuffer";
    // Both counts are zero only while the sequence holds nothing, and then the two fields are
    // added to it. After a decode, or on a second call such as one that fills a buffer after one
    // that measured it, the sequence is used as it stands and the fields are not added again.
    if (sequence.SlotCount() == 0 && sequence.Count() == 0) {
        hashAlgorithm.SetNullParameters(true);
        sequence.AddObject(&hashAlgorithm);
        sequence.AddObject(&hashedMessage);
    }
    StatusHolder inner;
    sequence.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void MessageImprint::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "MessageImprint::DecodeBuffer";
    Clear();
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The imprint is exactly an algorithm and a digest, so a shorter or longer sequence is refused
    // before either field is read.
    if (sequence.Count() != 2) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "MessageImprint sem 2 elementos");
        return;
    }
    sequence.GetObject(&inner, 0, &hashAlgorithm);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    sequence.GetObject(&inner, 1, &hashedMessage);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void MessageImprint::Clear() {
    // Emptying the sequence also makes the next EncodeBuffer build it from the fields again.
    sequence.Clear();
    hashAlgorithm.Clear();
    hashedMessage.Clear();
}

// ---- TimeStampTokenInfo

TimeStampTokenInfo::TimeStampTokenInfo() = default;
TimeStampTokenInfo::~TimeStampTokenInfo() = default;

void TimeStampTokenInfo::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "TimeStampTokenInfo::EncodeBuffer";
    // Nothing here puts the fields into the sequence, so there is something to write only after a
    // complete decode.
    if (!decoded_) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "TSTInfo nao decodificado");
        return;
    }
    StatusHolder inner;
    sequence.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenInfo::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "TimeStampTokenInfo::DecodeBuffer";
    Clear();
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The position in this array is the element's index in the sequence, so the order must follow
    // TSTInfo, and the loop's bound must match the array's size.
    Utils::Encodable* fixed[] = {&version, &policy, &messageImprint, &serialNumber};
    for (uint32_t i = 0; i < 4; ++i) {
        // A missing element gives the sequence's own index failure.
        sequence.GetObject(&inner, i, fixed[i]);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        }
    }
    Utils::ByteArray genTimeElement;
    // Taken as raw bytes instead of being decoded straight into genTime, because DecodeGenTime may
    // have to read them a second time in its own way.
    sequence.GetObject(&inner, 4, genTimeElement);
    if (StatusInfo::IsOk(inner)) DecodeGenTime(&inner, genTimeElement, genTime);
    // Records the tag as received, since DecodeGenTime tests it only in its second attempt. If the
    // time was refused, the Clear() below resets this flag too.
    genTimeGeneralized = genTimeElement.Length() > 0 && genTimeElement.Data()[0] == der::kGeneralizedTime;
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    // Elements from index 5 on are optional, so they are kept raw and in order for FindRemaining
    // to search by tag. With just the five fixed elements the loop does not run.
    for (uint32_t i = 5; i < sequence.Count(); ++i) {
        auto element = std::make_unique<Utils::ByteArray>();
        sequence.GetObject(&inner, i, *element);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        }
        // Ownership passes to `remaining`, which Clear() empties with DestroyAll; until this line
        // the unique_ptr frees the element on a failure.
        remaining.Add(element.release());
    }
    // Set last, so EncodeBuffer refuses a record whose decoding stopped midway.
    decoded_ = true;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenInfo::Clear() {
    sequence.Clear();
    version.Clear();
    policy.Clear();
    messageImprint.Clear();
    serialNumber.Clear();
    genTime.Clear();
    genTimeGeneralized = false;
    remaining.DestroyAll();
    decoded_ = false;
}

// Returns the first element whose leading byte is `tag`, or null. The element stays owned by
// `remaining`, so the pointer must not be used after Clear() or another decode. The length is
// tested first because an empty element has no byte to compare.
const Utils::ByteArray* TimeStampTokenInfo::FindRemaining(BYTE tag) const {
    for (const Utils::ByteArray* element : remaining)
        if (element->Length() && element->Data()[0] == tag) return element;
    return nullptr;
}

// ---- TimeStampAccuracy

void TimeStampAccuracy::Decode(StatusHolder* status, const Utils::ByteArray& der) {
    static const char* kWhere = "TimeStampAccuracy::Decode";
    *this = TimeStampAccuracy{};
    // Resets all fields before reporting, so values read ahead of the bad one do not remain.
    auto fail = [&](const char* why) {
        *this = TimeStampAccuracy{};
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, why);
    };
    DerSequence seq;
    StatusHolder inner;
    seq.DecodeBuffer(&inner, der.Data(), der.Length());
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    int last = -1;  // fields in their order: seconds, [0] millis, [1] micros
    // All three fields are optional: an empty sequence skips the loop and succeeds with the fields
    // at their initial values.
    for (uint32_t i = 0; i < seq.Count(); ++i) {
        const CRYPT_DER_BLOB* e = seq.Element(i);
        // Every field is a short INTEGER: tag, one length byte, 1 to 5 value bytes.
        if (!e || e->cbData < 3 || e->pbData[1] != e->cbData - 2 || e->cbData > 7) return fail("Accuracy invalida");
        int field = e->pbData[0] == 0x02 ? 0 : e->pbData[0] == 0x80 ? 1 : e->pbData[0] == 0x81 ? 2 : -1;
        // One test refuses three cases. An unknown tag gives -1, which is never above `last`; a
        // repeated field equals it; a field out of order is below it, as when [0] follows [1] (1
        // <= 2).
        if (field <= last) return fail("Accuracy invalida");
        last = field;
        const BYTE* v = e->pbData + 2;
        DWORD n = e->cbData - 2;
        // A DER INTEGER is signed, so a set top bit means a negative value. A seconds value above
        // 0x7FFFFFFF therefore needs a leading 00, which is why five value bytes are allowed.
        if (v[0] & 0x80) return fail("Accuracy negativa");
        uint64_t value = 0;
        // Most significant byte first: 02 02 01 F4 gives (1 << 8) | 0xF4 = 500. Five bytes fit
        // easily in 64 bits.
        for (DWORD k = 0; k < n; ++k) value = (value << 8) | v[k];
        // Five bytes can exceed 32 bits, and the cast below would cut such a value short. Zero is
        // accepted for seconds, but millis and micros must lie between 1 and 999.
        if (value > 0xFFFFFFFFu || (field > 0 && (value < 1 || value > 999))) return fail("Accuracy fora do intervalo");
        (field == 0 ? seconds : field == 1 ? millis : micros) = (uint32_t)value;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}
