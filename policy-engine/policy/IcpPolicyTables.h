// The built-in trust data of the policy engine: the SHA-1 thumbprints of the
// ICP-Brasil root certificates (icp/IcpRootThumbprints.h) and the eight signing rules (AD-RB and AD-RT
// in versions 1.0, 2.1, 2.2 and 2.3).
//
// A build with LUMIDOR_TESTING adds the committed test root of testing/pki
// to the thumbprints and to the anchors of the rules of version 2, so that
// the tests' chains can be chosen by their root. Nothing at run time can add
// to these tables.
//
// The tables have internal linkage: each unit that includes this header
// gets the tables of its own compilation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icp/IcpRootThumbprints.h"

namespace Policy {

// Object identifiers of the rules.
static constexpr const char* kSha1 = "1.3.14.3.2.26";
static constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
static constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";
static constexpr const char* kSha1Rsa = "1.2.840.113549.1.1.5";
static constexpr const char* kSha256Rsa = "1.2.840.113549.1.1.11";
static constexpr const char* kSha512Rsa = "1.2.840.113549.1.1.13";
static constexpr const char* kAttrContentType = "1.2.840.113549.1.9.3";
static constexpr const char* kAttrMessageDigest = "1.2.840.113549.1.9.4";
static constexpr const char* kAttrSignaturePolicy = "1.2.840.113549.1.9.16.2.15";
static constexpr const char* kAttrSigningCertificate = "1.2.840.113549.1.9.16.2.12";
static constexpr const char* kAttrSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
static constexpr const char* kAttrSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";

// One built-in rule; the lists end at their first null.
struct PolicyRuleRow {
    const char* name;
    const char* version;
    const char* policyOid;
    const char* policyHashHex;
    const char* policyHashAlgorithm;
    const char* digestAlgorithms[3];
    const char* signatureAlgorithms[3];  // entry i pairs with digest algorithm i
    const char* anchors[4];              // root thumbprints
    int32_t minimumKeyLength;
    int32_t certificateInclusion;
    const char* mandatorySigned[5];
    const char* mandatoryUnsigned[2];
};

#ifdef LUMIDOR_TESTING
#define LUMIDOR_V2_ANCHORS_3 {kRootV2, kTestRoot, nullptr}
#define LUMIDOR_V2_ANCHORS_23 {kRootV5, kRootV2, kTestRoot, nullptr}
#else
#define LUMIDOR_V2_ANCHORS_3 {kRootV2, nullptr}
#define LUMIDOR_V2_ANCHORS_23 {kRootV5, kRootV2, nullptr}
#endif

static constexpr PolicyRuleRow kPolicyRuleRows[] = {
    {"AD-RB", "1.0", "2.16.76.1.7.1.1.1", "20D6789325513BBC8C29624E1F40B61813EC5CE7", kSha1, {kSha1, nullptr},
     {kSha1Rsa, nullptr}, {kRootV1, nullptr}, 1024, 0,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificate, nullptr}, {nullptr}},
    {"AD-RT", "1.0", "2.16.76.1.7.1.2.1", "ACDC93F268CA1D95BB043018A95BBF6166654C51", kSha1, {kSha1, nullptr},
     {kSha1Rsa, nullptr}, {kRootV1, nullptr}, 1024, 0,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificate, nullptr},
     {kAttrSignatureTimeStamp, nullptr}},
    {"AD-RB", "2.1", "2.16.76.1.7.1.1.2.1", "DD57C98A4313BC1398CE6543D3802458957CF716AE3294EC4D8C26251291E6C1", kSha256,
     {kSha256, nullptr}, {kSha256Rsa, nullptr}, LUMIDOR_V2_ANCHORS_3, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr}, {nullptr}},
    {"AD-RT", "2.1", "2.16.76.1.7.1.2.2.1", "217D8E68B5DAFCA6BC72FE610E3EC9F9CB9F7D75B099091C24106F48A6527A0F", kSha256,
     {kSha256, nullptr}, {kSha256Rsa, nullptr}, LUMIDOR_V2_ANCHORS_3, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr},
     {kAttrSignatureTimeStamp, nullptr}},
    {"AD-RB", "2.2", "2.16.76.1.7.1.1.2.2", "0F6FA2C6281981716C95C79899039844523B1C61C2C962289CDAC7811FEEE29E", kSha256,
     {kSha256, kSha512, nullptr}, {kSha256Rsa, kSha512Rsa, nullptr}, LUMIDOR_V2_ANCHORS_23, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr}, {nullptr}},
    {"AD-RT", "2.2", "2.16.76.1.7.1.2.2.2", "2FC28C6155A0574558D92C674D47158CDADB1144EAAEAFDA1CD76DBA967A6774", kSha256,
     {kSha256, kSha512, nullptr}, {kSha256Rsa, kSha512Rsa, nullptr}, LUMIDOR_V2_ANCHORS_23, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr},
     {kAttrSignatureTimeStamp, nullptr}},
    {"AD-RB", "2.3", "2.16.76.1.7.1.1.2.3", "B16E88BBF77322A67995B79078778ED3D0EA7C88587B6F6D518B715E8F76A3D5", kSha256,
     {kSha256, kSha512, nullptr}, {kSha256Rsa, kSha512Rsa, nullptr}, LUMIDOR_V2_ANCHORS_23, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr}, {nullptr}},
    {"AD-RT", "2.3", "2.16.76.1.7.1.2.2.3", "80DFE81E2A8AE762CD360253722922332EE10164D992156D847C47C8FB879CD2", kSha256,
     {kSha256, kSha512, nullptr}, {kSha256Rsa, kSha512Rsa, nullptr}, LUMIDOR_V2_ANCHORS_23, 2048, 1,
     {kAttrContentType, kAttrMessageDigest, kAttrSignaturePolicy, kAttrSigningCertificateV2, nullptr},
     {kAttrSignatureTimeStamp, nullptr}},
};
static constexpr size_t kPolicyRuleCount = sizeof kPolicyRuleRows / sizeof kPolicyRuleRows[0];

#undef LUMIDOR_V2_ANCHORS_3
#undef LUMIDOR_V2_ANCHORS_23

}  // namespace Policy
