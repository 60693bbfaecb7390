/*
 * Checks how holder data is cut out of the other names in a certificate's subject alternative
 * name. Certificates come from stored DER files, from a script run by the test or from libcrypto
 * calls in memory; CertHolder wraps them, and ExtractHolderFields or _GetSubjectAltNameByOID reads
 * them. For the stored files OpensslOtherName reads values independently, so many expected fields
 * are slices of its text. Other tests use literal expectations for short, long and badly encoded
 * values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HolderFields.h"
#include "marsibel/Lists.h"
#include "platform/certstore.h"
#include "testsupport.h"

#include <openssl/x509.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace {

using testsupport::Pki;

// Owns one certificate context for the length of a scope. cert stays null when the bytes do not
// parse, which is why tests assert it before use. Do not copy a CertHolder: both copies would
// release the same reference.
struct CertHolder {
    PCCERT_CONTEXT cert = nullptr;
    explicit CertHolder(const std::vector<uint8_t>& der) {
        cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    }
    ~CertHolder() {
        if (cert) CertFreeCertificateContext(cert);
    }
};

// The value of an other name as libcrypto reads it from the certificate, to
// compare with what the library reads.
std::string OpensslOtherName(const std::string& derPath, const std::string& oid) {
    // An empty result stands for an unreadable certificate, an absent name or a value that is no
    // OCTET STRING, so callers assert the text before slicing it. If the identifier occurs twice,
    // the later value replaces the earlier one.
    auto der = testsupport::ReadFile(derPath);
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    if (!x) return {};
    std::string value;
    auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); ++i) {
        GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
        if (g->type != GEN_OTHERNAME) continue;
        char buf[128];
        // The last argument asks for the dotted number even where libcrypto knows a name for the
        // identifier; the comparison with oid depends on that.
        OBJ_obj2txt(buf, sizeof buf, g->d.otherName->type_id, 1);
        ASN1_TYPE* v = g->d.otherName->value;
        if (oid == buf && v->type == V_ASN1_OCTET_STRING)
            value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v->value.octet_string)),
                         (size_t)ASN1_STRING_length(v->value.octet_string));
    }
    GENERAL_NAMES_free(gens);
    X509_free(x);
    return value;
}

TEST(HolderFields, PersonCertificateAgreesWithOpenssl) {
    CertHolder a1(testsupport::ReadFile(Pki("a1.der")));
    ASSERT_NE(a1.cert, nullptr);
    std::string personal = OpensslOtherName(Pki("a1.der"), "2.16.76.1.3.1");
    std::string voter = OpensslOtherName(Pki("a1.der"), "2.16.76.1.3.5");
    ASSERT_EQ(personal, "15031980123456789011234567890112345678SSPSP");
    ASSERT_FALSE(voter.empty());

    // The personal value has fixed columns: 8 characters of birth date, 11 of cpf, 11 of pis, and
    // the rest is rg. Here 15031980, 12345678901 and 12345678901 fill positions 0 to 29, and
    // 12345678SSPSP starts at 30. The voter value is cut the same way at 12, 3, 4 and at most 22
    // characters.
    HolderFields f = ExtractHolderFields(a1.cert);
    EXPECT_EQ(f.holderName, "FULANO DE TAL:12345678901");
    EXPECT_EQ(f.companyName, "");
    EXPECT_EQ(f.birthDate, personal.substr(0, 8));
    EXPECT_EQ(f.cpf, personal.substr(8, 11));
    EXPECT_EQ(f.pis, personal.substr(19, 11));
    EXPECT_EQ(f.rg, personal.substr(30));
    EXPECT_EQ(f.cei, OpensslOtherName(Pki("a1.der"), "2.16.76.1.3.6"));
    EXPECT_EQ(f.voterNumber, voter.substr(0, 12));
    EXPECT_EQ(f.voterZone, voter.substr(12, 3));
    EXPECT_EQ(f.voterSection, voter.substr(15, 4));
    EXPECT_EQ(f.voterCity, voter.substr(19, 22));
}

TEST(HolderFields, CompanyCertificateTakesTheResponsiblePerson) {
    CertHolder company(testsupport::ReadFile(Pki("company.der")));
    ASSERT_NE(company.cert, nullptr);
    std::string resp = OpensslOtherName(Pki("company.der"), "2.16.76.1.3.4");
    // The fixed size keeps the cuts below in range: 30 characters for birth date, cpf and pis
    // leave 21 for rg.
    ASSERT_EQ(resp.size(), 51u);
    // For a company, holderName is the responsible person and the subject's own name moves to
    // companyName. The personal columns then come from 2.16.76.1.3.4 instead of 2.16.76.1.3.1,
    // with the same offsets.
    HolderFields f = ExtractHolderFields(company.cert);
    EXPECT_EQ(f.holderName, "MARIA DA SILVA");
    EXPECT_EQ(f.companyName, "EMPRESA EXEMPLO LTDA:12345678000195");
    EXPECT_EQ(f.cnpj, "12345678000195");
    EXPECT_EQ(f.cei, "998877665544");
    EXPECT_EQ(f.birthDate, resp.substr(0, 8));
    EXPECT_EQ(f.cpf, resp.substr(8, 11));
    EXPECT_EQ(f.pis, resp.substr(19, 11));
    EXPECT_EQ(f.rg, resp.substr(30));
    EXPECT_EQ(f.voterNumber, "");
}

// Certificates made at run time with values at and around the layouts'
// boundaries, with long-form lengths, and in other string types.
TEST(HolderFields, BoundaryAndShortValues) {
    // ExtractHolderFields has limits of its own, apart from those of Icp::CheckHolderFieldLength.
    // A personal value of 19 characters still gives birth date and cpf, though that check refuses
    // 29, and a voter value of 45 is cut rather than refused. A voter value of 25 gives nothing,
    // and 7 personal characters do not even give a partial birth date.
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string san;
        std::string cpf, pis, rg, birth, voterNumber, voterCity;
        bool company;
    } cases[] = {
        {"personal 30", "otherName:2.16.76.1.3.1;OCT:150319801234567890112345678901", "12345678901", "12345678901", "",
         "15031980", "", "", false},
        {"personal 19", "otherName:2.16.76.1.3.1;OCT:1503198012345678901", "12345678901", "", "", "15031980", "", "",
         false},
        {"personal 7", "otherName:2.16.76.1.3.1;OCT:1503198", "", "", "", "", "", "", false},
        {"voter 25 is too short", "otherName:2.16.76.1.3.5;OCT:1234567890121230456ABCDEF", "", "", "", "", "", "",
         false},
        {"voter 45 cuts the city at 22", "otherName:2.16.76.1.3.5;OCT:123456789012123045600000000001111111111222222",
         "", "", "", "", "123456789012", "0000000000111111111122", false},
        {"utf8 value", "otherName:2.16.76.1.3.1;UTF8:150319801234567890112345678901RG", "12345678901", "12345678901",
         "RG", "15031980", "", "", false},
        {"company with short responsible data is a person",
         "otherName:2.16.76.1.3.3;OCT:12345678000195,otherName:2.16.76.1.3.4;OCT:1503198012345678901123456789011234567",
         "", "", "", "", "", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The file name is built from a counter because the case names contain spaces and the name
        // goes into the command line unquoted.
        std::string name = "c" + std::to_string(n++);
        std::string out;
        ASSERT_EQ(testsupport::Run(testsupport::Pki("issue-cert.sh") + " " + testsupport::Quote(dir.dir()) + " " + name +
                                       " --key " + testsupport::Quote(Pki("a1.key")) + " --subject '/CN=TESTE' --san " +
                                       testsupport::Quote(c.san),
                                   &out),
                  0)
            << out;
        CertHolder h(testsupport::ReadFile(dir.Path(name + ".der")));
        ASSERT_NE(h.cert, nullptr) << c.name;
        HolderFields f = ExtractHolderFields(h.cert);
        EXPECT_EQ(f.cpf, c.cpf) << c.name;
        EXPECT_EQ(f.pis, c.pis) << c.name;
        EXPECT_EQ(f.rg, c.rg) << c.name;
        EXPECT_EQ(f.birthDate, c.birth) << c.name;
        EXPECT_EQ(f.voterNumber, c.voterNumber) << c.name;
        EXPECT_EQ(f.voterCity, c.voterCity) << c.name;
        // The subject's name stays the holder name in all cases. In the last one this shows the
        // fallback: 37 characters of responsible data are too few, so the certificate is read as a
        // person's despite its company number.
        EXPECT_EQ(f.holderName, "TESTE") << c.name;
    }
}

TEST(GetSubjectAltNameByOID, ValueLengthAndAbsentIdentifier) {
    CertHolder a1(testsupport::ReadFile(Pki("a1.der")));
    // The outputs start with values the call must overwrite, so a result left untouched cannot
    // pass for a real one.
    char* value = reinterpret_cast<char*>(1);
    int32_t length = -1;
    ASSERT_EQ(_GetSubjectAltNameByOID(a1.cert, "2.16.76.1.3.6", &value, &length), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "123456789012");
    // The length includes the terminating zero: 12 digits give 13. The caller owns the text and
    // releases it with free.
    EXPECT_EQ(length, 13);
    free(value);

    value = reinterpret_cast<char*>(1);
    length = -1;
    // An absent identifier is a success, not an error: the call returns 0 and sets the pointer to
    // null and the length to 0. Callers therefore have to test the pointer, not just the return
    // code.
    EXPECT_EQ(_GetSubjectAltNameByOID(a1.cert, "2.16.76.1.3.3", &value, &length), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0);
}

TEST(GetSubjectAltNameByOID, LongValueWithLongFormLength) {
    testsupport::TempDir dir;
    // DER writes lengths above 127 in the long form; 300 takes two length bytes, 01 2C, after the
    // byte that counts them.
    std::string longValue(300, 'X');
    std::string out;
    ASSERT_EQ(testsupport::Run(Pki("issue-cert.sh") + " " + testsupport::Quote(dir.dir()) + " long --key " +
                                   testsupport::Quote(Pki("a1.key")) + " --san 'otherName:2.16.76.1.3.8;OCT:" +
                                   longValue + "'",
                               &out),
              0)
        << out;
    CertHolder h(testsupport::ReadFile(dir.Path("long.der")));
    char* value = nullptr;
    int32_t length = 0;
    ASSERT_EQ(_GetSubjectAltNameByOID(h.cert, "2.16.76.1.3.8", &value, &length), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), longValue);
    EXPECT_EQ(length, 301);
    free(value);
}

}  // namespace

namespace {

// A certificate made at run time whose subject alternative name holds the
// given other names (type-id, string tag, raw bytes), signed with a1's key.
std::vector<uint8_t> CertWithOtherNames(const std::vector<std::tuple<std::string, int, std::string>>& names) {
    std::string keyPem = testsupport::ReadText(Pki("a1.key"));
    // The BIO reads from keyPem without copying it, so the string has to outlive the BIO.
    BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509* x = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 77);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TESTE"), -1, -1,
                               0);
    X509_set_issuer_name(x, subject);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
    for (const auto& [oid, tag, bytes] : names) {
        // The bytes are stored without checking that they suit the tag, which lets the tests embed
        // broken text. The explicit length keeps zero bytes inside BMPString values.
        ASN1_STRING* str = ASN1_STRING_type_new(tag);
        ASN1_STRING_set(str, bytes.data(), static_cast<int>(bytes.size()));
        ASN1_TYPE* value = ASN1_TYPE_new();
        // Ownership moves inwards from here: value takes str, g takes value and the identifier,
        // and gens takes g. Freeing gens below releases them all, so none may be freed separately.
        ASN1_TYPE_set(value, tag, str);
        GENERAL_NAME* g = GENERAL_NAME_new();
        GENERAL_NAME_set0_othername(g, OBJ_txt2obj(oid.c_str(), 1), value);
        sk_GENERAL_NAME_push(gens, g);
    }
    X509_add1_ext_i2d(x, NID_subject_alt_name, gens, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(gens);
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above.
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    // A negative n means the encoding failed; the vector is then empty and CertHolder gets no
    // bytes to parse.
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

const std::string kFffd = "\xEF\xBF\xBD";

}  // namespace

// Bytes that are no UTF-8 in a holder field become U+FFFD, as they do in
// names, before the cuts: the records only ever hold text.
TEST(HolderFields, InvalidUtf8BecomesReplacementCharacters) {
    // The literals are split after the escapes because a hex escape takes in all the hex digits
    // that follow it: "\xFF1" would be one escape, not a byte and a digit.
    const std::string personal = std::string("15031980") + "1234567890\xFF" + "1234567890\xC0" + "RG \xC3";
    const std::string voter = std::string("12345678901\x80") + "123" + "4567" + "S\xC3O PAULO SP\xED\xA0\x80";
    // The length is given because the text contains zero bytes. The four big-endian units are J,
    // O, D800 and S.
    const std::string bmpName("\x00J\x00O\xD8\x00\x00S", 8);  // an unpaired high surrogate
    CertHolder person(CertWithOtherNames({{"2.16.76.1.3.1", V_ASN1_OCTET_STRING, personal},
                                          {"2.16.76.1.3.5", V_ASN1_OCTET_STRING, voter},
                                          {"2.16.76.1.3.6", V_ASN1_BMPSTRING, bmpName}}));
    ASSERT_NE(person.cert, nullptr);
    HolderFields f = ExtractHolderFields(person.cert);
    EXPECT_EQ(f.birthDate, "15031980");
    // The cut counts characters after the replacement. The bad byte grows to three bytes but still
    // fills one of the 11 positions, so pis starts where it should.
    EXPECT_EQ(f.cpf, "1234567890" + kFffd);
    EXPECT_EQ(f.pis, "1234567890" + kFffd);
    EXPECT_EQ(f.rg, "RG " + kFffd);
    EXPECT_EQ(f.voterNumber, "12345678901" + kFffd);
    EXPECT_EQ(f.voterZone, "123");
    EXPECT_EQ(f.voterSection, "4567");
    // C3 is replaced alone and the O after it survives. ED A0 80 would encode a surrogate, which
    // UTF-8 forbids, so its three bytes become three replacement characters.
    EXPECT_EQ(f.voterCity, "S" + kFffd + "O PAULO SP" + kFffd + kFffd + kFffd);
    EXPECT_EQ(f.cei, "JO" + kFffd + "S");

    const std::string company = "JOS\xC9 DA SILVA";  // Latin-1, not UTF-8
    CertHolder firm(CertWithOtherNames({{"2.16.76.1.3.3", V_ASN1_OCTET_STRING, "12345678000195"},
                                        {"2.16.76.1.3.2", V_ASN1_OCTET_STRING, company},
                                        {"2.16.76.1.3.4", V_ASN1_OCTET_STRING,
                                         "15031980123456789011234567890" + std::string("\xFE\xFF") + "RG12345678901234567"}}));
    ASSERT_NE(firm.cert, nullptr);
    f = ExtractHolderFields(firm.cert);
    EXPECT_EQ(f.holderName, "JOS" + kFffd + " DA SILVA");
    // The two bad bytes sit at positions 29 and 30, on either side of the cut: FE ends pis and FF
    // begins rg.
    EXPECT_EQ(f.rg, kFffd + "RG12345678901234567");

    // The export hands out the same text, with its length.
    char* value = nullptr;
    int32_t length = 0;
    ASSERT_EQ(_GetSubjectAltNameByOID(firm.cert, "2.16.76.1.3.2", &value, &length), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), "JOS" + kFffd + " DA SILVA");
    // The length is in bytes, not characters: 3 for JOS, 3 for the replacement character, 9 for
    // the rest and 1 for the terminating zero, 16 in all.
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(value)) + 1);
    free(value);
}
