// Certificate contexts checked field by field against OpenSSL (libcrypto and
// the command line), and malformed certificates.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "cert/X509Cache.h"
#include "platform/certstore.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// Every certificate the differential test reads: the test PKI and the public
// data beside the checkout (each skipped when absent).
std::vector<std::string> CertificateFiles() {
    // Gathers candidates by folder and extension, then keeps the paths OpenSSL can parse. The
    // result is empty when no folder exists, and callers skip their test on that.
    std::vector<std::string> files;
    auto add = [&](const std::string& dir, const std::string& ext) {
        std::error_code ec;
        // The overload with an error code reports a missing folder as false instead of throwing.
        if (!fs::is_directory(dir, ec)) return;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ext) files.push_back(e.path().string());
    };
    add(testsupport::PkiDir(), ".der");
    add(testsupport::SharedData() + "/rfc4134", ".cer");
    add(testsupport::SharedData() + "/icp-brasil/roots", ".der");
    // Directory order is unspecified. Sorting the paths makes the first and second certificate,
    // which other tests pick by position, the same on each run.
    std::sort(files.begin(), files.end());
    // Only certificates (the PKI folder also holds CRLs as .der? no: keep those
    // that OpenSSL reads as certificates).
    std::vector<std::string> certs;
    for (auto& f : files) {
        auto bytes = ReadFile(f);
        // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and not the
        // buffer's own start.
        const unsigned char* p = bytes.data();
        X509* x = d2i_X509(nullptr, &p, (long)bytes.size());
        if (x) certs.push_back(f);
        // A failed parse leaves x null, which X509_free accepts.
        X509_free(x);
    }
    return certs;
}

// Upper case matches both the serial printed by the openssl command and the thumbprint table
// below. With n of 0 the pointer is never read, so an empty blob may carry a null one.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* k = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// A FILETIME counts 100 ns ticks from 1601, so ten million make a second and 11644473600 seconds
// lead up to 1970. Fractions of a second are dropped.
int64_t FileTimeToUnix(const FILETIME& ft) {
    uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (int64_t)(v / 10000000ULL) - 11644473600LL;
}

int64_t Asn1TimeToUnix(const ASN1_TIME* t) {
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    // timegm reads the fields as UTC. mktime would shift them by the machine's time zone.
    return (int64_t)timegm(&tm);
}

std::vector<uint8_t> NameDer(const X509_NAME* n) {
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free once copied.
    int len = i2d_X509_NAME(n, &out);
    std::vector<uint8_t> v(out, out + len);
    OPENSSL_free(out);
    return v;
}

std::string ObjText(const ASN1_OBJECT* o) {
    char buf[128];
    // The final 1 asks for dotted numbers instead of a known name, which is the form pszObjId has.
    OBJ_obj2txt(buf, sizeof buf, o, 1);
    return buf;
}

std::string NameText(PCERT_NAME_BLOB name, DWORD type) {
    // The first call, without a buffer, returns the size including the terminating null. The
    // second must report the same size, and the resize then drops the terminator from the string.
    DWORD n = CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0);
    std::string s(n, '\0');
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, name, type, s.data(), n), n);
    s.resize(n - 1);
    return s;
}

TEST(CertContext, EveryFieldAgreesWithOpenSsl) {
    auto files = CertificateFiles();
    if (files.empty()) GTEST_SKIP() << "no test PKI and no shared data";
    // With the shared data in place a low count means a folder or extension was missed. Without
    // this check the loop would pass over too few files unnoticed.
    if (testsupport::SharedDataPresent()) {
        EXPECT_GE(files.size(), 12u);
    }
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        auto bytes = ReadFile(file);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes.data(),
                                                          (DWORD)bytes.size());
        // The code below dereferences the context, so a null one ends the test here. The error
        // code is printed in hexadecimal.
        ASSERT_NE(ctx, nullptr) << std::hex << GetLastError();
        const unsigned char* p = bytes.data();
        std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, (long)bytes.size()), X509_free);
        ASSERT_TRUE(x);
        const CERT_INFO* ci = ctx->pCertInfo;

        EXPECT_EQ(ctx->cbCertEncoded, bytes.size());
        EXPECT_EQ(0, memcmp(ctx->pbCertEncoded, bytes.data(), bytes.size()));
        // Both sides hold the encoded number, which is one less than the name: a v3 certificate
        // gives 2.
        EXPECT_EQ((long)ci->dwVersion, X509_get_version(x.get()));

        // Serial: the INTEGER's contents, reversed.
        const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
        unsigned char* ser = nullptr;
        int serLen = i2d_ASN1_INTEGER(serial, &ser);
        // Skips the tag and a single length byte, which holds while the contents are shorter than
        // 128 bytes. CryptoAPI keeps the least significant byte first, so the encoding 02 02 01 F4
        // is expected as F4 01.
        std::vector<uint8_t> contents(ser + 2, ser + serLen);  // short-form header in these files
        OPENSSL_free(ser);
        std::vector<uint8_t> reversed(contents.rbegin(), contents.rend());
        EXPECT_EQ(Hex(ci->SerialNumber.pbData, ci->SerialNumber.cbData), Hex(reversed.data(), reversed.size()));

        // Names are compared as their DER encoding, so a change in string type or attribute order
        // would show even where the text looks the same.
        std::vector<uint8_t> issuer = NameDer(X509_get_issuer_name(x.get()));
        std::vector<uint8_t> subject = NameDer(X509_get_subject_name(x.get()));
        EXPECT_EQ(Hex(ci->Issuer.pbData, ci->Issuer.cbData), Hex(issuer.data(), issuer.size()));
        EXPECT_EQ(Hex(ci->Subject.pbData, ci->Subject.cbData), Hex(subject.data(), subject.size()));

        EXPECT_EQ(FileTimeToUnix(ci->NotBefore), Asn1TimeToUnix(X509_get0_notBefore(x.get())));
        EXPECT_EQ(FileTimeToUnix(ci->NotAfter), Asn1TimeToUnix(X509_get0_notAfter(x.get())));

        // This is the algorithm named inside the signed part of the certificate, not the second
        // copy that stands beside the signature.
        const X509_ALGOR* sigAlg = X509_get0_tbs_sigalg(x.get());
        const ASN1_OBJECT* sigOid = nullptr;
        X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
        EXPECT_EQ(ci->SignatureAlgorithm.pszObjId, ObjText(sigOid));

        X509_PUBKEY* pub = X509_get_X509_PUBKEY(x.get());
        ASN1_OBJECT* keyOid = nullptr;
        const unsigned char* keyBits = nullptr;
        int keyLen = 0;
        // The get0 call lends pointers into the certificate, so nothing here is freed and they
        // stay valid as long as x does.
        X509_PUBKEY_get0_param(&keyOid, &keyBits, &keyLen, nullptr, pub);
        EXPECT_EQ(ci->SubjectPublicKeyInfo.Algorithm.pszObjId, ObjText(keyOid));
        EXPECT_EQ(Hex(ci->SubjectPublicKeyInfo.PublicKey.pbData, ci->SubjectPublicKeyInfo.PublicKey.cbData),
                  Hex(keyBits, (size_t)keyLen));
        // OpenSSL returns null for a key it cannot decode. The length in bits is then not
        // compared, while the OID and raw key bytes above still are.
        if (EVP_PKEY* k = X509_get0_pubkey(x.get())) {
            EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&ci->SubjectPublicKeyInfo)),
                      (DWORD)EVP_PKEY_get_bits(k));
        }

        // The loop uses one index for both lists, so a differing count must stop the test before
        // it starts.
        ASSERT_EQ((int)ci->cExtension, X509_get_ext_count(x.get()));
        for (DWORD i = 0; i < ci->cExtension; ++i) {
            X509_EXTENSION* e = X509_get_ext(x.get(), (int)i);
            EXPECT_EQ(ci->rgExtension[i].pszObjId, ObjText(X509_EXTENSION_get_object(e)));
            EXPECT_EQ(ci->rgExtension[i].fCritical != 0, X509_EXTENSION_get_critical(e) != 0);
            const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
            // Both sides are the contents of the extension's OCTET STRING, without its own tag and
            // length.
            EXPECT_EQ(Hex(ci->rgExtension[i].Value.pbData, ci->rgExtension[i].Value.cbData),
                      Hex(ASN1_STRING_get0_data(v), (size_t)ASN1_STRING_length(v)));
            EXPECT_EQ(CertFindExtension(ci->rgExtension[i].pszObjId, ci->cExtension, ci->rgExtension) != nullptr, true);
        }

        // The command line's view: serial, dates and the names in the order
        // of the encoding with numeric types.
        std::string out;
        // The oid option matches CERT_OID_NAME_STR in the calls below, and the comma with a space
        // is the separator CertNameToStrA uses. Turning off esc_msb leaves characters beyond ASCII
        // as UTF-8 instead of escaped bytes.
        ASSERT_EQ(testsupport::Run("openssl x509 -inform DER -noout -serial -dates -dateopt iso_8601 -subject -issuer "
                                   "-nameopt sep_comma_plus_space,utf8,oid,-esc_msb -in " +
                                       testsupport::Quote(file),
                                   &out),
                  0)
            << out;
        std::vector<uint8_t> msb(reversed.rbegin(), reversed.rend());
        // The command prints no leading sign byte, so contents 00 8F 12 are looked for as 8F12.
        // The loop stops before the last byte, so a serial of zero still leaves 00.
        size_t skip = 0;
        while (skip + 1 < msb.size() && msb[skip] == 0) ++skip;
        // The line break closes the search text, so a longer serial that merely begins with these
        // digits does not match.
        EXPECT_NE(out.find("serial=" + Hex(msb.data() + skip, msb.size() - skip) + "\n"), std::string::npos) << out;
        char when[64];
        for (auto [label, ft] : {std::pair{"notBefore=", ci->NotBefore}, std::pair{"notAfter=", ci->NotAfter}}) {
            time_t t = (time_t)FileTimeToUnix(ft);
            struct tm tm {};
            gmtime_r(&t, &tm);
            // Same layout as the iso_8601 date option asked for above, with the time in UTC and a
            // closing Z.
            strftime(when, sizeof when, "%Y-%m-%d %H:%M:%SZ", &tm);
            EXPECT_NE(out.find(std::string(label) + when), std::string::npos) << out;
        }
        // Without the no-quoting flag CertNameToStrA puts quotation marks around values with
        // special characters, which the command's output does not have under these options.
        std::string subjectText =
            NameText(const_cast<CERT_NAME_BLOB*>(&ci->Subject), CERT_OID_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG);
        std::string issuerText =
            NameText(const_cast<CERT_NAME_BLOB*>(&ci->Issuer), CERT_OID_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG);
        EXPECT_NE(out.find("subject=" + subjectText + "\n"), std::string::npos) << out << "\nours: " << subjectText;
        EXPECT_NE(out.find("issuer=" + issuerText + "\n"), std::string::npos) << out << "\nours: " << issuerText;

        // SHA-1 thumbprint property.
        uint8_t sha1[20];
        unsigned int len = 0;
        EVP_Digest(bytes.data(), bytes.size(), sha1, &len, EVP_sha1(), nullptr);
        BYTE got[20];
        // Goes in as the capacity of the buffer and comes back as the number of bytes written,
        // which the comparison then uses as the length.
        DWORD cb = sizeof got;
        ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, got, &cb));
        EXPECT_EQ(Hex(got, cb), Hex(sha1, 20));
        EXPECT_TRUE(CertFreeCertificateContext(ctx));
    }
}

TEST(CertContext, IcpBrasilRootThumbprints) {
    std::string dir = testsupport::SharedData() + "/icp-brasil/roots";
    if (!fs::is_directory(dir)) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    // Fixed thumbprints, so this test does not depend on a second digest computed at run time.
    // CERT_HASH_PROP_ID is another name for the SHA-1 property.
    struct {
        const char* file;
        const char* sha1;
    } roots[] = {
        {"ac-raiz-2001.der", "8EFDCABC93E61E925D4D1DED181A4320A467A139"},
        {"ac-raiz-v1.der", "705D2B4565C7047A540694A79AF7ABB842BDC161"},
        {"ac-raiz-v2.der", "A9822E6C6933C63C148C2DCAA44A5CF1AAD2C42E"},
        {"ac-raiz-v5.der", "4ACADAB14B74BF4FBA7BACE64B91801C44B8CC66"},
        {"ac-raiz-v10.der", "6C155ED7271A904A0DC040F0C857FF53BF6DB290"},
    };
    for (auto& r : roots) {
        auto bytes = ReadFile(dir + "/" + r.file);
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
        ASSERT_NE(c, nullptr) << r.file;
        BYTE h[20];
        DWORD cb = sizeof h;
        ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_HASH_PROP_ID, h, &cb));
        EXPECT_EQ(Hex(h, cb), r.sha1);
        // Self-signed: the signature verifies with its own key.
        EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                      (void*)c, CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)c, 0, nullptr))
            << r.file;
        CertFreeCertificateContext(c);
    }
}

// Returns on the first pass of the loop, so it yields the first certificate in sorted order, or an
// empty vector when there is none. Callers test for empty before use.
std::vector<uint8_t> SampleCertificate() {
    for (auto& f : CertificateFiles()) return ReadFile(f);
    return {};
}

TEST(CertContext, TruncatedAndBitFlippedCertificatesAreRejectedCleanly) {
    auto good = SampleCertificate();
    if (good.empty()) GTEST_SKIP() << "no certificate available";
    // Every proper prefix is refused with an ASN.1 error; the copy on the
    // heap has exactly that length so that an over-read shows under ASan.
    for (size_t n = 0; n < good.size(); ++n) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        memcpy(buf.get(), good.data(), n);
        // Clears the code left by the previous round, so what is read afterwards was set by this
        // call.
        SetLastError(0);
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, buf.get(), (DWORD)n);
        ASSERT_EQ(c, nullptr) << "prefix of " << n << " bytes accepted";
        DWORD err = GetLastError();
        // The mask drops the low byte, so any code from 0x80093100 to 0x800931FF passes. Which one
        // appears depends on where the prefix ends.
        EXPECT_TRUE((err & 0xFFFFFF00u) == 0x80093100u) << n << ": " << std::hex << err;
    }
    // Trailing bytes are not part of a certificate.
    auto longer = good;
    longer.push_back(0);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, longer.data(), (DWORD)longer.size()), nullptr);
    // Single bit flips: either refused with an error or a consistent context.
    size_t refused = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        // In a tag or length byte these two bits do different harm. On a tag of 0x30, bit 0 gives
        // 0x31, another type, and bit 7 gives 0xB0, another class. On a length of 0x82, bit 7
        // gives 0x02, turning the long form into a short one.
        for (int bit : {0, 7}) {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[good.size()]);
            memcpy(buf.get(), good.data(), good.size());
            // Each round starts from a fresh copy, so exactly one bit differs from the good
            // certificate.
            buf[i] ^= (uint8_t)(1u << bit);
            SetLastError(0);
            PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, buf.get(), (DWORD)good.size());
            if (!c) {
                ++refused;
                EXPECT_NE(GetLastError(), 0u);
                // There is no context to read or free after a refusal.
                continue;
            }
            // Whatever was accepted reads back within its own bytes.
            EXPECT_EQ(c->cbCertEncoded, good.size());
            const CERT_INFO* ci = c->pCertInfo;
            // An empty blob passes with whatever pointer it has. Otherwise both its start and its
            // end must fall within the context's own copy of the encoding.
            auto inside = [&](const BYTE* p, DWORD n) {
                return n == 0 || (p >= c->pbCertEncoded && p + n <= c->pbCertEncoded + c->cbCertEncoded);
            };
            EXPECT_TRUE(inside(ci->Issuer.pbData, ci->Issuer.cbData));
            EXPECT_TRUE(inside(ci->Subject.pbData, ci->Subject.cbData));
            for (DWORD k = 0; k < ci->cExtension; ++k)
                EXPECT_TRUE(inside(ci->rgExtension[k].Value.pbData, ci->rgExtension[k].Value.cbData));
            // The result is not checked, since a damaged name has no expected text. The call, like
            // the display name below, makes the decoder walk the altered bytes, where a sanitizer
            // would catch an over-read.
            CertNameToStrA(X509_ASN_ENCODING, &const_cast<CERT_INFO*>(ci)->Subject, CERT_X500_NAME_STR, nullptr, 0);
            char name[256];
            CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
            CertFreeCertificateContext(c);
        }
    }
    // Two flips are tried per byte, so this asks for more than one in eight to be refused: for
    // 1000 bytes, over 250 of 2000. Flips inside the key or signature bits leave the structure
    // valid, so a refusal each time cannot be expected.
    EXPECT_GT(refused, good.size() / 4);
}

TEST(CertContext, RejectsWrongEncodingTypeAndEmptyInput) {
    auto good = SampleCertificate();
    if (good.empty()) GTEST_SKIP() << "no certificate available";
    // The bytes are good and only the encoding type is wrong, so the failure has to come from the
    // argument check and not from the parser.
    EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, good.data(), (DWORD)good.size()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ASN1_EOD);
    // A complete OCTET STRING of one byte. Nothing is cut short, so the error must be the wrong
    // tag and not the end of data expected for empty input.
    uint8_t notCert[] = {0x04, 0x01, 0x00};
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, notCert, sizeof notCert), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ASN1_BADTAG);
}

TEST(CertContext, ReferencesAndComparisons) {
    auto files = CertificateFiles();
    if (files.size() < 2) GTEST_SKIP() << "needs two certificates";
    auto a = ReadFile(files[0]);
    auto b = ReadFile(files[1]);
    // c1 and c2 are made separately from the same bytes, so the comparisons below have to look at
    // contents. c3 comes from a different file and serves as the mismatch.
    PCCERT_CONTEXT c1 = CertCreateCertificateContext(X509_ASN_ENCODING, a.data(), (DWORD)a.size());
    PCCERT_CONTEXT c2 = CertCreateCertificateContext(X509_ASN_ENCODING, a.data(), (DWORD)a.size());
    PCCERT_CONTEXT c3 = CertCreateCertificateContext(X509_ASN_ENCODING, b.data(), (DWORD)b.size());
    ASSERT_TRUE(c1 && c2 && c3);
    // Duplicating returns the same pointer with one more reference. Each reference needs its own
    // free: c1's comes next and d's at the end.
    PCCERT_CONTEXT d = CertDuplicateCertificateContext(c1);
    EXPECT_EQ(d, c1);
    EXPECT_TRUE(CertFreeCertificateContext(c1));
    // The duplicate is still usable after the first reference is gone.
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, d->pCertInfo, c2->pCertInfo));
    EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, d->pCertInfo, c3->pCertInfo));
    EXPECT_TRUE(CertComparePublicKeyInfo(X509_ASN_ENCODING, &d->pCertInfo->SubjectPublicKeyInfo,
                                         &c2->pCertInfo->SubjectPublicKeyInfo));
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &d->pCertInfo->Subject, &c2->pCertInfo->Subject));
    // Serials compare as integers: a redundant sign byte does not matter.
    CERT_INFO id = *d->pCertInfo;
    // The copied structure still points into d's memory. The serial is copied out so that it can
    // grow, and the vector must live until the comparison is done.
    std::vector<BYTE> serial(id.SerialNumber.pbData, id.SerialNumber.pbData + id.SerialNumber.cbData);
    // The last byte is the most significant one. With its top bit clear, a further zero leaves the
    // value unchanged: F4 01 and F4 01 00 are both 500. With the bit set the number would be
    // negative and a zero would change it.
    if (!(serial.back() & 0x80)) {
        serial.push_back(0);
        id.SerialNumber = {(DWORD)serial.size(), serial.data()};
        EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, &id, c2->pCertInfo));
    }
    CertFreeCertificateContext(d);
    CertFreeCertificateContext(c2);
    CertFreeCertificateContext(c3);
    // Freeing null counts as success, so cleanup code needs no test of its own.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(CertContext, PropertiesOfAContext) {
    auto bytes = SampleCertificate();
    if (bytes.empty()) GTEST_SKIP() << "no certificate available";
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
    ASSERT_NE(c, nullptr);
    DWORD cb = 0;
    // A context made from bare bytes has no link to a private key until one is set.
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);

    std::u16string container = u"chave-1", provider = u"Microsoft Enhanced Cryptographic Provider v1.0";
    // One parameter with its own data makes the property nested: a structure pointing to an array
    // whose element points to bytes. Reading it back has to rebuild all the levels.
    BYTE paramData[] = {1, 2, 3};
    CRYPT_KEY_PROV_PARAM param{7, paramData, sizeof paramData, 0};
    CRYPT_KEY_PROV_INFO kpi{};
    kpi.pwszContainerName = (LPWSTR)container.c_str();
    kpi.pwszProvName = (LPWSTR)provider.c_str();
    kpi.dwProvType = 1;
    kpi.dwFlags = 0x20;
    kpi.cProvParam = 1;
    kpi.rgProvParam = &param;
    kpi.dwKeySpec = AT_SIGNATURE;
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &kpi));
    // Without a buffer the call succeeds and stores the required size in cb.
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
    // Words of 64 bits give the block the alignment its pointers need. The size is rounded up, so
    // 150 bytes would take 19 words, or 152 bytes.
    std::vector<uint64_t> block((cb + 7) / 8);
    // One byte short is the tightest failing case. The call must refuse and replace the size by
    // the one needed, so that a caller can retry.
    DWORD small = cb - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &small));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(small, cb);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &cb));
    auto* got = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data());
    EXPECT_EQ(std::u16string((char16_t*)got->pwszContainerName), container);
    EXPECT_EQ(std::u16string((char16_t*)got->pwszProvName), provider);
    EXPECT_EQ(got->dwProvType, 1u);
    EXPECT_EQ(got->dwFlags, 0x20u);
    EXPECT_EQ(got->dwKeySpec, (DWORD)AT_SIGNATURE);
    ASSERT_EQ(got->cProvParam, 1u);
    EXPECT_EQ(got->rgProvParam[0].dwParam, 7u);
    EXPECT_EQ(Hex(got->rgProvParam[0].pbData, got->rgProvParam[0].cbData), "010203");
    // Every pointer lies inside the block.
    auto* base = reinterpret_cast<BYTE*>(block.data());
    // The comparison with the start is strict because the structure itself occupies the beginning
    // of the block and the text can only follow it.
    EXPECT_TRUE((BYTE*)got->pwszProvName > base && (BYTE*)got->pwszProvName < base + cb);
    // This property was never set by itself. Its value comes from dwKeySpec in the provider
    // information stored above.
    DWORD spec = 0;
    cb = sizeof spec;
    EXPECT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_SPEC_PROP_ID, &spec, &cb));
    EXPECT_EQ(spec, (DWORD)AT_SIGNATURE);

    std::u16string friendly = u"Meu certificado ç";
    // The blob's size is in bytes and includes the terminator: 17 characters and a null make 36
    // bytes.
    CRYPT_DATA_BLOB fb{(DWORD)((friendly.size() + 1) * 2), (BYTE*)friendly.c_str()};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &fb));
    char name[128];
    // The returned count includes the null and is in bytes of the narrow text. The last letter
    // takes two bytes in UTF-8, so the 17 characters give 19.
    EXPECT_EQ(CertGetNameStringA(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, sizeof name),
              strlen("Meu certificado ç") + 1);
    EXPECT_STREQ(name, "Meu certificado ç");
    // Zero starts the enumeration and each later call passes the identifier last returned. The key
    // specification read above does not turn up between the two, as it is derived and not stored.
    EXPECT_EQ(CertEnumCertificateContextProperties(c, 0), (DWORD)CERT_KEY_PROV_INFO_PROP_ID);
    EXPECT_EQ(CertEnumCertificateContextProperties(c, CERT_KEY_PROV_INFO_PROP_ID), (DWORD)CERT_FRIENDLY_NAME_PROP_ID);
    // Setting a property with null data removes it, which the failing read after it confirms.
    EXPECT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
    cb = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb));

    // The key identifier: the extension's value, else the SHA-1 of the key.
    BYTE kid[64];
    // The size has to be set again, since the failed read above was given 0.
    cb = sizeof kid;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_IDENTIFIER_PROP_ID, kid, &cb));
    EXPECT_GT(cb, 0u);
    CertFreeCertificateContext(c);
}

TEST(CertContext, OidInformation) {
    // Group 0 searches all groups. An alg of 0 means the row has no algorithm identifier to
    // compare. The signature row expects the same number as its hash, sha256.
    struct {
        const char* oid;
        DWORD group;
        const char16_t* name;
        ALG_ID alg;
    } cases[] = {
        {"2.5.4.3", 0, u"CN", 0},
        {"2.5.4.10", CRYPT_RDN_ATTR_OID_GROUP_ID, u"O", 0},
        {"2.5.29.19", 0, u"Basic Constraints", 0},
        {"1.2.840.113549.1.1.11", 0, u"sha256RSA", 0x800c},
        {"1.3.14.3.2.26", CRYPT_HASH_ALG_OID_GROUP_ID, u"sha1", 0x8004},
        {"2.16.840.1.101.3.4.2.1", 0, u"sha256", 0x800c},
    };
    for (auto& c : cases) {
        // The added flag keeps the lookup to the local tables, without a search in a directory
        // service.
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)c.oid,
                                                 c.group | CRYPT_OID_DISABLE_SEARCH_DS_FLAG);
        ASSERT_NE(info, nullptr) << c.oid;
        EXPECT_EQ(std::u16string((const char16_t*)info->pwszName), c.name);
        if (c.alg) {
            EXPECT_EQ(info->Algid, c.alg) << c.oid;
        }
    }
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)"1.2.3.4.5", 0), nullptr);
    // The OID is known, as the first row of the table shows, but it is a name attribute, so a
    // search limited to hash algorithms must miss it.
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)"2.5.4.3", CRYPT_HASH_ALG_OID_GROUP_ID), nullptr);
    // For this key type the argument is a pointer to the identifier, not the number itself.
    ALG_ID sha1 = 0x8004;
    PCCRYPT_OID_INFO h = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &sha1, CRYPT_HASH_ALG_OID_GROUP_ID);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->pszOID, "1.3.14.3.2.26");
    // A signature algorithm is looked up by two identifiers in a row, the hash first and the
    // public key algorithm second.
    ALG_ID pair[2] = {0x800c, 0x2400};
    PCCRYPT_OID_INFO s = CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->pszOID, "1.2.840.113549.1.1.11");
}

}  // namespace

// The parses shared between certificate objects are found by a digest and
// length of the encoding, and taken only for exactly the bytes they were
// made from. Two real certificates that share a SHA-1 cannot be made here, so
// the cache is given two encodings under one name, as such a pair would be:
// neither is served the other's parse, nor so the other's public key.
TEST(CertParseCache, AParseServesOnlyTheBytesItWasMadeFrom) {
    // Find hands out a reference that the caller must free, so hits are held in this pointer type
    // just like fresh parses.
    struct X509Free {
        void operator()(X509* x) const { X509_free(x); }
    };
    using X509Ptr = std::unique_ptr<X509, X509Free>;
    auto parse = [](const std::vector<uint8_t>& der) {
        const unsigned char* p = der.data();
        return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    };
    const auto a1 = ReadFile(testsupport::Pki("a1.der"));
    const auto a3 = ReadFile(testsupport::Pki("a3.der"));
    std::vector<uint8_t> a1Changed = a1;  // the same length, one byte of the signature other
    // A certificate's encoding ends with its signature, so this leaves the structure and the
    // length as they were.
    a1Changed.back() ^= 0x01;
    X509Ptr p1 = parse(a1), p3 = parse(a3);
    ASSERT_TRUE(p1 && p3);

    // The budget of 1 MiB leaves ample room for these entries, so the misses below come from the
    // comparison of bytes and not from eviction.
    certstore::X509Cache cache(size_t{1} << 20);
    const std::string name = "one name for every encoding";
    cache.Add(name, a1.data(), a1.size(), p1.get());
    // A hit must be the very object that was added, which is why pointers are compared here and
    // not contents.
    X509Ptr hit(cache.Find(name, a1.data(), a1.size()));
    EXPECT_EQ(hit.get(), p1.get()) << "the same bytes find their parse";
    EXPECT_EQ(cache.Find(name, a3.data(), a3.size()), nullptr) << "another certificate under the same name";
    EXPECT_EQ(cache.Find(name, a1Changed.data(), a1Changed.size()), nullptr) << "the same length, other bytes";
    EXPECT_EQ(cache.Find(name, a1.data(), a1.size() - 1), nullptr) << "a prefix of the bytes";
    // The other certificate's parse, offered under the taken name, is not
    // kept in place of the first; each still finds only its own.
    cache.Add(name, a3.data(), a3.size(), p3.get());
    EXPECT_EQ(cache.Find(name, a3.data(), a3.size()), nullptr);
    X509Ptr again(cache.Find(name, a1.data(), a1.size()));
    ASSERT_EQ(again.get(), p1.get());
    // EVP_PKEY_eq returns 1 for equal keys and zero or a negative number otherwise, so the result
    // is compared with 1 and not merely tested for being nonzero.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(again.get()), X509_get0_pubkey(p1.get())), 1);
}

// The cache holds parses up to a memory budget, whatever their count; past
// it the least recently used go first.
TEST(CertParseCache, BoundedByMemoryTheLeastRecentlyUsedGoingFirst) {
    const auto a1 = ReadFile(testsupport::Pki("a1.der"));
    const unsigned char* p = a1.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(a1.size()));
    ASSERT_NE(x, nullptr);
    // The charge for one entry follows from the length of its encoding. Using the same certificate
    // under different names gives all entries the same cost, so budgets can be written as a number
    // of parses.
    const size_t cost = certstore::X509Cache::Cost(a1.size());
    {
        // 2,000 parses fit a budget of 2,000 parses' cost: none is lost.
        certstore::X509Cache cache(2000 * cost);
        for (int i = 0; i < 2000; ++i) cache.Add("n" + std::to_string(i), a1.data(), a1.size(), x);
        EXPECT_EQ(cache.Count(), 2000u);
        for (int i = 0; i < 2000; ++i) {
            X509* hit = cache.Find("n" + std::to_string(i), a1.data(), a1.size());
            EXPECT_EQ(hit, x) << i;
            // Gives back the reference Find added. The test keeps its own in x, released once at
            // the end.
            X509_free(hit);
        }
    }
    certstore::X509Cache cache(3 * cost);
    for (const char* n : {"a", "b", "c"}) cache.Add(n, a1.data(), a1.size(), x);
    X509_free(cache.Find("a", a1.data(), a1.size()));  // "a" used again: "b" is now the oldest
    // The cache is full with three, so this addition pushes one out. The order of use is then b,
    // c, a, and b goes.
    cache.Add("d", a1.data(), a1.size(), x);
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(cache.Find("b", a1.data(), a1.size()), nullptr);
    for (const char* n : {"a", "c", "d"}) {
        X509* hit = cache.Find(n, a1.data(), a1.size());
        EXPECT_EQ(hit, x) << n;
        X509_free(hit);
    }
    X509_free(x);
}

// Past its budget the cache keeps as much as the certificate objects held at
// once, up to its ceiling: the parses of a store larger than the budget are
// all still there when the store, its objects gone, is listed again; the
// cache never keeps more than was held at once, nor more than the ceiling.
TEST(CertParseCache, KeepsWhatObjectsHeldAtOnceUpToItsCeiling) {
    const auto a1 = ReadFile(testsupport::Pki("a1.der"));
    const unsigned char* p = a1.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(a1.size()));
    ASSERT_NE(x, nullptr);
    const size_t cost = certstore::X509Cache::Cost(a1.size());
    // Reports whether a name is present without keeping the reference. A successful look also
    // counts as a use and so changes which entry goes next.
    auto found = [&](certstore::X509Cache& cache, const std::string& name) {
        X509* hit = cache.Find(name, a1.data(), a1.size());
        X509_free(hit);
        return hit != nullptr;
    };
    // The first number is the ordinary budget, two parses, and the second the ceiling, six.
    certstore::X509Cache cache(2 * cost, 6 * cost);
    // A store of four, listed: each object holds its parse, then lets go.
    for (int i = 0; i < 4; ++i) {
        // Announced before the parse is added, so the bound has already grown when the third and
        // fourth arrive. With a budget of two they would otherwise push out the first ones.
        cache.Held(a1.size());
        cache.Add("s" + std::to_string(i), a1.data(), a1.size(), x);
    }
    for (int i = 0; i < 4; ++i) cache.Released(a1.size());
    EXPECT_EQ(cache.Count(), 4u);
    // Reading them in this order leaves s0 as the least recently used, which the eviction below
    // relies on.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(found(cache, "s" + std::to_string(i))) << i;
    // Nothing held now: one parse more still finds the bound of four, and
    // the least recently used goes.
    cache.Add("t", a1.data(), a1.size(), x);
    EXPECT_EQ(cache.Count(), 4u);
    EXPECT_FALSE(found(cache, "s0"));
    EXPECT_TRUE(found(cache, "t"));
    // Nine held at once: the ceiling of six holds.
    for (int i = 0; i < 9; ++i) {
        cache.Held(a1.size());
        cache.Add("u" + std::to_string(i), a1.data(), a1.size(), x);
    }
    for (int i = 0; i < 9; ++i) cache.Released(a1.size());
    EXPECT_EQ(cache.Count(), 6u);
    // Only the last six added remain, u3 to u8. The earlier entries s1, s2, s3 and t went before
    // them, as they had been used longer ago.
    for (int i = 3; i < 9; ++i) EXPECT_TRUE(found(cache, "u" + std::to_string(i))) << i;
    X509_free(x);
}
