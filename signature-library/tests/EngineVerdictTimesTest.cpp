// Signer lists with the real engine bound (libpelorin.so through
// _LoadAdapter) over signatures that Bouncy Castle makes and verifies, in a
// temporary profile with the test root in ROOT: times that the platform
// reads and the engine must read alike (a signing time written as
// GeneralizedTime, a token's genTime with trailing zeros in its fraction),
// signing times that lie ahead of the verification, time-stamp tokens of an
// authority outside ICP-Brasil, what the engine's log says of a failure, and
// the time a chain and a revocation are judged at (a time-stamp token's
// genTime when the engine verified it and, with revocation checked, its
// authority was not revoked, else now), the line that says why a claimed
// time is not proven, engine bound and not.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Asn1oid.h"
#include "BcTimeStamp.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/Revocation.h"
#include "marsibel/Settings.h"
#include "pelorin/Exports.h"
#include "platform/cert.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/message.h"
#include "platform/sign.h"
#include "platform/store.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Pki;
using testsupport::Quote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr DWORD kNoCrl = CRL_FLAG_SKIP;
constexpr const char* kAdRt23 = "2.16.76.1.7.1.2.2.3";
constexpr const char* kAdRt23Uri = "http://politicas.icpbrasil.gov.br/PA_AD_RT_v2_3.der";
constexpr const char* kTstInfo = "1.2.840.113549.1.9.16.1.4";
constexpr const char* kFutureText = "Atributo SIGNING TIME inválido";
constexpr const char* kUntrustedTsaLog = "Cadeia da autoridade de carimbo do tempo não confiável";

// A UTC time `seconds` from now as yyyyMMddHHmmss followed by `suffix`.
std::string TimeFromNow(long seconds, const char* suffix = "Z") {
    time_t t = time(nullptr) + seconds;
    struct tm g {};
    gmtime_r(&t, &g);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &g);
    return std::string(text) + suffix;
}
constexpr long kDay = 86400;

// OpenSSL's CMS objects, to attach tokens to signers independently of the
// engine and of the library.
struct OsslFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using OsslCms = std::unique_ptr<CMS_ContentInfo, OsslFree>;

OsslCms OsslRead(const Bytes& der) {
    const unsigned char* p = der.data();
    return OsslCms(d2i_CMS_ContentInfo(nullptr, &p, (long)der.size()));
}

CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, int index) {
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
    return signers && sk_CMS_SignerInfo_num(signers) > index ? sk_CMS_SignerInfo_value(signers, index) : nullptr;
}

// A signer's signature value (the first signer's unless told): what its
// token stamps.
Bytes SignatureValue(const Bytes& message, int index = 0) {
    auto cms = OsslRead(message);
    CMS_SignerInfo* si = SignerAt(cms.get(), index);
    if (!si) return {};
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    return Bytes(sig->data, sig->data + sig->length);
}

// The message with `tokens[i]` among the unsigned attributes of signer i,
// for each token given (all attached before the message is encoded again,
// which may order its signers anew).
Bytes AttachTokens(const Bytes& message, const std::vector<Bytes>& tokens) {
    auto cms = OsslRead(message);
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    bool ok = !tokens.empty();
    for (size_t i = 0; ok && i < tokens.size(); ++i) {
        CMS_SignerInfo* si = SignerAt(cms.get(), (int)i);
        ok = si && !tokens[i].empty() &&
             CMS_unsigned_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, tokens[i].data(), (int)tokens[i].size());
    }
    ASN1_OBJECT_free(oid);
    if (!ok) return {};
    unsigned char* out = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &out);
    Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
}

// The message with `token` among its first signer's unsigned attributes.
Bytes AttachToken(const Bytes& message, const Bytes& token) { return AttachTokens(message, {token}); }

std::string HexOf(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The hash that a policy file stores at its end (its signPolicyHash).
std::string StoredPolicyHash(const std::string& file) {
    Bytes f = testsupport::ReadFile(file);
    der::Reader r(f.data(), f.size()), sp;
    der::Reader::Element e, last;
    if (!r.Read(der::kSequence, sp)) return {};
    while (sp.Next(e)) last = e;
    return last.tag == der::kOctetString ? HexOf(last.contents.Rest()) : std::string();
}

using Listed = libtest::ListedSigner;

class EngineVerdictTimes : public ::testing::Test {
protected:
    void SetUp() override {
        engineLoadedHere = libtest::PrepareEngineLog(profile);
        std::string out;
        ASSERT_EQ(libtest::ImportTestRoot(&out), 0) << out;
        const std::string holder =
            " --subject '/C=BR/O=ICP-Brasil Teste/OU=AC Intermediária de Teste/CN=FULANO DE TAL:12345678901'"
            " --policy 2.16.76.1.2.1.99 --eku clientAuth,emailProtection --san 'email:fulano@exemplo.com.br,"
            "otherName:2.16.76.1.3.1;OCT:15031980123456789011234567890112345678SSPSP'";
        Issue("a1", "--key " + Quote(Pki("a1.key")) + holder, -kDay, 360 * kDay);
        holderOptions = holder;
        // Valid only from ten days ahead.
        Issue("a1-later", "--key " + Quote(Pki("a1.key")) + holder, 10 * kDay, 370 * kDay);
        IcpTsa("");
        // An authority outside ICP-Brasil: its own root, no ICP-Brasil
        // policies or holder fields; the second one's time-stamping purpose
        // is not critical.
        Issue("ext-root", "--issuer self --ca --policy none --subject '/C=BR/O=Carimbos Externos/CN=Raiz Externa' --key " +
                              Quote(Pki("root.key")),
              -kDay, 10 * 365 * kDay);
        ExternalTsa("tsa-ext", "critical,timeStamping");
        ExternalTsa("tsa-ext-noncritical", "timeStamping");
        ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\n");
        testsupport::WriteText(tmp.Path("serial"), "01\n");
    }

    std::string LogFile() const { return libtest::EngineLogFile(profile); }
    std::string Log() const { return testsupport::ReadText(LogFile()); }

    // A certificate of the test hierarchy from `from` to `to` seconds around now.
    void Issue(const std::string& name, const std::string& options, long from, long to) {
        std::string out;
        ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " " + options +
                                       " --not-before " + TimeFromNow(from) + " --not-after " + TimeFromNow(to),
                                   &out),
                  0)
            << name << ": " << out;
    }

    // An ICP-Brasil time-stamp authority of the test hierarchy (tsa-icp),
    // with the further options given (a distribution point).
    void IcpTsa(const std::string& options) {
        Issue("tsa-icp", "--key " + Quote(Pki("company.key")) +
                             " --subject '/C=BR/O=ICP-Brasil Teste/CN=CARIMBO DO TEMPO' --ku digitalSignature"
                             " --eku critical,timeStamping --policy 2.16.76.1.2.303.1 --san email:carimbo@exemplo.com.br " +
                             options,
              -400 * kDay, 3 * 365 * kDay);
    }

    // A time-stamp authority certificate that ext-root issues (a new key).
    void ExternalTsa(const std::string& name, const std::string& eku) {
        const std::string q = tmp.dir() + "/" + name;
        testsupport::WriteText(q + ".ext", "basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
                                           "extendedKeyUsage=" + eku + "\n");
        std::string out;
        ASSERT_EQ(testsupport::Run("cp " + Quote(Pki("nosig.key")) + " " + Quote(q + ".key") + " && openssl req -new -key " + Quote(q + ".key") +
                                       " -subj '/C=BR/O=Carimbos Externos/CN=Carimbo Externo' -out " + Quote(q + ".csr") +
                                       " 2>&1 && openssl x509 -req -in " + Quote(q + ".csr") + " -CA " +
                                       Quote(tmp.Path("ext-root.pem")) + " -CAkey " + Quote(Pki("root.key")) +
                                       " -set_serial 0x" + std::to_string(1000 + name.size()) + " -days 365 -extfile " +
                                       Quote(q + ".ext") + " -out " + Quote(q + ".pem") + " 2>&1",
                                   &out),
                  0)
            << out;
    }

    // Bouncy Castle's CAdES signature of doc.txt by the named certificate
    // (a1 or a1-later, the test PKI's a1 key), the intermediate included.
    Bytes BcSign(const std::string& name, const std::string& cert, const std::vector<std::string>& extra) {
        const std::string file = tmp.Path(name + ".p7s");
        std::vector<std::string> args = {"--cert", tmp.Path(cert + ".pem"), "--key",  Pki("a1.key"), "--chain",
                                         Pki("ca.pem"), "--in", tmp.Path("doc.txt"), "--out", file};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out;
        EXPECT_EQ(testsupport::BouncyCastleSign(args, &out), 0) << out;
        return testsupport::ReadFile(file);
    }
    // AD-RT 2.3 with its identifier, hash and URI.
    std::vector<std::string> AdRt23() const {
        return {"--policy-oid", kAdRt23, "--policy-hash",
                StoredPolicyHash(testsupport::SharedData() + "/icp-brasil/policies/PA_AD_RT_v2_3.der"), "--policy-uri",
                kAdRt23Uri};
    }

    // A token of the named authority over `stamped`, from openssl ts.
    Bytes Stamp(const std::string& tsa, const Bytes& stamped) {
        const std::string base = tmp.Path(tsa + "-" + std::to_string(++stamps));
        testsupport::WriteFile(base + ".data", stamped);
        const std::string key = tsa == "tsa-icp" ? Pki("company.key") : tmp.Path(tsa + ".key");
        testsupport::WriteText(base + ".cnf", "[ tsa ]\ndefault_tsa = c\n[ c ]\nserial = " + tmp.Path("serial") +
                                                  "\ncrypto_device = builtin\nsigner_cert = " + tmp.Path(tsa + ".pem") +
                                                  "\nsigner_key = " + key +
                                                  "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                                  "digests = sha256\naccuracy = secs:1\nclock_precision_digits = 3\n"
                                                  "ess_cert_id_alg = sha256\n" +
                                                  (tsa == "tsa-icp" ? "certs = " + Pki("ca.pem") + "\n" : ""));
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl ts -query -data " + Quote(base + ".data") + " -cert -sha256 -out " +
                                       Quote(base + ".tsq") + " 2>&1 && openssl ts -reply -config " +
                                       Quote(base + ".cnf") + " -queryfile " + Quote(base + ".tsq") +
                                       " -token_out -out " + Quote(base + ".tok") + " 2>&1",
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(base + ".tok");
    }

    // A token of the named authority over `stamped` whose genTime is
    // `genTime` as written (openssl asn1parse makes the TSTInfo, openssl
    // cms -cades signs it with the ESS signing-certificate-v2 attribute),
    // for what openssl ts does not write: a text of 13 characters
    // (YYMMDDhhmmssZ) is written as a UTCTime, any other as GeneralizedTime.
    Bytes StampWithGenTime(const Bytes& stamped, const std::string& genTime, const std::string& tsa = "tsa-icp") {
        const bool icp = tsa == "tsa-icp";
        Bytes digest(32);
        SHA256(stamped.data(), stamped.size(), digest.data());
        const std::string base = tmp.Path("gentime-" + std::to_string(++stamps));
        testsupport::WriteText(base + ".cnf", "asn1=SEQUENCE:tst\n[tst]\nversion=INTEGER:1\npolicy=OID:1.2.3.4.1\n"
                                              "imprint=SEQUENCE:imprint\nserial=INTEGER:" + std::to_string(4000 + stamps) +
                                              "\ngenTime=" + (genTime.size() == 13 ? "UTCTIME:" : "GENTIME:") + genTime +
                                              "\n[imprint]\nalg=SEQUENCE:alg\nhash=FORMAT:HEX,OCTETSTRING:" +
                                              HexOf(digest) + "\n[alg]\noid=OID:sha256\n");
        std::string out;
        EXPECT_EQ(testsupport::Run("openssl asn1parse -genconf " + Quote(base + ".cnf") + " -noout -out " +
                                       Quote(base + ".tst") + " && openssl cms -sign -binary -nodetach -cades "
                                       "-nosmimecap -md sha256 -econtent_type " + kTstInfo + " -in " +
                                       Quote(base + ".tst") + " -signer " + Quote(tmp.Path(tsa + ".pem")) +
                                       " -inkey " + Quote(icp ? Pki("company.key") : tmp.Path(tsa + ".key")) +
                                       " -certfile " + Quote(icp ? Pki("ca.pem") : tmp.Path("ext-root.pem")) +
                                       " -outform DER -out " + Quote(base + ".tok") + " 2>&1",
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(base + ".tok");
    }

    // openssl ts -verify's answer for `token` over `stamped` (the stamped
    // signature value), the test root trusted and the intermediate at hand;
    // with `lists` (DER), those lists too, every certificate of the chain
    // checked against them (-crl_check_all), now.
    std::string OpensslTsVerify(const Bytes& token, const Bytes& stamped, const std::vector<Bytes>& lists = {}) {
        const std::string base = tmp.Path("ts-verify-" + std::to_string(++stamps));
        testsupport::WriteFile(base + ".data", stamped);
        testsupport::WriteFile(base + ".tok", token);
        std::string trusted = testsupport::ReadText(Pki("root.pem")), out;
        for (size_t i = 0; i < lists.size(); ++i) {
            const std::string list = base + "-" + std::to_string(i) + ".crl";
            testsupport::WriteFile(list, lists[i]);
            std::string pem;
            EXPECT_EQ(testsupport::Run("openssl crl -inform DER -in " + Quote(list), &pem), 0) << pem;
            trusted += pem;
        }
        testsupport::WriteText(base + ".trusted.pem", trusted);
        testsupport::Run("openssl ts -verify -token_in -in " + Quote(base + ".tok") + " -data " + Quote(base + ".data") +
                             " -CAfile " + Quote(base + ".trusted.pem") + " -untrusted " + Quote(Pki("ca.pem")) +
                             (lists.empty() ? "" : " -crl_check_all") + " 2>&1",
                         &out);
        return out;
    }

    // The message's one signer as _BuildSignerInfoList gives it.
    Listed List(const Bytes& message) {
        int32_t r = 0;
        Listed l = libtest::ListOneSigner(message, 0, kNoCrl, nullptr, &r);
        EXPECT_EQ(r, 0);
        return l;
    }

    // Every message verifies with Bouncy Castle, and so does every token
    // against its authority's certificate.
    void BouncyCastleAccepts(const std::vector<std::pair<std::string, Bytes>>& messages,
                             const std::string& tsa = "") {
        std::vector<testsupport::BcInput> inputs;
        std::vector<std::string> files;
        for (const auto& [name, bytes] : messages) {
            files.push_back(tmp.Path("bc-" + name + ".p7s"));
            testsupport::WriteFile(files.back(), bytes);
            inputs.push_back({files.back(), ""});
        }
        auto results = testsupport::BouncyCastleCheck(inputs);
        ASSERT_EQ(results.size(), messages.size());
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_TRUE(results[i].AllVerified()) << messages[i].first << ": " << results[i].error;
        if (tsa.empty()) return;
        auto stamps = testsupport::BouncyCastleTimeStampCheck(tmp.Path(tsa + ".pem"), files);
        ASSERT_EQ(stamps.size(), messages.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            ASSERT_EQ(stamps[i].stamps.size(), 1u) << messages[i].first << ": " << stamps[i].error;
            EXPECT_TRUE(stamps[i].stamps[0].valid) << messages[i].first << ": " << stamps[i].stamps[0].reason;
            EXPECT_EQ(stamps[i].stamps[0].imprint, "match") << messages[i].first;
        }
    }

    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    bool engineLoadedHere = false;
    int stamps = 0;
    std::string holderOptions;  // a1's holder fields, for more certificates of that holder
};

// The engine's entry points unbound for a scope, as in a process whose
// _LoadAdapter failed: no policy verdict is asked and no token trusted.
struct EngineUnbound {
    OvikVerifyMessageFn verify = Asn1oid::EngineVerifyMessage();
    OvikVerifyTimeStampFn stamp = Asn1oid::EngineVerifyTimeStamp();
    EngineUnbound() {
        Asn1oid::SetEngineVerifyMessage(nullptr);
        Asn1oid::SetEngineVerifyTimeStamp(nullptr);
    }
    ~EngineUnbound() {
        Asn1oid::SetEngineVerifyMessage(verify);
        Asn1oid::SetEngineVerifyTimeStamp(stamp);
    }
};

// A signing time written as GeneralizedTime is read by the engine as the
// platform reads it; the list gives the same verdict as for a UTCTime.
TEST_F(EngineVerdictTimes, GeneralizedSigningTimeReadsAsThePlatformReadsIt) {
    const std::string at = TimeFromNow(-3600);
    const Bytes utc = BcSign("utc", "a1", {"--signing-time", at});
    const Bytes generalized = BcSign("generalized", "a1", {"--signing-time", at, "--generalized-signing-time"});
    ASSERT_FALSE(utc.empty());
    ASSERT_FALSE(generalized.empty());
    // The fixture really carries a GeneralizedTime (tag 0x18) of 15 characters.
    const std::string text = at;
    Bytes tagged = {0x18, 0x0F};
    tagged.insert(tagged.end(), text.begin(), text.end());
    EXPECT_NE(std::search(generalized.begin(), generalized.end(), tagged.begin(), tagged.end()), generalized.end());
    BouncyCastleAccepts({{"utc", utc}, {"generalized", generalized}});

    const Listed a = List(utc), b = List(generalized);
    EXPECT_EQ(a.signature, 1) << a.text;
    EXPECT_EQ(b.signature, 1) << b.text;
    EXPECT_EQ(b.chain, a.chain);
}

// A genTime whose fraction ends in zeros, on an AD-RT signer held to every
// rule, as on one without a policy.
TEST_F(EngineVerdictTimes, GenTimeWithTrailingZerosInItsFraction) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    struct Case {
        const char* name;
        bool adRt;
        const char* fraction;
    } cases[] = {
        {"rt-zeros", true, ".120Z"},
        {"rt-zero-fraction", true, ".000Z"},
        {"rt-der", true, ".12Z"},
        {"plain-zeros", false, ".500Z"},
    };
    std::vector<std::pair<std::string, Bytes>> made;
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--signing-time", TimeFromNow(-120)};
        if (c.adRt) {
            auto rt = AdRt23();
            options.insert(options.end(), rt.begin(), rt.end());
        }
        Bytes m = BcSign(c.name, "a1", options);
        Bytes stamped = AttachToken(m, StampWithGenTime(SignatureValue(m), TimeFromNow(-60, c.fraction)));
        ASSERT_FALSE(stamped.empty()) << c.name;
        made.push_back({c.name, stamped});
    }
    BouncyCastleAccepts(made, "tsa-icp");
    for (const auto& [name, message] : made) {
        const Listed l = List(message);
        EXPECT_EQ(l.signature, 1) << name << ": " << l.text << "\n" << (engineLoadedHere ? Log() : "");
        EXPECT_EQ(l.text, "") << name;
    }
}

// A signing time later than now (beyond five minutes of clock skew) is not
// trusted: the chain is not judged at it, and the list says why.
TEST_F(EngineVerdictTimes, SigningTimeInTheFutureIsNotTrusted) {
    struct Case {
        const char* name;
        const char* cert;
        long signedAt;  // seconds from now
        bool trusted;
    } cases[] = {
        {"an hour ago", "a1", -3600, true},
        {"two minutes ahead (clock skew)", "a1", 120, true},
        {"thirty days ahead", "a1", 30 * kDay, false},
        // The certificate becomes valid in ten days; the signer claims twenty.
        {"not yet valid, twenty days ahead", "a1-later", 20 * kDay, false},
    };
    std::vector<std::pair<std::string, Bytes>> made;
    for (const Case& c : cases) {
        made.push_back({c.name, BcSign("future-" + std::to_string(made.size()), c.cert,
                                       {"--signing-time", TimeFromNow(c.signedAt)})});
        ASSERT_FALSE(made.back().second.empty());
    }
    BouncyCastleAccepts(made);
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Listed l = List(made[i].second);
        if (cases[i].trusted) {
            EXPECT_GE(l.chain, 0) << l.text;
            EXPECT_EQ(l.signature, 1) << l.text;
            EXPECT_EQ(l.text.find(kFutureText), std::string::npos) << l.text;
        } else {
            EXPECT_EQ(l.chain, -204) << l.text;
            EXPECT_NE(l.text.find(kFutureText), std::string::npos) << l.text;
        }
    }
}

// Under an ICP-Brasil policy the engine refuses the untrusted time too (no
// rule is looked up at it), and the list still says why.
TEST_F(EngineVerdictTimes, SigningTimeInTheFutureUnderAPolicy) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::vector<std::string> options = {"--signing-time", TimeFromNow(30 * kDay)};
    auto rt = AdRt23();
    options.insert(options.end(), rt.begin(), rt.end());
    Bytes m = BcSign("future-rt", "a1", options);
    Bytes stamped = AttachToken(m, Stamp("tsa-icp", SignatureValue(m)));
    ASSERT_FALSE(stamped.empty());
    BouncyCastleAccepts({{"future-rt", stamped}}, "tsa-icp");
    const Listed l = List(stamped);
    // The token's genTime is the engine's reference time: the policy holds.
    EXPECT_EQ(l.signature, 1) << l.text << "\n" << (engineLoadedHere ? Log() : "");
    EXPECT_EQ(l.chain, -204);
    EXPECT_NE(l.text.find(kFutureText), std::string::npos) << l.text;

    // Without a token the signing time would be the reference: refused.
    Bytes bare = BcSign("future-rb", "a1",
                        {"--signing-time", TimeFromNow(30 * kDay), "--policy-oid", "2.16.76.1.7.1.1.2.3",
                         "--policy-hash", "B16E88BBF77322A67995B79078778ED3D0EA7C88587B6F6D518B715E8F76A3D5",
                         "--policy-uri", "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"});
    const Listed b = List(bare);
    EXPECT_EQ(b.signature, -224) << b.text;
    EXPECT_EQ(b.chain, -204);
    EXPECT_NE(b.text.find(kFutureText), std::string::npos) << b.text;
    if (engineLoadedHere) {
        EXPECT_NE(Log().find("Hora da assinatura posterior ao momento da verificacao"), std::string::npos);
    }
}

// A token of an authority outside ICP-Brasil on a signer that no
// ICP-Brasil policy holds: checked as RFC 3161 asks, its untrusted chain
// logged and not folded into the verdict. Under AD-RT every rule applies.
TEST_F(EngineVerdictTimes, TokensOfAnAuthorityOutsideIcpBrasil) {
    const std::string now = TimeFromNow(-120);
    Bytes plain = BcSign("ext-plain", "a1", {"--signing-time", now});
    Bytes good = AttachToken(plain, Stamp("tsa-ext", SignatureValue(plain)));
    ASSERT_FALSE(good.empty());
    BouncyCastleAccepts({{"ext-plain", good}}, "tsa-ext");
    Listed l = List(good);
    EXPECT_EQ(l.signature, 1) << l.text << "\n" << (engineLoadedHere ? Log() : "");
    EXPECT_EQ(l.text, "");
    if (engineLoadedHere) {
        EXPECT_NE(Log().find(kUntrustedTsaLog), std::string::npos);
    }

    // What RFC 3161 asks still holds: a token over other bytes, a purpose
    // that is not critical.
    Bytes other = AttachToken(plain, Stamp("tsa-ext", Bytes{'o', 'u', 't', 'r', 'o'}));
    size_t before = engineLoadedHere ? Log().size() : 0;
    EXPECT_EQ(List(other).signature, -224);
    if (engineLoadedHere) {
        EXPECT_NE(Log().find("Status[Code=-245|At=TimeStampTokenAttribute::Verify", before), std::string::npos);
        before = Log().size();
    }
    Bytes noncritical =
        AttachToken(plain, StampWithGenTime(SignatureValue(plain), TimeFromNow(-60), "tsa-ext-noncritical"));
    ASSERT_FALSE(noncritical.empty());
    EXPECT_EQ(List(noncritical).signature, -224);
    if (engineLoadedHere) {
        EXPECT_NE(Log().find("Status[Code=-169|At=X509CertificateVerifier::VerifyKeyUsage", before), std::string::npos);
    }

    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::vector<std::string> options = {"--signing-time", now};
    auto rt = AdRt23();
    options.insert(options.end(), rt.begin(), rt.end());
    Bytes m = BcSign("ext-rt", "a1", options);
    Bytes held = AttachToken(m, Stamp("tsa-ext", SignatureValue(m)));
    BouncyCastleAccepts({{"ext-rt", held}}, "tsa-ext");
    EXPECT_EQ(List(held).signature, -224);
    // The same signer with an ICP-Brasil authority's token passes.
    EXPECT_EQ(List(AttachToken(m, Stamp("tsa-icp", SignatureValue(m)))).signature, 1);
}

// The engine's log of a refused signer carries the innermost cause with its
// place and information, and listing touches no private key.
TEST_F(EngineVerdictTimes, EngineLogCarriesTheInnermostCause) {
    if (!engineLoadedHere) GTEST_SKIP() << "the engine was loaded before this test's profile";
    // The holder's key in a container of the profile, its certificate in MY.
    const std::string q = Quote(tmp.dir());
    std::string out;
    ASSERT_EQ(testsupport::Run("echo segredo > " + q + "/pass && openssl pkcs12 -export -in " + q + "/a1.pem -inkey " +
                                   Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) + " -passout file:" + q +
                                   "/pass -out " + q + "/a1.p12 && " + Quote(libtest::CertStoreTool()) + " import " +
                                   q + "/a1.p12 --password-file " + q + "/pass --no-protect < /dev/null",
                               &out),
              0)
        << out;
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, "FULANO DE TAL", nullptr);
    CertCloseStore(my, 0);
    ASSERT_NE(cert, nullptr);

    // AD-RT asks for a token that nothing adds: the engine's new message
    // fails its own verification (-602), and the log names the missing
    // attribute where the policy check found it.
    void* engine = dlopen((std::string(LUMIDOR_APP_DIR) + "/libpelorin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr);
    auto sign = reinterpret_cast<OvikSignMessageFn>(dlsym(engine, "OvikSignMessage"));
    ASSERT_NE(sign, nullptr);
    testsupport::SigningTimeNow now;
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.cAuthAttr = 1;
    para.rgAuthAttr = &now.attr;
    const Bytes content = testsupport::ReadFile(tmp.Path("doc.txt"));
    const BYTE* parts[] = {content.data()};
    DWORD sizes[] = {(DWORD)content.size()};
    OvikSignResult pair{0, nullptr};
    size_t before = Log().size();
    EXPECT_EQ(sign("AD-RT", "2.3", &para, FALSE, 1, parts, sizes, nullptr, &pair), -602);
    EXPECT_EQ(pair.pbEncoded, nullptr);
    std::string log = Log().substr(before);
    EXPECT_NE(log.find("Fim OvikSignMessage - Erro no Verify() - EXCEPTION_STD_VERIFY_SIGNATURES"), std::string::npos);
    EXPECT_NE(log.find("|At=SignaturePolicyAttribute::VerifyAttributes("), std::string::npos) << log;
    EXPECT_NE(log.find("|Info=1.2.840.113549.1.9.16.2.14]"), std::string::npos) << log;
    dlclose(engine);
    CertFreeCertificateContext(cert);

    // A listed signer that the engine refuses (a policy hash that is not
    // the policy's): its certificate is logged, its key is not acquired.
    Bytes bad = BcSign("bad-hash", "a1", {"--policy-oid", "2.16.76.1.7.1.1.2.3", "--policy-hash", "00"});
    before = Log().size();
    EXPECT_EQ(List(bad).signature, -224);
    log = Log().substr(before);
    EXPECT_NE(log.find("|At=IcpPoliciesContainer::GetPolicyFromAttribute("), std::string::npos) << log;
    EXPECT_NE(log.find("Fim OvikVerifyMessage - SIGNATURE_POLICY_INVALID"), std::string::npos) << log;
    EXPECT_NE(log.find("FULANO DE TAL"), std::string::npos) << log;
    EXPECT_EQ(log.find("CryptAcquireCertificatePrivateKey"), std::string::npos) << log;
    EXPECT_EQ(log.find("Container:\t"), std::string::npos) << log;
}

// ---- the time a chain and a revocation are judged at

constexpr const char* kUnproven = "mas essa data não é comprovada por um carimbo do tempo";
constexpr const char* kTokenUnverified =
    "mas essa data não é comprovada: o carimbo do tempo da assinatura não pôde ser verificado (";

enum class Token { None, Valid, Untrusted, OtherBytes };

struct Judged {
    int32_t signature = 0, chain = 0, crl = 0;
    std::string text;
};

// The one signer of `message` through _BuildSignerInfoList, or through
// _BuildSignerInfoListDetached over `content`.
Judged ListOne(const Bytes& message, const Bytes* content, uint32_t verifyFlags, uint32_t crlFlags) {
    Judged j;
    HCRYPTMSG h = nullptr;
    EXPECT_EQ(_SignedDataLoad(&h, message.data(), (DWORD)message.size()), 0);
    if (!h) return j;
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    const int32_t r = content ? _BuildSignerInfoListDetached(h, content->data(), (int32_t)content->size(), verifyFlags,
                                                             crlFlags, 0, &list, &count)
                              : _BuildSignerInfoList(h, verifyFlags, crlFlags, 0, &list, &count);
    EXPECT_EQ(r, 0);
    if (count == 1 && list) {
        j.signature = list[0].iSignatureStatus;
        j.chain = list[0].iChainStatus;
        j.crl = list[0].iCrlStatus;
        j.text = list[0].aszStatusText ? list[0].aszStatusText : "";
    }
    if (list) _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    return j;
}

// The receipt's chain line ("Estado da cadeia de certificação: ...").
std::string ReceiptChainLine(const Bytes& message) {
    HCRYPTMSG h = nullptr;
    EXPECT_EQ(_SignedDataLoad(&h, message.data(), (DWORD)message.size()), 0);
    if (!h) return {};
    char* text = nullptr;
    DWORD length = 0;
    _GeraRecibo(h, 0, CRL_FLAG_SKIP, 0, 0, &text, &length);
    CryptMsgClose(h);
    const std::string receipt = text ? std::string(text, length) : std::string();
    free(text);
    const std::string label = "Estado da cadeia de certificação: ";
    const size_t at = receipt.find(label);
    if (at == std::string::npos) return {};
    const size_t end = receipt.find("\r\n", at);
    return receipt.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size());
}

// A signer's own signing time never makes an expired or revoked certificate
// valid: its chain and revocation are judged at a trusted time, the genTime
// of a time-stamp token that the engine verified (its authority trusted, over
// this signature, not ahead of now), else now. A certificate valid now keeps
// its verdict. In the attached and the detached list, engine bound and not.
TEST_F(EngineVerdictTimes, ChainAndRevocationAreJudgedAtATrustedTime) {
    // Every download goes through the server, the committed intermediate's
    // root list among them.
    testsupport::HttpServer server("{}", true);
    ASSERT_TRUE(server.running());
    libtest::DownloadsThrough proxied(server);
    const std::string cdp = " --cdp " + server.Url("/ca.crl");
    IcpTsa(cdp);
    // Expired thirty days ago; revoked now (a list made now); valid now with
    // a distribution point.
    Issue("a1-expired", "--key " + Quote(Pki("a1.key")) + holderOptions, -400 * kDay, -30 * kDay);
    Issue("a1-revoked", "--key " + Quote(Pki("a1.key")) + holderOptions + cdp, -400 * kDay, 360 * kDay);
    Issue("a1-listed", "--key " + Quote(Pki("a1.key")) + holderOptions + cdp, -kDay, 360 * kDay);
    std::string out;
    ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("ca.crl")) + " --revoke " +
                                   Quote(tmp.Path("a1-revoked.pem")),
                               &out),
              0)
        << out;
    server.SetScript("{\"/ca.crl\": {\"body_file\": \"" + tmp.Path("ca.crl") + "\"}, \"/root.crl\": {\"body_file\": \"" +
                     libtest::IssueRootList(tmp) + "\"}}");

    // What the verdict must be: the signature check's outcome, the chain and
    // revocation codes, and the status text: empty (valid), with the line of
    // an unproven signing time (for a signer without a token, or one whose
    // token could not be verified), or neither.
    enum Text { Empty, Unproven, TokenUnverified, Other };
    struct Expect {
        bool signatureValid;
        int32_t chain, crl;
        Text text;
    };
    struct Case {
        const char* name;
        const char* cert;
        long signedAt;  // seconds from now
        Token token;
        long genAt;  // seconds from now
        uint32_t crlFlags;
        Expect engine, noEngine;
    } cases[] = {
        {"valid now, signed an hour ago", "a1", -3600, Token::None, 0, kNoCrl, {true, 0, 0, Empty}, {true, 0, 0, Empty}},
        {"valid now, a valid token", "a1", -120, Token::Valid, -60, kNoCrl, {true, 0, 0, Empty}, {true, 0, 0, Empty}},
        {"valid now and not on the list", "a1-listed", -3600, Token::None, 0, 0, {true, 0, 1, Empty},
         {true, 0, 1, Empty}},
        {"expired, backdated signing time", "a1-expired", -60 * kDay, Token::None, 0, kNoCrl,
         {true, -314, 0, Unproven}, {true, -314, 0, Unproven}},
        {"expired, a valid token inside its validity", "a1-expired", -60 * kDay, Token::Valid, -59 * kDay, kNoCrl,
         {true, 0, 0, Empty}, {true, -314, 0, TokenUnverified}},
        {"expired, a token of an untrusted authority", "a1-expired", -60 * kDay, Token::Untrusted, -59 * kDay, kNoCrl,
         {true, -314, 0, TokenUnverified}, {true, -314, 0, TokenUnverified}},
        {"expired, a token over other bytes", "a1-expired", -60 * kDay, Token::OtherBytes, -59 * kDay, kNoCrl,
         {false, -314, 0, TokenUnverified}, {true, -314, 0, TokenUnverified}},
        {"valid now, a token an hour ahead", "a1", -120, Token::Valid, 3600, kNoCrl, {false, 0, 0, Other},
         {true, 0, 0, Empty}},
        {"valid now, a token a year ahead", "a1", -120, Token::Valid, 365 * kDay, kNoCrl, {false, 0, 0, Other},
         {true, 0, 0, Empty}},
        {"revoked now, signed a day before", "a1-revoked", -kDay, Token::None, 0, 0, {true, 0, -302, Unproven},
         {true, 0, -302, Unproven}},
        {"revoked now, a token a day before", "a1-revoked", -kDay, Token::Valid, -kDay + 60, 0, {true, 0, 1, Empty},
         {true, 0, -302, TokenUnverified}},
    };

    // Attached and detached signatures of every case in one Bouncy Castle run.
    std::vector<std::string> args;
    for (size_t i = 0; i < std::size(cases); ++i)
        for (bool detached : {false, true}) {
            if (!args.empty()) args.push_back("--then");
            std::vector<std::string> one = {"--cert", tmp.Path(std::string(cases[i].cert) + ".pem"), "--key",
                                            Pki("a1.key"), "--chain", Pki("ca.pem"), "--in", tmp.Path("doc.txt"),
                                            "--out", tmp.Path("judged-" + std::to_string(i) + (detached ? "d" : "a") + ".p7s"),
                                            "--signing-time", TimeFromNow(cases[i].signedAt)};
            if (detached) one.push_back("--detached");
            args.insert(args.end(), one.begin(), one.end());
        }
    ASSERT_EQ(testsupport::BouncyCastleSign(args, &out), 0) << out;
    const Bytes content = testsupport::ReadFile(tmp.Path("doc.txt"));
    std::vector<std::pair<std::string, Bytes>> stamped;  // the messages with a valid token, for Bouncy Castle
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (bool detached : {false, true}) {
            Bytes m = testsupport::ReadFile(tmp.Path("judged-" + std::to_string(i) + (detached ? "d" : "a") + ".p7s"));
            ASSERT_FALSE(m.empty()) << c.name;
            const std::string genTime = TimeFromNow(c.genAt);
            switch (c.token) {
            case Token::None: break;
            case Token::Valid: m = AttachToken(m, StampWithGenTime(SignatureValue(m), genTime)); break;
            case Token::Untrusted: m = AttachToken(m, StampWithGenTime(SignatureValue(m), genTime, "tsa-ext")); break;
            case Token::OtherBytes: m = AttachToken(m, StampWithGenTime(Bytes{'o', 'u', 't', 'r', 'o'}, genTime)); break;
            }
            ASSERT_FALSE(m.empty()) << c.name;
            if (c.token == Token::Valid && !detached) stamped.push_back({c.name, m});
            for (bool engine : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ", attached") +
                             (engine ? ", engine" : ", no engine"));
                std::unique_ptr<EngineUnbound> unbound(engine ? nullptr : new EngineUnbound);
                const Expect& e = engine ? c.engine : c.noEngine;
                const Judged j = ListOne(m, detached ? &content : nullptr, 0, c.crlFlags);
                EXPECT_EQ(j.signature >= 0, e.signatureValid) << j.signature << " " << j.text;
                EXPECT_EQ(j.chain, e.chain) << j.text;
                EXPECT_EQ(j.crl, e.crl) << j.text;
                switch (e.text) {
                case Empty: EXPECT_EQ(j.text, ""); break;
                case Unproven:
                case TokenUnverified:
                    EXPECT_NE(j.text.find(e.text == Unproven ? kUnproven : kTokenUnverified), std::string::npos)
                        << j.text;
                    EXPECT_EQ(j.text.find(e.text == Unproven ? kTokenUnverified : kUnproven), std::string::npos)
                        << j.text;
                    // The failed check's own line, unless the engine's
                    // refusal replaced the text.
                    if (e.signatureValid) {
                        EXPECT_NE(j.text.find(_ErrorDescription(e.chain < 0 ? e.chain : e.crl)), std::string::npos)
                            << j.text;
                    }
                    break;
                case Other:
                    EXPECT_NE(j.text, "");
                    EXPECT_EQ(j.text.find(kUnproven), std::string::npos) << j.text;
                    EXPECT_EQ(j.text.find(kTokenUnverified), std::string::npos) << j.text;
                    break;
                }
                // The receipt reads the same list.
                if (!detached && c.crlFlags == kNoCrl) {
                    const std::string line = ReceiptChainLine(m);
                    EXPECT_EQ(line, e.chain < 0 ? std::string(_ErrorDescription(e.chain)) : std::string("válida"));
                }
            }
        }
    }
    // The tokens are real: Bouncy Castle verifies each against its authority.
    BouncyCastleAccepts(stamped, "tsa-icp");
    // And the expired and the revoked certificates are what OpenSSL says.
    const std::string chainFiles = " -CAfile " + Quote(Pki("root.pem")) + " -untrusted " + Quote(Pki("ca.pem"));
    EXPECT_NE(testsupport::Run("openssl verify" + chainFiles + " " + Quote(tmp.Path("a1-expired.pem")), &out), 0);
    EXPECT_NE(out.find("certificate has expired"), std::string::npos) << out;
    EXPECT_NE(testsupport::Run("openssl crl -inform DER -in " + Quote(tmp.Path("ca.crl")) + " -out " +
                                   Quote(tmp.Path("ca-crl.pem")) + " && openssl verify -crl_check" + chainFiles +
                                   " -CRLfile " + Quote(tmp.Path("ca-crl.pem")) + " " + Quote(tmp.Path("a1-revoked.pem")),
                               &out),
              0);
    EXPECT_NE(out.find("certificate revoked"), std::string::npos) << out;
}

// The line of an unproven signing time is true: a signer without a token is
// told there is none; one whose token gave no trusted time is told the token
// could not be verified, and why (no engine, or the engine refused it). The
// chain of an expired certificate with a backdated signing time, attached and
// detached, engine bound and not.
TEST_F(EngineVerdictTimes, TheUnprovenLineSaysWhetherATokenWasVerified) {
    Issue("a1-expired", "--key " + Quote(Pki("a1.key")) + holderOptions, -400 * kDay, -30 * kDay);
    const std::string noToken =
        "O certificado era válido na data de assinatura declarada pelo signatário, mas essa data não é comprovada "
        "por um carimbo do tempo";
    const std::string unverified =
        "O certificado era válido na data de assinatura declarada pelo signatário, mas essa data não é comprovada: o "
        "carimbo do tempo da assinatura não pôde ser verificado (";
    const std::string noEngine = unverified + "o motor de políticas não está carregado)";
    const std::string refused = unverified + "o carimbo foi recusado na verificação)";
    struct Case {
        const char* name;
        Token token;
        long genAt;
        std::string engine, unbound;  // the last line; empty: none (valid)
        const char* openssl;          // in openssl ts -verify's answer
    } cases[] = {
        {"no token", Token::None, 0, noToken, noToken, nullptr},
        {"a valid token", Token::Valid, -59 * kDay, "", noEngine, "Verification: OK"},
        {"a token over other bytes", Token::OtherBytes, -59 * kDay, refused, noEngine, "message imprint mismatch"},
        {"a token of an untrusted authority", Token::Untrusted, -59 * kDay, refused, noEngine,
         "self-signed certificate in certificate chain"},
        // OpenSSL does not compare genTime with its clock.
        {"a token an hour ahead", Token::Valid, 3600, refused, noEngine, "Verification: OK"},
    };
    const Bytes content = testsupport::ReadFile(tmp.Path("doc.txt"));
    for (bool detached : {false, true}) {
        std::vector<std::string> options = {"--signing-time", TimeFromNow(-60 * kDay)};
        if (detached) options.push_back("--detached");
        const Bytes signedOnly = BcSign(detached ? "line-d" : "line-a", "a1-expired", options);
        ASSERT_FALSE(signedOnly.empty());
        for (const Case& c : cases) {
            const std::string genTime = TimeFromNow(c.genAt);
            const Bytes stamped = SignatureValue(signedOnly);
            Bytes token;
            switch (c.token) {
            case Token::None: break;
            case Token::Valid: token = StampWithGenTime(stamped, genTime); break;
            case Token::Untrusted: token = StampWithGenTime(stamped, genTime, "tsa-ext"); break;
            case Token::OtherBytes: token = StampWithGenTime(Bytes{'o', 'u', 't', 'r', 'o'}, genTime); break;
            }
            const Bytes m = c.token == Token::None ? signedOnly : AttachToken(signedOnly, token);
            ASSERT_FALSE(m.empty()) << c.name;
            if (c.openssl && !detached) {
                const std::string answer = OpensslTsVerify(token, stamped);
                EXPECT_NE(answer.find(c.openssl), std::string::npos) << c.name << ": " << answer;
            }
            for (bool engine : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ", attached") +
                             (engine ? ", engine" : ", no engine"));
                std::unique_ptr<EngineUnbound> unbound(engine ? nullptr : new EngineUnbound);
                const Judged j = ListOne(m, detached ? &content : nullptr, 0, kNoCrl);
                const std::string& last = engine ? c.engine : c.unbound;
                if (last.empty()) {
                    EXPECT_EQ(j.chain, 0) << j.text;
                    EXPECT_EQ(j.text, "");
                    continue;
                }
                EXPECT_EQ(j.chain, -314) << j.text;
                const std::string tail = "\r\n" + last;
                ASSERT_GE(j.text.size(), tail.size()) << j.text;
                EXPECT_EQ(j.text.substr(j.text.size() - tail.size()), tail) << j.text;
                EXPECT_EQ(j.text.find(last == noToken ? unverified : noToken), std::string::npos) << j.text;
            }
        }
    }
}

// A token gives a trusted time only while its authority was not revoked:
// with revocation checked, the authority's chain is checked against its lists
// as the signer's is. A signer revoked after the time it claims, whose token
// of an authority revoked before genTime (or whose list proves nothing
// current, or, with CRL_FLAG_FATAL, cannot be had) stamps a time before that
// revocation, is judged now: revoked, the claimed time unproven, and the line
// says why the token could not be verified. A genTime written as UTCTime gives
// no trusted time either. Attached and detached, engine bound and not;
// OpenSSL's ts -verify with -crl_check_all over the same lists beside each
// row.
TEST_F(EngineVerdictTimes, ATimeStampAuthorityRevokedGivesNoTrustedTime) {
    testsupport::HttpServer server("{}", true);
    ASSERT_TRUE(server.running());
    libtest::DownloadsThrough proxied(server);
    IcpTsa("--cdp " + server.Url("/tsa.crl"));
    Issue("a1-revoked", "--key " + Quote(Pki("a1.key")) + holderOptions + " --cdp " + server.Url("/ca.crl"),
          -400 * kDay, 360 * kDay);
    const std::string ca = Pki("ca.pem"), caKey = Pki("ca.key"), tsa = tmp.Path("tsa-icp.pem");
    // The signer revoked an hour ago; the CA not revoked by its root.
    const Bytes signerList = libtest::MakeList(ca, caKey, -3600, 7 * kDay, {tmp.Path("a1-revoked.pem")}, -3600);
    const Bytes rootList = libtest::MakeList(Pki("root.pem"), Pki("root.key"), -3600, 7 * kDay, {});
    testsupport::WriteFile(tmp.Path("signer.crl"), signerList);
    testsupport::WriteFile(tmp.Path("root.crl"), rootList);
    auto script = [&](const std::string& tsaAnswer) {
        server.SetScript("{\"/ca.crl\": {\"body_file\": \"" + tmp.Path("signer.crl") + "\"}, \"/root.crl\": " +
                         "{\"body_file\": \"" + tmp.Path("root.crl") + "\"}, \"/tsa.crl\": " + tsaAnswer + "}");
    };
    const long signedAt = -kDay, genAt = -kDay + 60;
    constexpr int kKeyCompromise = 1, kCessation = 5;
    enum class Gen { Generalized, Utc };
    struct Case {
        const char* name;
        Bytes tsaList;  // empty: the authority's list is not found (404)
        Gen gen;
        uint32_t crlFlags;
        int32_t crl;           // engine bound
        const char* why;       // the token line's reason (engine bound), null: the token is trusted
        const char* line;      // another line expected (engine bound), or null
        const char* openssl;   // in openssl ts -verify's answer
    } cases[] = {
        {"the authority not on its list", libtest::MakeList(ca, caKey, -3600, 7 * kDay, {}), Gen::Generalized, 0x1, 1,
         nullptr, nullptr, "Verification: OK"},
        {"the authority revoked before genTime", libtest::MakeList(ca, caKey, -3600, 7 * kDay, {tsa}, -2 * kDay),
         Gen::Generalized, 0x1, -302,
         "o certificado da autoridade de carimbo do tempo CARIMBO DO TEMPO foi revogado em ", nullptr,
         "certificate revoked"},
        {"the authority revoked after genTime, ceasing", libtest::MakeList(ca, caKey, -3600, 7 * kDay, {tsa}, -7200, kCessation),
         Gen::Generalized, 0x1, 1, nullptr, nullptr, "certificate revoked"},
        {"the authority revoked after genTime, its key compromised",
         libtest::MakeList(ca, caKey, -3600, 7 * kDay, {tsa}, -7200, kKeyCompromise), Gen::Generalized, 0x1, -302,
         " por comprometimento da chave", nullptr, "certificate revoked"},
        {"the authority's list expired", libtest::MakeList(ca, caKey, -30 * kDay, -10 * kDay, {}), Gen::Generalized, 0x1,
         -302, "a LCR emitida por AC Intermediária de Teste está vencida desde ", nullptr, "CRL has expired"},
        // A list that is not current proves nothing that passes, even when it
        // names the authority revoked after genTime.
        {"the authority revoked after genTime, ceasing, its list expired",
         libtest::MakeList(ca, caKey, -kDay + 7200, -1800, {tsa}, -kDay + 3600, kCessation), Gen::Generalized, 0x1, -302,
         "a LCR emitida por AC Intermediária de Teste está vencida desde ", nullptr, "CRL has expired"},
        {"the authority revoked after genTime, no reason, its list expired, not fatal",
         libtest::MakeList(ca, caKey, -kDay + 7200, -1800, {tsa}, -kDay + 3600), Gen::Generalized, 0x0, -302,
         "a LCR emitida por AC Intermediária de Teste está vencida desde ", nullptr, "CRL has expired"},
        {"the authority revoked after genTime, ceasing, its list issued in the future",
         libtest::MakeList(ca, caKey, 2 * kDay, 9 * kDay, {tsa}, -kDay + 3600, kCessation), Gen::Generalized, 0x1, -302,
         "a LCR emitida por AC Intermediária de Teste tem data de emissão futura", nullptr, "CRL is not yet valid"},
        {"the authority's list not found", {}, Gen::Generalized, 0x0, 1, nullptr,
         "Revogação do certificado da autoridade de carimbo do tempo CARIMBO DO TEMPO não verificada: a LCR emitida "
         "por AC Intermediária de Teste não pôde ser obtida",
         "unable to get certificate CRL"},
        {"the authority's list not found, fatal", {}, Gen::Generalized, 0x1, -302,
         "a LCR emitida por AC Intermediária de Teste não pôde ser obtida",
         "Revogação do certificado da autoridade de carimbo do tempo CARIMBO DO TEMPO não verificada: a LCR emitida "
         "por AC Intermediária de Teste não pôde ser obtida",
         "unable to get certificate CRL"},
        {"genTime written as UTCTime", libtest::MakeList(ca, caKey, -3600, 7 * kDay, {}), Gen::Utc, 0x1, -302,
         "o carimbo foi recusado na verificação", nullptr, "error"},
    };

    std::string out;
    ASSERT_EQ(testsupport::BouncyCastleSign({"--cert", tmp.Path("a1-revoked.pem"), "--key", Pki("a1.key"), "--chain",
                                             ca, "--in", tmp.Path("doc.txt"), "--out", tmp.Path("tsa-a.p7s"),
                                             "--signing-time", TimeFromNow(signedAt), "--then", "--cert",
                                             tmp.Path("a1-revoked.pem"), "--key", Pki("a1.key"), "--chain", ca, "--in",
                                             tmp.Path("doc.txt"), "--out", tmp.Path("tsa-d.p7s"), "--signing-time",
                                             TimeFromNow(signedAt), "--detached"},
                                            &out),
              0)
        << out;
    const Bytes content = testsupport::ReadFile(tmp.Path("doc.txt"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string list = tmp.Path("tsa-" + std::to_string(i) + ".crl");
        if (!c.tsaList.empty()) testsupport::WriteFile(list, c.tsaList);
        script(c.tsaList.empty() ? std::string(R"({"status": 404})") : "{\"body_file\": \"" + list + "\"}");
        const std::string genTime =
            c.gen == Gen::Utc ? TimeFromNow(genAt).substr(2) : TimeFromNow(genAt, ".5Z");
        for (bool detached : {false, true}) {
            Bytes m = testsupport::ReadFile(tmp.Path(detached ? "tsa-d.p7s" : "tsa-a.p7s"));
            const Bytes stamped = SignatureValue(m);
            const Bytes token = StampWithGenTime(stamped, genTime);
            m = AttachToken(m, token);
            ASSERT_FALSE(m.empty()) << c.name;
            for (bool engine : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ", attached") +
                             (engine ? ", engine" : ", no engine"));
                std::unique_ptr<EngineUnbound> unbound(engine ? nullptr : new EngineUnbound);
                const size_t logged = engineLoadedHere ? Log().size() : 0;
                const Judged j = ListOne(m, detached ? &content : nullptr, 0, c.crlFlags);
                EXPECT_GE(j.signature, 0) << j.text;
                EXPECT_EQ(j.chain, 0) << j.text;
                // The engine's log names the UTCTime, the signer still verifies.
                if (engine && engineLoadedHere && c.gen == Gen::Utc) {
                    EXPECT_NE(Log().find("Status[Code=-251|At=TimeStampTokenAttribute::VerifyAsTrustedTime", logged),
                              std::string::npos);
                }
                const char* why = engine ? c.why : "o motor de políticas não está carregado";
                EXPECT_EQ(j.crl, engine ? c.crl : -302) << j.text;
                if (why) {
                    EXPECT_NE(j.text.find(kTokenUnverified), std::string::npos) << j.text;
                    EXPECT_NE(j.text.find(why), std::string::npos) << j.text;
                    EXPECT_NE(j.text.find(_ErrorDescription(-302)), std::string::npos) << j.text;
                } else {
                    EXPECT_EQ(j.text.find(kTokenUnverified), std::string::npos) << j.text;
                }
                EXPECT_EQ(j.text.find(kUnproven), std::string::npos) << j.text;
                if (engine && c.line) {
                    EXPECT_NE(j.text.find(c.line), std::string::npos) << j.text;
                } else if (engine && !why) {
                    EXPECT_EQ(j.text, "");
                }
            }
            if (detached) continue;
            // OpenSSL over the token, the stamped signature and the same
            // lists, now (at genTime the lists, made since, would not yet
            // be valid); it takes any entry as revoked, whatever its date.
            std::vector<Bytes> lists = {rootList};
            if (!c.tsaList.empty()) lists.push_back(c.tsaList);
            const std::string answer = OpensslTsVerify(token, stamped, lists);
            EXPECT_NE(answer.find(c.openssl), std::string::npos) << c.name << ": " << answer;
        }
    }

    // Two signers stamped by the same authority at the same time (the
    // revoked one above and one not revoked): its list is downloaded once in
    // the build, and each signer is judged at its token's time.
    script("{\"body_file\": \"" + tmp.Path("tsa-0.crl") + "\"}");
    Issue("a1-listed", "--key " + Quote(Pki("a1.key")) + holderOptions + " --cdp " + server.Url("/ca.crl"), -kDay,
          360 * kDay);
    ASSERT_EQ(testsupport::Run("openssl cms -resign -binary -inform DER -in " + Quote(tmp.Path("tsa-a.p7s")) +
                                   " -signer " + Quote(tmp.Path("a1-listed.pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                   " -md sha256 -outform DER -out " + Quote(tmp.Path("tsa-two.p7s")) + " 2>&1",
                               &out),
              0)
        << out;
    Bytes two = testsupport::ReadFile(tmp.Path("tsa-two.p7s"));
    two = AttachTokens(two, {StampWithGenTime(SignatureValue(two, 0), TimeFromNow(genAt, ".5Z")),
                             StampWithGenTime(SignatureValue(two, 1), TimeFromNow(genAt, ".5Z"))});
    ASSERT_FALSE(two.empty());
    auto tsaRequests = [&] {
        size_t n = 0;
        for (const auto& line : server.Requests()) n += line.find("\"path\": \"/tsa.crl\"") != std::string::npos;
        return n;
    };
    const size_t before = tsaRequests();
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, two.data(), (DWORD)two.size()), 0);
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(_BuildSignerInfoList(h, 0, CRL_FLAG_FATAL, 0, &list, &count), 0);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].iCrlStatus, 1) << list[i].aszStatusText;
        EXPECT_STREQ(list[i].aszStatusText, "");
    }
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    EXPECT_EQ(tsaRequests() - before, 1u);

    // A list that is not current proves nothing that passes. The signer's
    // own list expired, naming it revoked after the token's time: unknown
    // (-810 with CRL_FLAG_FATAL, 0 without), never valid.
    testsupport::WriteFile(tmp.Path("signer.crl"),
                           libtest::MakeList(ca, caKey, -3000, -60, {tmp.Path("a1-revoked.pem")}, -3600));
    for (bool detached : {false, true}) {
        Bytes m = testsupport::ReadFile(tmp.Path(detached ? "tsa-d.p7s" : "tsa-a.p7s"));
        m = AttachToken(m, StampWithGenTime(SignatureValue(m), TimeFromNow(genAt, ".5Z")));
        ASSERT_FALSE(m.empty());
        for (uint32_t flags : {0x1u, 0x0u}) {
            SCOPED_TRACE(std::string("own list expired, ") + (detached ? "detached" : "attached") + ", flags " +
                         std::to_string(flags));
            const Judged j = ListOne(m, detached ? &content : nullptr, 0, flags);
            EXPECT_EQ(j.crl, flags ? -810 : 0) << j.text;
            EXPECT_NE(j.text.find("A LCR obtida está vencida desde "), std::string::npos) << j.text;
        }
    }
    testsupport::WriteFile(tmp.Path("signer.crl"), signerList);
    // The root's list expired, naming the CA revoked after the tokens' time:
    // neither signer is valid (the authority's chain has the same CA, so the
    // tokens give no trusted time either, and the CA was revoked before now).
    testsupport::WriteFile(tmp.Path("root.crl"), libtest::MakeList(Pki("root.pem"), Pki("root.key"), -3000, -60, {ca}, -3600));
    h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, two.data(), (DWORD)two.size()), 0);
    list = nullptr;
    count = 0;
    EXPECT_EQ(_BuildSignerInfoList(h, 0, CRL_FLAG_FATAL, 0, &list, &count), 0);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        EXPECT_LT(list[i].iCrlStatus, 0) << list[i].aszStatusText;
        EXPECT_NE(std::string(list[i].aszStatusText).find("AC Intermediária de Teste"), std::string::npos)
            << list[i].aszStatusText;
    }
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    testsupport::WriteFile(tmp.Path("root.crl"), rootList);
}

// With VERIFY_FLAG_AT_CURRENT_TIME the chain is judged now: a signing time
// ahead of now no longer takes the chain's verdict, its line is still said.
// CRL_FLAG_AT_CURRENT_TIME judges a revocation against now.
TEST_F(EngineVerdictTimes, AtCurrentTimeFlagsJudgeNow) {
    testsupport::HttpServer server;
    ASSERT_TRUE(server.running());
    Issue("a1-revoked", "--key " + Quote(Pki("a1.key")) + holderOptions + " --cdp " + server.Url("/ca.crl"),
          -400 * kDay, 360 * kDay);
    std::string out;
    ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("ca.crl")) + " --revoke " +
                                   Quote(tmp.Path("a1-revoked.pem")),
                               &out),
              0)
        << out;
    server.SetScript("{\"/ca.crl\": {\"body_file\": \"" + tmp.Path("ca.crl") + "\"}}");
    const Bytes future = BcSign("future-now", "a1", {"--signing-time", TimeFromNow(30 * kDay)});
    const Bytes revoked = BcSign("revoked-now", "a1-revoked", {"--signing-time", TimeFromNow(-kDay)});
    for (bool engine : {true, false}) {
        SCOPED_TRACE(engine ? "engine" : "no engine");
        std::unique_ptr<EngineUnbound> unbound(engine ? nullptr : new EngineUnbound);
        const Judged f = ListOne(future, nullptr, VERIFY_FLAG_AT_CURRENT_TIME, kNoCrl);
        EXPECT_EQ(f.chain, 0) << f.text;
        EXPECT_NE(f.text.find(kFutureText), std::string::npos) << f.text;
        const Judged r = ListOne(revoked, nullptr, 0, CRL_FLAG_AT_CURRENT_TIME);
        EXPECT_EQ(r.crl, -301) << r.text;
        EXPECT_EQ(r.text.find(kUnproven), std::string::npos) << r.text;
    }
}

}  // namespace
