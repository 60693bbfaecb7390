/*
 * Checks the DER containers and value types by comparing their output with literal octets, byte
 * for byte. Encode and Decode turn one call on an Encodable into bytes and a status code, where 1
 * is success and the failures tested are negative. Containers keep pointers to the elements added
 * to them and read those when they are laid out, so an element must outlive its container's
 * encoding. Small fake Encodables drive the two-pass protocol, in which a null buffer asks for the
 * size and a second call writes the bytes. The last tests walk certificates, CRLs and signed
 * messages recursively and require every element they check to give back its input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn1/AlgorithmIdentifier.h"
#include "asn1/DerConstructedType.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "asn1/GeneralNames.h"
#include "testsupport.h"
#include "utils/DateTime.h"
#include "platform/winbase.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Taking int lets hex values and character literals stand in one list without narrowing errors;
// each value is then converted to uint8_t.
Bytes B(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

// Without a code pointer a failed encoding is itself a test failure, and the test goes on with an
// empty vector. With one, the caller gets the code and judges the failure itself.
Bytes Encode(Utils::Encodable& e, int32_t* code = nullptr) {
    StatusHolder st;
    Utils::ByteArray out;
    e.Encode(&st, out);
    if (code) *code = StatusInfo::CodeOf(st);
    if (!StatusInfo::IsOk(st)) {
        if (!code) ADD_FAILURE() << st->ToString().Str();
        return {};
    }
    return out.ToVector();
}

// Returns only the status code and raises no test failure, so it serves both for input that must
// decode and for input that must be refused.
int32_t Decode(Utils::Encodable& e, const Bytes& in) {
    StatusHolder st;
    // data() of an empty vector may or may not be null, so null is passed explicitly to make the
    // empty case the same everywhere.
    e.DecodeBuffer(&st, in.empty() ? nullptr : in.data(), (DWORD)in.size());
    return StatusInfo::CodeOf(st);
}

// ---------------------------------------------------------------------------
// Containers

TEST(DerSequence, EmptyContainers) {
    DerSequence seq;
    DerSet set;
    DerConstructedType tagged(0xA0);
    EXPECT_EQ(Encode(seq), B({0x30, 0x00}));
    EXPECT_EQ(Encode(set), B({0x31, 0x00}));
    EXPECT_EQ(Encode(tagged), B({0xA0, 0x00}));
}

TEST(DerSequence, TaggedElementAndInsertionOrder) {
    DerObjectIdentifier data("1.2.840.113549.1.7.1");
    DerConstructedType tagged(0xA0);
    tagged.AddObject(&data);
    // The length 0x0B is the 11 octets of the whole inner element: its 2 header octets and 9 of
    // content. The tag wraps the identifier and does not replace its 06.
    EXPECT_EQ(Encode(tagged), B({0xA0, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));

    // A SET is not sorted: elements follow insertion order.
    DerInteger big(Utils::ByteArray(B({0x05})));
    // Sorted DER would put 02 01 05 before 05 00. Adding the NULL first therefore shows that
    // nothing reorders the elements.
    DerNull null;
    DerSet set;
    set.AddObject(&null);
    set.AddObject(&big);
    EXPECT_EQ(Encode(set), B({0x31, 0x05, 0x05, 0x00, 0x02, 0x01, 0x05}));
}

TEST(DerSequence, LayoutIsKeptUntilAnElementIsAdded) {
    DerInteger one(Utils::ByteArray(B({0x01})));
    DerInteger two(Utils::ByteArray(B({0x02})));
    DerSequence seq;
    seq.AddObject(&one);
    // The first encoding lays the elements out, and from then on Count reports them and later
    // encodings reuse those bytes.
    EXPECT_EQ(Encode(seq), B({0x30, 0x03, 0x02, 0x01, 0x01}));
    EXPECT_EQ(seq.Count(), 1u);
    one.value = Utils::ByteArray(B({0x09}));  // not read again while laid out
    EXPECT_EQ(Encode(seq), B({0x30, 0x03, 0x02, 0x01, 0x01}));
    // Adding an element drops the layout, so Count falls to 0 until the next encoding. That
    // encoding reads both objects again, which is why the 09 set above appears only now.
    seq.AddObject(&two);
    EXPECT_EQ(seq.Count(), 0u);
    EXPECT_EQ(Encode(seq), B({0x30, 0x06, 0x02, 0x01, 0x09, 0x02, 0x01, 0x02}));
}

TEST(DerSequence, DecodedSequenceEncodesItsBytesBack) {
    // The length 8 covers a 3-octet INTEGER and a 5-octet OCTET STRING, so the valid indexes are 0
    // and 1.
    const Bytes in = B({0x30, 0x08, 0x02, 0x01, 0x05, 0x04, 0x03, 0x61, 0x62, 0x63});
    DerSequence seq;
    ASSERT_EQ(Decode(seq, in), 1);
    EXPECT_EQ(seq.Count(), 2u);
    EXPECT_EQ(Encode(seq), in);

    StatusHolder st;
    Utils::ByteArray element;
    // With a ByteArray target GetObject hands out the whole element, header included. With an
    // Encodable target it decodes the element into that object, which then holds only the content.
    seq.GetObject(&st, 1, element);
    EXPECT_EQ(element.ToVector(), B({0x04, 0x03, 0x61, 0x62, 0x63}));
    DerOctetString octets;
    seq.GetObject(&st, 1, &octets);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    EXPECT_EQ(octets.value.ToHex().Str(), "616263");
    // Index 2 is one past the last element.
    seq.GetObject(&st, 2, &octets);
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);
    EXPECT_STREQ(st->GetWhere(), "DerSequence::GetObjectA");

    // After one AddObject only the added element is encoded.
    DerNull null;
    seq.AddObject(&null);
    EXPECT_EQ(Encode(seq), B({0x30, 0x02, 0x05, 0x00}));
}

TEST(DerSequence, SlotsAndBuiltSequences) {
    // The constructor argument makes two empty slots, 0 and 1, that SetObject fills; index 2 is
    // already out of range.
    DerSequence seq(2);
    DerNull null;
    StatusHolder st;
    seq.SetObject(&st, 2, &null);
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);
    seq.SetObject(&st, 0, &null);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
    // A built sequence has no layout: every GetObject fails.
    DerNull target;
    seq.GetObject(&st, 0, &target);
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);
    // An empty slot fails the encoding instead of being followed.
    DWORD length = 0;
    // Slot 1 is still empty here, so even the size query fails, before any buffer is involved.
    seq.EncodeBuffer(&st, nullptr, &length);
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);
    EXPECT_STREQ(st->GetWhere(), "DerSequence::EncodeBuffer");
    // The same object may fill several slots: two references to one NULL encode as 05 00 twice.
    seq.SetObject(&st, 1, &null);
    EXPECT_EQ(Encode(seq), B({0x30, 0x04, 0x05, 0x00, 0x05, 0x00}));
}

TEST(DerSequence, GetCollectionKeepsWhatDecodedBeforeAFailure) {
    // The third element is an INTEGER, not an identifier.
    const Bytes in3 = B({0x30, 0x0D, 0x06, 0x03, 0x55, 0x1D, 0x0E, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x02, 0x01, 0x01});
    DerSequence seq;
    ASSERT_EQ(Decode(seq, in3), 1);
    Utils::GenericVector<DerObjectIdentifier> oids;
    StatusHolder st;
    seq.GetCollection(&st, oids);
    // -226 is the code a refused identifier gives when decoded on its own as well; here the
    // outermost status names GetCollection as the place.
    EXPECT_EQ(StatusInfo::CodeOf(st), -226);
    EXPECT_STREQ(st->GetWhere(), "DerSequence::GetCollection");
    ASSERT_EQ(oids.Size(), 2u);
    EXPECT_EQ(oids.At(1)->text.Str(), "2.5.29.15");
}

TEST(DerConstructedType, DecodingTakesOrKeepsTheTagAndNeverWritesTheInput) {
    const Bytes original = B({0xA1, 0x03, 0x02, 0x01, 0x05});
    Bytes in = original;
    // Built without a tag, the object takes the one it finds in the input and writes it back when
    // encoding.
    DerConstructedType untagged;
    ASSERT_EQ(Decode(untagged, in), 1);
    EXPECT_EQ(untagged.GetTag(), 0xA1u);
    EXPECT_EQ(in, original);
    EXPECT_EQ(Encode(untagged), original);

    // A tag given at construction wins: the input says A1, decoding still succeeds, and the object
    // goes on reporting A0.
    DerConstructedType a0(0xA0);
    ASSERT_EQ(Decode(a0, in), 1);
    EXPECT_EQ(a0.GetTag(), 0xA0u);
    EXPECT_EQ(in, original);

    // Read-only input: decoding must not write it (this would fault otherwise).
    static const BYTE kConst[] = {0xA2, 0x03, 0x02, 0x01, 0x07};
    DerConstructedType ro;
    StatusHolder st;
    ro.DecodeBuffer(&st, kConst, sizeof kConst);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);

    // A primitive identifier, the end-of-contents octets and a high tag
    // number cannot stand for the SEQUENCE tag.
    for (const Bytes& notConstructed : {B({0x04, 0x03, 0x02, 0x01, 0x05}), B({0x00, 0x00}), B({0xBF, 0x22, 0x00})}) {
        DerConstructedType any;
        // 04 lacks the constructed bit 0x20. BF has its low five bits all set, which means that
        // the tag number continues in the next octet.
        EXPECT_EQ(Decode(any, notConstructed), -212);
        EXPECT_EQ(any.GetTag(), 0u);
    }

    // The header announces 3 content octets but only 2 follow. A failed decode must leave both the
    // input and the unset tag, 0, as they were.
    const Bytes broken = B({0xA1, 0x03, 0x02, 0x01});
    Bytes copy = broken;
    DerConstructedType fails;
    EXPECT_LT(Decode(fails, copy), 0);
    EXPECT_EQ(copy, broken);
    EXPECT_EQ(fails.GetTag(), 0u);
}

// ---------------------------------------------------------------------------
// Platform failures and the two-pass operations

class Probe : public Utils::Encodable {
public:
    explicit Probe(StructType t) : Encodable(t) {}
    // Fails on the size query as well as on the write, so Encode never gets as far as a second
    // pass.
    void EncodeBuffer(StatusHolder* status, BYTE*, DWORD*) override {
        StatusInfo::Create(status, -42, 1, "Probe::EncodeBuffer");
    }
    // Records what it was handed before calling the platform decoder, so a test can inspect the
    // arguments even when decoding fails. The decoded output is dropped.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override {
        seenLength = length;
        seenData = data;
        Utils::ByteArray out;
        DecodeObject(status, data, length, out);
    }
    void Clear() override {}
    // Starts at a value no test passes in, so that a recorded 0 proves DecodeBuffer was called
    // with an empty input.
    DWORD seenLength = 99;
    const BYTE* seenData = nullptr;
};

TEST(Encodable, FailedPlatformEncodingNamesTheStructureType) {
    DerInteger one(Utils::ByteArray(B({0x01})));
    DerSequence seq;
    seq.AddObject(&one);
    // One octet cannot hold the five that this sequence needs (30 03 02 01 01), which forces the
    // platform call to fail with ERROR_MORE_DATA.
    BYTE small[1];
    DWORD length = sizeof small;
    StatusHolder st;
    seq.EncodeBuffer(&st, small, &length);
    ASSERT_EQ(StatusInfo::CodeOf(st), -211) << st->ToString().Str();
    // The causes run from the outside in: the container's status, then EncodeObject with the
    // structure type, then the platform function with its own error code.
    const StatusInfo* object = st->GetCause();
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetWhere(), "Utils::Encodable::EncodeObject");
    EXPECT_EQ(object->GetMessage().Str(), "StructType=0x22");
    ASSERT_NE(object->GetCause(), nullptr);
    EXPECT_STREQ(object->GetCause()->GetWhere(), "CryptEncodeObject");
    EXPECT_EQ(object->GetCause()->GetCode(), (int32_t)ERROR_MORE_DATA);
}

TEST(Encodable, FailedPlatformDecodingNamesAnIdentifierType) {
    // CryptoAPI names a structure either by a small integer or by an identifier string. The
    // message must print the string form as text, where the numeric form appears in hex.
    Probe ski(szOID_SUBJECT_KEY_IDENTIFIER);
    // A well-formed INTEGER, where a subject key identifier has to be an OCTET STRING.
    const Bytes notOctets = B({0x02, 0x01, 0x01});
    StatusHolder st;
    ski.DecodeBuffer(&st, notOctets.data(), (DWORD)notOctets.size());
    ASSERT_EQ(StatusInfo::CodeOf(st), -212);
    const StatusInfo* object = st->GetCause();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetMessage().Str(), "StructType=2.5.29.14");
    EXPECT_STREQ(object->GetCause()->GetWhere(), "CryptDecodeObject");
}

// Asks for more room than it then fills: an upper bound, as some encoders give.
class Overestimate : public Utils::Encodable {
public:
    // The structure type plays no part here, since both overrides do their work without calling
    // the platform.
    Overestimate() : Encodable((uintptr_t)0) {}
    // The size query answers 10 but the write stores 4 octets and lowers the length to 4. Both
    // passes report success, so the length from the second pass is the one that counts.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override {
        if (buffer) {
            const BYTE value[] = {0x04, 0x02, 0xAA, 0xBB};
            std::memcpy(buffer, value, sizeof value);
            *length = sizeof value;
        } else {
            *length = 10;
        }
        StatusInfo::Create(status, 1, 1, "Overestimate::EncodeBuffer");
    }
    void DecodeBuffer(StatusHolder* status, const BYTE*, DWORD) override { StatusInfo::Create(status, 1, 1, "x"); }
    void Clear() override {}
};

TEST(Encodable, OutputIsTrimmedToTheLengthWritten) {
    Overestimate e;
    EXPECT_EQ(Encode(e), B({0x04, 0x02, 0xAA, 0xBB}));
    // Inside a sequence only the written bytes are laid out.
    DerSequence seq;
    seq.AddObject(&e);
    // Had the first answer been used, the sequence would announce 0A and carry six octets of
    // filler after AA BB.
    EXPECT_EQ(Encode(seq), B({0x30, 0x04, 0x04, 0x02, 0xAA, 0xBB}));
}

// Reports a size, then fails part-way through writing.
class FailsWhileWriting : public Utils::Encodable {
public:
    FailsWhileWriting() : Encodable((uintptr_t)0) {}
    // Asks for 200 octets, then writes 3 and reports -43 without touching the length.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override {
        if (buffer) {
            std::memset(buffer, 0xAA, 3);
            StatusInfo::Create(status, -43, 1, "FailsWhileWriting::EncodeBuffer");
            return;
        }
        *length = 200;
        StatusInfo::Create(status, 1, 1, "FailsWhileWriting::EncodeBuffer");
    }
    void DecodeBuffer(StatusHolder* status, const BYTE*, DWORD) override { StatusInfo::Create(status, 1, 1, "x"); }
    void Clear() override {}
};

TEST(Encodable, TwoPassOperations) {
    {
        // A failed write keeps the new size and holds zeros: neither the
        // partial write nor what the reused block held before.
        FailsWhileWriting e;
        // The old content is longer than the 200 octets asked for and filled with 0x55, unlike the
        // 0xAA of the partial write, so either kind of leftover would show up in the comparison.
        Utils::ByteArray out(Utils::ByteArray(Bytes(300, 0x55)));
        StatusHolder st;
        e.Encode(&st, out);
        // Encode passes on the code of the pass that failed and puts its own name on the outer
        // status.
        EXPECT_EQ(StatusInfo::CodeOf(st), -43);
        EXPECT_STREQ(st->GetWhere(), "Utils::Encodable::Encode");
        EXPECT_EQ(out.ToVector(), Bytes(200, 0x00));
    }
    // A failed size query leaves the output as it was.
    Probe probe(X509_OCTET_STRING);
    Utils::ByteArray out(Utils::ByteArray(B({1, 2, 3})));
    StatusHolder st;
    probe.Encode(&st, out);
    EXPECT_EQ(StatusInfo::CodeOf(st), -42);
    EXPECT_STREQ(st->GetWhere(), "Utils::Encodable::Encode");
    EXPECT_EQ(out.ToVector(), B({1, 2, 3}));
    // Decode of an empty array hands DecodeBuffer a length of 0.
    probe.Decode(&st, Utils::ByteArray());
    EXPECT_EQ(probe.seenLength, 0u);
    EXPECT_LT(StatusInfo::CodeOf(st), 0);
}

// ---------------------------------------------------------------------------
// Values

TEST(DerValues, OctetStringAndInteger) {
    DerOctetString octets(Utils::ByteArray(B({0xDE, 0xAD})));
    EXPECT_EQ(Encode(octets), B({0x04, 0x02, 0xDE, 0xAD}));
    DerOctetString empty;
    EXPECT_EQ(Encode(empty), B({0x04, 0x00}));
    // The object still holds DE AD from before, so this also shows that an empty value replaces
    // the old one.
    ASSERT_EQ(Decode(octets, B({0x04, 0x00})), 1);
    EXPECT_EQ(octets.value.Length(), 0u);

    // Least significant byte first, two's complement: 01 80 00 is the
    // INTEGER 0x8001, 01 80 is negative.
    DerInteger n(Utils::ByteArray(B({0x01, 0x80, 0x00})));
    // The value's octets are reversed on the wire. The leading 00 stays because without it the top
    // bit of 80 would make the number negative.
    EXPECT_EQ(Encode(n), B({0x02, 0x03, 0x00, 0x80, 0x01}));
    DerInteger negative(Utils::ByteArray(B({0x01, 0x80})));
    EXPECT_EQ(Encode(negative), B({0x02, 0x02, 0x80, 0x01}));
    DerInteger back;
    ASSERT_EQ(Decode(back, B({0x02, 0x03, 0x00, 0x80, 0x01})), 1);
    EXPECT_EQ(Encode(back), B({0x02, 0x03, 0x00, 0x80, 0x01}));
    EXPECT_LT(Decode(back, B({0x04, 0x01, 0x00})), 0);
}

TEST(DerValues, ObjectIdentifier) {
    DerObjectIdentifier oid("1.2.840.113549.1.7.1");
    EXPECT_EQ(Encode(oid), B({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));

    DerObjectIdentifier empty;
    StatusHolder st;
    DWORD length = 0;
    empty.EncodeBuffer(&st, nullptr, &length);
    // The size query and the write report an empty identifier with different codes, -224 and -225,
    // and the write leaves the caller's length alone.
    EXPECT_EQ(StatusInfo::CodeOf(st), -224);
    EXPECT_EQ(st->GetCause(), nullptr);
    BYTE buffer[16];
    length = sizeof buffer;
    empty.EncodeBuffer(&st, buffer, &length);
    EXPECT_EQ(StatusInfo::CodeOf(st), -225);
    EXPECT_EQ(length, sizeof buffer);
    // Encode of an object whose size query fails leaves the output untouched.
    Utils::ByteArray out(Utils::ByteArray(B({7})));
    empty.Encode(&st, out);
    EXPECT_EQ(StatusInfo::CodeOf(st), -224);
    EXPECT_EQ(out.ToVector(), B({7}));

    // The starting text is a marker: a refused decode must not change it, and a successful one
    // must replace it.
    DerObjectIdentifier decoded("9.9");
    EXPECT_EQ(Decode(decoded, B({0x06, 0x01, 0x2A})), -226);
    EXPECT_EQ(decoded.text.Str(), "9.9");
    // 88 37 is one number in base 128: 8 * 128 + 55 = 1079. Taking off 80 for a first arc of 2
    // leaves 999.
    EXPECT_EQ(Decode(decoded, B({0x06, 0x02, 0x88, 0x37})), 1);
    EXPECT_EQ(decoded.text.Str(), "2.999");
}

TEST(DerValues, Null) {
    DerNull null;
    StatusHolder st;
    // With no length pointer there is nowhere to report a size, so the call is refused with -610
    // even though the buffer is null too.
    null.EncodeBuffer(&st, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), -610);
    EXPECT_EQ(Encode(null), B({0x05, 0x00}));
    EXPECT_EQ(Decode(null, B({0x02, 0x01, 0x00})), 1);  // the input is not examined
}

TEST(DerValues, Strings) {
    // The template argument picks the string type and thus the tag: 4 gives 13, 7 gives 16 and 13
    // gives 0C. Decoding accepts only the tag that belongs to the argument.
    DerAnyString<4> printable("BR");
    EXPECT_EQ(Encode(printable), B({0x13, 0x02, 'B', 'R'}));
    DerAnyString<7> ia5;
    EXPECT_EQ(Decode(ia5, B({0x13, 0x02, 'B', 'R'})), -1);  // a PrintableString is not an IA5String
    EXPECT_EQ(Decode(ia5, B({0x16, 0x03, 'a', 'b', 'c'})), 1);
    EXPECT_EQ(ia5.GetText().Str(), "abc");
    EXPECT_EQ(ia5.GetText().Length(), 3u);  // the text holds no NUL
    EXPECT_EQ(Decode(ia5, B({0x13, 0x01, 'X'})), -1);
    EXPECT_EQ(ia5.GetText().Str(), "abc");  // kept after a wrong type
    EXPECT_EQ(Decode(ia5, B({0x16, 0x00})), 1);
    // An empty string decodes successfully but has a null text pointer, so a caller must go by the
    // length before using the pointer.
    EXPECT_EQ(ia5.GetText().Length(), 0u);
    EXPECT_EQ(ia5.GetText().Text(), nullptr);

    DerAnyString<13> utf8("Certificação");
    Bytes enc = Encode(utf8);
    DerAnyString<13> back;
    ASSERT_EQ(Decode(back, enc), 1);
    EXPECT_EQ(back.GetText().Str(), "Certificação");
    EXPECT_EQ(enc[0], 0x0C);
}

TEST(AlgorithmIdentifier, NullAbsentAndOtherParameters) {
    // The two forms differ only in the trailing 05 00, which makes the outer length 0D instead of
    // 0B. Both must survive a round trip, because the octets would otherwise change.
    const Bytes withNull = B({0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00});
    const Bytes absent = B({0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
    // id-ecPublicKey with the curve prime256v1 as parameters.
    const Bytes curve = B({0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86,
                           0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    AlgorithmIdentifier alg;
    ASSERT_EQ(Decode(alg, withNull), 1);
    EXPECT_EQ(alg.GetAlgorithm().Str(), "2.16.840.1.101.3.4.2.1");
    EXPECT_TRUE(alg.nullParameters);
    EXPECT_EQ(Encode(alg), withNull);

    // The same object is decoded into again, so the NULL flag left by the previous input has to be
    // reset.
    ASSERT_EQ(Decode(alg, absent), 1);
    EXPECT_FALSE(alg.nullParameters);
    EXPECT_EQ(Encode(alg), absent);

    ASSERT_EQ(Decode(alg, curve), 1);
    EXPECT_EQ(alg.GetAlgorithm().Str(), "1.2.840.10045.2.1");
    // The parameters are kept as a complete element, with their 06 08 header, not as bare content.
    EXPECT_EQ(alg.GetParameters().ToHex().Str(), "06082A8648CE3D030107");
    EXPECT_EQ(Encode(alg), curve);  // written back unchanged, not as NULL

    // Clear goes back to the starting state, where the parameters are NULL and no parameter bytes
    // are held.
    alg.Clear();
    EXPECT_TRUE(alg.nullParameters);
    EXPECT_TRUE(alg.GetParameters().IsEmpty());

    // An object built from an identifier alone writes NULL parameters; leaving them out has to be
    // asked for.
    AlgorithmIdentifier made(szOID_NIST_sha256);
    EXPECT_EQ(Encode(made), withNull);
    made.SetNullParameters(false);
    EXPECT_EQ(Encode(made), absent);

    // An identifier followed by two NULLs: each element is valid, but a third element is refused.
    const Bytes three = B({0x30, 0x07, 0x06, 0x01, 0x2A, 0x05, 0x00, 0x05, 0x00});
    EXPECT_EQ(Decode(alg, three), -1);
}

TEST(GeneralNames, OneDirectoryName) {
    // Name: SEQUENCE { SET { SEQUENCE { countryName, PrintableString "BR" } } }
    const Bytes name = B({0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'B', 'R'});
    GeneralNames gn{Utils::ByteArray(name)};
    Bytes enc = Encode(gn);
    // A4 is the context tag 4, constructed, that marks a directory name. The name takes 15 octets
    // (0F), and with the 2-octet wrapper the sequence holds 17 (11).
    Bytes expected = B({0x30, 0x11, 0xA4, 0x0F});
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(enc, expected);
    GeneralNames back;
    ASSERT_EQ(Decode(back, enc), 1);
    // The A4 wrapper is removed on decoding, so the field holds the bare Name again.
    EXPECT_EQ(back.name.ToVector(), name);

    StatusHolder st;
    gn.EncodeBuffer(&st, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), -610);

    // A dNSName, and two directory names, are refused.
    EXPECT_EQ(Decode(back, B({0x30, 0x03, 0x82, 0x01, 'a'})), -1);
    // The length 0x22 is 34, two wrapped names of 17 octets each, so the input is well formed and
    // is refused for its count.
    Bytes two = B({0x30, 0x22, 0xA4, 0x0F});
    two.insert(two.end(), name.begin(), name.end());
    two.insert(two.end(), {0xA4, 0x0F});
    two.insert(two.end(), name.begin(), name.end());
    EXPECT_EQ(Decode(back, two), -1);
}

uint64_t FileTimeOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    // The third member is the day of the week, which SystemTimeToFileTime ignores; the
    // milliseconds at the end are 0 because the encodings compared here hold whole seconds.
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return Utils::DateTime::FromFileTime(ft);
}

// Writes the length as a single octet, which is valid DER only for texts shorter than 128
// characters. The times used here have 13 or 15.
Bytes Ascii(uint8_t tag, const std::string& text) {
    std::string all = std::string(1, (char)tag) + std::string(1, (char)text.size()) + text;
    return Bytes(all.begin(), all.end());
}

TEST(DateTime, TimeEncodings) {
    // UTCTime (17) has a two-digit year covering 1950 to 2049, and other years need
    // GeneralizedTime (18) with four digits. The cases sit on both sides of each limit: 1949 and
    // 1950, 2049 and 2050.
    struct Case {
        uint64_t value;
        Bytes der;
    } cases[] = {
        {FileTimeOf(2026, 12, 18, 9, 5, 7), Ascii(0x17, "261218090507Z")},
        {FileTimeOf(1950, 1, 1, 0, 0, 0), Ascii(0x17, "500101000000Z")},
        {FileTimeOf(2049, 12, 31, 23, 59, 59), Ascii(0x17, "491231235959Z")},
        {FileTimeOf(2050, 1, 1, 0, 0, 0), Ascii(0x18, "20500101000000Z")},
        {FileTimeOf(1949, 12, 31, 23, 59, 59), Ascii(0x18, "19491231235959Z")},
    };
    for (const auto& c : cases) {
        Utils::DateTime t(c.value);
        EXPECT_EQ(Encode(t), c.der) << t.ToString().Str();
        Utils::DateTime back;
        ASSERT_EQ(Decode(back, c.der), 1);
        EXPECT_EQ(back.GetValue(), c.value);
    }
    Utils::DateTime t;
    EXPECT_LT(Decode(t, B({0x17, 0x03, '2', '6', '1'})), 0);
    StatusHolder st;
    // Null input of length 0 must come back as a failed status and not be read.
    t.DecodeBuffer(&st, nullptr, 0);
    ASSERT_FALSE(StatusInfo::IsOk(st));
    EXPECT_STREQ(st->GetWhere(), "Utils::DateTime::DecodeBuffer");
}

// DER built from scratch with these types parses with OpenSSL's own parser.
TEST(DerTypes, WhatWeBuildParsesWithOpenSsl) {
    DerObjectIdentifier type("1.2.840.113549.1.9.16.2.47");
    DerInteger version(Utils::ByteArray(B({0x03})));
    DerOctetString digest(Utils::ByteArray(Bytes(32, 0xAB)));
    DerSet values;
    values.AddObject(&version);
    values.AddObject(&digest);
    DerAnyString<13> text("Política de assinatura");
    DerConstructedType explicitText(0xA0);
    explicitText.AddObject(&text);
    AlgorithmIdentifier sha256(szOID_NIST_sha256);
    const Bytes name = B({0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'B', 'R'});
    GeneralNames issuer{Utils::ByteArray(name)};
    Utils::DateTime when;
    when.SetToSystemTime();
    // The value counts 100-nanosecond units, so 10000000 make a second and the integer division
    // drops the rest. UTCTime has no fraction, and the equality check after decoding would fail if
    // one remained.
    when.SetValue(when.GetValue() / 10000000 * 10000000);  // whole seconds: a UTCTime
    DerSequence all;
    // The order fixes the indexes used when reading back: the tagged text is 2, the algorithm 3
    // and the time 5.
    for (Utils::Encodable* e : std::initializer_list<Utils::Encodable*>{&type, &values, &explicitText, &sha256, &issuer, &when})
        all.AddObject(e);
    Bytes der = Encode(all);
    ASSERT_FALSE(der.empty());

    testsupport::TempDir dir;
    testsupport::WriteFile(dir.Path("built.der"), der);
    std::string output;
    ASSERT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + testsupport::Quote(dir.Path("built.der")), &output),
              0)
        << output;
    // OpenSSL prints names for identifiers it knows, so finding these names shows that the
    // identifiers were encoded correctly and not merely that the structure parses.
    EXPECT_NE(output.find("id-smime-aa-signingCertificateV2"), std::string::npos) << output;
    EXPECT_NE(output.find("sha256"), std::string::npos) << output;
    EXPECT_NE(output.find("UTF8STRING"), std::string::npos) << output;
    EXPECT_NE(output.find("UTCTIME"), std::string::npos) << output;
    EXPECT_NE(output.find("countryName"), std::string::npos) << output;

    // And the whole reads back through the engine's types.
    DerSequence back;
    ASSERT_EQ(Decode(back, der), 1);
    ASSERT_EQ(back.Count(), 6u);
    AlgorithmIdentifier alg;
    StatusHolder st;
    back.GetObject(&st, 3, &alg);
    EXPECT_EQ(alg.GetAlgorithm().Str(), szOID_NIST_sha256);
    DerConstructedType tagged;
    back.GetObject(&st, 2, &tagged);
    EXPECT_EQ(tagged.GetTag(), 0xA0u);
    DerAnyString<13> readText;
    // The text lies one level deeper: the tagged element is decoded first, and its only child is
    // then read at index 0.
    tagged.GetObject(&st, 0, &readText);
    EXPECT_EQ(readText.GetText().Str(), "Política de assinatura");
    Utils::DateTime readWhen;
    back.GetObject(&st, 5, &readWhen);
    EXPECT_EQ(readWhen.GetValue(), when.GetValue());
}

// ---------------------------------------------------------------------------
// Round trips over real DER: every constructed element is decoded and
// encoded again with the container types, every primitive with its value
// type, and each must give back its input bytes.

struct Walk {
    // Tallies of the checks that passed. The tests require minimum totals, so a walk that stops
    // early or visits little cannot pass unnoticed.
    int containers = 0, values = 0, algorithms = 0;
};

// Takes one complete element, checks it, then calls itself for each child. The path in where grows
// with each level, for example "ca.der/0/2", so a failure message tells which element broke.
void RoundTrip(const Bytes& element, Walk& walk, const std::string& where, int depth = 0) {
    ASSERT_GE(element.size(), 2u);
    uint8_t tag = element[0];
    // Bit 0x20 marks a constructed element. A container without a preset tag is used so that it
    // accepts SEQUENCE, SET and context tags alike.
    if (tag & 0x20) {
        DerConstructedType container;
        ASSERT_EQ(Decode(container, element), 1) << where;
        ASSERT_EQ(Encode(container), element) << where;
        ++walk.containers;
        // This is only the outline of an AlgorithmIdentifier: a SEQUENCE of one or two elements
        // starting with an identifier. Other structures share it, such as a name attribute, so a
        // refused decode is not a failure and is just not counted. The count is tested before
        // Element(0) is read.
        if (tag == 0x30 && container.Count() >= 1 && container.Count() <= 2 && container.Element(0)->pbData[0] == 0x06) {
            AlgorithmIdentifier alg;
            if (Decode(alg, element) == 1) {
                EXPECT_EQ(Encode(alg), element) << where;
                ++walk.algorithms;
            }
        }
        for (uint32_t i = 0; i < container.Count(); ++i) {
            const CRYPT_DER_BLOB* e = container.Element(i);
            // The child's octets are copied into a vector of their own for the next level.
            RoundTrip(Bytes(e->pbData, e->pbData + e->cbData), walk, where + "/" + std::to_string(i), depth + 1);
        }
        return;
    }
    // An ASSERT inside the lambda returns only from the lambda, so a failed value is reported and
    // left uncounted while the walk carries on with its siblings.
    auto check = [&](Utils::Encodable& value) {
        ASSERT_EQ(Decode(value, element), 1) << where;
        EXPECT_EQ(Encode(value), element) << where;
        ++walk.values;
    };
    switch (tag) {
        case 0x02: { DerInteger v; check(v); break; }
        case 0x04: {
            DerOctetString v;
            check(v);
            // An OCTET STRING often wraps DER (extension values): walk it too.
            DerSequence inner;
            // Only content that starts with 30 and also decodes as a SEQUENCE is walked. Other
            // octets, such as a key identifier that happens to begin with 30, stay a plain value.
            if (!v.value.IsEmpty() && v.value.Data()[0] == 0x30 && Decode(inner, v.value.ToVector()) == 1)
                RoundTrip(v.value.ToVector(), walk, where + "/octets", depth + 1);
            break;
        }
        case 0x05: { DerNull v; check(v); break; }
        case 0x06: { DerObjectIdentifier v; check(v); break; }
        case 0x13: { DerAnyString<4> v; check(v); break; }
        case 0x16: { DerAnyString<7> v; check(v); break; }
        case 0x0C: { DerAnyString<13> v; check(v); break; }
        // Other primitives, such as BOOLEAN, BIT STRING and the time types, are not decoded here.
        // Their octets are still compared as part of the container around them.
        default: break;
    }
}

TEST(DerRoundTrip, PublicCertificatesCrlsAndMessages) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const std::string dir = testsupport::SharedData() + "/rfc4134/";
    const char* files[] = {"CarlRSASelf.cer", "CarlDSSSelf.cer", "AliceRSASignByCarl.cer", "BobRSASignByCarl.cer",
                           "DianeRSASignByCarl.cer", "AliceDSSSignByCarlNoInherit.cer", "DianeDSSSignByCarlInherit.cer",
                           "CarlRSACRLForAll.crl", "CarlDSSCRLForAll.crl", "CarlRSACRLEmpty.crl"};
    Walk walk;
    for (const char* f : files) {
        Bytes der = testsupport::ReadFile(dir + f);
        ASSERT_FALSE(der.empty()) << f;
        RoundTrip(der, walk, f);
    }
    // Signed messages in DER form (some of the examples use BER lengths,
    // which the strict decoder refuses without crashing).
    int messages = 0;
    for (const char* f : {"4.1.bin", "4.2.bin", "4.3.bin", "4.4.bin", "4.5.bin", "4.6.bin", "4.7.bin", "4.10.bin", "4.11.bin"}) {
        Bytes der = testsupport::ReadFile(dir + f);
        DerSequence probe;
        // A message the decoder refuses is passed over, so the minimum of one message below guards
        // against all of them being skipped.
        if (Decode(probe, der) != 1) continue;
        ++messages;
        RoundTrip(der, walk, f);
    }
    // The totals cover certificates, CRLs and messages together, since one Walk is passed through
    // both loops.
    EXPECT_GT(walk.containers, 200);
    EXPECT_GT(walk.values, 300);
    EXPECT_GT(walk.algorithms, 20);
    EXPECT_GE(messages, 1);
}

TEST(DerRoundTrip, TestPki) {
    std::vector<std::string> files;
    // Only the files that exist are collected. With none the test is skipped, but once there is
    // one, at least 8 of the 10 must be present.
    for (const char* f : {"root.der", "ca.der", "a1.der", "a3.der", "company.der", "revoked.der", "expired.der",
                          "nosig.der", "root.crl", "ca.crl"})
        if (testsupport::FileExists(testsupport::Pki(f))) files.push_back(testsupport::Pki(f));
    if (files.empty()) GTEST_SKIP() << "test PKI not present in this checkout";
    Walk walk;
    for (const auto& f : files) RoundTrip(testsupport::ReadFile(f), walk, f);
    EXPECT_GT(walk.containers, 100);
    EXPECT_GE(files.size(), 8u);
}

}  // namespace
