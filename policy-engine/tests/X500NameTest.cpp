// Names: the text form against OpenSSL's, the bytes of a re-encoding, the
// value texts, and the alternative-name wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "X509Fixtures.h"
#include "platform/codec.h"
#include "utils/ResultCodes.h"
#include "x509/GeneralNames1.h"
#include "x509/X500Name.h"

namespace {

using namespace x509test;
using Bytes = std::vector<uint8_t>;

// OpenSSL's one-line name in the engine's terms: the platform's "S" for
// "ST", and each multi-valued RDN cut to its first attribute.
std::string EngineForm(std::string line) {
    // If the line has no "=", find returns npos, npos + 1 wraps to 0, and the whole line is kept.
    size_t eq = line.find('=');
    line = line.substr(eq + 1);  // "subject=" / "issuer="
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string out;
    // Walks the line one RDN at a time. "C=BR, ST=São Paulo, OU=Unidade + O=Órgão Público" becomes
    // "C=BR, S=São Paulo, OU=Unidade". The split relies on no value holding ", " or " + " itself,
    // so certificates added to the fixtures must respect that.
    size_t pos = 0;
    for (;;) {
        size_t next = line.find(", ", pos);
        std::string rdn = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        size_t plus = rdn.find(" + ");
        if (plus != std::string::npos) rdn.resize(plus);
        // The prefix is matched at the start of the RDN alone, so "ST=" inside a value stays as it
        // is.
        if (rdn.rfind("ST=", 0) == 0) rdn = "S=" + rdn.substr(3);
        if (!out.empty()) out += ", ";
        out += rdn;
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    return out;
}

// Status code and text of one decode. The text is taken after a failed decode too, where the tests
// expect it to be empty.
struct Decoded {
    int32_t code;
    std::string text;
};

// The name belongs to the caller, who can go on to look at its RDNs; the status lives just for
// this call, so callers that need more than its code decode on their own.
Decoded DecodeAndPrint(X500Name& name, const BYTE* data, DWORD length) {
    StatusHolder st;
    name.DecodeBuffer(&st, data, length);
    return {StatusInfo::CodeOf(st), name.ToString().Str()};
}

// Decodes one name, checks its values and its re-encoding, and compares its
// text with OpenSSL's line.
void CheckName(const CERT_NAME_BLOB& blob, const std::string& opensslLine) {
    // An ASSERT in this helper leaves the helper and not the calling test, so the caller goes on
    // to the next name after a failure.
    X500Name name;
    Decoded d = DecodeAndPrint(name, blob.pbData, blob.cbData);
    ASSERT_EQ(d.code, 1);
    EXPECT_EQ(d.text, EngineForm(opensslLine));
    for (RelativeDistinguishedName* rdn : name) {
        // Were a terminating NUL counted as part of the value, Length() would be one more than
        // strlen. Values must also be non-empty here, which is why the "CN=" cases sit in
        // HandMadeNames and do not pass through this helper.
        Utils::SmallString value = rdn->GetValue();
        // The cached text carries no terminating NUL of the platform's.
        EXPECT_EQ(value.Length(), strlen(value.CStr())) << rdn->GetOid();
        EXPECT_FALSE(value.IsEmpty()) << rdn->GetOid();
        EXPECT_EQ(rdn->GetValue(), value);  // from the cache, the same text
        EXPECT_GE(rdn->GetAttributeCount(), 1u);
    }
    Utils::ByteArray again;
    StatusHolder st;
    name.Encode(&st, again);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    // Equal bytes mean that the string type of each value and the further attributes of a
    // multi-valued RDN survive the round trip, although the text shows neither.
    EXPECT_EQ(again, Utils::ByteArray(blob.pbData, blob.cbData));
}

// Two names are counted for each certificate and one for each CRL. The minimum at the end keeps
// the test from passing when the file lists come back empty or short.
TEST(X500Name, EverySubjectAndIssuerPrintsAsOpenSslDoes) {
    // These options give the ", " and " + " separators and the short attribute names that
    // EngineForm splits and rewrites, with the values in UTF-8 like the engine's own text.
    const std::string opts = "-nameopt sep_comma_plus_space,sname,utf8";
    int names = 0;
    for (const std::string& path : CertificateFiles()) {
        SCOPED_TRACE(BaseName(path));
        CertPtr cert = LoadCert(path);
        ASSERT_TRUE(cert);
        CheckName(cert->pCertInfo->Subject, OpenSsl("x509 -noout -subject " + opts, path));
        CheckName(cert->pCertInfo->Issuer, OpenSsl("x509 -noout -issuer " + opts, path));
        names += 2;
    }
    for (const std::string& path : CrlFiles()) {
        SCOPED_TRACE(BaseName(path));
        CrlPtr crl = LoadCrl(path);
        ASSERT_TRUE(crl);
        CheckName(crl->pCrlInfo->Issuer, OpenSsl("crl -noout -issuer " + opts, path));
        ++names;
    }
    EXPECT_GE(names, 17);
}

// A name of BMPString, T61String and UTF8String values with a multi-valued
// RDN, made by `openssl req -utf8` at run time.
TEST(X500Name, BmpStringAndMultiValuedNameFromOpenSslReq) {
    testsupport::TempDir dir;
    // With this mask OpenSSL picks a string type for each value: "Łódź" and "Ωmega Ñandú" have
    // letters outside Latin-1 and come out as BMPString, as checked below. The CN=x of the config
    // gives way to the -subj argument.
    testsupport::WriteText(dir.Path("req.cnf"),
                           "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\nCN=x\n");
    // Together with -multivalue-rdn, the "+" puts O and OU into one RDN; without that option this
    // would not be the five-RDN name expected below.
    const std::string subject = "/C=BR/ST=São Paulo/L=Łódź/O=Órgão Público+OU=Unidade/CN=Ωmega Ñandú";
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl req -new -x509 -utf8 -multivalue-rdn -days 1 -key " +
                                   testsupport::Quote(testsupport::Pki("a1.key")) + " -config " +
                                   testsupport::Quote(dir.Path("req.cnf")) + " -subj " + testsupport::Quote(subject) +
                                   " -outform DER -out " + testsupport::Quote(dir.Path("bmp.der")),
                               &out),
              0)
        << out;
    CertPtr cert = LoadCert(dir.Path("bmp.der"));
    ASSERT_TRUE(cert);
    std::string line = OpenSsl("x509 -noout -subject -nameopt sep_comma_plus_space,sname,utf8", dir.Path("bmp.der"));
    // The RDN of two attributes is there, in its DER order (OU before O).
    ASSERT_NE(line.find("OU=Unidade + O=Órgão Público"), std::string::npos) << line;
    CheckName(cert->pCertInfo->Subject, line);

    // CheckName keeps its name object to itself, so the subject is decoded again here to reach the
    // single RDNs.
    X500Name name;
    ASSERT_EQ(DecodeAndPrint(name, cert->pCertInfo->Subject.pbData, cert->pCertInfo->Subject.cbData).text,
              "C=BR, S=São Paulo, L=Łódź, OU=Unidade, CN=Ωmega Ñandú");
    // The value types are what the test is about.
    EXPECT_EQ(name.At(2)->GetAttributes()[0].dwValueType, (DWORD)CERT_RDN_BMP_STRING);
    // Positions follow the encoding: 0 is C, 1 is S, 2 is L, 3 is the RDN of OU and O, 4 is CN.
    EXPECT_EQ(name.At(4)->GetAttributes()[0].dwValueType, (DWORD)CERT_RDN_BMP_STRING);
    // Both attributes are kept although the text prints one. OU stands first because DER sorts a
    // SET OF by its encoded bytes, and the shorter OU attribute has the smaller length octet;
    // GetOid and GetOidInfo speak for that first attribute.
    EXPECT_EQ(name.At(3)->GetAttributeCount(), 2u);
    EXPECT_EQ(name.At(3)->GetOid(), "2.5.4.11");
    EXPECT_EQ(name.At(3)->GetOidInfo()->GetName(), "OU");
}

TEST(X500Name, HandMadeNames) {
    // One encoding with the code, text and number of RDNs it must give. Code 1 is success; the
    // failing rows expect no text and no RDNs.
    struct Case {
        const char* what;
        Bytes der;
        int32_t code;
        const char* text;
        uint32_t rdns;
    };
    const Case cases[] = {
        {"empty name", {0x30, 0x00}, 1, "", 0},
        {"unknown attribute type prints as its OID",
         {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x0C, 0x03, 'x', 'y', 'z'}, 1,
         "1.2.3.4=xyz", 1},
        {"ICP-Brasil entity-data type prints with its built-in name",
         {0x30, 0x11, 0x31, 0x0F, 0x30, 0x0D, 0x06, 0x06, 0x60, 0x4C, 0x01, 0x04, 0x02, 0x01, 0x13, 0x03, 'o', 'a', 'b'},
         1, "OAB=oab", 1},
        {"empty value",
         {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x00}, 1, "CN=", 1},
        {"two attributes in one RDN: the first only",
         {0x30, 0x16, 0x31, 0x14, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x13, 0x01, 'O',
          0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0B, 0x13, 0x01, 'U'},
         1, "O=O", 1},
        {"order of the encoding, not reversed",
         {0x30, 0x18, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'B', 'R',
          0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x00},
         1, "C=BR, CN=", 2},
        {"truncated", {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03}, Utils::kDecodeObjectFailed, "", 0},
        {"not a SEQUENCE", {0x31, 0x00}, Utils::kDecodeObjectFailed, "", 0},
        {"nothing", {}, Utils::kDecodeObjectFailed, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        X500Name name;
        // The "nothing" row passes a null pointer with length 0, which has to end in an ordinary
        // decode failure.
        Decoded d = DecodeAndPrint(name, c.der.empty() ? nullptr : c.der.data(), (DWORD)c.der.size());
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(name.Size(), c.rdns);
        // A failed decode has nothing to encode. Each row that succeeds must give back its exact
        // bytes, including the empty name and the empty value.
        if (c.code != 1) continue;
        Utils::ByteArray again;
        StatusHolder st;
        name.Encode(&st, again);
        EXPECT_EQ(again, Utils::ByteArray(c.der));
    }
}

// One object goes through three decodes and holds 5, then 4, then 0 RDNs. If a decode appended to
// the earlier result, the second size would be 9.
TEST(X500Name, SecondDecodeReplacesTheFirstAndFailureLeavesNoRdns) {
    X500Name name;
    CertPtr a1 = LoadCert(testsupport::Pki("a1.der"));
    ASSERT_TRUE(a1);
    ASSERT_EQ(DecodeAndPrint(name, a1->pCertInfo->Subject.pbData, a1->pCertInfo->Subject.cbData).code, 1);
    EXPECT_EQ(name.Size(), 5u);
    ASSERT_EQ(DecodeAndPrint(name, a1->pCertInfo->Issuer.pbData, a1->pCertInfo->Issuer.cbData).text,
              "C=BR, O=ICP-Brasil Teste, OU=AC Raiz de Teste, CN=AC Intermediária de Teste");
    EXPECT_EQ(name.Size(), 4u);
    const BYTE bad[] = {0x30, 0x05, 0x31, 0x03, 0x30, 0x01, 0x06};
    StatusHolder st;
    name.DecodeBuffer(&st, bad, sizeof bad);
    EXPECT_EQ(StatusInfo::CodeOf(st), Utils::kDecodeObjectFailed);
    // The status names the engine's own method as the place of the failure.
    EXPECT_STREQ(st->GetWhere(), "X500Name::DecodeBuffer");
    EXPECT_EQ(name.Size(), 0u);
    // The text must go with the RDNs; otherwise a caller could print the issuer of the previous
    // decode after a failure.
    EXPECT_EQ(name.ToString().Str(), "");
}

// ---- Alternative names ------------------------------------------------------------

TEST(GeneralName, OtherNamesOfTheA1SubjectAlternativeName) {
    CertPtr a1 = LoadCert(testsupport::Pki("a1.der"));
    ASSERT_TRUE(a1);
    // The pointer found here points into the certificate's own extension array, so a1 has to stay
    // alive as long as san is used.
    PCERT_EXTENSION san =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, a1->pCertInfo->cExtension, a1->pCertInfo->rgExtension);
    ASSERT_NE(san, nullptr);
    GeneralNames1 names;
    StatusHolder st;
    names.DecodeBuffer(&st, san->Value.pbData, san->Value.cbData);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    ASSERT_EQ(names.Size(), 4u);

    // The e-mail name has no otherName.
    EXPECT_EQ(names.At(0)->GetChoice(), (DWORD)CERT_ALT_NAME_RFC822_NAME);
    // The accessors of the other kinds must answer with empty values or null for an e-mail entry,
    // so that a caller may ask before looking at the choice. The address itself comes from
    // GetIA5Text, while the text member stays empty.
    EXPECT_EQ(names.At(0)->GetIA5Text(), "fulano@exemplo.com.br");
    EXPECT_TRUE(names.At(0)->otherName.GetOid().IsEmpty());
    EXPECT_EQ(names.At(0)->otherName.GetOtherName(), nullptr);
    EXPECT_TRUE(names.At(0)->otherName.GetValue().IsEmpty());
    EXPECT_TRUE(names.At(0)->text.IsEmpty());

    const struct {
        const char* oid;
        const char* value;
    } want[] = {{"2.16.76.1.3.1", "15031980123456789011234567890112345678SSPSP"},
                {"2.16.76.1.3.6", "123456789012"},
                {"2.16.76.1.3.5", "1234567890121230456SAO PAULO SP"}};
    // Entry 0 is the e-mail, so row i of the table belongs to entry i + 1.
    for (uint32_t i = 0; i < 3; ++i) {
        const GeneralName* n = names.At(i + 1);
        EXPECT_EQ(n->GetChoice(), (DWORD)CERT_ALT_NAME_OTHER_NAME);
        EXPECT_EQ(n->otherName.GetOid(), want[i].oid);
        // The value is the complete OCTET STRING element inside the [0] wrapper.
        Utils::ByteArray v = n->otherName.GetValue();
        std::string text(want[i].value);
        // The two extra bytes are the tag 0x04 and a single length octet, which is enough because
        // these texts are shorter than 128 bytes. For "123456789012" the value has 14 bytes and
        // its second byte is 12.
        ASSERT_EQ(v.Length(), text.size() + 2);
        EXPECT_EQ(v.Data()[0], 0x04);
        EXPECT_EQ(v.Data()[1], text.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.Data()) + 2, text.size()), text);
    }

    // The list encodes back to the extension's value.
    Utils::ByteArray again;
    names.Encode(&st, again);
    ASSERT_TRUE(StatusInfo::IsOk(st));
    EXPECT_EQ(again, Utils::ByteArray(san->Value.pbData, san->Value.cbData));
    // Without a length: nothing written, and success.
    names.EncodeBuffer(&st, nullptr, nullptr);
    EXPECT_EQ(StatusInfo::CodeOf(st), 1);
}

TEST(GeneralName, UrlEntryHasAnEmptyOtherName) {
    // The entry below borrows this buffer through pwszURL, so the string must outlive the entry
    // and stay unchanged while the entry is in use.
    std::u16string url = u"http://exemplo.com.br/ac.crl";
    CERT_ALT_NAME_ENTRY entry{};
    entry.dwAltNameChoice = CERT_ALT_NAME_URL;
    entry.pwszURL = url.data();
    // Built straight from a platform entry, with no encoding in between. The members for the other
    // kinds, otherName, directoryName and bytes, must come out empty, and GetIA5Text must turn the
    // UTF-16 URL into narrow text.
    GeneralName name(&entry);
    EXPECT_EQ(name.GetChoice(), (DWORD)CERT_ALT_NAME_URL);
    EXPECT_EQ(name.otherName.GetOtherName(), nullptr);
    EXPECT_TRUE(name.otherName.GetOid().IsEmpty());
    EXPECT_EQ(name.GetIA5Text(), "http://exemplo.com.br/ac.crl");
    EXPECT_EQ(name.directoryName.Size(), 0u);
    EXPECT_TRUE(name.bytes.IsEmpty());
}

}  // namespace
