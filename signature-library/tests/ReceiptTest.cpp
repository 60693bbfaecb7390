// The receipt: golden plain receipts of messages signed at a fixed time by
// the test PKI's A1, A3 and company certificates, the tag rendering read back
// by Python's ElementTree, the RFC 4134 examples, a signer whose certificate
// is missing, and the renderers driven with records of the tests' own.
#include "marsibel/Receipt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "ReceiptRender.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;

namespace {

std::string DataDir() { return testsupport::SourceRoot() + "/signature-library/tests/data/receipt"; }

// The engine unbound for one test, so that the signature verdict is the
// platform's; bound again as it was afterwards.
struct NoEngine {
    // The member initialiser runs before the constructor's body, so the bound function is saved
    // before it is cleared. Moving the save into the body after the reset would lose it.
    OvikVerifyMessageFn verify = Asn1oid::EngineVerifyMessage();
    NoEngine() { Asn1oid::SetEngineVerifyMessage(nullptr); }
    ~NoEngine() { Asn1oid::SetEngineVerifyMessage(verify); }
};

// Owns the message handle for the length of a scope. A failed load is only recorded as a test
// failure, so the handle may still be null and the destructor checks for that.
struct Message {
    HCRYPTMSG handle = nullptr;
    explicit Message(const std::vector<uint8_t>& der) {
        EXPECT_EQ(_SignedDataLoad(&handle, der.data(), (DWORD)der.size()), 0);
    }
    ~Message() {
        if (handle) CryptMsgClose(handle);
    }
};

// Code and text are kept apart because a negative result can come with a usable receipt: a
// detached message gives -309 and still lists its signer.
struct Receipt {
    int32_t result = 0;
    std::string text;
};

// Runs _GeraRecibo, copies the block it allocates and frees it, so that tests handle only values.
// The default flags are the ones the tests also pass to _BuildSignerInfoList, which lets them
// compare its verdicts with the receipt's.
Receipt Make(HCRYPTMSG msg, uint32_t mask, uint32_t verifyFlags = 0, uint32_t crlFlags = 0x80) {
    Receipt r;
    char* block = nullptr;
    DWORD length = 0;
    r.result = _GeraRecibo(msg, verifyFlags, crlFlags, 0, mask, &block, &length);
    if (block) {
        // The block keeps a NUL after the receipt.
        EXPECT_EQ(block[length], '\0');
        // The copy goes by length and not up to a NUL, since the document inside the receipt may
        // itself hold zero bytes.
        r.text.assign(block, length);
    }
    free(block);
    return r;
}

// The signer's signature value as openssl prints it, upper-case hexadecimal
// without separators.
std::string OpensslSignatureHex(const std::string& path) {
    std::string out;
    EXPECT_EQ(testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(path), &out), 0) << out;
    size_t at = out.find("signerInfos:");
    // The search starts behind "signerInfos:" because the certificates printed earlier have
    // signature fields of their own. Only the first signer's value is read.
    at = out.find("\n        signature: ", at);
    const size_t end = out.find("unsignedAttrs", at);
    std::string hex;
    // The match begins with a line end, so at + 1 steps over it and the first find stops at the
    // end of the "signature:" line. Each pass then reads the dump line that follows.
    for (size_t line = out.find('\n', at + 1); line < end; line = out.find('\n', line + 1)) {
        const size_t dash = out.find(" - ", line);
        if (dash == std::string::npos || dash > end) break;
        // After the offset and the dash, 44 characters hold 15 bytes: 30 digits and 14 separators.
        // Steps of three skip each separator, whether it is a space or a dash.
        const std::string bytes = out.substr(dash + 3, 44);
        for (size_t i = 0; i + 1 < bytes.size(); i += 3) {
            // A shorter last line is padded with blanks, so a blank where a digit should stand
            // ends the bytes before the character column is reached.
            if (bytes[i] == ' ') break;
            hex += (char)toupper(bytes[i]);
            hex += (char)toupper(bytes[i + 1]);
        }
    }
    return hex;
}

// Drops blanks and line ends so that a formatted block can be compared with the openssl value.
// Letters from a to f in ordinary words would be kept too, so callers cut off the field's label
// first. Case is left as it is, so lower-case digits would not match.
std::string Unformatted(const std::string& block) {
    std::string hex;
    for (char c : block)
        if (isxdigit((unsigned char)c)) hex += c;
    return hex;
}

// Puts the test root and its CA into the current user's ROOT and CA stores before each test, which
// lets the chains of the test certificates be judged valid. The members are constructed before
// SetUp runs, so the profile object exists by the time the stores are opened.
class ReceiptTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [store, file] : {std::pair{"ROOT", "root.der"}, std::pair{"CA", "ca.der"}}) {
            HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store);
            ASSERT_NE(s, nullptr);
            auto der = testsupport::ReadFile(Pki(file));
            // Replacing an existing entry keeps the setup from failing when the certificate is
            // already in the store.
            ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
            CertCloseStore(s, 0);
        }
    }
    // A failing command is recorded with its output but does not end the test, so the checks after
    // it may fail as a consequence.
    void Sh(const std::string& cmd, std::string* out = nullptr) {
        std::string o;
        EXPECT_EQ(testsupport::Run(cmd, &o), 0) << cmd << "\n" << o;
        if (out) *out = o;
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

// Messages signed by _Sign at 26-01-31 23:59:59 UTC over a document holding
// 00, E9, FF and CR LF; the expected texts were written from the receipt's
// rules with the values of openssl x509, asn1parse and cms -print
// (write-expected.sh beside them).
TEST_F(ReceiptTest, GoldenPlainReceiptsOfTheTestCertificates) {
    NoEngine unbound;
    const std::string content = testsupport::ReadText(DataDir() + "/content.bin");
    // Guards the data file: if its line ends or high bytes had been converted, the golden texts
    // would be compared with the wrong document. The explicit length 5 is needed because the
    // literal starts with a NUL.
    ASSERT_NE(content.find(std::string("\0\xE9\xFF\r\n", 5)), std::string::npos);
    for (const char* cert : {"a1", "a3", "company"}) {
        const std::string path = DataDir() + "/" + cert + ".p7s";
        Message msg(testsupport::ReadFile(path));
        ASSERT_NE(msg.handle, nullptr) << cert;
        // Mask 0 asks for a receipt with the document, while 0xFFFE leaves the lowest bit clear
        // and gives the signers without it. The other three masks set one bit each.
        for (auto [mask, name] : {std::pair{0x0u, "0"}, std::pair{0xFFFEu, "0xFFFE"}, std::pair{0x2u, "0x2"},
                                  std::pair{0x20u, "0x20"}, std::pair{0x800u, "0x800"}}) {
            SCOPED_TRACE(std::string(cert) + " mask " + name);
            const Receipt r = Make(msg.handle, mask);
            EXPECT_EQ(r.result, 1);
            const std::string expected = testsupport::ReadText(DataDir() + "/" + cert + "-" + name + ".txt");
            EXPECT_EQ(r.text, expected);
            if (mask == 0) {
                // The document byte for byte between its rules.
                EXPECT_NE(r.text.find("--\r\n" + content + "\r\n--"), std::string::npos);
            }
            if (mask == 0x800) {
                // The signature block is the signature value: 256 bytes, 16 lines.
                const size_t at = r.text.find("Bloco de assinatura: \r\n");
                ASSERT_NE(at, std::string::npos);
                // The label "Bloco de assinatura: " is 21 bytes long, so the block starts at the
                // CR LF behind it. It runs to the end of the text because the signature is the
                // last field.
                const std::string block = r.text.substr(at + 21);
                EXPECT_EQ(Unformatted(block), OpensslSignatureHex(path));
                size_t lines = 0;
                for (size_t p = 0; (p = block.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
                EXPECT_EQ(lines, 17u);  // the leading CR LF, 15 line ends and the field's own
            }
        }
    }
}

// With the engine bound, its policy verdict replaces a valid signature
// verdict; the receipt then reports it with its text.
TEST_F(ReceiptTest, EngineVerdictShowsAsAnInvalidSignature) {
    // Used here for its destructor: the function bound on the next line is replaced by the earlier
    // one when the test ends, even after a failed check.
    NoEngine saved;
    Asn1oid::SetEngineVerifyMessage([](HCRYPTMSG, DWORD, PCCERT_CONTEXT) -> int32_t { return -224; });
    Message msg(testsupport::ReadFile(DataDir() + "/a1.p7s"));
    const Receipt r = Make(msg.handle, 0x2);
    // The three lines must follow each other directly: the engine's code changes the signature
    // verdict and adds the error line, while the chain verdict stays valid.
    EXPECT_NE(r.text.find("Estado da assinatura: inválida\r\nErro: " + std::string(_ErrorDescription(-224)) +
                          "\r\nEstado da cadeia de certificação: válida\r\n"),
              std::string::npos)
        << r.text;
}

// Values with every character the tags escape, and "@amp@", come back
// exactly through Python's ElementTree; the document cannot add elements.
TEST_F(ReceiptTest, TagReceiptParsesWithElementTree) {
    NoEngine unbound;
    // The values are packed without separators: eight digits, eleven that come back as the CPF,
    // eleven more, and a rest that comes back as the RG. Changing the number of digits in one part
    // would shift all that follow.
    const std::string personal = std::string("01021990") + "11122233344" + "55566677788" + "RG@amp@&<9>SSP";
    Sh(Quote(Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " tags --subject " +
       Quote("/C=BR/O=ICP-Brasil Teste/CN=A&B<C>\"D'E") + " --san " +
       Quote("email:t@exemplo.br,otherName:2.16.76.1.3.1;OCT:" + personal));
    // The document imitates a signer. Left unescaped, its bare ampersand would stop the parser,
    // and its SIGN would become a child of DOC, so the text read from DOC would no longer equal
    // this string.
    const std::string doc = "<SIGN><SIGNER><NOME>forjado</NOME></SIGNER></SIGN> & @amp@ 'x' \"y\"";
    testsupport::WriteText(tmp.Path("doc.txt"), doc);
    // -nodetach puts the document inside the message, where the receipt can read it, and -binary
    // keeps openssl from converting its line ends.
    Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
       Quote(tmp.Path("tags.pem")) + " -inkey " + Quote(tmp.Path("tags.key")) + " -certfile " + Quote(Pki("ca.pem")) +
       " -outform DER -out " + Quote(tmp.Path("tags.p7s")));
    Message msg(testsupport::ReadFile(tmp.Path("tags.p7s")));
    const Receipt r = Make(msg.handle, RECEIPT_TAGS | 0x7FFF);
    EXPECT_EQ(r.result, 1);
    testsupport::WriteText(tmp.Path("receipt.xml"), r.text);
    const char* script =
        "import sys, json, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "signs = root.findall('SIGN')\n"
        "s = signs[0].find('SIGNER')\n"
        "st = signs[0].find('STATUS')\n"
        "print(json.dumps({'root': root.tag, 'signs': len(signs), 'doc': root.find('DOC').text,\n"
        "  'nome': s.find('NOME').text, 'rg': s.find('RG').text, 'cpf': s.find('CPF').text,\n"
        "  'signer': [e.tag for e in s], 'status': [e.tag for e in st],\n"
        "  'statusinfo': st.find('STATUSINFO').text, 'revocation': st.find('STATUS_INFO_REVOCATION').text,\n"
        "  'time': s.find('SIGNING_TIME').text[-4:], 'sig': ''.join(s.find('SIGNATURE').text.split())},\n"
        "  ensure_ascii=True, sort_keys=True))\n";
    testsupport::WriteText(tmp.Path("read.py"), script);
    std::string out;
    Sh("python3 " + Quote(tmp.Path("read.py")) + " " + Quote(tmp.Path("receipt.xml")), &out);
    // Looks for a fragment anywhere in the output; with the key included, a value cannot match
    // under another name.
    auto has = [&](const std::string& s) { EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out; };
    has(R"("root": "OUTPUT")");
    has(R"("signs": 1)");
    has(R"("doc": "<SIGN><SIGNER><NOME>forjado</NOME></SIGNER></SIGN> & @amp@ 'x' \"y\"")");
    has(R"("nome": "A&B<C>\"D'E")");
    has(R"("rg": "RG@amp@&<9>SSP")");
    has(R"("cpf": "11122233344")");
    // The whole list is compared, so both order and absence count: a personal certificate brings
    // no RAZAO_SOCIAL and no CNPJ.
    has(R"("signer": ["NOME", "CPF", "RG", "PIS", "DATA_NASC", "ISSUER", "EMAIL", "SERIAL_CERT", )"
        R"("CERT_VALIDO_DE", "CERT_VALIDO_ATE", "SIGNING_TIME", "SIGNATURE", "ICP_TYPE"])");
    has(R"("status": ["STATUSID", "STATUSINFO", "STATUS_ID_CHAIN", "STATUS_ID_REVOCATION", "STATUS_ID_KEYUSAGE", )"
        R"("STATUS_INFO_CHAIN", "STATUS_INFO_REVOCATION", "STATUS_INFO_KEYUSAGE"])");
    has(R"("statusinfo": "V\u00e1lido")");
    has(R"("revocation": "N\u00e3o realizada")");
    has(R"("time": " GMT")");
    has("\"sig\": \"" + OpensslSignatureHex(tmp.Path("tags.p7s")) + "\"");
}

// RFC 4134: 4.1 attached (a chain outside the trusted roots: the chain line
// is its code's text) and 4.3 detached (no document: the content reader's
// code, an empty document section).
TEST_F(ReceiptTest, Rfc4134AttachedAndDetached) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    NoEngine unbound;
    const std::string dir = testsupport::SharedData() + "/rfc4134";
    {
        Message msg(testsupport::ReadFile(dir + "/4.1.bin"));
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        // The result is not checked; the test needs only the chain verdict. The flags equal Make's
        // defaults, so the receipt below should carry the same verdict.
        _BuildSignerInfoList(msg.handle, 0, 0x80, 0, &list, &count);
        ASSERT_EQ(count, 1);
        // Copied out before the list is freed on the next line.
        const int32_t chain = list[0].iChainStatus;
        _FreeSignerInfoList(list, count);
        // A negative code is the precondition for the check below, which expects the code's text
        // in the chain line instead of the word for a valid chain.
        ASSERT_LT(chain, 0);
        const Receipt r = Make(msg.handle, 0);
        EXPECT_EQ(r.result, 1);
        const std::string exContent = testsupport::ReadText(dir + "/ExContent.bin");
        // rfind with position 0 tests only the start of the text, so a result of 0 means that the
        // receipt begins with this string.
        EXPECT_EQ(r.text.rfind("Documento\r\n", 0), 0u);
        EXPECT_NE(r.text.find("--\r\n" + exContent + "\r\n--"), std::string::npos);
        EXPECT_NE(r.text.find("Estado da cadeia de certificação: " + std::string(_ErrorDescription(chain)) + "\r\n"),
                  std::string::npos)
            << r.text;
        EXPECT_NE(r.text.find("Signatário: 1\r\nNome: AliceDSS\r\n"), std::string::npos) << r.text;
    }
    {
        Message msg(testsupport::ReadFile(dir + "/4.3.bin"));
        const Receipt r = Make(msg.handle, 0);
        // The missing document decides the result but does not stop the receipt: the two rules
        // stand with an empty line between them and the signer follows.
        EXPECT_EQ(r.result, -309);
        const std::string rule(56, '-');
        EXPECT_EQ(r.text.rfind("Documento\r\n" + rule + "\r\n\r\n" + rule + "\r\n\r\nSignatários do documento:\r\n" +
                                   rule + "\r\nSignatário: 1\r\n",
                               0),
                  0u)
            << r.text;
        const Receipt tags = Make(msg.handle, RECEIPT_TAGS | RECEIPT_DOCUMENT);
        EXPECT_EQ(tags.result, -309);
        // The tag form leaves the element out when there is no document, where the plain form
        // keeps an empty section.
        EXPECT_EQ(tags.text.find("<DOC>"), std::string::npos);
        // NOME is written although the mask selects only the document.
        EXPECT_EQ(tags.text.rfind("<OUTPUT><SIGN><SIGNER><NOME>", 0), 0u) << tags.text;
    }
}

// A signer whose certificate the message lacks makes the list builder fail
// with a complete list: the receipt lists the signer with its -611 verdicts.
TEST_F(ReceiptTest, SignerWithoutCertificateIsListed) {
    NoEngine unbound;
    testsupport::WriteText(tmp.Path("doc.txt"), "conteudo");
    // -nocerts leaves the signer's certificate out of the message, and the fixture adds only the
    // root and the CA to the stores.
    Sh("openssl cms -sign -binary -nodetach -nocerts -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
       Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " + Quote(tmp.Path("s.p7s")));
    Message msg(testsupport::ReadFile(tmp.Path("s.p7s")));
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    // The result is negative although list and count are filled, so a caller has to free the list
    // after a failure as well.
    EXPECT_LT(_BuildSignerInfoList(msg.handle, 0, 0x80, 0, &list, &count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_NE(list, nullptr);
    _FreeSignerInfoList(list, count);

    const Receipt r = Make(msg.handle, 0xFFFE);
    EXPECT_EQ(r.result, 1);
    const std::string t611 = _ErrorDescription(-611);
    EXPECT_NE(r.text.find("Signatário: 1\r\nNome: \r\n"), std::string::npos) << r.text;
    // The signer record in the message names the certificate by issuer and serial number, so the
    // serial is known while the holder's name stays empty.
    EXPECT_NE(r.text.find("Número serial do certificado: 1001\r\n"), std::string::npos) << r.text;
    // The same code stands for all four verdicts, but only the signature gets the word "inválida"
    // and an error line of its own; the others show the text directly.
    EXPECT_NE(r.text.find("Estado da assinatura: inválida\r\nErro: " + t611 + "\r\nEstado da cadeia de certificação: " +
                          t611 + "\r\nEstado da verificação da LCR: " + t611 + "\r\nEstado do propósito da chave: " +
                          t611 + "\r\n"),
              std::string::npos)
        << r.text;
    // The signature block is read from the message itself.
    EXPECT_NE(r.text.find("Bloco de assinatura: \r\n"), std::string::npos);
    // The signature field comes last, so everything behind its 21-byte label is the block.
    EXPECT_EQ(Unformatted(r.text.substr(r.text.find("Bloco de assinatura: ") + 21)), OpensslSignatureHex(tmp.Path("s.p7s")));
}

// A message without signers (certificates only) and bad arguments.
TEST_F(ReceiptTest, NoSignersAndBadArguments) {
    // crl2pkcs7 with -nocrl wraps the certificate in signed data that has neither content nor
    // signers.
    Sh("openssl crl2pkcs7 -nocrl -certfile " + Quote(Pki("a1.pem")) + " -outform DER -out " +
       Quote(tmp.Path("certs.p7b")));
    Message msg(testsupport::ReadFile(tmp.Path("certs.p7b")));
    const std::string rule(56, '-');
    const Receipt plain = Make(msg.handle, 0);
    // The result is negative, yet the headings are still produced, so the text has to be checked
    // apart from the code.
    EXPECT_LT(plain.result, 0);
    EXPECT_EQ(plain.text, "Documento\r\n" + rule + "\r\n\r\n" + rule + "\r\n\r\nSignatários do documento:\r\n");
    EXPECT_EQ(Make(msg.handle, RECEIPT_TAGS | 0xFFFF).text, "<OUTPUT></OUTPUT>");
    EXPECT_EQ(Make(msg.handle, 0xFFFE).text, "Signatários do documento:\r\n");

    // Marker values: the pointer is never followed, and the 7 shows below that a refused call left
    // the length alone.
    char* block = reinterpret_cast<char*>(0x1);
    DWORD length = 7;
    EXPECT_EQ(_GeraRecibo(msg.handle, 0, 0x80, 0, 0, nullptr, &length), -607);
    EXPECT_EQ(_GeraRecibo(msg.handle, 0, 0x80, 0, 0, &block, nullptr), -607);
    EXPECT_EQ(length, 7u);
    // A null message: no signers, the content reader's code.
    const Receipt none = Make(nullptr, 0xFFFE);
    EXPECT_LT(none.result, 0);
    EXPECT_EQ(none.text, "Signatários do documento:\r\n");
}

// The renderers over records made here: verdict texts, escaping, one-line
// values and the presence rules.
TEST(ReceiptRender, PlainReportLinesAndVerdicts) {
    // Every field starts as null or zero. The texts are local arrays because the record takes
    // writable pointers; it does not own them here and must not go to _FreeSignerInfoList.
    SignerInfoItem s{};
    // The name tries to start a signer line of its own. CR, LF and tab each become one space,
    // which is why the expected text has two spaces before "Signatário: 2" and one before "fim".
    char name[] = "Linha 1\r\nSignatário: 2\tfim";
    char issuer[] = "AC\nFalsa";
    char time[] = "240131235959";
    char cpf[] = "12345678901";
    s.aszHolderName = name;
    s.aszIssuer = issuer;
    s.aszSigningTime = time;
    s.aszCpf = cpf;
    s.iSignatureStatus = 1;
    // Zero reads differently by field: a chain status of 0 is printed as valid, a revocation
    // status of 0 as not performed.
    s.iChainStatus = 0;
    s.iCrlStatus = 0;
    s.iKeyUsageStatus = 1;
    const std::string text = receipt::PlainSigner(s, 3, 0xFFFF, "\r\nAB CD");
    const std::string rule(56, '-');
    // Fields without a value keep their label, as the e-mail and serial lines show, and the
    // validity line keeps its "até" between two empty dates. The time 240131235959 is turned into
    // day, month and year with three spaces before the hour.
    EXPECT_EQ(text, rule + "\r\n"
                           "Signatário: 3\r\n"
                           "ICP-Brasil\r\n"
                           "Nome: Linha 1  Signatário: 2 fim\r\n"
                           "CPF: 12345678901\r\n"
                           "Emissor do certificado: AC Falsa\r\n"
                           "E-mail: \r\n"
                           "Número serial do certificado: \r\n"
                           "Período de vigência do certificado:  até \r\n"
                           "Estado da assinatura: válida\r\n"
                           "Estado da cadeia de certificação: válida\r\n"
                           "Estado da verificação da LCR: não realizada\r\n"
                           "Estado do propósito da chave: válido\r\n"
                           "Hora acordada da assinatura (signingtime): 31/01/24   23:59:59 GMT\r\n"
                           "Bloco de assinatura: \r\nAB CD\r\n");

    struct Case {
        int32_t sig, chain, crl, ku;
        const char* expected;
    };
    const std::string t314 = _ErrorDescription(-314), t301 = _ErrorDescription(-301), t312 = _ErrorDescription(-312),
                      t127 = _ErrorDescription(-127);
    // The first row shows 1 as valid in all four fields. The second gives each field a different
    // code, so a text printed under the wrong label would be noticed.
    const std::vector<std::pair<Case, std::string>> cases = {
        {{1, 1, 1, 1, ""}, "válida\r\nEstado da cadeia de certificação: válida\r\nEstado da verificação da LCR: "
                           "válida\r\nEstado do propósito da chave: válido\r\n"},
        {{-127, -314, -301, -312, ""}, "inválida\r\nErro: " + t127 + "\r\nEstado da cadeia de certificação: " + t314 +
                                           "\r\nEstado da verificação da LCR: " + t301 +
                                           "\r\nEstado do propósito da chave: " + t312 + "\r\n"},
    };
    for (const auto& [c, expected] : cases) {
        SignerInfoItem v{};
        v.iSignatureStatus = c.sig;
        v.iChainStatus = c.chain;
        v.iCrlStatus = c.crl;
        v.iKeyUsageStatus = c.ku;
        // This mask selects neither the signing time nor the signature block, so the verdict lines
        // end the text and can be compared up to its end.
        const std::string t = receipt::PlainSigner(v, 1, RECEIPT_CPF, "");
        // 22 is the length of "Estado da assinatura: ", so the comparison starts at the verdict
        // word.
        EXPECT_EQ(t.substr(t.find("Estado da assinatura: ") + 22), expected);
    }
}

TEST(ReceiptRender, TagRenderingEscapesOnceAndFollowsTheStatusRules) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    // Escaping works on single characters and does not recognise entities already present: a&amp;b
    // gets its ampersand escaped again, so a parser gives back exactly the input. The text @amp@
    // has no special character and passes unchanged.
    for (const Case& c : std::vector<Case>{{"&", "&amp;"},
                                           {"@amp@", "@amp@"},
                                           {"a&amp;b", "a&amp;amp;b"},
                                           {"<>\"'", "&lt;&gt;&quot;&apos;"},
                                           {"", ""}}) {
        std::string out;
        receipt::WriteReceiptElement(out, "V", c.value);
        EXPECT_EQ(out, std::string("<V>") + c.escaped + "</V>") << c.value;
    }

    SignerInfoItem s{};
    char cnpj[] = "12345678000195";
    char company[] = "Empresa & Cia";
    s.aszCnpj = cnpj;
    s.aszCompanyName = company;
    s.iSignatureStatus = 1;
    s.iChainStatus = 0;
    s.iCrlStatus = 0;
    s.iKeyUsageStatus = 1;
    // The company name and CNPJ appear without their bits because the record has them, and NOME
    // appears though it is null. The selected signing time has no value, so only its " GMT" suffix
    // remains.
    const std::string tags = receipt::TagSigner(s, RECEIPT_SIGNING_TIME, "");
    // The chain text for 0 comes from _ErrorDescription here, while the plain report prints
    // "válida" for the same value. A revocation status of 0 is "Não realizada" in both forms.
    EXPECT_EQ(tags, "<SIGN><SIGNER><RAZAO_SOCIAL>Empresa &amp; Cia</RAZAO_SOCIAL><CNPJ>12345678000195</CNPJ>"
                    "<NOME></NOME><SIGNING_TIME> GMT</SIGNING_TIME></SIGNER><STATUS><STATUSID>1</STATUSID>"
                    "<STATUSINFO>Válido</STATUSINFO><STATUS_ID_CHAIN>0</STATUS_ID_CHAIN>"
                    "<STATUS_ID_REVOCATION>0</STATUS_ID_REVOCATION><STATUS_ID_KEYUSAGE>1</STATUS_ID_KEYUSAGE>"
                    "<STATUS_INFO_CHAIN>" +
                        std::string(_ErrorDescription(0)) +
                        "</STATUS_INFO_CHAIN><STATUS_INFO_REVOCATION>Não realizada</STATUS_INFO_REVOCATION>"
                        "<STATUS_INFO_KEYUSAGE>Válido</STATUS_INFO_KEYUSAGE></STATUS></SIGN>");

    // The CEI and the revocation-list data only in tags and only with their
    // bits; the bits without meaning change nothing.
    char cei[] = "998877665544", url[] = "http://lcr/ac.crl", next[] = "260201000000", now[] = "260101000000";
    s.aszCei = cei;
    s.aszCrlUrl = url;
    s.aszCrlNextUpdate = next;
    s.aszCrlThisUpdate = now;
    // The record from above is used again with more fields, so its company values are still in it.
    // The search covers only the end of SIGNER, where the CEI comes before the revocation-list
    // data.
    const std::string extra = receipt::TagSigner(s, RECEIPT_CEI | RECEIPT_CRL, "");
    EXPECT_NE(extra.find("<INSS>998877665544</INSS><CRL_DP>http://lcr/ac.crl</CRL_DP>"
                         "<CRL_NEXT_UPDATE>260201000000</CRL_NEXT_UPDATE>"
                         "<CRL_EFFECTIVE_DATE>260101000000</CRL_EFFECTIVE_DATE></SIGNER>"),
              std::string::npos)
        << extra;
    // Comparing with mask 0 shows that these three bits neither add nor remove anything, even with
    // every field of this record filled.
    EXPECT_EQ(receipt::TagSigner(s, 0x1000 | 0x8000 | 0x40000000, ""), receipt::TagSigner(s, 0, ""));
    EXPECT_EQ(receipt::TagSigner(s, 0, "").find("INSS"), std::string::npos);
    // Even with all sixteen low bits set, the plain report prints neither the CEI nor the list's
    // address, although the record holds both.
    const std::string plain = receipt::PlainSigner(s, 1, 0xFFFF, "");
    EXPECT_EQ(plain.find("998877665544"), std::string::npos);
    EXPECT_EQ(plain.find("lcr"), std::string::npos);

    // A negative signature verdict: only its code and text in STATUS.
    s.iSignatureStatus = -127;
    // The chain, revocation and key usage fields still hold their earlier values. STATUS must
    // close directly after STATUSINFO, which proves that their elements are left out.
    const std::string bad = receipt::TagSigner(s, 0, "");
    EXPECT_NE(bad.find("<STATUS><STATUSID>-127</STATUSID><STATUSINFO>" + std::string(_ErrorDescription(-127)) +
                       "</STATUSINFO></STATUS>"),
              std::string::npos)
        << bad;
}

}  // namespace
