// Name texts: the X.500, simple and OID forms, their flags and quoting,
// value types, size queries, and the names of certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/certstore.h"
#include "platform/der.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Builds X.500 names in DER by hand and checks the text that CertNameToStrA, CertRDNValueToStrA
// and CertGetNameStringA make of them. Attributes go through A and Name into an encoded name, and
// ToStr turns that into text; LoadPki and NameString do the same job for whole certificates. ToStr
// and NameString both call twice, once for the size and once to fill a buffer of exactly that
// size, so the two answers are checked against each other. Two tests also compare the text with
// the output of the openssl command, and those that read a1.der are skipped when it is absent.
struct Attr {
    std::vector<uint8_t> oid;  // contents
    // Kept apart from the value so that a test can store bytes under a tag that is no string type,
    // such as an INTEGER.
    uint8_t tag;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// UTF-8 text to UTF-16BE bytes (BMP only).
std::vector<uint8_t> Bmp(const std::u16string& s) {
    std::vector<uint8_t> v;
    // Each UTF-16 unit is written by itself, high byte first: U+00E7 gives 00 E7. Surrogates pass
    // through unpaired and unchecked, which the surrogate test below needs.
    for (char16_t c : s) {
        v.push_back((uint8_t)(c >> 8));
        v.push_back((uint8_t)(c & 0xFF));
    }
    return v;
}

// Contents of the OIDs without tag and length, which Name adds. The first byte holds two numbers
// as 40 * a + b: 0x55 is 85, so 2.5, and 0x2A is 42, so 1.2. Larger numbers take seven bits per
// byte: 0x86 0x48 is 6 * 128 + 72 = 840.
const std::vector<uint8_t> kCN = {0x55, 0x04, 0x03}, kC = {0x55, 0x04, 0x06}, kO = {0x55, 0x04, 0x0A},
                           kOU = {0x55, 0x04, 0x0B}, kL = {0x55, 0x04, 0x07}, kST = {0x55, 0x04, 0x08},
                           kEmail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01},
                           kUnknown = {0x2A, 0x03, 0x04};  // 1.2.3.4

Attr A(const std::vector<uint8_t>& oid, const std::string& v, uint8_t tag = der::kUtf8String) {
    return {oid, tag, Bytes(v)};
}

// The outer list holds the RDNs and the inner lists the attributes of one RDN, so {{a, b}, {c}}
// gives two RDNs, the first with two values. Tags and values are taken from Attr as they are,
// which lets the tests encode malformed text.
std::vector<uint8_t> Name(const std::vector<std::vector<Attr>>& rdns) {
    der::Writer w;
    w.Begin(der::kSequence);
    for (auto& rdn : rdns) {
        w.Begin(der::kSet);
        for (auto& a : rdn) {
            w.Begin(der::kSequence);
            w.Add(der::kOid, a.oid);
            w.Add(a.tag, a.value);
            w.End();
        }
        w.End();
    }
    w.End();
    return w.Take();
}

// The returned count includes the closing NUL, so even an empty text has size 1. The name is not
// const because the blob takes a plain pointer to its bytes.
std::string ToStr(std::vector<uint8_t>& name, DWORD type) {
    CERT_NAME_BLOB b{(DWORD)name.size(), name.data()};
    DWORD n = CertNameToStrA(X509_ASN_ENCODING, &b, type, nullptr, 0);
    EXPECT_GE(n, 1u);
    // Filled with 'x' so that the check for the NUL below proves that the call wrote it.
    std::string s(n, 'x');
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &b, type, s.data(), n), n);
    EXPECT_EQ(s[n - 1], '\0');
    // Drops the NUL, so that the result compares equal to a plain literal.
    s.resize(n - 1);
    return s;
}

TEST(NameText, FormsAndFlags) {
    auto name = Name({{A(kC, "BR", der::kPrintableString)},
                      {A(kO, "ICP-Brasil")},
                      {A(kOU, "AC Intermediária de Teste")},
                      {A(kCN, "FULANO DE TAL:12345678901")}});
    // Form and flags share one DWORD. The flags change only the order or the separator between
    // RDNs: ", " by default, a line break with CRLF, "; " with SEMICOLON, and none of them follows
    // the last RDN.
    struct {
        DWORD type;
        const char* text;
    } cases[] = {
        {CERT_X500_NAME_STR, "C=BR, O=ICP-Brasil, OU=AC Intermediária de Teste, CN=FULANO DE TAL:12345678901"},
        {CERT_SIMPLE_NAME_STR, "BR, ICP-Brasil, AC Intermediária de Teste, FULANO DE TAL:12345678901"},
        {CERT_OID_NAME_STR, "2.5.4.6=BR, 2.5.4.10=ICP-Brasil, 2.5.4.11=AC Intermediária de Teste, "
                            "2.5.4.3=FULANO DE TAL:12345678901"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
         "CN=FULANO DE TAL:12345678901, OU=AC Intermediária de Teste, O=ICP-Brasil, C=BR"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG,
         "C=BR\r\nO=ICP-Brasil\r\nOU=AC Intermediária de Teste\r\nCN=FULANO DE TAL:12345678901"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG,
         "C=BR; O=ICP-Brasil; OU=AC Intermediária de Teste; CN=FULANO DE TAL:12345678901"},
    };
    for (auto& c : cases) EXPECT_EQ(ToStr(name, c.type), c.text) << std::hex << c.type;
}

TEST(NameText, MultiValuedRdnsAndTypes) {
    // Covers two RDNs with two values each, an e-mail address as IA5String, and an attribute type
    // that has no short name.
    auto name = Name({{A(kCN, "a"), A(kOU, "b")}, {A(kEmail, "x@y.br", der::kIa5String)}, {A(kUnknown, "v")},
                      {A(kL, "São Paulo"), A(kST, "SP")}});
    // The X.500 form puts "OID." before the number of a type without a short name; the OID form
    // further down writes the bare number.
    EXPECT_EQ(ToStr(name, CERT_X500_NAME_STR), "CN=a + OU=b, E=x@y.br, OID.1.2.3.4=v, L=São Paulo + S=SP");
    // Without the plus sign a single space stands between the values of one RDN, while the comma
    // between RDNs stays.
    EXPECT_EQ(ToStr(name, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG),
              "CN=a OU=b, E=x@y.br, OID.1.2.3.4=v, L=São Paulo S=SP");
    EXPECT_EQ(ToStr(name, CERT_OID_NAME_STR), "2.5.4.3=a + 2.5.4.11=b, 1.2.840.113549.1.9.1=x@y.br, 1.2.3.4=v, "
                                              "2.5.4.7=São Paulo + 2.5.4.8=SP");
}

TEST(NameText, QuotingOfTheX500Form) {
    // Quotes are expected around a value that is empty, starts or ends with a space, or holds one
    // of the special characters or a line break. A quote inside is doubled, so say "hi" becomes
    // "say ""hi""". A space in the middle needs no quotes.
    struct {
        std::string value;
        const char* quoted;
    } cases[] = {
        {"plain", "CN=plain"},
        {"a,b", "CN=\"a,b\""},
        {"a+b", "CN=\"a+b\""},
        {"a=b", "CN=\"a=b\""},
        {"say \"hi\"", "CN=\"say \"\"hi\"\"\""},
        {"<x>", "CN=\"<x>\""},
        {"#1", "CN=\"#1\""},
        {"a;b", "CN=\"a;b\""},
        {"line\nbreak", "CN=\"line\nbreak\""},
        {" lead", "CN=\" lead\""},
        {"trail ", "CN=\"trail \""},
        {"", "CN=\"\""},
        {"in side", "CN=in side"},
    };
    for (auto& c : cases) {
        auto name = Name({{A(kCN, c.value)}});
        EXPECT_EQ(ToStr(name, CERT_X500_NAME_STR), c.quoted) << c.value;
        // With quoting off the value comes out unchanged: inner quotes are not doubled, and an
        // empty value leaves just "CN=".
        EXPECT_EQ(ToStr(name, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG), "CN=" + c.value);
    }
}

TEST(NameText, ValueTypesBecomeUtf8) {
    // The rows fix how each tag is read: T61String bytes as Latin-1 (0xE3 is ã), BMPString as two
    // bytes and UniversalString as four bytes per character, high byte first, so 00 00 00 E9 is é.
    struct {
        uint8_t tag;
        std::vector<uint8_t> value;
        const char* text;
    } cases[] = {
        {der::kPrintableString, Bytes("Brasil 1"), "Brasil 1"},
        {der::kUtf8String, Bytes("Conceição"), "Conceição"},
        {der::kBmpString, Bmp(u"São Paulo €"), "São Paulo €"},
        {der::kT61String, {'S', 0xE3, 'o', ' ', 0xE7}, "São ç"},
        {der::kIa5String, Bytes("a@b.br"), "a@b.br"},
        {der::kUniversalString, {0, 0, 0, 'A', 0, 0, 0x00, 0xE9}, "Aé"},
        {der::kUtf8String, {'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},  // invalid byte -> U+FFFD
        {der::kUtf8String, {'a', 0x00, 'b'}, "a\xEF\xBF\xBD" "b"},  // a NUL never cuts the text
    };
    for (auto& c : cases) {
        auto name = Name({{Attr{kCN, c.tag, c.value}}});
        // The simple form leaves out "CN=", so only the converted value is compared. The tag is
        // cast because a uint8_t would print as a character.
        EXPECT_EQ(ToStr(name, CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG), c.text) << (int)c.tag;
    }
    // A value that is no string is shown as # and its DER in hexadecimal.
    auto name = Name({{Attr{kCN, der::kInteger, {0x01}}}});
    // INTEGER 1 is encoded as tag 02, length 01, contents 01, hence 020101.
    EXPECT_EQ(ToStr(name, CERT_X500_NAME_STR), "CN=#020101");

    // CertRDNValueToStrA by value type, with the size query.
    auto bmp = Bmp(u"Ação");
    // The blob holds the bare value without tag or length; the type argument says how to read it.
    CERT_RDN_VALUE_BLOB v{(DWORD)bmp.size(), bmp.data()};
    DWORD n = CertRDNValueToStrA(CERT_RDN_BMP_STRING, &v, nullptr, 0);
    // The size counts UTF-8 bytes, not characters: "Ação" is 4 characters but 6 bytes, so 7 with
    // the NUL.
    EXPECT_EQ(n, strlen("Ação") + 1);
    std::string s(n, 'x');
    EXPECT_EQ(CertRDNValueToStrA(CERT_RDN_BMP_STRING, &v, s.data(), n), n);
    EXPECT_STREQ(s.c_str(), "Ação");
    CERT_RDN_VALUE_BLOB empty{0, nullptr};
    // Starts with text in it, so that the empty result below proves that a NUL was written.
    char one[4] = "zz";
    EXPECT_EQ(CertRDNValueToStrA(CERT_RDN_PRINTABLE_STRING, &empty, one, sizeof one), 1u);
    EXPECT_STREQ(one, "");
}

TEST(NameText, SizeQueriesAndShortBuffers) {
    auto name = Name({{A(kCN, "José")}});
    CERT_NAME_BLOB b{(DWORD)name.size(), name.data()};
    // "CN=José" is 8 bytes; with the NUL 9.
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &b, CERT_X500_NAME_STR, nullptr, 0), 9u);
    char buf[16];
    // Without this fill a missing NUL could go unseen, as the stack might hold a zero there
    // already.
    memset(buf, 'x', sizeof buf);
    // Room for 7 bytes and the NUL would split "é": the text stops before it.
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &b, CERT_X500_NAME_STR, buf, 8), 7u);
    EXPECT_STREQ(buf, "CN=Jos");
    // A buffer of one byte has room for the NUL alone.
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &b, CERT_X500_NAME_STR, buf, 1), 1u);
    EXPECT_STREQ(buf, "");
    // A name that is not DER gives an empty text.
    uint8_t junk[] = {0x30, 0x05, 0x31, 0x03, 0x30, 0x01};
    CERT_NAME_BLOB j{sizeof junk, junk};
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &j, CERT_X500_NAME_STR, buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, "");
    // An empty name (no RDN) is an empty text too.
    uint8_t none[] = {0x30, 0x00};
    CERT_NAME_BLOB e{sizeof none, none};
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &e, CERT_X500_NAME_STR, nullptr, 0), 1u);
}

// Gives null when no context can be made, so callers check it first. They own the context and free
// it with CertFreeCertificateContext.
PCCERT_CONTEXT LoadPki(const char* name) {
    auto bytes = testsupport::ReadFile(testsupport::Pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
}

// What para points to depends on the type: the dotted OID for ATTR_TYPE, a DWORD with the string
// form for RDN_TYPE, null for the others used here. A name that is not present gives size 1 and so
// an empty string.
std::string NameString(PCCERT_CONTEXT c, DWORD type, DWORD flags, void* para) {
    DWORD n = CertGetNameStringA(c, type, flags, para, nullptr, 0);
    std::string s(n, 'x');
    EXPECT_EQ(CertGetNameStringA(c, type, flags, para, s.data(), n), n);
    s.resize(n - 1);
    return s;
}

TEST(NameText, NamesOfTestPkiCertificates) {
    if (!testsupport::FileExists(testsupport::Pki("a1.der"))) GTEST_SKIP() << "test PKI absent";
    PCCERT_CONTEXT a1 = LoadPki("a1.der");
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(NameString(a1, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "FULANO DE TAL:12345678901");
    EXPECT_EQ(NameString(a1, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "AC Intermediária de Teste");
    EXPECT_EQ(NameString(a1, CERT_NAME_EMAIL_TYPE, 0, nullptr), "fulano@exemplo.com.br");
    // The issuer has no e-mail address, and the result is an empty text; the subject's address is
    // not used instead.
    EXPECT_EQ(NameString(a1, CERT_NAME_EMAIL_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "");
    EXPECT_EQ(NameString(a1, CERT_NAME_ATTR_TYPE, 0, (void*)"2.5.4.11"), "AC Intermediária de Teste");
    DWORD x500 = CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG;
    EXPECT_EQ(NameString(a1, CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, &x500),
              "C=BR\r\nO=ICP-Brasil Teste\r\nOU=AC Raiz de Teste\r\nCN=AC Intermediária de Teste");
    // No friendly name is set on this context, so the simple display name stands in for it.
    EXPECT_EQ(NameString(a1, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), "FULANO DE TAL:12345678901");
    // Up to 255 characters, as the callers ask: a short buffer is cut and ended.
    char small[6];
    // Six bytes hold five letters and the NUL, and the return value counts what was written, not
    // what the full name needs.
    EXPECT_EQ(CertGetNameStringA(a1, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, sizeof small), 6u);
    EXPECT_STREQ(small, "FULAN");
    // The X.500 text matches OpenSSL's one-line form with short names mapped.
    std::string out;
    // The name options give ", " and " + " as separators and leave UTF-8 letters unescaped, so the
    // two texts can be compared byte for byte.
    ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -noout -subject -nameopt sep_comma_plus_space,utf8,-esc_msb -in " +
                                   testsupport::Quote(testsupport::Pki("a1.der")),
                               &out),
              0);
    DWORD plain = CERT_X500_NAME_STR;
    EXPECT_EQ("subject=" + NameString(a1, CERT_NAME_RDN_TYPE, 0, &plain) + "\n", out);
    CertFreeCertificateContext(a1);
}

// A BMPString value and a friendly name (UTF-16 in the machine's order) go
// through the same conversion: a surrogate pair is one character, a lone
// surrogate is U+FFFD, and the text ends at the friendly name's NUL.
TEST(NameText, Utf16OfValuesAndFriendlyNamesReadsTheSame) {
    if (!testsupport::FileExists(testsupport::Pki("a1.der"))) GTEST_SKIP() << "test PKI absent";
    // The units are A, a surrogate pair for U+1F600, B, a lone high surrogate, C and a lone low
    // one. The literal is split before the C, which would otherwise be read as another hexadecimal
    // digit.
    const std::u16string units = u"A\U0001F600B\xD800" u"C\xDC00";
    const std::string text = "A\xF0\x9F\x98\x80" "B\xEF\xBF\xBD" "C\xEF\xBF\xBD";
    auto name = Name({{Attr{kCN, der::kBmpString, Bmp(units)}}});
    EXPECT_EQ(ToStr(name, CERT_SIMPLE_NAME_STR), text);

    PCCERT_CONTEXT a1 = LoadPki("a1.der");
    ASSERT_NE(a1, nullptr);
    std::u16string friendly = units + u'\0' + u"ignored";
    // The size is in bytes and includes the final NUL: 7 units, a NUL and 7 letters make 15, so
    // (15 + 1) * 2 = 32. The text after the inner NUL is thus inside the blob and must still be
    // left out.
    CRYPT_DATA_BLOB blob{(DWORD)((friendly.size() + 1) * 2), reinterpret_cast<BYTE*>(friendly.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(a1, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    // Once the property is set it takes the place of the common name.
    EXPECT_EQ(NameString(a1, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), text);
    CertFreeCertificateContext(a1);
}

TEST(NameText, MultiValuedNamesAgainstOpenSsl) {
    testsupport::TempDir tmp;
    std::string out;
    std::string cert = tmp.Path("mv.der");
    // The option -multivalue-rdn makes the "+" in the subject join OU and CN in one RDN, and
    // -nodes keeps openssl from asking for a password. The comma in the O value is there to need
    // quoting later.
    int rc = testsupport::Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + testsupport::Quote(tmp.Path("k.pem")) +
            " -outform DER -out " + testsupport::Quote(cert) +
            " -days 1 -utf8 -multivalue-rdn -subj '/C=BR/O=Empresa, Ltda./OU=Setor A+CN=Jo\xC3\xA3o da Silva/emailAddress=joao@x.br'",
        &out);
    ASSERT_EQ(rc, 0) << out;
    auto bytes = testsupport::ReadFile(cert);
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -noout -subject -nameopt sep_comma_plus_space,utf8,oid,-esc_msb -in " +
                                   testsupport::Quote(cert),
                               &out),
              0);
    // The oid option above makes openssl print dotted numbers, so the OID form is the one to
    // compare. Quoting is off because the quotes around "Empresa, Ltda." would not be in its
    // output.
    DWORD t = CERT_OID_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG;
    EXPECT_EQ("subject=" + NameString(c, CERT_NAME_RDN_TYPE, 0, &t) + "\n", out);
    t = CERT_X500_NAME_STR;
    EXPECT_EQ(NameString(c, CERT_NAME_RDN_TYPE, 0, &t),
              "C=BR, O=\"Empresa, Ltda.\", OU=Setor A + CN=João da Silva, E=joao@x.br");
    // The simple display name is the first common name, even inside a
    // multi-valued RDN; without a subject alternative name the e-mail comes
    // from the name's attribute.
    EXPECT_EQ(NameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "João da Silva");
    EXPECT_EQ(NameString(c, CERT_NAME_EMAIL_TYPE, 0, nullptr), "joao@x.br");
    CertFreeCertificateContext(c);
}

}  // namespace
