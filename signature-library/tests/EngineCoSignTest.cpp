// Co-signatures through the library and the real engine (libpelorin.so bound
// by _LoadAdapter) in a temporary profile: the test root in ROOT, A1 and A3
// certificates of the test PKI's holders (issued at run time with a
// realistic validity, which the policies' checks demand) imported with
// lumidor-certstore. Every result is checked by openssl cms -verify and by
// Bouncy Castle, and its DER is read here: the earlier signers' elements
// unchanged, the new signer's policy identifier, policy hash and URI and its
// signing-certificate-v2.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Asn1oid.h"
#include "LibraryTestSupport.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Revocation.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"
#include "pelorin/Exports.h"
#include "platform/cert.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/message.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Pki;
using testsupport::Quote;
using testsupport::SigningTimeNow;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr DWORD kNoCrl = CRL_FLAG_SKIP;
// The signPolicyHash of AD-RB 2.3 and of AD-RB 2.2 (the end of their files).
const std::string kRb23Hash = "B16E88BBF77322A67995B79078778ED3D0EA7C88587B6F6D518B715E8F76A3D5";
const std::string kRb22Hash = "0F6FA2C6281981716C95C79899039844523B1C61C2C962289CDAC7811FEEE29E";

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const Bytes kSigPolicyIdOid = FromHex("2a864886f70d010910020f");       // 1.2.840.113549.1.9.16.2.15
const Bytes kSigningCertV2Oid = FromHex("2a864886f70d010910022f");     // 1.2.840.113549.1.9.16.2.47
const Bytes kSha512Oid = FromHex("608648016503040203");                // 2.16.840.1.101.3.4.2.3

// The elements of a SignedData ContentInfo that the checks read.
struct SignedDataView {
    bool ok = false;
    std::vector<Bytes> signerInfos;  // each SignerInfo's whole DER, in order
};

SignedDataView ReadSignedData(const Bytes& msg) {
    SignedDataView v;
    der::Reader r(msg.data(), msg.size(), true);
    der::Reader ci, explicit0, sd;
    der::Reader::Element e, last;
    if (!r.Read(der::kSequence, ci) || !ci.Next(e)) return v;
    if (!ci.Read(der::ContextTag(0, true), explicit0) || !explicit0.Read(der::kSequence, sd)) return v;
    while (sd.Next(e)) last = e;
    if (last.tag != der::kSet) return v;
    der::Reader set = last.contents;
    while (!set.empty()) {
        if (!set.Next(e)) return v;
        v.signerInfos.push_back(e.bytes());
    }
    v.ok = true;
    return v;
}

// The value (the single element of the SET) of a signed attribute of a
// SignerInfo, as a reader over its DER; false when absent.
bool SignedAttribute(const Bytes& signerInfo, const Bytes& oid, der::Reader::Element& value) {
    der::Reader r(signerInfo.data(), signerInfo.size(), true), si;
    if (!r.Read(der::kSequence, si)) return false;
    der::Reader::Element e;
    while (si.Next(e)) {
        if (e.tag != der::ContextTag(0, true)) continue;
        der::Reader attrs = e.contents, attr;
        while (attrs.Read(der::kSequence, attr)) {
            der::Reader type, values;
            if (!attr.Read(der::kOid, type) || !attr.Read(der::kSet, values)) return false;
            if (type.Rest() == oid) return values.Next(value);
        }
    }
    return false;
}

// What the new signer's signature-policy attribute says.
struct PolicyAttribute {
    Bytes oid, hash;
    std::string uri;
};

bool ReadPolicyAttribute(const Bytes& signerInfo, PolicyAttribute& out) {
    der::Reader::Element value;
    if (!SignedAttribute(signerInfo, kSigPolicyIdOid, value)) return false;
    der::Reader spid = value.contents, oid, hashAndValue, alg, hash, qualifiers, qualifier, qid;
    if (value.tag != der::kSequence || !spid.Read(der::kOid, oid) || !spid.Read(der::kSequence, hashAndValue) ||
        !hashAndValue.Read(der::kSequence, alg) || !hashAndValue.Read(der::kOctetString, hash))
        return false;
    out.oid = oid.Rest();
    out.hash = hash.Rest();
    if (spid.Read(der::kSequence, qualifiers) && qualifiers.Read(der::kSequence, qualifier) &&
        qualifier.Read(der::kOid, qid)) {
        der::Reader uri;
        if (qualifier.Read(der::kIa5String, uri)) {
            Bytes u = uri.Rest();
            out.uri.assign(u.begin(), u.end());
        }
    }
    return true;
}

// The certificate hash of the first ESSCertIDv2 and whether it is SHA-512
// (else the default SHA-256).
bool ReadSigningCertificateV2(const Bytes& signerInfo, Bytes& certHash, bool& sha512) {
    der::Reader::Element value;
    if (!SignedAttribute(signerInfo, kSigningCertV2Oid, value) || value.tag != der::kSequence) return false;
    der::Reader sc = value.contents, certs, id;
    if (!sc.Read(der::kSequence, certs) || !certs.Read(der::kSequence, id)) return false;
    sha512 = false;
    if (id.NextIs(der::kSequence)) {
        der::Reader alg, oid;
        if (!id.Read(der::kSequence, alg) || !alg.Read(der::kOid, oid)) return false;
        sha512 = oid.Rest() == kSha512Oid;
    }
    der::Reader hash;
    if (!id.Read(der::kOctetString, hash)) return false;
    certHash = hash.Rest();
    return true;
}

// The hash that a policy file stores at its end (its signPolicyHash).
Bytes StoredPolicyHash(const std::string& file) {
    Bytes f = testsupport::ReadFile(file);
    der::Reader r(f.data(), f.size()), sp;
    der::Reader::Element e, last;
    if (!r.Read(der::kSequence, sp)) return {};
    while (sp.Next(e)) last = e;
    return last.tag == der::kOctetString ? last.contents.Rest() : Bytes{};
}

Bytes Sha(const uint8_t* p, size_t n, bool sha512) {
    Bytes out(sha512 ? 64 : 32);
    if (sha512) SHA512(p, n, out.data());
    else SHA256(p, n, out.data());
    return out;
}

class EngineCoSign : public ::testing::Test {
protected:
    void SetUp() override {
        engineLoadedHere = libtest::PrepareEngineLog(profile);
        std::string out;
        ASSERT_EQ(libtest::ImportTestRoot(&out), 0) << out;
        ASSERT_TRUE(IssueAndImport("a1-atual", "a1.key", "2.16.76.1.2.1.99", "FULANO DE TAL:12345678901",
                                   "email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:"
                                   "15031980123456789011234567890112345678SSPSP",
                                   "+360 days"));
        ASSERT_TRUE(IssueAndImport("a3-atual", "a3.key", "2.16.76.1.2.3.99", "BELTRANA DE SOUZA:98765432100",
                                   "email:beltrana@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:"
                                   "010119759876543210010987654321000000001234567SSP MG",
                                   "+3 years"));
        a1 = libtest::FromMy("FULANO DE TAL");
        a3 = libtest::FromMy("BELTRANA DE SOUZA");
        ASSERT_NE(a1, nullptr);
        ASSERT_NE(a3, nullptr);
        ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\n");
        content = testsupport::ReadFile(tmp.Path("doc.txt"));
    }
    void TearDown() override {
        if (a1) CertFreeCertificateContext(a1);
        if (a3) CertFreeCertificateContext(a3);
    }

    std::string LogFile() const { return libtest::EngineLogFile(profile); }

    bool IssueAndImport(const std::string& name, const std::string& key, const std::string& policy,
                        const std::string& cn, const std::string& san, const std::string& lifetime) {
        const std::string q = Quote(tmp.dir());
        const std::string script =
            "set -e; nb=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ); na=$(date -u -d '" + lifetime +
            "' +%Y%m%d%H%M%SZ); " + Quote(Pki("issue-cert.sh")) + " " + q + " " + name + " --key " +
            Quote(Pki(key)) + " --subject '/C=BR/O=ICP-Brasil Teste/OU=AC Intermediária de Teste/CN=" + cn +
            "' --policy " + policy + " --eku clientAuth,emailProtection --san '" + san +
            "' --not-before $nb --not-after $na; echo segredo > " + q + "/pass; openssl pkcs12 -export -in " + q +
            "/" + name + ".pem -inkey " + q + "/" + name + ".key -certfile " + Quote(Pki("ca.pem")) +
            " -passout file:" + q + "/pass -out " + q + "/" + name + ".p12; " + Quote(libtest::CertStoreTool()) +
            " import " + q + "/" + name + ".p12 --password-file " + q + "/pass --no-protect < /dev/null";
        std::string out;
        int rc = testsupport::Run("bash -c " + Quote(script), &out);
        EXPECT_EQ(rc, 0) << out;
        return rc == 0;
    }

    Bytes Encoded(HCRYPTMSG h) {
        BYTE* p = nullptr;
        DWORD n = 0;
        if (_SignedDataUnLoad(h, &p, &n) != 1) return {};
        Bytes b(p, p + n);
        free(p);
        return b;
    }

    // The original signatures: the library's own first signature, OpenSSL's
    // and (when the checker has one) Bouncy Castle's under AD-RB 2.3.
    Bytes SignedByLibrary() {
        BYTE* out = nullptr;
        int32_t n = 0;
        EXPECT_EQ(_Sign(a1, content.data(), (int32_t)content.size(), "", FALSE, CHAIN_FLAG_ALL_CERTS, kNoCrl, FALSE,
                        &out, &n),
                  1);
        Bytes b(out, out + (n > 0 ? n : 0));
        free(out);
        return b;
    }
    Bytes SignedByOpenSsl() {
        std::string out;
        const std::string file = tmp.Path("openssl.p7s");
        EXPECT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) +
                                       " -signer " + Quote(Pki("company.pem")) + " -inkey " +
                                       Quote(Pki("company.key")) + " -certfile " + Quote(Pki("ca.pem")) +
                                       " -outform DER -out " + Quote(file),
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(file);
    }

    // Bouncy Castle's CAdES signature under AD-RB 2.3 by the A3 holder, with
    // the policy's identifier, hash and URI; `extra` changes one thing.
    Bytes SignedByBouncyCastle(const std::string& name, const std::vector<std::string>& extra = {},
                               const std::string& policyHash = kRb23Hash) {
        const std::string file = tmp.Path(name + ".p7s");
        std::vector<std::string> args = {"--cert",       tmp.Path("a3-atual.pem"),
                                         "--key",        tmp.Path("a3-atual.key"),
                                         "--chain",      Pki("ca.pem"),
                                         "--in",         tmp.Path("doc.txt"),
                                         "--out",        file,
                                         "--policy-oid", "2.16.76.1.7.1.1.2.3",
                                         "--policy-hash", policyHash,
                                         "--policy-uri", "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out;
        EXPECT_EQ(testsupport::BouncyCastleSign(args, &out), 0) << out;
        return testsupport::ReadFile(file);
    }

    int OpenSslVerify(const Bytes& msg, std::string* out) {
        const std::string file = tmp.Path("verify.p7s");
        testsupport::WriteFile(file, msg);
        return testsupport::Run("openssl cms -verify -binary -inform DER -in " + Quote(file) + " -CAfile " +
                                    Quote(Pki("root.pem")) + " -certfile " + Quote(Pki("ca.pem")) +
                                    " -purpose any -out " + Quote(tmp.Path("verified.bin")),
                                out);
    }

    // Co-signs `original` with `signer` under the policy; checks everything
    // that does not need Bouncy Castle and answers the result's bytes.
    Bytes CoSignAndCheck(const Bytes& original, PCCERT_CONTEXT signer, const char* name, const char* version,
                         const char* expectedOid, const char* policyFile) {
        SCOPED_TRACE(std::string(name) + " " + version + (signer == a1 ? " A1" : " A3"));
        _SetPolicyId(name);
        _SetPolicyVersion(version);
        HCRYPTMSG h = nullptr;
        EXPECT_EQ(_SignedDataLoad(&h, original.data(), (DWORD)original.size()), 0);
        if (!h) return {};
        BYTE* out = nullptr;
        int32_t n = 0;
        SigningTimeNow now;
        int32_t r = _CoSignEx(h, signer, &now.attr, 1, nullptr, 0, 0, kNoCrl, FALSE, &out, &n);
        EXPECT_EQ(r, 1) << testsupport::ReadText(LogFile());
        // The caller's handle still encodes the message as it was.
        EXPECT_EQ(Encoded(h), original);
        CryptMsgClose(h);
        if (r != 1) return {};
        // As every encoded message handed out: one byte longer, zero there.
        EXPECT_EQ(out[n], 0);
        Bytes result(out, out + n);
        free(out);

        std::string text;
        EXPECT_EQ(OpenSslVerify(result, &text), 0) << text;
        SignedDataView before = ReadSignedData(original), after = ReadSignedData(result);
        EXPECT_TRUE(before.ok && after.ok);
        EXPECT_EQ(after.signerInfos.size(), before.signerInfos.size() + 1);
        for (size_t i = 0; i < before.signerInfos.size() && i < after.signerInfos.size(); ++i)
            EXPECT_EQ(after.signerInfos[i], before.signerInfos[i]) << "signer " << i;
        if (after.signerInfos.empty()) return result;
        const Bytes& added = after.signerInfos.back();
        PolicyAttribute policy;
        EXPECT_TRUE(ReadPolicyAttribute(added, policy));
        EXPECT_EQ(testsupport::Hex(policy.oid), testsupport::Hex(FromHex(expectedOid)));
        const std::string file = testsupport::SharedData() + "/icp-brasil/policies/" + policyFile;
        EXPECT_EQ(testsupport::Hex(policy.hash), testsupport::Hex(StoredPolicyHash(file)));
        EXPECT_TRUE(policy.uri.rfind("http", 0) == 0 && policy.uri.size() > strlen(policyFile) &&
                    policy.uri.compare(policy.uri.size() - strlen(policyFile), std::string::npos, policyFile) == 0)
            << policy.uri;
        Bytes certHash;
        bool sha512 = false;
        EXPECT_TRUE(ReadSigningCertificateV2(added, certHash, sha512));
        EXPECT_EQ(certHash, Sha(signer->pbCertEncoded, signer->cbCertEncoded, sha512));
        return result;
    }

    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    PCCERT_CONTEXT a1 = nullptr;
    PCCERT_CONTEXT a3 = nullptr;
    Bytes content;
    bool engineLoadedHere = false;
};

struct PolicyCase {
    const char* name;
    const char* version;
    const char* oidHex;
    const char* file;
};
const PolicyCase kPolicies[] = {
    {"AD-RB", "2.2", "604c010701010202", "PA_AD_RB_v2_2.der"},
    {"AD-RB", "2.3", "604c010701010203", "PA_AD_RB_v2_3.der"},
    {"AD-RB", "", "604c010701010203", "PA_AD_RB_v2_3.der"},  // the newest of the signer's root
};

TEST_F(EngineCoSign, EveryPolicyOnBothRoadsOverLibraryAndOpenSslSignatures) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const Bytes originals[] = {SignedByLibrary(), SignedByOpenSsl(), SignedByBouncyCastle("bc")};
    std::vector<testsupport::BcInput> bc;
    int made = 0;
    for (const Bytes& original : originals) {
        ASSERT_FALSE(original.empty());
        for (const PolicyCase& p : kPolicies)
            for (PCCERT_CONTEXT signer : {a1, a3}) {
                Bytes result = CoSignAndCheck(original, signer, p.name, p.version, p.oidHex, p.file);
                if (result.empty()) continue;
                const std::string file = tmp.Path("result" + std::to_string(made++) + ".p7s");
                testsupport::WriteFile(file, result);
                bc.push_back({file, ""});
            }
    }
    ASSERT_EQ(made, 18);
    for (const auto& r : testsupport::BouncyCastleCheck(bc)) {
        EXPECT_TRUE(r.AllVerified()) << r.error;
        EXPECT_EQ(r.signers, 2);
    }
    if (engineLoadedHere) {
        // A1 keys of the software provider add on the engine's own codec,
        // A3 certificates on the platform's message functions.
        const std::string log = testsupport::ReadText(LogFile());
        EXPECT_NE(log.find("Provider válido"), std::string::npos);
        EXPECT_NE(log.find("Certificado não é A1 - Utilizando CryptoAPI"), std::string::npos);
        EXPECT_NE(log.find("Tenta adicionar assinante, com SetUseCryptoApi=false"), std::string::npos);
        EXPECT_NE(log.find("Tenta adicionar assinante, com SetUseCryptoApi=true"), std::string::npos);
        EXPECT_EQ(log.find("Tenta adicionar assinante novamente"), std::string::npos);
        EXPECT_NE(log.find("Fim OvikAddSigner - OK"), std::string::npos);
    }
}

// AD-RT asks for a signature time-stamp token among the new signer's
// unsigned attributes, and nothing in the system requests one: the signer is
// added, then its signature-policy check refuses it, so the export's answer
// is -602 and the caller keeps its message as it was.
TEST_F(EngineCoSign, TimeStampPoliciesRefuseASignerWithoutToken) {
    const Bytes original = SignedByOpenSsl();
    for (const char* version : {"2.2", "2.3"})
        for (PCCERT_CONTEXT signer : {a1, a3}) {
            SCOPED_TRACE(std::string("AD-RT ") + version + (signer == a1 ? " A1" : " A3"));
            _SetPolicyId("AD-RT");
            _SetPolicyVersion(version);
            HCRYPTMSG h = nullptr;
            ASSERT_EQ(_SignedDataLoad(&h, original.data(), (DWORD)original.size()), 0);
            BYTE* out = reinterpret_cast<BYTE*>(0x1);
            int32_t n = -77;
            SigningTimeNow now;
            EXPECT_EQ(_CoSignEx(h, signer, &now.attr, 1, nullptr, 0, 0, kNoCrl, FALSE, &out, &n), -602);
            EXPECT_EQ(out, reinterpret_cast<BYTE*>(0x1));
            EXPECT_EQ(n, -77);
            EXPECT_EQ(Encoded(h), original);
            CryptMsgClose(h);
        }
    if (engineLoadedHere) {
        const std::string log = testsupport::ReadText(LogFile());
        EXPECT_NE(log.find("Política de assinatura obtida: 2.16.76.1.7.1.2.2.3"), std::string::npos);
        EXPECT_NE(log.find("Fim OvikAddSigner - Erro no Verify() - EXCEPTION_STD_VERIFY_SIGNATURES"),
                  std::string::npos);
    }
}

// The signer list with the engine bound: the engine's policy verdict of each
// signer of Bouncy Castle's AD-RB 2.3 signatures.
TEST_F(EngineCoSign, SignerListGivesThePolicyVerdictOfBouncyCastleSigners) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string hash;
        bool accepted;
    } cases[] = {
        {"valid", {}, kRb23Hash, true},
        {"wrong-hash", {}, kRb22Hash, false},
        {"sha1", {"--sha1"}, kRb23Hash, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes msg = SignedByBouncyCastle(c.name, c.extra, c.hash);
        ASSERT_FALSE(msg.empty());
        HCRYPTMSG h = nullptr;
        ASSERT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(_BuildSignerInfoList(h, 0, kNoCrl, 0, &list, &count), 0);
        ASSERT_EQ(count, 1);
        if (c.accepted) {
            EXPECT_EQ(list[0].iSignatureStatus, 1) << (list[0].aszStatusText ? list[0].aszStatusText : "");
        } else {
            EXPECT_LT(list[0].iSignatureStatus, 0);
        }
        EXPECT_EQ(list[0].iChainStatus, 0);
        _FreeSignerInfoList(list, count);
        CryptMsgClose(h);
    }
}

// Detached signatures listed with the engine bound: the engine judges each
// signer over the content the caller passes, so a signer is valid over the
// signed content and invalid over any other, whether the library's own
// signature check runs first or is skipped (then the engine alone decides).
TEST_F(EngineCoSign, DetachedListGivesTheEngineVerdictOverTheCallersContent) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const std::string opensslFile = tmp.Path("openssl-detached.p7s");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -md sha256 -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                                   Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(opensslFile),
                               &out),
              0)
        << out;
    const struct {
        const char* what;
        Bytes message;
    } files[] = {
        {"openssl cms -sign", testsupport::ReadFile(opensslFile)},
        {"Bouncy Castle CAdES-EPES AD-RB 2.3", SignedByBouncyCastle("bc-detached", {"--detached"})},
    };
    const std::string other = "Contrato de prestação de serviços, outra versão.\n";
    const struct {
        const char* what;
        const BYTE* data;
        int32_t length;
        uint32_t verifyFlags;
        int32_t signature;
    } contents[] = {
        {"the signed content", content.data(), (int32_t)content.size(), 0, 1},
        {"other content", reinterpret_cast<const BYTE*>(other.data()), (int32_t)other.size(), 0, -307},
        {"no content", nullptr, 0, 0, -307},
        {"the signed content, engine alone", content.data(), (int32_t)content.size(), VERIFY_FLAG_SKIP_SIGNATURE, 1},
        {"other content, engine alone", reinterpret_cast<const BYTE*>(other.data()), (int32_t)other.size(),
         VERIFY_FLAG_SKIP_SIGNATURE, -224},
    };
    for (const auto& f : files) {
        ASSERT_FALSE(f.message.empty()) << f.what;
        HCRYPTMSG h = nullptr;
        ASSERT_EQ(_SignedDataLoad(&h, f.message.data(), (DWORD)f.message.size()), 0) << f.what;
        for (const auto& c : contents) {
            SCOPED_TRACE(std::string(f.what) + " over " + c.what);
            SignerInfoItem* list = nullptr;
            int32_t count = 0;
            EXPECT_EQ(_BuildSignerInfoListDetached(h, c.data, c.length, c.verifyFlags, kNoCrl, 0, &list, &count), 0);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(list[0].iSignatureStatus, c.signature) << (list[0].aszStatusText ? list[0].aszStatusText : "");
            EXPECT_EQ(list[0].iChainStatus, 0);
            _FreeSignerInfoList(list, count);
        }
        // The caller's message is left as it was: still without content.
        Bytes encoded = Encoded(h);
        EXPECT_EQ(encoded, f.message) << f.what;
        CryptMsgClose(h);
    }
}

// A file of five signers, listed with the engine bound and without it: the
// engine's verdict replaces only the signature verdict of the signers it is
// asked about; every other verdict of every signer stays as it was.
TEST_F(EngineCoSign, FiveSignerListKeepsItsOtherVerdicts) {
    Bytes msg = SignedByBouncyCastle("bc5");  // AD-RB 2.3, A3 holder
    ASSERT_FALSE(msg.empty());
    testsupport::WriteFile(tmp.Path("five0.p7s"), msg);
    const std::vector<std::pair<std::string, std::string>> more = {
        {tmp.Path("a1-atual.pem"), tmp.Path("a1-atual.key")},
        {Pki("company.pem"), Pki("company.key")},
        {Pki("expired.pem"), Pki("expired.key")},
        {Pki("nosig.pem"), Pki("nosig.key")},
    };
    for (size_t i = 0; i < more.size(); ++i) {
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl cms -resign -binary -nodetach -md sha256 -inform DER -in " +
                                       Quote(tmp.Path("five" + std::to_string(i) + ".p7s")) + " -signer " +
                                       Quote(more[i].first) + " -inkey " + Quote(more[i].second) +
                                       " -outform DER -out " + Quote(tmp.Path("five" + std::to_string(i + 1) + ".p7s")),
                                   &out),
                  0)
            << out;
    }
    msg = testsupport::ReadFile(tmp.Path("five4.p7s"));
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
    auto list = [&](std::vector<SignerInfoItem>& items) {
        SignerInfoItem* l = nullptr;
        int32_t count = 0;
        EXPECT_EQ(_BuildSignerInfoList(h, 0, kNoCrl, 0, &l, &count), 0);
        items.assign(l, l + count);
        return std::pair<SignerInfoItem*, int32_t>(l, count);
    };
    std::vector<SignerInfoItem> bound, unbound;
    auto b = list(bound);
    OvikVerifyMessageFn verify = Asn1oid::EngineVerifyMessage();
    Asn1oid::SetEngineVerifyMessage(nullptr);
    auto u = list(unbound);
    Asn1oid::SetEngineVerifyMessage(verify);
    ASSERT_EQ(bound.size(), 5u);
    ASSERT_EQ(unbound.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(bound[i].aszHolderName ? bound[i].aszHolderName : "(null)");
        EXPECT_EQ(bound[i].iChainStatus, unbound[i].iChainStatus);
        EXPECT_EQ(bound[i].iKeyUsageStatus, unbound[i].iKeyUsageStatus);
        EXPECT_EQ(bound[i].iCrlStatus, unbound[i].iCrlStatus);
        EXPECT_EQ(std::string(bound[i].aszSigningTime ? bound[i].aszSigningTime : ""),
                  std::string(unbound[i].aszSigningTime ? unbound[i].aszSigningTime : ""));
        EXPECT_EQ(unbound[i].iSignatureStatus, 1);
        // The engine accepts every signer but the expired one, whose
        // signing time lies outside its certificate's validity.
        const bool expired = std::string(bound[i].aszHolderName ? bound[i].aszHolderName : "").find("EXPIRADO") !=
                             std::string::npos;
        EXPECT_EQ(bound[i].iSignatureStatus, expired ? -224 : 1);
    }
    _FreeSignerInfoList(b.first, b.second);
    _FreeSignerInfoList(u.first, u.second);
    CryptMsgClose(h);
}

}  // namespace
