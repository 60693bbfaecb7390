// A decoded SignedData writes its encapsulated content back exactly as it
// came, also when the content is long enough to be kept only once and when
// the digest road empties the public content.
#include <gtest/gtest.h>

#include <vector>

#include "cms/message/CmsSigner.h"
#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Wrap(uint8_t tag, const Bytes& inside) {
    Bytes out{tag};
    if (inside.size() < 0x80) {
        out.push_back((uint8_t)inside.size());
    } else if (inside.size() < 0x100) {
        out.insert(out.end(), {0x81, (uint8_t)inside.size()});
    } else if (inside.size() < 0x10000) {
        out.insert(out.end(), {0x82, (uint8_t)(inside.size() >> 8), (uint8_t)inside.size()});
    } else {
        out.insert(out.end(),
                   {0x83, (uint8_t)(inside.size() >> 16), (uint8_t)(inside.size() >> 8), (uint8_t)inside.size()});
    }
    out.insert(out.end(), inside.begin(), inside.end());
    return out;
}

// SignedData { 1, {}, { data, [0] { OCTET STRING } }, {} }.
Bytes Message(size_t contentLength) {
    Bytes value;
    for (size_t i = 0; i < contentLength; ++i) value.push_back((uint8_t)(i * 7 + 1));
    Bytes encap{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes explicitTag = Wrap(0xA0, Wrap(0x04, value));
    encap.insert(encap.end(), explicitTag.begin(), explicitTag.end());
    Bytes body{0x02, 0x01, 0x01, 0x31, 0x00};
    const Bytes encapSeq = Wrap(0x30, encap);
    body.insert(body.end(), encapSeq.begin(), encapSeq.end());
    body.insert(body.end(), {0x31, 0x00});
    return Wrap(0x30, body);
}

Bytes Encoded(SignedData& sd) {
    StatusHolder st;
    Utils::ByteArray out;
    sd.Encode(&st, out);
    EXPECT_TRUE(StatusInfo::IsOk(st));
    return out.ToVector();
}

TEST(SignedDataKeptContent, WrittenBackAsReadShortOrLongAndAfterTheDigestRoadEmptiesIt) {
    for (size_t length : {10u, 60u, 61u, 200u}) {
        SCOPED_TRACE(length);
        const Bytes message = Message(length);
        SignedData sd;
        StatusHolder st;
        sd.DecodeBuffer(&st, message.data(), (DWORD)message.size());
        ASSERT_TRUE(StatusInfo::IsOk(st));
        ASSERT_EQ(sd.content.Length(), length);
        EXPECT_EQ(sd.content.Data()[length - 1], (uint8_t)((length - 1) * 7 + 1));
        EXPECT_EQ(Encoded(sd), message);
        // A digest of the wrong length is refused after the content is
        // emptied: the message still writes its content as read.
        CmsSigner signer;
        const Utils::ByteArray shortDigest(Bytes{1, 2, 3});
        sd.AddSignerInfo(&st, signer, shortDigest, szOID_NIST_sha256);
        EXPECT_FALSE(StatusInfo::IsOk(st));
        EXPECT_TRUE(sd.content.IsEmpty());
        EXPECT_EQ(Encoded(sd), message);
        // Content set through SetContent is written instead.
        sd.SetContent(Utils::ByteArray(Bytes{'a', 'b'}), false);
        const Bytes rebuilt = Encoded(sd);
        EXPECT_NE(rebuilt, message);
        EXPECT_EQ(Bytes(rebuilt.end() - 6, rebuilt.end() - 2), (Bytes{0x04, 0x02, 'a', 'b'}));
    }
}

// ContentInfo { signedData, [0] Message(contentLength) }.
Bytes SignedMessage(size_t contentLength) {
    Bytes ci{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    const Bytes inner = Wrap(0xA0, Message(contentLength));
    ci.insert(ci.end(), inner.begin(), inner.end());
    return Wrap(0x30, ci);
}

Bytes Joined(const std::vector<CmsDer::View>& pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.data, p.data + p.length);
    return out;
}

// Decoding from a block that the content may take: a long content becomes
// the block itself (no second copy), a short one is copied; either way the
// message writes itself back as it came, whole and as pieces, and a message
// that fails to decode leaves the block untouched.
TEST(SignedDataKeptContent, ContentTakenFromTheDecodedBlockWritesBackTheSame) {
    for (size_t length : {10u, 60u, 61u, 200u, 70000u}) {
        SCOPED_TRACE(length);
        const Bytes message = SignedMessage(length);
        Utils::ByteArray block(message);
        ContentInfo ci;
        StatusHolder st;
        ci.DecodeTaking(&st, block);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
        ASSERT_TRUE(sd);
        ASSERT_EQ(sd->content.Length(), length);
        for (size_t i = 0; i < length; ++i) ASSERT_EQ(sd->content.Data()[i], (uint8_t)(i * 7 + 1)) << i;
        EXPECT_EQ(block.IsEmpty(), length > Utils::ByteArray::kInlineCapacity);
        Utils::ByteArray whole;
        ci.Encode(&st, whole);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        EXPECT_EQ(whole.ToVector(), message);
        std::vector<CmsDer::View> pieces;
        std::vector<CmsDer::Bytes> made;
        ci.EncodePieces(&st, pieces, made);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        EXPECT_EQ(Joined(pieces), message);

        // signerInfos made a SEQUENCE: refused, and the block is as it was.
        Bytes broken = message;
        broken[broken.size() - 2] = 0x30;
        Utils::ByteArray brokenBlock(broken);
        ContentInfo refused;
        refused.DecodeTaking(&st, brokenBlock);
        EXPECT_FALSE(StatusInfo::IsOk(st));
        EXPECT_EQ(brokenBlock.ToVector(), broken);
    }
}

}  // namespace
