// CmsSignedData over the platform: adding a signer on each road to messages
// made elsewhere, checked by openssl cms -verify and Bouncy Castle; forced
// failures that leave the caller's message as it was; checks by index.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "platform/message.h"
#include "platform/sign.h"
#include "policy/PolicyRule.h"
#include "testsupport.h"
#include "utils/Algorithms.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char* kWorkflowOid = "1.3.6.1.4.1.19705.1";

PCCERT_CONTEXT LoadCert(const std::string& path) {
    Bytes der = ReadFile(path);
    return CertCreateCertificateContext(kEnc, der.data(), (DWORD)der.size());
}

// A certificate of the test PKI with its key in a new container.
PCCERT_CONTEXT CertWithKey(const std::string& name, const std::string& container) {
    return testsupport::CertificateWithKey(Pki(name + ".der"), Pki(name + ".key"), container);
}

Bytes EncodedOf(CmsSignedData& m) {
    StatusHolder st;
    Utils::ByteArray out;
    m.Encode(&st, out);
    EXPECT_TRUE(StatusInfo::IsOk(st));
    return out.ToVector();
}

Bytes HandleBytes(HCRYPTMSG h) {
    DWORD cb = 0;
    if (!CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb)) return {};
    Bytes out(cb);
    CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, out.data(), &cb);
    out.resize(cb);
    return out;
}

uint32_t SignerCount(HCRYPTMSG h) {
    DWORD n = 0, cb = sizeof n;
    CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, &n, &cb);
    return n;
}

// Every signer's encoded element, by the hexadecimal DER of its identifier
// (with a running number for one identifier used twice).
std::map<std::string, Bytes> SignerElements(const Bytes& message) {
    std::map<std::string, Bytes> out;
    HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    if (!CryptMsgUpdate(h, message.data(), (DWORD)message.size(), TRUE)) {
        CryptMsgClose(h);
        return out;
    }
    for (DWORD i = 0; i < SignerCount(h); ++i) {
        DWORD cb = 0;
        CryptMsgGetParam(h, CMSG_ENCODED_SIGNER, i, nullptr, &cb);
        Bytes el(cb);
        CryptMsgGetParam(h, CMSG_ENCODED_SIGNER, i, el.data(), &cb);
        SignerInfo si;
        StatusHolder st;
        si.DecodeBuffer(&st, el.data(), (DWORD)el.size());
        Utils::ByteArray sid;
        si.signerIdentifier.Encode(&st, sid);
        std::string key = Hex(sid.ToVector());
        while (out.count(key)) key += "+";
        out[key] = el;
    }
    CryptMsgClose(h);
    return out;
}

class CmsSignedDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
        cosigner = CertWithKey("a3", "cosigner");
        ASSERT_NE(cosigner, nullptr);
        ca = LoadCert(Pki("ca.der"));
        ASSERT_NE(ca, nullptr);
        // The anchors of every message below, in one PEM file.
        std::string pem = ReadText(Pki("root.pem")) + ReadText(Pki("ca.pem"));
        for (const char* c : {"CarlRSASelf.cer", "CarlDSSSelf.cer"}) {
            std::string out;
            testsupport::Run("openssl x509 -inform DER -in " + Quote(SharedData() + "/rfc4134/" + c) + " -out " +
                                 Quote(dir.Path("c.pem")),
                             &out);
            pem += ReadText(dir.Path("c.pem"));
        }
        WriteText(dir.Path("anchors.pem"), pem);
        WriteText(dir.Path("doc.txt"), "documento de teste\n");
    }
    void TearDown() override {
        if (cosigner) CertFreeCertificateContext(cosigner);
        if (ca) CertFreeCertificateContext(ca);
    }

    int OpenSslVerify(const std::string& path, std::string* out) {
        return testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(path) +
                                    " -CAfile " + Quote(dir.Path("anchors.pem")) + " -out /dev/null",
                                out);
    }

    // The messages to co-sign: OpenSSL CAdES, RFC 4134 4.2 and 4.4, and one
    // whose first signer carries the workflow attribute (unsigned).
    std::vector<std::pair<std::string, Bytes>> Messages() {
        std::vector<std::pair<std::string, Bytes>> out;
        std::string log;
        EXPECT_EQ(testsupport::Run("openssl cms -sign -cades -md sha256 -binary -nodetach -in " +
                                       Quote(dir.Path("doc.txt")) + " -signer " + Quote(Pki("a1.pem")) + " -inkey " +
                                       Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) +
                                       " -outform DER -out " + Quote(dir.Path("cades.p7s")),
                                   &log),
                  0)
            << log;
        out.push_back({"openssl-cades", ReadFile(dir.Path("cades.p7s"))});
        // A content of 2 400 000 bytes: taken in place from the decoded
        // message and handed on to the new one as a piece of its own, in
        // parts whose memory is let go of as they are given.
        std::string large(2400000, '\0');
        for (size_t i = 0; i < large.size(); ++i) large[i] = (char)(i * 131 + (i >> 9));
        WriteText(dir.Path("large.bin"), large);
        EXPECT_EQ(testsupport::Run("openssl cms -sign -md sha256 -binary -nodetach -in " + Quote(dir.Path("large.bin")) +
                                       " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                       " -certfile " + Quote(Pki("ca.pem")) + " -outform DER -out " +
                                       Quote(dir.Path("large.p7s")),
                                   &log),
                  0)
            << log;
        out.push_back({"openssl-large", ReadFile(dir.Path("large.p7s"))});
        out.push_back({"rfc4134-4.2", ReadFile(SharedData() + "/rfc4134/4.2.bin")});
        out.push_back({"rfc4134-4.4", ReadFile(SharedData() + "/rfc4134/4.4.bin")});

        PCCERT_CONTEXT first = CertWithKey("a1", "first");
        EXPECT_NE(first, nullptr);
        std::string text = "<Fluxo><Assinante>Maria</Assinante></Fluxo>";
        Bytes value{0x0C, (uint8_t)text.size()};
        value.insert(value.end(), text.begin(), text.end());
        CRYPT_ATTR_BLOB blob{(DWORD)value.size(), value.data()};
        CRYPT_ATTRIBUTE workflow{(LPSTR)kWorkflowOid, 1, &blob};
        BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '0', '0', '0', '0', '0', 'Z'};
        CRYPT_ATTR_BLOB tb{15, t};
        CRYPT_ATTRIBUTE st{(LPSTR)szOID_RSA_signingTime, 1, &tb};
        Bytes signedMsg = testsupport::PlatformSignMessage(first, ca, szOID_NIST_sha256, {st}, {workflow},
                                                           "documento com fluxo\n");
        EXPECT_FALSE(signedMsg.empty());
        out.push_back({"workflow", signedMsg});
        CertFreeCertificateContext(first);
        return out;
    }

    // A co-signer with a signing time, two unsigned attributes given out of
    // DER order, and its chain to include.
    struct Cosigner {
        X509Certificate cert;
        CmsAttributeCollection signedAttrs, unsignedAttrs;
        CmsSigner signer;
        PCCERT_CONTEXT chain[2];
        Cosigner(PCCERT_CONTEXT c, PCCERT_CONTEXT ca, const char* sigOid) : cert(c) {
            auto time = std::make_unique<SigningTimeAttribute>();
            time->text = "261218113000";
            signedAttrs.Add(time.release());
            auto b = std::make_unique<UnknownAttribute>("1.3.6.1.4.1.99999.2");
            b->bytes = Utils::ByteArray(Bytes{0x0C, 0x03, 'z', 'z', 'z'});
            unsignedAttrs.Add(b.release());
            auto a = std::make_unique<UnknownAttribute>("1.3.6.1.4.1.99999.1");
            a->bytes = Utils::ByteArray(Bytes{0x0C, 0x01, 'a'});
            unsignedAttrs.Add(a.release());
            signer.SetCertificate(&cert);
            signer.SetHashAlgorithm(szOID_NIST_sha256);
            signer.SetSignatureAlgorithm(sigOid);
            signer.SetSignedAttributes(&signedAttrs);
            signer.SetUnsignedAttributes(&unsignedAttrs);
            chain[0] = c;
            chain[1] = ca;
            signer.SetCertificates(chain, 2);
        }
    };

    TempProfile profile;
    TempDir dir;
    PCCERT_CONTEXT cosigner = nullptr, ca = nullptr;
};

TEST_F(CmsSignedDataTest, AddSignerOnEachRoad) {
    struct Road {
        const char* name;
        bool platform;
    } roads[] = {{"platform", true}, {"own codec", false}};
    std::vector<BcInput> bcInputs;
    std::vector<std::string> labels;
    for (const auto& [label, message] : Messages()) {
        for (const auto& road : roads) {
            SCOPED_TRACE(label + " / " + road.name);
            // The caller's handle, to which the object holds a duplicate.
            HCRYPTMSG caller = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
            ASSERT_TRUE(CryptMsgUpdate(caller, message.data(), (DWORD)message.size(), TRUE));
            const Bytes before = HandleBytes(caller);
            const uint32_t count = SignerCount(caller);
            auto earlier = SignerElements(before);

            CmsSignedData sd(caller);
            sd.SetUseCryptoApi(road.platform);
            Cosigner co(cosigner, ca, road.platform ? szOID_RSA_SHA256RSA : szOID_RSA_RSA);
            StatusHolder st;
            sd.AddSigner(&st, co.signer);
            ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();

            EXPECT_EQ(HandleBytes(caller), before) << "the caller's message is not changed";
            CryptMsgClose(caller);
            Bytes after = EncodedOf(sd);
            ASSERT_EQ(sd.GetSignerInfos()->Count(), count + 1);

            // Earlier signers keep their bytes (matched by identifier).
            auto now = SignerElements(after);
            for (const auto& [sid, element] : earlier) {
                ASSERT_TRUE(now.count(sid)) << sid;
                EXPECT_EQ(now[sid], element) << sid;
            }
            std::string path = dir.Path(label + (road.platform ? "-platform" : "-own") + ".p7s");
            WriteFile(path, after);
            std::string out;
            EXPECT_EQ(OpenSslVerify(path, &out), 0) << out;
            EXPECT_EQ(testsupport::Run("openssl asn1parse -inform DER -in " + Quote(path) + " > /dev/null", &out), 0);
            bcInputs.push_back({path, ""});
            labels.push_back(label + " / " + road.name);

            // The new signer passes the platform's check by its index and
            // the own check.
            CmsSignerInfo* added = sd.GetSignerInfos()->At(count);
            ASSERT_NE(added, nullptr);
            added->VerifySignature(&st);
            EXPECT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
            Utils::ByteArray content;
            sd.GetContent(&st, content);
            Utils::ByteArrayInputStream stream(content);
            added->VerifySignature(&st, stream);
            EXPECT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
            // Its unsigned attributes are in DER order.
            CmsAttributeCollection* ua = nullptr;
            added->GetUnsignedAttributes(&st, &ua);
            ASSERT_NE(ua, nullptr);
            EXPECT_EQ(ua->At(0)->GetOid(), "1.3.6.1.4.1.99999.1");
            if (label == "workflow") {
                CmsAttributeCollection* first = nullptr;
                sd.GetSignerInfos()->At(0)->GetUnsignedAttributes(&st, &first);
                ASSERT_NE(first, nullptr);
                ASSERT_NE(first->Get(kWorkflowOid), nullptr);
            }
        }
    }
    auto bc = BouncyCastleCheck(bcInputs);
    for (size_t i = 0; i < bc.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        ASSERT_TRUE(bc[i].read) << bc[i].error;
        EXPECT_TRUE(bc[i].AllVerified());
        for (const auto& s : bc[i].signerList) EXPECT_TRUE(s.verified) << s.index << " " << s.reason;
        // The new signer, last in the file, stores its signed attributes DER-sorted.
        EXPECT_EQ(bc[i].signerList.back().sorted, "yes");
    }
}

TEST_F(CmsSignedDataTest, ForcedFailuresLeaveTheMessageAsItWas) {
    // A certificate to add that is not DER (its first byte no SEQUENCE
    // tag), and a signer whose certificate has no key container: on each
    // road the caller's message and the object's stay byte for byte, and a
    // retry on the other road starts from the original.
    Bytes message = Messages().front().second;
    PCCERT_CONTEXT broken = LoadCert(Pki("ca.der"));
    ASSERT_NE(broken, nullptr);
    const_cast<BYTE*>(broken->pbCertEncoded)[0] = 0x31;
    PCCERT_CONTEXT nokey = LoadCert(Pki("company.der"));
    ASSERT_NE(nokey, nullptr);

    for (bool platform : {true, false}) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::string(platform ? "platform" : "own codec") + (kind ? " / no key" : " / not DER"));
            HCRYPTMSG caller = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
            ASSERT_TRUE(CryptMsgUpdate(caller, message.data(), (DWORD)message.size(), TRUE));
            const Bytes before = HandleBytes(caller);
            CmsSignedData sd(caller);
            sd.SetUseCryptoApi(platform);
            Cosigner co(kind ? nokey : cosigner, ca, szOID_RSA_RSA);
            PCCERT_CONTEXT chain[2] = {kind ? nokey : cosigner, broken};
            co.signer.SetCertificates(chain, kind ? 1 : 2);
            StatusHolder st;
            sd.AddSigner(&st, co.signer);
            EXPECT_FALSE(StatusInfo::IsOk(st));
            EXPECT_EQ(HandleBytes(caller), before);
            EXPECT_EQ(EncodedOf(sd), before);
            EXPECT_EQ(sd.GetSignerInfos()->Count(), SignerCount(caller));

            // The other road, with a sound signer, adds exactly one.
            sd.SetUseCryptoApi(!platform);
            Cosigner good(cosigner, ca, szOID_RSA_RSA);
            sd.AddSigner(&st, good.signer);
            ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
            EXPECT_EQ(sd.GetSignerInfos()->Count(), SignerCount(caller) + 1);
            CryptMsgClose(caller);
        }
    }
    CertFreeCertificateContext(broken);
    CertFreeCertificateContext(nokey);
}

TEST_F(CmsSignedDataTest, SignersAreCheckedByIndex) {
    // One certificate signs twice and the second signature is corrupted:
    // the platform's check and the own check pass index 0 and fail index 1.
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -md sha256 -binary -nodetach -in " + Quote(dir.Path("doc.txt")) +
                                   " -signer " + Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                   " -outform DER -out " + Quote(dir.Path("one.p7s")) +
                                   " && openssl cms -resign -md sha256 -binary -inform DER -in " +
                                   Quote(dir.Path("one.p7s")) + " -signer " + Quote(Pki("a1.pem")) + " -inkey " +
                                   Quote(Pki("a1.key")) + " -nocerts -outform DER -out " + Quote(dir.Path("two.p7s")),
                               &out),
              0)
        << out;
    Bytes msg = ReadFile(dir.Path("two.p7s"));
    msg.back() ^= 0x01;  // the last byte of the second signer's signature
    CmsSignedData sd;
    StatusHolder st;
    sd.DecodeBuffer(&st, msg.data(), (DWORD)msg.size());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    auto* signers = sd.GetSignerInfos();
    ASSERT_EQ(signers->Count(), 2u);
    Utils::ByteArray content;
    sd.GetContent(&st, content);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        signers->At(i)->VerifySignature(&st);
        EXPECT_EQ(StatusInfo::IsOk(st), i == 0);
        if (i == 1) {
            EXPECT_EQ(StatusInfo::CodeOf(st), -127);
        }
        Utils::ByteArrayInputStream stream(content);
        signers->At(i)->VerifySignature(&st, stream);
        EXPECT_EQ(StatusInfo::IsOk(st), i == 0);
    }
}

// A signer's certificate is looked up among the certificates its message
// holds now, whatever message was asked about before: one without
// certificates, another signer's, and the same message once its certificate
// was removed.
TEST_F(CmsSignedDataTest, ASignersCertificateComesFromItsOwnMessageAsItIsNow) {
    auto sign = [&](const std::string& who, const std::string& options, const std::string& name) {
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl cms -sign -md sha256 -binary -nodetach" + options + " -in " +
                                       Quote(dir.Path("doc.txt")) + " -signer " + Quote(Pki(who + ".pem")) +
                                       " -inkey " + Quote(Pki(who + ".key")) + " -outform DER -out " +
                                       Quote(dir.Path(name)),
                                   &out),
                  0)
            << out;
        Bytes msg = ReadFile(dir.Path(name));
        HCRYPTMSG h = CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(h, msg.data(), (DWORD)msg.size(), TRUE));
        return h;
    };
    HCRYPTMSG a1 = sign("a1", "", "a1.p7s"), bare = sign("a1", " -nocerts", "bare.p7s"), a3 = sign("a3", "", "a3.p7s");
    const Bytes a1Der = ReadFile(Pki("a1.der")), a3Der = ReadFile(Pki("a3.der"));
    auto lookUp = [](HCRYPTMSG h, Bytes* der) {
        CmsSignedData sd(h);
        X509Certificate cert;
        StatusHolder st;
        sd.GetSignerInfos()->At(0)->GetSignerCertificate(&st, cert);
        if (der) der->clear();
        if (StatusInfo::IsOk(st) && der)
            der->assign(cert.GetContext()->pbCertEncoded,
                        cert.GetContext()->pbCertEncoded + cert.GetContext()->cbCertEncoded);
        return StatusInfo::CodeOf(st);
    };
    Bytes der;
    const struct {
        const char* what;
        HCRYPTMSG message;
        const Bytes* expected;  // null: not found
    } cases[] = {
        {"a1", a1, &a1Der}, {"without certificates", bare, nullptr}, {"a1 again", a1, &a1Der}, {"a3", a3, &a3Der},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t code = lookUp(c.message, &der);
        if (c.expected) {
            EXPECT_GE(code, 0);
            EXPECT_EQ(der, *c.expected);
        } else {
            EXPECT_EQ(code, -107);
        }
    }
    DWORD first = 0;
    ASSERT_TRUE(CryptMsgControl(a1, 0, CMSG_CTRL_DEL_CERT, &first));
    EXPECT_EQ(lookUp(a1, nullptr), -107);
    for (HCRYPTMSG h : {a1, bare, a3}) CryptMsgClose(h);
}

TEST_F(CmsSignedDataTest, AFailedAttributeReadIsKept) {
    // A signer with two signingTime attributes: reading its signed
    // attributes fails with -113, and so does every later call (never a
    // partial collection with status 1); its unsigned attributes still read.
    BYTE t1[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '0', '0', '0', '0', '0', 'Z'};
    BYTE t2[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '1', '1', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB b1{15, t1}, b2{15, t2};
    CRYPT_ATTRIBUTE times[2] = {{(LPSTR)szOID_RSA_signingTime, 1, &b1}, {(LPSTR)szOID_RSA_signingTime, 1, &b2}};
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEnc;
    para.pSigningCert = cosigner;
    para.HashAlgorithm.pszObjId = (LPSTR)szOID_NIST_sha256;
    para.cAuthAttr = 2;
    para.rgAuthAttr = times;
    para.cMsgCert = 1;
    para.rgpMsgCert = &cosigner;
    std::string content = "abc";
    const BYTE* parts[1] = {(const BYTE*)content.data()};
    DWORD sizes[1] = {3};
    DWORD cb = 0;
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &cb));
    Bytes msg(cb);
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, msg.data(), &cb));
    msg.resize(cb);

    CmsSignedData sd;
    StatusHolder st;
    sd.DecodeBuffer(&st, msg.data(), (DWORD)msg.size());
    ASSERT_TRUE(StatusInfo::IsOk(st));
    CmsSignerInfo* signer = sd.GetSignerInfos()->At(0);
    ASSERT_NE(signer, nullptr);
    for (int call = 0; call < 3; ++call) {
        CmsAttributeCollection* attrs = reinterpret_cast<CmsAttributeCollection*>(1);
        signer->GetSignedAttributes(&st, &attrs);
        EXPECT_EQ(StatusInfo::CodeOf(st), -113) << call;
        EXPECT_EQ(attrs, nullptr);
    }
    CmsAttributeCollection* unsignedAttrs = nullptr;
    signer->GetUnsignedAttributes(&st, &unsignedAttrs);
    EXPECT_TRUE(StatusInfo::IsOk(st));
    // The own check refuses the repeated attribute too.
    Utils::ByteArray c;
    sd.GetContent(&st, c);
    Utils::ByteArrayInputStream stream(c);
    signer->VerifySignature(&st, stream);
    EXPECT_EQ(StatusInfo::CodeOf(st), -113);
}

TEST_F(CmsSignedDataTest, AKeyShorterThanTheRulesMinimumAddsNothing) {
    // The co-signer's key is 2048 bits: a rule asking for one bit more
    // refuses it (-240) on each road and nothing changes; the rule's own
    // minimum passes and its algorithms are taken.
    Bytes message = Messages().front().second;
    PolicyRule rule;
    rule.digestAlgorithms = {szOID_NIST_sha256};
    rule.signatureAlgorithms = {szOID_RSA_SHA256RSA};
    // The signer adds the rule's signature-policy attribute: it needs an identifier.
    rule.policyOid = "2.16.76.1.7.1.1.2.3";
    rule.policyHash = Utils::ByteArray(Bytes(32, 0xAB));
    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform" : "own codec");
        CmsSignedData sd;
        StatusHolder st;
        sd.DecodeBuffer(&st, message.data(), (DWORD)message.size());
        sd.SetUseCryptoApi(platform);
        Cosigner co(cosigner, ca, szOID_RSA_RSA);
        co.signer.SetPolicyRule(&rule);
        rule.minimumKeyLength = 2049;
        sd.AddSigner(&st, co.signer);
        EXPECT_EQ(StatusInfo::CodeOf(st), -240);
        EXPECT_EQ(EncodedOf(sd), message);
        EXPECT_EQ(sd.GetSignerInfos()->Count(), 1u);
        rule.minimumKeyLength = 2048;
        co.signer.SetHashAlgorithm(szOID_OIWSEC_sha1);
        sd.AddSigner(&st, co.signer);
        ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
        EXPECT_EQ(co.signer.GetHashAlgorithm(), szOID_NIST_sha256);
        EXPECT_EQ(sd.GetSignerInfos()->Count(), 2u);
    }
}

}  // namespace

TEST_F(CmsSignedDataTest, DetachedSignerFromTheContentDigest) {
    // Only the content's SHA-256 digest is given: the message holds no
    // content, the signer's own digest algorithm (SHA-1 here) gives way to
    // the digest's, and OpenSSL verifies the signer over the real content.
    const std::string text = ReadText(dir.Path("doc.txt"));
    StatusHolder st;
    Utils::ByteArray digest;
    Utils::Algorithms::ComputeHash(&st, CALG_SHA_256, (const BYTE*)text.data(), (DWORD)text.size(), digest);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    Cosigner co(cosigner, ca, szOID_RSA_RSA);
    co.signer.SetHashAlgorithm(szOID_OIWSEC_sha1);

    SignedData sd;
    sd.content = Utils::ByteArray(Bytes{'x', 'y'});
    sd.AddSignerInfo(&st, co.signer, digest, szOID_NIST_sha256);
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    EXPECT_TRUE(sd.content.IsEmpty());
    EXPECT_TRUE(sd.detached);
    EXPECT_EQ(co.signer.GetHashAlgorithm().Str(), szOID_NIST_sha256);
    ASSERT_EQ(sd.SignerInfos().Size(), 1u);
    ASSERT_EQ(sd.DigestAlgorithms().Size(), 1u);
    EXPECT_EQ(sd.Certificates().size(), 2u);

    ContentInfo ci(CmsOids::kSignedData);
    ci.SetContent(&sd);
    Utils::ByteArray encoded;
    ci.Encode(&st, encoded);
    ASSERT_TRUE(StatusInfo::IsOk(st)) << st->ToString().Str();
    ci.SetContent(nullptr);
    const std::string path = dir.Path("from-digest.p7s");
    WriteFile(path, encoded.ToVector());
    auto verify = [&](const std::string& content) {
        std::string out;
        return testsupport::Run("openssl cms -verify -binary -inform DER -purpose any -in " + Quote(path) +
                                    " -content " + Quote(content) + " -CAfile " + Quote(dir.Path("anchors.pem")) +
                                    " -out /dev/null",
                                &out);
    };
    EXPECT_EQ(verify(dir.Path("doc.txt")), 0);
    WriteText(dir.Path("other.txt"), "outro documento\n");
    EXPECT_NE(verify(dir.Path("other.txt")), 0);

    // A digest of the wrong length for its algorithm adds nothing.
    SignedData refused;
    refused.AddSignerInfo(&st, co.signer, Utils::ByteArray(Bytes(20, 0x11)), szOID_NIST_sha256);
    EXPECT_EQ(StatusInfo::CodeOf(st), -157);
    EXPECT_EQ(refused.SignerInfos().Size(), 0u);
    EXPECT_EQ(refused.DigestAlgorithms().Size(), 0u);
}
