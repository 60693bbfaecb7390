// The engine's own CMS codec: byte-for-byte round trips of RFC 4134 and of
// OpenSSL-made CAdES messages, its signature check beside Bouncy Castle's,
// its refusals of what it could not write back, and hostile input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cms/attributes/ContentAttributes.h"
#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "testsupport.h"
#include "utils/InputStream.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string Rfc(const std::string& name) { return SharedData() + "/rfc4134/" + name; }

// Decodes a ContentInfo; the status code.
int32_t DecodeCms(ContentInfo& ci, const Bytes& in) {
    StatusHolder st;
    ci.DecodeBuffer(&st, in.empty() ? nullptr : in.data(), (DWORD)in.size());
    return StatusInfo::CodeOf(st);
}

Bytes EncodeCms(Utils::Encodable& e) {
    StatusHolder st;
    Utils::ByteArray out;
    e.Encode(&st, out);
    EXPECT_TRUE(StatusInfo::IsOk(st)) << (st ? st->ToString().Str() : "");
    return out.ToVector();
}

// The certificate of a signer among the message's certificates: by issuer
// and serial number, or, for a key identifier, each certificate in turn.
std::vector<PCCERT_CONTEXT> Candidates(const SignedData& sd, const SignerInfo& si) {
    std::vector<PCCERT_CONTEXT> out;
    for (const auto& c : sd.Certificates()) {
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEnc, c.Data(), c.Length());
        if (!ctx) continue;
        const auto& id = si.signerIdentifier;
        bool match = id.choice != SignerIdentifier::kIssuerAndSerialNumber ||
                     (Utils::ByteArray(ctx->pCertInfo->Issuer.pbData, ctx->pCertInfo->Issuer.cbData) == id.issuer &&
                      Utils::ByteArray(ctx->pCertInfo->SerialNumber.pbData, ctx->pCertInfo->SerialNumber.cbData) ==
                          id.serialNumber.value);
        if (match) out.push_back(ctx);
        else CertFreeCertificateContext(ctx);
    }
    return out;
}

// The own check of signer `index` with the given content: the status code.
int32_t OwnVerify(const SignedData& sd, uint32_t index, const Utils::ByteArray& content) {
    SignerInfo* si = sd.SignerInfos().At(index);
    if (!si) return -113;
    int32_t code = -107;
    for (PCCERT_CONTEXT c : Candidates(sd, *si)) {
        Utils::ByteArrayInputStream stream(content);
        StatusHolder st;
        si->VerifySignature(&st, stream, c, sd.contentType);
        if (code != 1) code = StatusInfo::CodeOf(st);
        CertFreeCertificateContext(c);
    }
    return code;
}

std::vector<std::string> SignedRfcMessages() {
    std::vector<std::string> out;
    for (const char* n : {"4.1.bin", "4.2.bin", "4.3.bin", "4.4.bin", "4.5.bin", "4.6.bin", "4.7.bin"})
        out.push_back(n);
    return out;
}

class CmsCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    }
    TempDir dir;
};

TEST_F(CmsCodecTest, RoundTripOfEveryRfc4134Message) {
    // Every message of the folder: a signed one decodes and encodes to its
    // own bytes (checked with cmp); any other is refused cleanly.
    std::vector<std::string> refused;
    int roundTrips = 0;
    for (const auto& entry : fs::directory_iterator(SharedData() + "/rfc4134")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".bin") continue;
        SCOPED_TRACE(name);
        Bytes in = ReadFile(entry.path().string());
        const Bytes copy = in;
        ContentInfo ci;
        int32_t code = DecodeCms(ci, in);
        EXPECT_EQ(in, copy) << "the input is never written to";
        if (code < 0) {
            refused.push_back(name);
            EXPECT_EQ(ci.GetContent(), nullptr);
            continue;
        }
        WriteFile(dir.Path("out.der"), EncodeCms(ci));
        std::string out;
        EXPECT_EQ(testsupport::Run("cmp " + Quote(entry.path().string()) + " " + Quote(dir.Path("out.der")), &out), 0) << out;
        ++roundTrips;
    }
    // The signed messages all pass but 4.5, which is BER (indefinite
    // lengths): the own codec is strict DER and leaves it to the platform.
    // The rest that is refused is not signed data (enveloped, digested,
    // encrypted and authenticated messages).
    std::sort(refused.begin(), refused.end());
    for (const auto& n : SignedRfcMessages())
        EXPECT_EQ(std::count(refused.begin(), refused.end(), n), n == "4.5.bin" ? 1 : 0) << n;
    EXPECT_GE(roundTrips, 6);
    std::string list;
    for (const auto& n : refused) list += n + " ";
    RecordProperty("refused", list);
}

TEST_F(CmsCodecTest, RoundTripOfOpenSslCadesMessages) {
    // openssl cms -sign -cades, then -resign with a second signer: both
    // come back byte for byte.
    WriteText(dir.Path("doc.txt"), "contrato de teste\n");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -cades -md sha256 -binary -nodetach -in " + Quote(dir.Path("doc.txt")) +
                      " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                      Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(dir.Path("one.p7s")),
                  &out),
              0)
        << out;
    ASSERT_EQ(testsupport::Run("openssl cms -resign -cades -md sha256 -binary -inform DER -in " + Quote(dir.Path("one.p7s")) +
                      " -signer " + Quote(Pki("a3.pem")) + " -inkey " + Quote(Pki("a3.key")) +
                      " -outform DER -out " + Quote(dir.Path("two.p7s")),
                  &out),
              0)
        << out;
    for (const char* name : {"one.p7s", "two.p7s"}) {
        SCOPED_TRACE(name);
        Bytes in = ReadFile(dir.Path(name));
        ContentInfo ci;
        ASSERT_EQ(DecodeCms(ci, in), 1);
        auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
        ASSERT_NE(sd, nullptr);
        EXPECT_EQ(sd->SignerInfos().Size(), std::string(name) == "one.p7s" ? 1u : 2u);
        EXPECT_EQ(sd->content.ToVector(), ReadFile(dir.Path("doc.txt")));
        WriteFile(dir.Path("again.der"), EncodeCms(ci));
        EXPECT_EQ(testsupport::Run("cmp " + Quote(dir.Path(name)) + " " + Quote(dir.Path("again.der")), &out), 0) << out;
        // Every signer verifies by the own check, as it does by OpenSSL's.
        for (uint32_t i = 0; i < sd->SignerInfos().Size(); ++i) EXPECT_EQ(OwnVerify(*sd, i, sd->content), 1) << i;
    }
}

TEST_F(CmsCodecTest, OwnSignatureCheckAgreesWithBouncyCastle) {
    // Per signer of RFC 4134's signed messages, the own check's verdict is
    // Bouncy Castle's (4.6's second signer, whose DSA key inherits its
    // parameters, fails in both).
    const Utils::ByteArray exContent(ReadFile(Rfc("ExContent.bin")));
    std::vector<BcInput> inputs;
    for (const auto& n : SignedRfcMessages())
        if (n != "4.5.bin") inputs.push_back({Rfc(n), n == "4.3.bin" ? Rfc("ExContent.bin") : std::string()});
    auto bc = BouncyCastleCheck(inputs);
    int agreed = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k].message);
        ASSERT_TRUE(bc[k].read) << bc[k].error;
        ContentInfo ci;
        ASSERT_EQ(DecodeCms(ci, ReadFile(inputs[k].message)), 1);
        auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
        ASSERT_NE(sd, nullptr);
        ASSERT_EQ(sd->SignerInfos().Size(), (uint32_t)bc[k].signerList.size());
        const Utils::ByteArray& content = sd->detached ? exContent : sd->content;
        for (uint32_t i = 0; i < sd->SignerInfos().Size(); ++i) {
            int32_t code = OwnVerify(*sd, i, content);
            EXPECT_EQ(code == 1, bc[k].signerList[i].verified) << "signer " << i << " code " << code;
            // The signer identifier is the one Bouncy Castle reads.
            Bytes sid = EncodeCms(sd->SignerInfos().At(i)->signerIdentifier);
            EXPECT_EQ(Hex(sid), bc[k].signerList[i].sid);
            ++agreed;
        }
    }
    EXPECT_GE(agreed, 7);
}

TEST_F(CmsCodecTest, SignatureCheckByIndexOfOneCertificateSigningTwice) {
    // One certificate signs twice; the second signature is corrupted. The
    // own check, the platform's check by index and Bouncy Castle agree:
    // index 0 passes, index 1 fails.
    WriteText(dir.Path("doc.txt"), "assinado duas vezes\n");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -md sha256 -binary -nodetach -in " + Quote(dir.Path("doc.txt")) + " -signer " +
                      Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " +
                      Quote(dir.Path("one.p7s")),
                  &out),
              0)
        << out;
    ASSERT_EQ(testsupport::Run("openssl cms -resign -md sha256 -binary -inform DER -in " + Quote(dir.Path("one.p7s")) +
                      " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                      " -nocerts -outform DER -out " + Quote(dir.Path("two.p7s")),
                  &out),
              0)
        << out;
    Bytes msg = ReadFile(dir.Path("two.p7s"));
    ContentInfo ci;
    ASSERT_EQ(DecodeCms(ci, msg), 1);
    auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(sd->SignerInfos().Size(), 2u);
    // The message ends with the second signer's element, which ends with
    // its signature (the two signers may be byte for byte alike when both
    // signed within the same second).
    msg.back() ^= 0x01;
    WriteFile(dir.Path("bad.p7s"), msg);

    ContentInfo bad;
    ASSERT_EQ(DecodeCms(bad, msg), 1);
    auto* bsd = dynamic_cast<SignedData*>(bad.GetContent());
    EXPECT_EQ(OwnVerify(*bsd, 0, bsd->content), 1);
    EXPECT_EQ(OwnVerify(*bsd, 1, bsd->content), -129);

    HCRYPTMSG m = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, msg.data(), (DWORD)msg.size(), TRUE));
    PCCERT_CONTEXT cert = CertCreateCertificateContext(kEnc, bsd->Certificates()[0].Data(), bsd->Certificates()[0].Length());
    ASSERT_NE(cert, nullptr);
    for (DWORD i = 0; i < 2; ++i) {
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT, (void*)cert};
        EXPECT_EQ(CryptMsgControl(m, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != 0, i == 0) << i;
    }
    CertFreeCertificateContext(cert);
    CryptMsgClose(m);

    auto r = BouncyCastleCheck(dir.Path("bad.p7s"));
    ASSERT_TRUE(r.read) << r.error;
    ASSERT_EQ(r.signerList.size(), 2u);
    EXPECT_TRUE(r.signerList[0].verified);
    EXPECT_FALSE(r.signerList[1].verified);
    EXPECT_EQ(r.signerList[0].sid, r.signerList[1].sid) << "one certificate, two signers";
}

TEST_F(CmsCodecTest, ContentDigestAtTheStreamsBlockBoundary) {
    // 12,288 bytes are one full block and an empty read; 12,289 one more
    // byte. From a byte array and from a file, the digest is openssl dgst's.
    ContentInfo ci;
    ASSERT_EQ(DecodeCms(ci, ReadFile(Rfc("4.2.bin"))), 1);
    auto* sd = dynamic_cast<SignedData*>(ci.GetContent());
    SignerInfo si;
    si.digestAlgorithm.SetAlgorithm("2.16.840.1.101.3.4.2.1");
    (void)sd;
    for (size_t n : {size_t(0), size_t(1), size_t(12287), size_t(12288), size_t(12289), size_t(3 * 12288)}) {
        SCOPED_TRACE(n);
        Bytes content(n);
        for (size_t i = 0; i < n; ++i) content[i] = (uint8_t)(i * 31 + 7);
        WriteFile(dir.Path("content.bin"), content);
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl dgst -sha256 -r " + Quote(dir.Path("content.bin")), &out), 0);
        std::string expected = out.substr(0, 64);

        Utils::ByteArray bytes(content);
        Utils::ByteArrayInputStream fromArray(bytes);
        Utils::ByteArray digest;
        StatusHolder st;
        si.DigestContent(&st, fromArray, digest);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        EXPECT_EQ(Hex(digest.ToVector()), expected);

        int fd = open(dir.Path("content.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Utils::FileInputStream fromFile(fd);
        si.DigestContent(&st, fromFile, digest);
        close(fd);
        ASSERT_TRUE(StatusInfo::IsOk(st));
        EXPECT_EQ(Hex(digest.ToVector()), expected);
    }
    // A stream that fails to read fails the digest.
    Utils::FileInputStream closed(-1);
    Utils::ByteArray digest;
    StatusHolder st;
    si.DigestContent(&st, closed, digest);
    EXPECT_FALSE(StatusInfo::IsOk(st));
}

TEST_F(CmsCodecTest, ByteStreamReadsUpToTheCountAndZeroAtTheEnd) {
    Utils::ByteArray bytes(Bytes{1, 2, 3, 4, 5});
    Utils::ByteArrayInputStream s(bytes);
    BYTE buf[4];
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(s.Read(buf, 4), 1);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.Read(buf, -1), -1);
}

// DER helpers for hand-made records.
Bytes Tlv(uint8_t tag, const Bytes& contents) {
    Bytes out{tag};
    size_t n = contents.size();
    if (n < 0x80) {
        out.push_back((uint8_t)n);
    } else {
        Bytes len;
        for (size_t t = n; t; t >>= 8) len.insert(len.begin(), (uint8_t)t);
        out.push_back((uint8_t)(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes kOidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kOidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kVersion1 = {0x02, 0x01, 0x01};
const Bytes kEmptySet = {0x31, 0x00};

TEST_F(CmsCodecTest, RefusesWhatItCouldNotWriteBack) {
    const Bytes encap = Tlv(0x30, kOidData);
    struct Case {
        const char* what;
        Bytes signedData;
        int32_t code;
    } cases[] = {
        {"minimal, detached", Tlv(0x30, Cat({kVersion1, kEmptySet, encap, kEmptySet})), 1},
        {"three elements", Tlv(0x30, Cat({kVersion1, kEmptySet, encap})), -1},
        {"two-byte version", Tlv(0x30, Cat({{0x02, 0x02, 0x00, 0x01}, kEmptySet, encap, kEmptySet})), -1},
        {"element after signerInfos", Tlv(0x30, Cat({kVersion1, kEmptySet, encap, kEmptySet, {0x05, 0x00}})), -1},
        {"[2] in place of [0]", Tlv(0x30, Cat({kVersion1, kEmptySet, encap, {0xA2, 0x00}, kEmptySet})), -1},
        {"[1] before [0]", Tlv(0x30, Cat({kVersion1, kEmptySet, encap, {0xA1, 0x00}, {0xA0, 0x00}, kEmptySet})), -1},
        {"certificate that is not a SEQUENCE",
         Tlv(0x30, Cat({kVersion1, kEmptySet, encap, Tlv(0xA0, {0x04, 0x00}), kEmptySet})), -1},
        {"eContent not an OCTET STRING",
         Tlv(0x30, Cat({kVersion1, kEmptySet, Tlv(0x30, Cat({kOidData, Tlv(0xA0, {0x05, 0x00})})), kEmptySet})), -1},
        {"CRLs without certificates",
         Tlv(0x30, Cat({kVersion1, kEmptySet, encap, Tlv(0xA1, Tlv(0x30, {0x05, 0x00})), kEmptySet})), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes msg = Tlv(0x30, Cat({kOidSignedData, Tlv(0xA0, c.signedData)}));
        ContentInfo ci;
        int32_t code = DecodeCms(ci, msg);
        EXPECT_EQ(code, c.code);
        if (code == 1) {
            EXPECT_EQ(EncodeCms(ci), msg);
        }
    }
    // A content type of one subidentifier reads as two arcs, which the
    // identifier encoder cannot write: refused, never a message that would
    // encode to other bytes.
    for (const Bytes& msg : {Bytes{0x30, 0x07, 0x06, 0x05, 0xF1, 0xFF, 0xFD, 0xFE, 0x20}, Bytes{0x30, 0x03, 0x06, 0x01, 0x2A},
                             Tlv(0x30, Cat({{0x06, 0x01, 0x2A}, Tlv(0xA0, Tlv(0x04, {0x01}))}))}) {
        ContentInfo ci;
        EXPECT_LT(DecodeCms(ci, msg), 0);
    }
}

TEST_F(CmsCodecTest, RecordShapes) {
    // ContentInfo: one element decodes without content and encodes back;
    // an unknown content type is refused.
    Bytes one = Tlv(0x30, kOidData);
    ContentInfo ci;
    ASSERT_EQ(DecodeCms(ci, one), 1);
    EXPECT_EQ(ci.GetContent(), nullptr);
    EXPECT_EQ(EncodeCms(ci), one);
    Bytes unknown = Tlv(0x30, Cat({{0x06, 0x03, 0x2A, 0x03, 0x04}, Tlv(0xA0, {0x04, 0x00})}));
    EXPECT_EQ(DecodeCms(ci, unknown), -1);

    // Attribute: one value round trips; two values are refused.
    Bytes ct = Tlv(0x30, Cat({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}, Tlv(0x31, kOidData)}));
    Attribute a;
    StatusHolder st;
    a.DecodeBuffer(&st, ct.data(), (DWORD)ct.size());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    EXPECT_EQ(EncodeCms(a), ct);
    ContentTypeAttribute typed;
    a.GetValue(&st, &typed);
    EXPECT_EQ(typed.text, CmsOids::kData);
    Bytes two = Tlv(0x30, Cat({{0x06, 0x03, 0x2A, 0x03, 0x04}, Tlv(0x31, Cat({kOidData, kOidData}))}));
    a.DecodeBuffer(&st, two.data(), (DWORD)two.size());
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);

    // SignerInfo: four elements, version 2, a two-byte version, and an
    // element after the signature that is not [1] are refused.
    Bytes sid = Tlv(0x30, Cat({Tlv(0x30, {}), {0x02, 0x01, 0x05}}));
    Bytes alg = Tlv(0x30, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
    Bytes sig = {0x04, 0x01, 0x00};
    struct Case {
        const char* what;
        Bytes record;
        int32_t code;
    } cases[] = {
        {"well formed", Tlv(0x30, Cat({kVersion1, sid, alg, alg, sig})), 1},
        {"key identifier", Tlv(0x30, Cat({{0x02, 0x01, 0x03}, {0x80, 0x02, 0x01, 0x02}, alg, alg, sig})), 1},
        {"four elements", Tlv(0x30, Cat({kVersion1, sid, alg, alg})), -1},
        {"version 2", Tlv(0x30, Cat({{0x02, 0x01, 0x02}, sid, alg, alg, sig})), -1},
        {"two-byte version", Tlv(0x30, Cat({{0x02, 0x02, 0x00, 0x01}, sid, alg, alg, sig})), -1},
        {"[2] after the signature", Tlv(0x30, Cat({kVersion1, sid, alg, alg, sig, {0xA2, 0x00}})), -1},
        {"signature not an OCTET STRING", Tlv(0x30, Cat({kVersion1, sid, alg, alg, {0x05, 0x00}})), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignerInfo si;
        si.DecodeBuffer(&st, c.record.data(), (DWORD)c.record.size());
        EXPECT_EQ(StatusInfo::CodeOf(st), c.code);
        if (c.code == 1) {
            EXPECT_EQ(EncodeCms(si), c.record);
        }
    }
}

// A ContentInfo of signedData whose SignedData's eContentType is
// signedData again, `levels` deep, the inner SignedData directly in [0]
// (the PKCS #7 form) or inside an OCTET STRING. Built in one pass: the
// lengths from the inside out, then the headers, the core and the tails.
Bytes Header(uint8_t tag, size_t len) {
    Bytes h{tag};
    if (len < 0x80) {
        h.push_back((uint8_t)len);
    } else {
        Bytes l;
        for (size_t t = len; t; t >>= 8) l.insert(l.begin(), (uint8_t)t);
        h.push_back((uint8_t)(0x80 | l.size()));
        h.insert(h.end(), l.begin(), l.end());
    }
    return h;
}

Bytes Nested(int levels, bool inOctets) {
    const Bytes core = Tlv(0x30, kOidData);
    // Per level, from the inside: [A0 [04] inner], SEQ{oid, that}, SEQ{v, set, encap, set}.
    std::vector<Bytes> prefixes;
    size_t inner = core.size();
    for (int i = 0; i < levels; ++i) {
        Bytes p;
        size_t content = inner;
        Bytes octet;
        if (inOctets) {
            octet = Header(0x04, content);
            content += octet.size();
        }
        Bytes explicit0 = Header(0xA0, content);
        size_t encapLen = kOidSignedData.size() + explicit0.size() + content;
        Bytes encap = Header(0x30, encapLen);
        size_t sdLen = kVersion1.size() + kEmptySet.size() + encap.size() + encapLen + kEmptySet.size();
        Bytes sd = Header(0x30, sdLen);
        p = Cat({sd, kVersion1, kEmptySet, encap, kOidSignedData, explicit0, octet});
        inner = sd.size() + sdLen;
        prefixes.push_back(std::move(p));
    }
    Bytes outer0 = Header(0xA0, inner);
    Bytes outer = Header(0x30, kOidSignedData.size() + outer0.size() + inner);
    Bytes out = Cat({outer, kOidSignedData, outer0});
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
    out.insert(out.end(), core.begin(), core.end());
    for (int i = 0; i < levels; ++i) out.insert(out.end(), kEmptySet.begin(), kEmptySet.end());
    return out;
}

TEST_F(CmsCodecTest, HostileNestingFailsCleanly) {
    // eContentType signedData nested 20,000 times, the inner SignedData
    // directly in [0] (the PKCS #7 form) and, in a second message, inside
    // OCTET STRINGs: the own codec reads one level and refuses or keeps the
    // rest as octets; the platform's decoder gives an answer without deep
    // recursion.
    // The one-pass builder agrees with the element-by-element one.
    Bytes small = Tlv(0x30, kOidData);
    for (int i = 0; i < 3; ++i)
        small = Tlv(0x30, Cat({kVersion1, kEmptySet, Tlv(0x30, Cat({kOidSignedData, Tlv(0xA0, Tlv(0x04, small))})), kEmptySet}));
    ASSERT_EQ(Nested(3, true), Tlv(0x30, Cat({kOidSignedData, Tlv(0xA0, small)})));
    Bytes direct = Nested(20000, false), octets = Nested(20000, true);

    ContentInfo ci;
    EXPECT_EQ(DecodeCms(ci, direct), -1);
    ASSERT_EQ(DecodeCms(ci, octets), 1);
    EXPECT_EQ(EncodeCms(ci), octets);

    for (const Bytes* m : {&direct, &octets}) {
        HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        BOOL ok = CryptMsgUpdate(h, m->data(), (DWORD)m->size(), TRUE);
        if (ok) {
            DWORD cb = 0;
            CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &cb);
        }
        CryptMsgClose(h);
    }
}

TEST_F(CmsCodecTest, FlippedBytesFailCleanlyOrRoundTrip) {
    // One byte flipped at many offsets of each signed RFC 4134 message: the
    // own codec either refuses it or decodes what it then writes back
    // exactly; the platform's decoder answers too. Under the sanitizers no
    // read goes astray.
    int decoded = 0, refused = 0;
    for (const auto& n : SignedRfcMessages()) {
        if (n == "4.5.bin") continue;  // BER: refused whole
        Bytes orig = ReadFile(Rfc(n));
        size_t step = std::max<size_t>(1, orig.size() / 150);
        for (size_t off = 0; off < orig.size(); off += step) {
            for (uint8_t mask : {(uint8_t)0x01, (uint8_t)0x80, (uint8_t)0xFF}) {
                Bytes m = orig;
                m[off] ^= mask;
                ContentInfo ci;
                if (DecodeCms(ci, m) == 1) {
                    ++decoded;
                    Bytes again = EncodeCms(ci);
                    EXPECT_EQ(again, m) << n << " offset " << off;
                    if (auto* sd = dynamic_cast<SignedData*>(ci.GetContent()))
                        for (uint32_t i = 0; i < sd->SignerInfos().Size(); ++i) OwnVerify(*sd, i, sd->content);
                } else {
                    ++refused;
                }
                HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
                CryptMsgUpdate(h, m.data(), (DWORD)m.size(), TRUE);
                CryptMsgClose(h);
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace
