// The built-in list of signature policies: its DER, built from the table,
// equals the published edition; both published editions decode entry by
// entry.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>
#include <memory>
#include <string>

#include "PolicyTestSupport.h"
#include "platform/der.h"
#include "policy/Lpa.h"
#include "policy/LpaTable.h"
#include "testsupport.h"

using policytest::Hex;
using policytest::Time;

namespace {

// Relative to the shared data directory, which may be absent; tests that read from it check for
// that first.
const std::string kLpaDir = "/icp-brasil/lpa/";

// Compares one decoded entry with its table row, field by field. The URI is rebuilt from the
// common base and the row's file name, and the digest is compared as hex text, so the table must
// use the same letter case as Hex.
void ExpectRow(const PolicyInfoV2& e, const Policy::LpaTableRow& row) {
    SCOPED_TRACE(row.policyOid);
    EXPECT_EQ(e.policyOID, row.policyOid);
    EXPECT_EQ(e.policyURI.Str(), std::string(Policy::kPolicyUriBase) + row.fileName);
    EXPECT_EQ(e.signingPeriod.notBefore, Time(row.notBefore));
    EXPECT_EQ(e.signingPeriod.notAfter, Time(row.notAfter));
    // A null date in the row means that the entry must have no revocation date at all.
    if (row.revocationDate)
        EXPECT_EQ(e.revocationDate, Time(row.revocationDate));
    else
        EXPECT_FALSE(e.revocationDate.IsSet());
    EXPECT_EQ(e.policyDigest.hashAlgorithm, Policy::kLpaDigestAlgorithm);
    EXPECT_EQ(Hex(e.policyDigest.hashValue), row.digestHex);
}

// Decodes a list and hands back the object even when decoding failed, so that callers can check
// what a failure leaves in it. The code goes out through the pointer, which must not be null.
std::unique_ptr<LPA> Decoded(const std::vector<uint8_t>& der, int32_t* code) {
    auto lpa = std::make_unique<LPA>();
    StatusHolder status;
    lpa->DecodeBuffer(&status, der.data(), (DWORD)der.size());
    *code = StatusInfo::CodeOf(status);
    return lpa;
}

}  // namespace

// Size, digest and header are checked against fixed values first, so the generated bytes are held
// to the published ones even where the file itself is absent.
TEST(BuiltInLpa, GeneratedDocumentIsThePublishedEdition) {
    const std::vector<uint8_t>& der = Policy::BuiltInLpaDer();
    EXPECT_EQ(der.size(), 5111u);
    EXPECT_EQ(Hex(policytest::Digest(EVP_sha256(), der)),
              "9BC54A2DE48BB46223FC884E74B9653FFF39DDA5804207673C736C9DE632C0D7");
    // The outer header is four bytes with length 5,107; the entries 5,086.
    ASSERT_GE(der.size(), 8u);
    // 0x13F3 is 5,107, which with the four header bytes makes 5,111. 0x13DE is 5,086; its own
    // header adds four, and the 17 left over are the closing time: tag, length and 15 characters.
    EXPECT_EQ(Hex(std::vector<uint8_t>(der.begin(), der.begin() + 8)), "308213F3308213DE");
    // Skipping leaves the test function at once, so it has to follow the checks that need no file.
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    EXPECT_EQ(der, testsupport::ReadFile(testsupport::SharedData() + kLpaDir + "LPA_CAdES-nextUpdate-20200809.der"));
}

TEST(BuiltInLpa, BothPublishedEditionsDecodeEntryByEntry) {
    // The built-in document and the 2020 file: the table's 32 rows in order.
    std::vector<std::vector<uint8_t>> editions = {Policy::BuiltInLpaDer()};
    if (testsupport::SharedDataPresent())
        editions.push_back(testsupport::ReadFile(testsupport::SharedData() + kLpaDir + "LPA_CAdES-nextUpdate-20200809.der"));
    for (const auto& der : editions) {
        int32_t code = 0;
        auto lpa = Decoded(der, &code);
        EXPECT_EQ(code, 1);
        // Stops here on a wrong count, because the loop below indexes the entries by the table's
        // size.
        ASSERT_EQ(lpa->GetEntries().Size(), Policy::kLpaTableSize);
        EXPECT_EQ(lpa->GetEntries().Size(), 32u);
        EXPECT_EQ(lpa->GetNextUpdate(), Time("20200809000000Z"));
        for (uint32_t i = 0; i < Policy::kLpaTableSize; ++i) ExpectRow(*lpa->GetEntries()[i], Policy::kLpaTable[i]);
    }
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;

    // The 2025 edition: 37 entries; its first 32 are the table's rows, field
    // by field, and the five after them are new policies on the same server.
    int32_t code = 0;
    auto later = Decoded(testsupport::ReadFile(testsupport::SharedData() + kLpaDir + "LPA_CAdES-nextUpdate-20250910.der"),
                         &code);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(later->GetEntries().Size(), 37u);
    EXPECT_EQ(later->GetNextUpdate(), Time("20250910000000Z"));
    // The newer edition must keep the old rows at their old positions; new entries may only follow
    // them.
    for (uint32_t i = 0; i < Policy::kLpaTableSize; ++i) ExpectRow(*later->GetEntries()[i], Policy::kLpaTable[i]);
    std::set<std::string> oids;
    for (const PolicyInfoV2* e : later->GetEntries()) {
        EXPECT_TRUE(e->policyURI.StartsWith(Policy::kPolicyUriBase)) << e->policyURI;
        EXPECT_EQ(e->policyDigest.hashAlgorithm, Policy::kLpaDigestAlgorithm);
        EXPECT_EQ(e->policyDigest.hashValue.Length(), 32u);
        EXPECT_TRUE(e->signingPeriod.notBefore.IsSet());
        // insert reports false for an identifier already in the set, so a policy listed twice
        // fails here.
        EXPECT_TRUE(oids.insert(e->policyOID.Str()).second) << e->policyOID;
    }
    EXPECT_EQ(later->GetEntries()[32]->policyOID, "2.16.76.1.7.1.1.2.4");
}

// Positions are counted from 1, so "2" is the entry at index 1. Seventeen of the 32 entries have
// the date, and the expected text ends in a space because one is added after each number.
TEST(BuiltInLpa, EntriesWithAndWithoutRevocationDate) {
    int32_t code = 0;
    auto lpa = Decoded(Policy::BuiltInLpaDer(), &code);
    ASSERT_EQ(lpa->GetEntries().Size(), 32u);
    std::string withDate;
    for (uint32_t i = 0; i < 32; ++i)
        if (lpa->GetEntries()[i]->revocationDate.IsSet()) withDate += std::to_string(i + 1) + " ";
    EXPECT_EQ(withDate, "2 3 4 6 7 8 10 11 12 14 15 16 17 18 19 20 22 ");
}

TEST(BuiltInLpa, MalformedListsAndEntriesFail) {
    const std::string next = "20200809000000Z";
    // Builds a small list with chosen defects. version puts a one-byte element with firstTag in
    // front; infoElements of 0 leaves the list of policies empty, 3 gives a policy without its
    // digest and 4 a complete one. firstTag has no effect when version is false. Each Begin needs
    // its End, since the nesting gives the lengths.
    auto list = [&](bool version, uint8_t firstTag, int infoElements) {
        der::Writer w;
        w.Begin(der::kSequence);
        if (version) w.Add(firstTag, std::vector<uint8_t>{1});
        w.Begin(der::kSequence);
        if (infoElements > 0) {
            w.Begin(der::kSequence);
            w.Begin(der::kSequence);
            w.Add(der::kGeneralizedTime, next);
            w.End();
            // The contents 2A 03 are the identifier 1.2.3, as 0x2A is 42, or 40 * 1 + 2.
            w.Add(der::kOid, std::vector<uint8_t>{0x2A, 0x03});
            w.Add(der::kIa5String, std::string("http://x/"));
            if (infoElements > 3) {
                w.Begin(der::kSequence);
                w.Begin(der::kSequence);
                w.Add(der::kOid, std::vector<uint8_t>{0x2A, 0x03});
                w.End();
                w.Add(der::kOctetString, std::vector<uint8_t>{1, 2});
                w.End();
            }
            w.End();
        }
        w.End();
        w.Add(der::kGeneralizedTime, next);
        w.End();
        return w.Take();
    };
    // A malformed list must give a negative code and leave no entries. In "one element" the
    // closing time is absent, and in "truncated" the header announces 0x18, or 24, bytes while
    // three follow.
    struct Case {
        const char* name;
        std::vector<uint8_t> der;
        bool ok;
        size_t entries;
    } cases[] = {
        {"version present", list(true, der::kInteger, 4), true, 1},
        {"no version", list(false, 0, 4), true, 1},
        {"first of three not INTEGER", list(true, der::kOctetString, 4), false, 0},
        {"PolicyInfo of three", list(false, 0, 3), false, 0},
        {"one element", {0x30, 0x02, 0x30, 0x00}, false, 0},
        {"not a sequence", {0x04, 0x00}, false, 0},
        {"truncated", {0x30, 0x18, 0x02, 0x01, 0x01}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = 0;
        auto lpa = Decoded(c.der, &code);
        EXPECT_EQ(code >= 0, c.ok) << code;
        EXPECT_EQ(lpa->GetEntries().Size(), c.entries);
    }
    // A PolicyInfo of three elements on its own: -1.
    std::vector<uint8_t> three = {0x30, 0x0B, 0x30, 0x02, 0x30, 0x00, 0x06, 0x01, 0x2A, 0x16, 0x02, 'A', 'B'};
    // The lengths in these bytes agree, 4 + 3 + 4 making the 0x0B announced, so the refusal does
    // not come from truncation.
    PolicyInfoV2 info;
    StatusHolder status;
    info.DecodeBuffer(&status, three.data(), (DWORD)three.size());
    EXPECT_EQ(StatusInfo::CodeOf(status), -1);
}

// Encoding these types reports success but touches neither the buffer nor the length. The length
// stays at the 4 passed in, so a caller cannot learn a size from it.
TEST(BuiltInLpa, EncodingWritesNothing) {
    LPA lpa;
    PolicyInfoV2 info;
    SigningPeriod period;
    OtherHashAlgAndValue digest;
    // Called through the common base, the way generic encoding code would reach them.
    for (Utils::Encodable* e : std::initializer_list<Utils::Encodable*>{&lpa, &info, &period, &digest}) {
        BYTE buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DWORD length = 4;
        StatusHolder status;
        e->EncodeBuffer(&status, buffer, &length);
        EXPECT_EQ(StatusInfo::CodeOf(status), 1);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(buffer[0], 0xEE);
    }
}
