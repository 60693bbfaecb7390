/*
 * Checks the text CryptFormatObject writes for certificate extensions, with its Portuguese labels,
 * and its answers on size queries, unknown object identifiers and bad input. FormatExtension finds
 * one extension, runs the size call and then the fill call, and turns the UTF-16 result into UTF-8
 * so the tests can search it as a plain string. Failures come back as marker texts, which then
 * miss the expected substring and show up in the test output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/format.h"
#include "testsupport.h"

namespace {

// The formatted text of the certificate's extension, as UTF-8.
std::string FormatExtension(PCCERT_CONTEXT c, const char* oid, DWORD flags = 0) {
    PCERT_EXTENSION e = CertFindExtension(oid, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
    if (!e) return "(absent)";
    DWORD size = 0;
    // A null buffer only asks for the size, which is in bytes and counts the terminating zero.
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, flags, nullptr, oid, e->Value.pbData, e->Value.cbData, nullptr, &size))
        return "(failed)";
    std::vector<char16_t> buf(size / 2);
    // The fill call must report the same size as the query and end the buffer with a zero.
    DWORD got = size;
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, flags, nullptr, oid, e->Value.pbData, e->Value.cbData, buf.data(),
                           &got) ||
        got != size || buf.back() != 0)
        return "(failed)";
    std::string s;
    for (char16_t ch : buf) {
        if (!ch) break;
        // Each unit is encoded on its own, so surrogate pairs are not joined. For example ç, 0xE7,
        // becomes 0xC3 0xA7.
        if (ch < 0x80) s += (char)ch;
        else if (ch < 0x800) { s += (char)(0xC0 | (ch >> 6)); s += (char)(0x80 | (ch & 0x3F)); }
        else { s += (char)(0xE0 | (ch >> 12)); s += (char)(0x80 | ((ch >> 6) & 0x3F)); s += (char)(0x80 | (ch & 0x3F)); }
    }
    return s;
}

TEST(CryptFormatObject, ExtensionsOfTheTestPki) {
    auto der = testsupport::ReadFile(testsupport::Pki("a1.der"));
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* oid;
        const char* contains;
    } cases[] = {
        {szOID_KEY_USAGE, "Assinatura Digital, Irretratabilidade, Cifragem de Chave (e0)"},
        {szOID_BASIC_CONSTRAINTS2, "Tipo de Assunto=Entidade Final, Restrição de Comprimento de Caminho=Nenhum"},
        {szOID_CERT_POLICIES, "[1]Política de Certificado:Identificador de Política=2.16.76.1.2.1.99"},
        {szOID_CRL_DIST_POINTS, "URL=http://127.0.0.1:1/ca.crl"},
        {szOID_ENHANCED_KEY_USAGE, "Autenticação de Cliente (1.3.6.1.5.5.7.3.2), Email Seguro (1.3.6.1.5.5.7.3.4)"},
        {szOID_SUBJECT_ALT_NAME2, "Endereço RFC822=fulano@exemplo.com.br"},
        {szOID_AUTHORITY_KEY_IDENTIFIER2, "ID da Chave=33 c7 9a 07"},
        {szOID_SUBJECT_KEY_IDENTIFIER, "96 d5 7c 1e"},
    };
    for (const auto& t : cases) {
        std::string text = FormatExtension(c, t.oid);
        EXPECT_NE(text.find(t.contains), std::string::npos) << t.oid << ": " << text;
    }
    // Several lines with the multi-line flag.
    EXPECT_NE(FormatExtension(c, szOID_BASIC_CONSTRAINTS2, CRYPT_FORMAT_STR_MULTI_LINE).find("\r\n"),
              std::string::npos);
    CertFreeCertificateContext(c);
}

TEST(CryptFormatObject, SizesUnknownValuesAndBadInput) {
    const BYTE value[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    DWORD size = 0;
    ASSERT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, "1.2.3.4", value, sizeof value, nullptr, &size));
    // Five pairs and four spaces make 14 characters, and the zero makes 15, so 30 bytes.
    EXPECT_EQ(size, (DWORD)(sizeof(u"30 03 01 01 ff")));
    std::vector<char16_t> small(3);
    // Six bytes hold three characters, too few for the 30 bytes needed.
    DWORD got = 6;
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, "1.2.3.4", value, sizeof value, small.data(), &got));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(got, size);
    // A key usage that is not a BIT STRING does not format.
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, szOID_KEY_USAGE, value, sizeof value, nullptr, &size));
    // Only the two header bytes are passed, so the announced three bytes of content are cut off.
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, szOID_CERT_POLICIES, value, 2, nullptr, &size));
}

}  // namespace
