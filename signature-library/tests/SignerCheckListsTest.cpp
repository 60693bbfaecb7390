// The signer check as the signer lists and the receipt show it, with the
// engine bound and without, beside OpenSSL's verdict of the same file:
// signed attributes that RFC 5652, RFC 2634 and RFC 5035 refuse, MD5 and an
// unsupported algorithm, each refusal with the list's own code (-127
// attached, -307 detached) and a line that names the rule; RSASSA-PSS
// verified, a planted certificate with the signer's identifier that changes
// nothing, and the text of a signer held to no policy whose certificate was
// out of its validity.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LibraryTestSupport.h"
#include "SignedFileEdits.h"
#include "SignerFixtures.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/Revocation.h"
#include "marsibel/Settings.h"
#include "platform/message.h"
#include "testsupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FixtureMessage;
using testsupport::FixtureScheme;
using testsupport::FixtureSigner;
using testsupport::Pki;

// These texts are compared verbatim with what the list returns, accents included, so a change of
// wording in the library has to be repeated here. The first two open a refusal, attached or
// detached, and the rule's own line follows them. kPolicyText is the exception: it is only
// searched for to prove that it is absent.
constexpr const char* kAttachedFailed = "Erro ao verficar o ATTACHED";
constexpr const char* kDetachedFailed = "Erro ao verificar assinatura";
constexpr const char* kMd5Text = "O algoritmo MD5 não é seguro para assinaturas: assinatura não aceita";
constexpr const char* kUnsupportedText = "Algoritmo da assinatura não suportado";
constexpr const char* kNoContentType = "Atributo assinado contentType ausente";
constexpr const char* kTwoSigningTimes = "Atributo assinado signingTime repetido";
constexpr const char* kTwoEssV2 = "Atributo assinado signingCertificateV2 repetido";
constexpr const char* kTwoEssV1 = "Atributo assinado signingCertificate repetido";
constexpr const char* kEssTwoValues = "Atributo assinado signingCertificateV2 com mais de um valor";
constexpr const char* kEssOther = "O atributo assinado signingCertificateV2 não identifica o certificado do signatário";
constexpr const char* kPssHash = "O hash dos parâmetros RSASSA-PSS difere do algoritmo de resumo do signatário";
constexpr const char* kPolicyText = "Um dos SignerInfos possuí uma política de assinatura inválida.";
constexpr const char* kValidityText =
    "O certificado ou um dos certificados da cadeia está fora do período de validade";

using Listed = libtest::ListedSigner;

// The one signer of `file` in the attached or the detached list.
Listed List(const Bytes& file, const Bytes& content, bool detached) {
    // The content goes in only for a detached file; an attached one carries its own, so the
    // pointer stays null. The checks are EXPECT_ because a function that returns a value cannot
    // use ASSERT_: a failed call is recorded and the item is still returned for the caller's
    // comparisons.
    int32_t r = 0;
    Listed l = libtest::ListOneSigner(file, 0, CRL_FLAG_SKIP, detached ? &content : nullptr, &r);
    EXPECT_EQ(r, 0);
    return l;
}

// Reduces the receipt of an attached file to its one verdict. There is no parameter for outside
// content, so detached files are not passed here. When no receipt comes back, or the count of
// verdicts is not one, the result is a text in parentheses, which equals neither "válida" nor
// "inválida" and so fails the comparison with a readable cause.
std::string ReceiptVerdict(const Bytes& file) {
    HCRYPTMSG h = nullptr;
    EXPECT_EQ(_SignedDataLoad(&h, file.data(), (DWORD)file.size()), 0);
    char* receipt = nullptr;
    DWORD length = 0;
    _GeraRecibo(h, 0, CRL_FLAG_SKIP, 0, 0, &receipt, &length);
    // Closed before the null test, so the path without a receipt releases the message too.
    CryptMsgClose(h);
    if (!receipt) return "(no receipt)";
    // The string is built from pointer and length, without relying on a terminator, and it copies
    // the buffer, which can then be freed.
    std::vector<std::string> verdicts = testsupport::ReceiptVerdicts(std::string(receipt, length));
    free(receipt);
    return verdicts.size() == 1 ? verdicts[0] : "(" + std::to_string(verdicts.size()) + " verdicts)";
}

using testsupport::KeyPtr;
using testsupport::ReadKey;
using testsupport::SignerOf;
using testsupport::TwinCertificate;
using testsupport::WriteKey;

// How OpenSSL judges a row: over the signature alone (`cms -verify
// -noverify`), reading the ESS attributes too (`-cades`, with the test
// root), or not asked (it verifies MD5, which this system refuses).
enum class Oracle { Plain, Cades, None };

// Rows fills this by position, so the order of the fields matters. A row that leaves out the last
// one gets Oracle::Plain.
struct Row {
    std::string name;
    FixtureMessage message;
    // The same flag is the verdict expected of OpenSSL, unless the row has Oracle::None, and of
    // the receipt when the file is attached.
    bool valid;                // the signature status is not negative
    // Empty in the valid rows, where it is not read.
    std::string reason;        // the line that names the rule of a refusal
    Oracle oracle = Oracle::Plain;
};

// Rows names certificates and a key that exist only once MakeCertificates has written them to dir,
// so a test calls that before CheckRows. SetUp supplies the content that the messages, the
// detached list and OpenSSL all share.
class SignerCheckLists : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so without the PKI nothing below
        // tries to read its files.
        if (!testsupport::FileExists(Pki("a1.pem"))) GTEST_SKIP() << "test PKI absent";
        libtest::TrustTestPki();
        content = {'C', 'o', 'n', 't', 'r', 'a', 't', 'o', '\n'};
    }

    // Gives each message a1's certificate and its CA. A row with another signer, or with a
    // different order of certificates, has to replace certPems afterwards.
    FixtureMessage Message(FixtureSigner s, bool detached) const {
        FixtureMessage m;
        m.content = content;
        m.detached = detached;
        m.certPems = {Pki("a1.pem"), Pki("ca.pem")};
        m.signers = {std::move(s)};
        return m;
    }

    // The mode is stored inside each message, so the whole table is built anew for attached and
    // for detached.
    std::vector<Row> Rows(bool detached) {
        const char* const kCt = "1.2.840.113549.1.9.3";
        const char* const kSt = "1.2.840.113549.1.9.5";
        // With no attributes given, the list stays empty and the fixture builder's own set
        // applies, as in the first row. A given list is kept in the order written, which the row
        // out of DER order depends on.
        auto a1 = [&](std::vector<Bytes> attrs = {}, bool sorted = false) {
            FixtureSigner s = SignerOf(Pki("a1.pem"), Pki("a1.key"));
            s.attributes = std::move(attrs);
            s.signSorted = sorted;
            return s;
        };
        auto algorithm = [&](const std::string& digest, FixtureScheme scheme, bool attrs) {
            FixtureSigner s = a1();
            s.digest = digest;
            s.scheme = scheme;
            s.signedAttributes = attrs;
            return s;
        };
        const Bytes ct = testsupport::AttributeElement(kCt, {testsupport::OidValue("1.2.840.113549.1.7.1")});
        const Bytes st = testsupport::AttributeElement(kSt, {testsupport::UtcTimeValue("261218100000Z")});
        // Another time than st, so the row with two signingTime attributes holds two different
        // elements and not one element copied.
        const Bytes st2 = testsupport::AttributeElement(kSt, {testsupport::UtcTimeValue("010101000000Z")});
        const Bytes& md = testsupport::kMessageDigestHere;
        const char* const kEssV2 = "1.2.840.113549.1.9.16.2.47";
        const char* const kEssV1 = "1.2.840.113549.1.9.16.2.12";
        const Bytes a1Der = testsupport::CertificateDer(Pki("a1.pem"));
        // Made from a3's certificate while a1 signs, so the attribute is well formed but names
        // someone else.
        const Bytes otherEss = testsupport::AttributeElement(
            kEssV2, {testsupport::SigningCertificateValue(testsupport::CertificateDer(Pki("a3.pem")), true, false)});
        const Bytes essV2 = testsupport::AttributeElement(kEssV2, {testsupport::SigningCertificateValue(a1Der, true, true)});
        const Bytes essV1 = testsupport::AttributeElement(kEssV1, {testsupport::SigningCertificateValue(a1Der, false, true)});
        // One attribute holding two values, unlike the rows that list essV2 or essV1 twice, which
        // hold two attributes of one value each. Both values come from a1's certificate, so only
        // their number can cause the refusal.
        const Bytes essTwoValues = testsupport::AttributeElement(
            kEssV2, {testsupport::SigningCertificateValue(a1Der, true, true),
                     testsupport::SigningCertificateValue(a1Der, true, false)});
        // The certificate is still the signer's own; only the order of the issuer name differs.
        // The expected refusal is therefore the same as for a foreign certificate, kEssOther.
        const Bytes essReversed = testsupport::AttributeElement(
            kEssV2, {testsupport::SigningCertificateValue(a1Der, true, true, {}, testsupport::ReversedIssuerName(a1Der))});
        FixtureSigner pssOther = algorithm("SHA256", FixtureScheme::Pss, true);
        // The signer's digest stays SHA256 while the PSS parameters name SHA512; this disagreement
        // is the only thing the row changes from the valid PSS SHA-256 row.
        pssOther.pssDigest = "SHA512";
        FixtureMessage planted = Message(a1(), detached);
        // The order is the point of the row: planted.pem shares a1's identifier but holds a3's
        // key, so a search that stopped at the first match would check the signature with the
        // wrong key.
        planted.certPems = {dir.Path("planted.pem"), Pki("a1.pem"), Pki("ca.pem")};
        // Without signed attributes the signature covers the content: in the
        // detached list only the caller's content shows which key made it.
        FixtureSigner bare = a1();
        bare.signedAttributes = false;
        FixtureMessage plantedBare = Message(bare, detached);
        plantedBare.certPems = planted.certPems;
        FixtureSigner ed = SignerOf(dir.Path("ed.pem"), dir.Path("ed.key"));
        ed.digest = "SHA512";
        ed.scheme = FixtureScheme::Ed25519;
        FixtureMessage edMessage = Message(ed, detached);
        // The default certificates would leave out this signer's own, so they are replaced.
        edMessage.certPems = {dir.Path("ed.pem"), Pki("ca.pem")};
        return {
            {"contentType, signingTime, messageDigest", Message(a1(), detached), true, ""},
            {"no contentType", Message(a1({st, md}), detached), false, kNoContentType},
            {"two signingTime attributes", Message(a1({ct, st, st2, md}), detached), false, kTwoSigningTimes},
            {"ESS v2 naming the signer", Message(a1({ct, st, md, essV2}), detached), true, "", Oracle::Cades},
            {"ESS v1 and v2 naming the signer", Message(a1({ct, st, md, essV1, essV2}), detached), true, "",
             Oracle::Cades},
            {"ESS v2 twice, both naming the signer", Message(a1({ct, st, md, essV2, essV2}), detached), false,
             kTwoEssV2, Oracle::Cades},
            {"ESS v1 twice, both naming the signer", Message(a1({ct, st, md, essV1, essV1}), detached), false,
             kTwoEssV1, Oracle::Cades},
            {"ESS v2 with two values naming the signer", Message(a1({ct, st, md, essTwoValues}), detached), false,
             kEssTwoValues, Oracle::Cades},
            {"ESS naming another certificate", Message(a1({ct, st, md, otherEss}), detached), false, kEssOther,
             Oracle::Cades},
            {"ESS v2 with its issuer's name in the opposite order", Message(a1({ct, st, md, essReversed}), detached),
             false, kEssOther, Oracle::Cades},
            // OpenSSL checks the attributes as sent only, and takes the first
            // certificate with the signer's identifier: these two it refuses.
            {"out of DER order, signed over the DER form", Message(a1({md, st, ct}, true), detached), true, "",
             Oracle::None},
            {"MD5 with RSA", Message(algorithm("MD5", FixtureScheme::Pkcs1, true), detached), false, kMd5Text,
             Oracle::None},
            {"PSS SHA-256", Message(algorithm("SHA256", FixtureScheme::Pss, true), detached), true, ""},
            {"PSS SHA-512 without attributes", Message(algorithm("SHA512", FixtureScheme::Pss, false), detached), true, ""},
            {"PSS naming SHA-512 over a SHA-256 digest", Message(pssOther, detached), false, kPssHash},
            {"Ed25519", edMessage, false, kUnsupportedText},
            {"planted certificate first", planted, true, "", Oracle::None},
            {"planted certificate first, no signed attributes", plantedBare, true, "", Oracle::None},
        };
    }

    // The planted certificate copies a1's but carries a3's key and is signed with it, not by the
    // CA; the Ed25519 one copies a3's and is signed by the CA. A failed ASSERT_ leaves only this
    // method, and needs it to return void.
    void MakeCertificates() {
        KeyPtr a3 = ReadKey(Pki("a3.key")), ca = ReadKey(Pki("ca.key"));
        KeyPtr edKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        ASSERT_TRUE(a3 && ca && edKey);
        ASSERT_TRUE(TwinCertificate(Pki("a1.pem"), a3.get(), a3.get(), dir.Path("planted.pem")));
        ASSERT_TRUE(TwinCertificate(Pki("a3.pem"), edKey.get(), ca.get(), dir.Path("ed.pem")));
        // The Ed25519 key is generated on each run, so it must be written out for the signer to
        // read. The planted certificate needs no key file, because nothing signs with it.
        ASSERT_TRUE(WriteKey(edKey.get(), dir.Path("ed.key")));
    }

    // OpenSSL's verdict of the file, as the row asks.
    bool OpensslVerifies(const Row& r, const Bytes& file, bool detached) {
        // Both files are overwritten for each row, so they hold only the row being judged.
        const std::string path = dir.Path("row.p7s"), data = dir.Path("row.bin");
        testsupport::WriteFile(path, file);
        testsupport::WriteFile(data, content);
        // The plain mode skips the check of the signer's certificate; the other mode needs the
        // test root to complete it. Rows with Oracle::None do not get here.
        const std::string mode = r.oracle == Oracle::Cades ? " -cades -CAfile " + testsupport::Quote(Pki("root.pem"))
                                                           : std::string(" -noverify");
        std::string log;
        // The exit status is the verdict, zero meaning verified. A detached file needs the content
        // handed over separately, and -binary keeps it free of line-end translation.
        return testsupport::Run("openssl cms -verify" + mode + " -binary -inform DER -in " + testsupport::Quote(path) +
                                    (detached ? " -content " + testsupport::Quote(data) : "") + " -out /dev/null",
                                &log) == 0;
    }

    // The flag only labels the traces; binding the engine is left to the caller. A message that
    // cannot be built ends the whole pass, not just its row.
    void CheckRows(bool engine) {
        for (bool detached : {false, true}) {
            for (const Row& r : Rows(detached)) {
                SCOPED_TRACE(r.name + (detached ? ", detached" : ", attached") + (engine ? ", engine" : ""));
                std::string error;
                const Bytes file = testsupport::BuildSignedData(r.message, &error);
                ASSERT_FALSE(file.empty()) << error;
                if (r.oracle != Oracle::None) {
                    // This tests the fixture as much as the library: if OpenSSL disagrees with the
                    // row, the message was not built as its name says.
                    EXPECT_EQ(OpensslVerifies(r, file, detached), r.valid);
                }
                const Listed l = List(file, content, detached);
                if (r.valid) {
                    EXPECT_GE(l.signature, 0) << l.text;
                    EXPECT_NE(l.chain, -313) << l.text;
                } else {
                    // The list's own codes; the rule is said in the words.
                    EXPECT_EQ(l.signature, detached ? -307 : -127) << l.text;
                    const std::string failed = detached ? kDetachedFailed : kAttachedFailed;
                    // Searching backwards from position 0 can match only at the start, so this is
                    // a prefix test. For MD5 attached, the text must begin with a line break,
                    // kAttachedFailed, a line break and kMd5Text; whatever follows is not
                    // compared.
                    EXPECT_EQ(l.text.rfind("\r\n" + failed + "\r\n" + r.reason, 0), 0u) << l.text;
                }
                if (!detached) {
                    EXPECT_EQ(ReceiptVerdict(file), r.valid ? "válida" : "inválida");
                }
            }
        }
    }

    // Members are constructed before SetUp runs, so the profile is in place when trust is set up,
    // and each test gets a new one.
    testsupport::TempProfile profile;
    testsupport::TempDir dir;
    Bytes content;
};

TEST_F(SignerCheckLists, EveryRuleWithAndWithoutTheEngine) {
    MakeCertificates();
    // The pass without the engine has to come first, since nothing in this test unbinds it later.
    CheckRows(false);
    // Fatal on failure, because the second pass would otherwise repeat the first under the
    // engine's label.
    ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
    CheckRows(true);
}

// A signer held to no policy, signing at a time its certificate was not
// valid: with the engine bound the list says what failed, as without it.
TEST_F(SignerCheckLists, NoPolicySignerOutsideItsCertificatesValidity) {
    FixtureMessage m = Message(SignerOf(Pki("expired.pem"), Pki("expired.key")), false);
    // Replaces a1's certificate, which Message adds by default, with that of the actual signer.
    m.certPems = {Pki("expired.pem"), Pki("ca.pem")};
    const Bytes file = testsupport::BuildSignedData(m, nullptr);
    const Listed without = List(file, content, false);
    EXPECT_EQ(without.chain, -314);
    EXPECT_NE(without.text.find(kValidityText), std::string::npos) << without.text;
    ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        // A copy, so m stays attached and only the mode differs between the two turns.
        FixtureMessage d = m;
        d.detached = detached;
        const Listed with = List(testsupport::BuildSignedData(d, nullptr), content, detached);
        EXPECT_LT(with.signature, 0);
        EXPECT_EQ(with.chain, -314);
        EXPECT_NE(with.text.find(kValidityText), std::string::npos) << with.text;
        // A policy message here would blame a rule this signer is not held to and hide the real
        // cause, the validity.
        EXPECT_EQ(with.text.find(kPolicyText), std::string::npos) << with.text;
    }
    EXPECT_EQ(ReceiptVerdict(file), "inválida");
}

}  // namespace
