// The eight built-in policy rules: checked against the published policy
// files themselves, linked to the list, their queries, and the trust
// anchors of this (testing) build.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PolicyTestSupport.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/IcpPolicyTables.h"
#include "policy/LpaTable.h"
#include "testsupport.h"
#include "x509/X509Certificate.h"

using policytest::Hex;

namespace {

// A minimal reader of definite-length DER, enough to walk a policy file.
struct Tlv {
    // `start` is an offset into the whole file buffer, not into the parent, and `header` counts
    // the tag byte plus the length bytes. The content therefore runs from start + header to end(),
    // which is one past the last byte.
    uint8_t tag = 0;
    size_t start = 0, header = 0, length = 0;
    size_t end() const { return start + header + length; }
};

// Returns the elements of one level in [from, to) without descending into them. An element that
// would run past `to` ends the walk and is left out, so callers detect a short file by the number
// of elements; an empty range gives an empty vector.
std::vector<Tlv> Children(const std::vector<uint8_t>& b, size_t from, size_t to) {
    std::vector<Tlv> out;
    size_t p = from;
    while (p + 2 <= to) {
        Tlv t;
        t.tag = b[p];
        t.start = p;
        size_t len = b[p + 1], h = 2;
        // Long form: the low seven bits say how many big-endian length bytes follow. For 82 01 0A,
        // n is 2, the length becomes 266 and the header 4 bytes with the tag.
        if (len & 0x80) {
            size_t n = len & 0x7F;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = (len << 8) | b[p + 2 + i];
            h += n;
        }
        t.header = h;
        t.length = len;
        if (t.end() > to) break;
        out.push_back(t);
        p = t.end();
    }
    return out;
}
// Steps one level down. Because offsets stay relative to the whole buffer, a result can be passed
// back in with the same `b` to go deeper.
std::vector<Tlv> Children(const std::vector<uint8_t>& b, const Tlv& t) {
    return Children(b, t.start + t.header, t.end());
}
// The result points into `v`, so the vector must outlive it. Read() keeps `common` and
// `constraintSet` as named locals for that reason instead of passing temporaries.
const Tlv* FirstWithTag(const std::vector<Tlv>& v, uint8_t tag) {
    for (const auto& t : v)
        if (t.tag == tag) return &t;
    return nullptr;
}

// Decodes base-128 groups: each byte gives seven bits, and a set high bit means that the number
// goes on. The content 60 4C 01 07 01 01 01 becomes 2.16.76.1.7.1.1.1, and the pair 86 48 becomes
// 6 * 128 + 72 = 840.
std::string OidText(const std::vector<uint8_t>& b, const Tlv& t) {
    std::string s;
    uint64_t v = 0;
    bool first = true;
    for (size_t i = t.start + t.header; i < t.end(); ++i) {
        v = (v << 7) | (b[i] & 0x7F);
        if (b[i] & 0x80) continue;
        if (first) {
            // The first number packs two arcs as 40 * a + b. Only arc 2 may have a second arc
            // above 39, so everything from 80 up belongs to it: 0x60 is 96, which gives 2 and 96 -
            // 80 = 16.
            uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
            s = std::to_string(a) + "." + std::to_string(v - 40 * a);
            first = false;
        } else {
            s += "." + std::to_string(v);
        }
        v = 0;
    }
    return s;
}

// Reads the content as unsigned big-endian, so 08 00 gives 2048. The leading zero byte that DER
// adds to keep a number positive changes nothing; a value must fit in 64 bits.
uint64_t Integer(const std::vector<uint8_t>& b, const Tlv& t) {
    uint64_t v = 0;
    for (size_t i = t.start + t.header; i < t.end(); ++i) v = (v << 8) | b[i];
    return v;
}

// What a policy file says, read from its own structure.
struct PolicyFile {
    std::string hashAlgorithm, policyOid;
    std::vector<uint8_t> storedHash, recomputedHash;
    // Sets make the comparison with a rule independent of the order in the file and of repeated
    // entries.
    std::set<std::string> signedAttrs, unsignedAttrs, signatureAlgorithms;
    std::set<uint64_t> minKeyLengths;
};

// Uses EXPECT with early returns because the ASSERT macros need a function returning void. When a
// block is missing, the failure is recorded and the fields read so far are returned, so the sets
// left empty also show up in the caller's comparisons.
PolicyFile Read(const std::vector<uint8_t>& b) {
    PolicyFile f;
    std::vector<Tlv> top = Children(b, 0, b.size());
    EXPECT_EQ(top.size(), 1u);
    std::vector<Tlv> policy = Children(b, top[0]);
    EXPECT_EQ(policy.size(), 3u);  // signPolicyHashAlg, signPolicyInfo, signPolicyHash
    // An algorithm identifier is a sequence whose first element is the OID; parameters after it
    // are ignored here.
    f.hashAlgorithm = OidText(b, Children(b, policy[0])[0]);
    // Content bytes only, without tag and length, so the result is the bare digest and can be
    // compared with the recomputed one.
    f.storedHash.assign(b.begin() + (long)(policy[2].start + policy[2].header), b.begin() + (long)policy[2].end());
    // The hash covers the DER of the algorithm followed by that of the information.
    std::vector<uint8_t> covered(b.begin() + (long)policy[0].start, b.begin() + (long)policy[1].end());
    // Any identifier other than SHA-1 is hashed with SHA-256. The caller compares the identifier
    // itself with the rule's, so a third algorithm would not pass unnoticed.
    const EVP_MD* md = f.hashAlgorithm == Policy::kSha1 ? EVP_sha1() : EVP_sha256();
    f.recomputedHash = policytest::Digest(md, covered);

    std::vector<Tlv> info = Children(b, policy[1]);
    f.policyOid = OidText(b, info[0]);
    // signatureValidationPolicy: the SEQUENCE after the issuer name and the field of application.
    const Tlv& validation = info.at(4);
    std::vector<Tlv> vp = Children(b, validation);
    // at() throws when the file has too few elements, which GoogleTest reports as a failure of the
    // test instead of reading beyond the vector.
    std::vector<Tlv> common = Children(b, vp.at(1));
    // The members of the common rules are optional and context-tagged, so they are looked up by
    // tag and not by position: 0xA0 is [0] and 0xA4 is [4]. The tag wraps a complete SEQUENCE,
    // which is why one more Children(...).at(0) follows.
    const Tlv* signerAndVerifier = FirstWithTag(common, 0xA0);
    EXPECT_NE(signerAndVerifier, nullptr);
    if (!signerAndVerifier) return f;
    std::vector<Tlv> sv = Children(b, Children(b, *signerAndVerifier).at(0));
    std::vector<Tlv> signerRules = Children(b, sv.at(0));
    // The optional BOOLEAN shifts what follows: with it the signed attributes are at index 1 and
    // the unsigned ones at 2, without it at 0 and 1.
    size_t k = signerRules[0].tag == 0x01 ? 1 : 0;  // externalSignedData BOOLEAN OPTIONAL
    for (const Tlv& a : Children(b, signerRules[k])) f.signedAttrs.insert(OidText(b, a));
    for (const Tlv& a : Children(b, signerRules[k + 1])) f.unsignedAttrs.insert(OidText(b, a));
    const Tlv* constraints = FirstWithTag(common, 0xA4);
    EXPECT_NE(constraints, nullptr);
    if (!constraints) return f;
    std::vector<Tlv> constraintSet = Children(b, Children(b, *constraints).at(0));
    const Tlv* signer = FirstWithTag(constraintSet, 0xA0);
    EXPECT_NE(signer, nullptr);
    if (!signer) return f;
    for (const Tlv& algAndLength : Children(b, Children(b, *signer).at(0))) {
        std::vector<Tlv> al = Children(b, algAndLength);
        f.signatureAlgorithms.insert(OidText(b, al.at(0)));
        // The minimum key length is optional. An algorithm without one adds nothing to the set and
        // so does not disturb the check for a single common length.
        if (al.size() > 1) {
            // The length is accepted both as a plain INTEGER (tag 0x02) and as an INTEGER inside a
            // wrapping tag.
            Tlv len = al[1].tag == 0x02 ? al[1] : Children(b, al[1]).at(0);
            f.minKeyLengths.insert(Integer(b, len));
        }
    }
    return f;
}

// Builds strings from the pointers, so that sets compare by text and not by address. No element
// may be null.
std::set<std::string> AsSet(const std::vector<const char*>& v) { return std::set<std::string>(v.begin(), v.end()); }

const LpaCades& List() { return IcpPoliciesContainer::GetInstance().GetPolicyList(); }

// An unknown identifier records a failure and yields an empty rule, so that the caller still gets
// a valid reference. That rule is static because the reference outlives the call.
const PolicyRule& Rule(const char* oid) {
    const PolicyRule* r = List().Find(oid);
    EXPECT_NE(r, nullptr) << oid;
    static PolicyRule none;
    return r ? *r : none;
}

std::unique_ptr<X509Certificate> Root(const std::string& file) {
    auto cert = std::make_unique<X509Certificate>();
    auto der = testsupport::ReadFile(file);
    StatusHolder status;
    cert->DecodeBuffer(&status, der.data(), (DWORD)der.size());
    EXPECT_EQ(StatusInfo::CodeOf(status), 1) << file;
    return cert;
}

std::string RealRoot(const char* name) { return testsupport::SharedData() + "/icp-brasil/roots/" + name; }

// The four values of a signature-policy attribute, as the attribute class
// exposes them.
struct PolicyAttributeValues {
    Utils::SmallString oid, uri, hashAlgorithm;
    Utils::ByteArray hashValue;
    // Lets a test see that Clear() really ran, which the final field values alone would not prove.
    bool cleared = false;
    void Clear() {
        oid.Clear();
        uri.Clear();
        hashAlgorithm.Clear();
        hashValue.Clear();
        cleared = true;
    }
    Utils::SmallString GetPolicyOid() const { return oid; }
    void SetPolicyOid(const Utils::SmallString& v) { oid = v; }
    Utils::SmallString GetUri() const { return uri; }
    void SetUri(const Utils::SmallString& v) { uri = v; }
    Utils::SmallString GetHashAlgorithm() const { return hashAlgorithm; }
    void SetHashAlgorithm(const Utils::SmallString& v) { hashAlgorithm = v; }
    Utils::ByteArray GetHashValue() const { return hashValue; }
    void SetHashValue(const Utils::ByteArray& v) { hashValue = v; }
};

}  // namespace

TEST(PolicyRules, EachPublishedPolicyFileSaysWhatItsRuleHolds) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const std::map<std::string, const char*> files = {
        {"PA_AD_RB.der", "2.16.76.1.7.1.1.1"},        {"PA_AD_RT.der", "2.16.76.1.7.1.2.1"},
        {"PA_AD_RB_v2_1.der", "2.16.76.1.7.1.1.2.1"}, {"PA_AD_RT_v2_1.der", "2.16.76.1.7.1.2.2.1"},
        {"PA_AD_RB_v2_2.der", "2.16.76.1.7.1.1.2.2"}, {"PA_AD_RT_v2_2.der", "2.16.76.1.7.1.2.2.2"},
        {"PA_AD_RB_v2_3.der", "2.16.76.1.7.1.1.2.3"}, {"PA_AD_RT_v2_3.der", "2.16.76.1.7.1.2.2.3"},
    };
    for (const auto& [name, oid] : files) {
        SCOPED_TRACE(name);
        auto bytes = testsupport::ReadFile(testsupport::SharedData() + "/icp-brasil/policies/" + name);
        const PolicyRule& rule = Rule(oid);
        // ASSERT, not EXPECT: the entry is dereferenced just below, so the test has to stop here
        // when it is null.
        ASSERT_NE(rule.listEntry, nullptr);
        // The list entry names this file and holds its SHA-256.
        EXPECT_EQ(rule.GetPolicyUri().Str(), std::string(Policy::kPolicyUriBase) + name);
        EXPECT_EQ(Hex(policytest::Digest(EVP_sha256(), bytes)), Hex(rule.listEntry->policyDigest.hashValue));

        PolicyFile f = Read(bytes);
        EXPECT_EQ(f.policyOid, oid);
        EXPECT_EQ(f.hashAlgorithm, rule.policyHashAlgorithm.Str());
        // This is a different hash from the list's digest above: that one covers all bytes of the
        // file, this one only the algorithm and information elements. Comparing both the stored
        // and the recomputed value ties the rule to the file's content, not just to what the file
        // claims.
        EXPECT_EQ(Hex(f.storedHash), Hex(rule.policyHash));
        EXPECT_EQ(Hex(f.recomputedHash), Hex(rule.policyHash));
        EXPECT_EQ(f.signedAttrs, AsSet(rule.mandatorySignedAttributes));
        EXPECT_EQ(f.unsignedAttrs, AsSet(rule.mandatoryUnsignedAttributes));
        EXPECT_EQ(f.signatureAlgorithms, AsSet(rule.signatureAlgorithms));
        // A set of one element: every length stated in the file must equal the rule's minimum. Two
        // different lengths, or none at all, fail.
        EXPECT_EQ(f.minKeyLengths, std::set<uint64_t>{(uint64_t)rule.minimumKeyLength});
    }
}

TEST(PolicyRules, EveryRuleIsLinkedToItsListEntry) {
    const std::pair<const char*, uint32_t> links[] = {
        {"2.16.76.1.7.1.1.1", 1},    {"2.16.76.1.7.1.2.1", 5},    {"2.16.76.1.7.1.1.2.1", 4},
        {"2.16.76.1.7.1.2.2.1", 8},  {"2.16.76.1.7.1.1.2.2", 23}, {"2.16.76.1.7.1.2.2.2", 24},
        {"2.16.76.1.7.1.1.2.3", 28}, {"2.16.76.1.7.1.2.2.3", 29},
    };
    EXPECT_EQ(List().GetRules().size(), 8u);
    for (const auto& [oid, entry] : links) {
        SCOPED_TRACE(oid);
        // The numbers count list entries from 1, hence the subtraction. Pointers are compared, so
        // the rule must refer to the list's own entry and not to an equal copy.
        EXPECT_EQ(Rule(oid).listEntry, List().GetEntries()[entry - 1]);
    }
    // Built in table order; the map has no AD-RV, AD-RC, AD-RA, 1.1 or 2.0 rules.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(List().GetBuiltInRules()[i].policyOid, Policy::kPolicyRuleRows[i].policyOid);
    // Find() has to match whole identifiers: 2.16.76.1.7.1.1.2 is absent although
    // 2.16.76.1.7.1.1.2.1 begins with it.
    for (const char* absent : {"2.16.76.1.7.1.3.1", "2.16.76.1.7.1.1.1.1", "2.16.76.1.7.1.1.2", "2.16.76.1.7.1.2.2"})
        EXPECT_EQ(List().Find(absent), nullptr) << absent;
    // A rule that no entry describes keeps the zero time.
    LpaCades list;
    PolicyRule orphan;
    orphan.policyOid = "2.16.76.1.7.1.9.9";
    // Added to a local list, because the shared container must keep exactly eight rules for the
    // other tests.
    list.AddRule(orphan);
    EXPECT_EQ(orphan.listEntry, nullptr);
    EXPECT_FALSE(orphan.GetNotBefore().IsSet());
    EXPECT_TRUE(orphan.GetPolicyUri().IsEmpty());
}

TEST(PolicyRules, AlgorithmAndAttributeQueries) {
    const PolicyRule& r1 = Rule("2.16.76.1.7.1.1.1");
    const PolicyRule& r3 = Rule("2.16.76.1.7.1.1.2.1");
    const PolicyRule& r5 = Rule("2.16.76.1.7.1.1.2.2");
    // No SHA-512 signature algorithm belongs to version 2.1, so the query answers null; version
    // 2.2 has one for both digests.
    EXPECT_EQ(r3.GetSignatureAlgorithmFor(Policy::kSha512), nullptr);
    EXPECT_STREQ(r5.GetSignatureAlgorithmFor(Policy::kSha512), Policy::kSha512Rsa);
    EXPECT_STREQ(r5.GetSignatureAlgorithmFor(Policy::kSha256), Policy::kSha256Rsa);
    EXPECT_EQ(r5.GetSignatureAlgorithmFor(nullptr), nullptr);
    for (const PolicyRule& r : List().GetBuiltInRules()) {
        // Digest and signature algorithm must belong together. Version 2.2 allows SHA-256 and
        // SHA-512 signatures, yet the mixed pair is still refused.
        EXPECT_FALSE(r.IsAllowedAlgorithmPair(Policy::kSha256, Policy::kSha512Rsa)) << r.policyOid;
        EXPECT_FALSE(r.IsAllowedAlgorithmPair(nullptr, Policy::kSha256Rsa));
        EXPECT_FALSE(r.IsAllowedAlgorithmPair(Policy::kSha256, nullptr));
    }
    EXPECT_TRUE(r5.IsAllowedAlgorithmPair(Policy::kSha512, Policy::kSha512Rsa));
    EXPECT_TRUE(r1.IsAllowedAlgorithmPair(Policy::kSha1, Policy::kSha1Rsa));
    EXPECT_TRUE(r1.IsMandatorySignedAttribute(Policy::kAttrSigningCertificate));
    EXPECT_FALSE(r1.IsMandatorySignedAttribute(Policy::kAttrSigningCertificateV2));
    EXPECT_TRUE(r3.IsMandatorySignedAttribute(Policy::kAttrSigningCertificateV2));
    EXPECT_FALSE(r3.IsMandatorySignedAttribute(nullptr));
    // 20 bytes is the length of a SHA-1 digest and 32 that of SHA-256: the policy hash changes its
    // algorithm between 1.0 and 2.1.
    EXPECT_EQ(r1.policyHash.Length(), 20u);
    EXPECT_EQ(r3.policyHash.Length(), 32u);
}

TEST(PolicyRules, PolicyAttributeIsFilledAndMatched) {
    const PolicyRule& r7 = Rule("2.16.76.1.7.1.1.2.3");
    PolicyAttributeValues a;
    a.hashAlgorithm = "left over";
    r7.FillPolicyAttribute(a);
    EXPECT_TRUE(a.cleared);
    EXPECT_EQ(a.oid, "2.16.76.1.7.1.1.2.3");
    EXPECT_EQ(a.uri.Str(), std::string(Policy::kPolicyUriBase) + "PA_AD_RB_v2_3.der");
    EXPECT_EQ(a.hashAlgorithm, Policy::kSha256);
    EXPECT_EQ(a.hashValue, r7.policyHash);
    EXPECT_TRUE(r7.MatchesPolicyAttribute(a));

    // SHA-512 is a digest of rule 7; SHA-1 is not.
    a.hashAlgorithm = Policy::kSha512;
    // The algorithm is checked against the digests the rule allows, while the hash value is still
    // compared with the one policy hash. The match therefore holds although that value was made
    // with SHA-256.
    EXPECT_TRUE(r7.MatchesPolicyAttribute(a));
    a.hashAlgorithm = Policy::kSha1;
    EXPECT_FALSE(r7.MatchesPolicyAttribute(a));
    a.hashAlgorithm = Policy::kSha256;
    // No URI: identifier, algorithm and hash alone.
    a.uri.Clear();
    EXPECT_TRUE(r7.MatchesPolicyAttribute(a));
    // A URI differing by letter case, another hash, another identifier: no match.
    a.uri = (std::string("HTTP://politicas.icpbrasil.gov.br/") + "PA_AD_RB_v2_3.der").c_str();
    EXPECT_FALSE(r7.MatchesPolicyAttribute(a));
    // An absent URI matches, so clearing it leaves the changed hash as the only possible reason
    // for the next mismatch.
    a.uri.Clear();
    Utils::ByteArray other = r7.policyHash;
    other.Data()[0] ^= 1;
    a.hashValue = other;
    EXPECT_FALSE(r7.MatchesPolicyAttribute(a));
    // Restores the right hash, so that only the identifier differs in the last check.
    a.hashValue = r7.policyHash;
    a.oid = "2.16.76.1.7.1.1.2.2";
    EXPECT_FALSE(r7.MatchesPolicyAttribute(a));
}

TEST(PolicyRules, RootsAcceptedByEachRule) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    // Rule numbers (table order) that accept each root.
    const std::pair<const char*, std::string> cases[] = {
        {"ac-raiz-v1.der", "12"}, {"ac-raiz-v2.der", "345678"}, {"ac-raiz-v5.der", "5678"},
        {"ac-raiz-v10.der", ""},  {"ac-raiz-2001.der", ""},
    };
    // Each accepting rule appends its number, so "5678" means rows 4 to 7 of the table. One digit
    // per rule is unambiguous while there are fewer than ten.
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        auto root = Root(RealRoot(file));
        std::string accepted;
        for (size_t i = 0; i < 8; ++i)
            if (List().GetBuiltInRules()[i].AcceptsRoot(*root)) accepted += std::to_string(i + 1);
        EXPECT_EQ(accepted, expected);
        // Every real root is a built-in root.
        EXPECT_TRUE(root->IsBuiltInRoot());
    }
    X509Certificate empty;
    // A certificate that was never decoded is refused as an anchor and as a built-in root, without
    // an error.
    EXPECT_FALSE(List().GetBuiltInRules()[0].AcceptsRoot(empty));
    EXPECT_FALSE(empty.IsBuiltInRoot());
    auto a1 = Root(testsupport::Pki("a1.der"));
    EXPECT_FALSE(a1->IsBuiltInRoot());
}

// This test program is built with LUMIDOR_TESTING: the committed test root
// is trusted as one more root and as an anchor of the version-2 rules.
TEST(PolicyRules, TestingBuildTrustsTheCommittedTestRoot) {
    ASSERT_EQ(Policy::kIcpRootThumbprintCount, 6u);
    const auto& thumbprints = IcpRootThumbprints();
    ASSERT_EQ(thumbprints.size(), 6u);
    const char* real[] = {Policy::kRootV10, Policy::kRootV5, Policy::kRootV2, Policy::kRootV1, Policy::kRoot2001};
    // The order counts as well: the five real roots come first and the test root is last, at index
    // 5.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Hex(thumbprints[i]), real[i]);
    auto testRoot = Root(testsupport::Pki("root.der"));
    EXPECT_EQ(Hex(policytest::Digest(EVP_sha1(), testsupport::ReadFile(testsupport::Pki("root.der")))),
              Hex(thumbprints[5]));
    EXPECT_TRUE(testRoot->IsBuiltInRoot());
    std::string accepted;
    for (size_t i = 0; i < 8; ++i)
        if (List().GetBuiltInRules()[i].AcceptsRoot(*testRoot)) accepted += std::to_string(i + 1);
    // The test root anchors rules 3 to 8 only; the two version 1.0 rules do not accept it even in
    // this build.
    EXPECT_EQ(accepted, "345678");
}
