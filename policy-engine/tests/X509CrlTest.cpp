// Revocation lists: listed and not listed as openssl crl says, revocation
// dates, a second decoding into the same object, the issuer checks of the
// signature test, and lists that cannot serve as complete lists.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "X509TestSupport.h"
#include "x509/X509Crl.h"

using namespace testsupport;
using x509test::LoadCertificate;

namespace {

// "Aug 22 07:00:00 1999 GMT", as openssl prints a time.
std::string OpensslTimeText(const Utils::DateTime& t) {
    time_t secs = (time_t)(t.GetValue() / 10000000ull - 11644473600ull);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d GMT", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

// The serial numbers (upper-case hexadecimal) and revocation dates that
// openssl crl -text lists.
std::map<std::string, std::string> OpensslEntries(const std::string& crlPath) {
    std::string out;
    testsupport::Run("openssl crl -inform DER -noout -text -in " + Quote(crlPath), &out);
    std::map<std::string, std::string> entries;
    std::istringstream in(out);
    std::string line, serial;
    while (std::getline(in, line)) {
        auto s = line.find("Serial Number: ");
        if (s != std::string::npos) serial = line.substr(s + 15);
        auto d = line.find("Revocation Date: ");
        if (d != std::string::npos && !serial.empty()) entries[serial] = line.substr(d + 17);
    }
    return entries;
}

std::string SerialHex(const X509Certificate& cert) {
    Utils::ByteArray serial = cert.GetSerialNumber();
    serial.Reverse();
    std::string hex = serial.ToHex().Str();
    // openssl prints the integer without leading zero bytes.
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
    return hex;
}

TEST(X509Crl, ListedAsOpensslSays) {
    struct Row {
        std::string crl;
        std::vector<std::string> certs;
    };
    std::vector<Row> rows = {
        {Pki("ca.crl"), {Pki("revoked.der"), Pki("a1.der"), Pki("a3.der"), Pki("company.der"), Pki("expired.der")}},
        {Pki("root.crl"), {Pki("ca.der"), Pki("revoked.der")}},
    };
    if (SharedDataPresent()) {
        std::vector<std::string> rfc = {x509test::Rfc4134("AliceRSASignByCarl.cer"),
                                        x509test::Rfc4134("BobRSASignByCarl.cer"),
                                        x509test::Rfc4134("DianeRSASignByCarl.cer"),
                                        x509test::Rfc4134("CarlRSASelf.cer")};
        for (const char* crl : {"CarlRSACRLForAll.crl", "CarlRSACRLForCarl.crl", "CarlRSACRLEmpty.crl"})
            rows.push_back({x509test::Rfc4134(crl), rfc});
    }
    int listed = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.crl);
        auto expected = OpensslEntries(r.crl);
        X509Crl crl;
        ASSERT_TRUE(x509test::LoadCrl(crl, r.crl));
        ASSERT_TRUE(crl.IsUsableForRevocation());
        for (const std::string& path : r.certs) {
            SCOPED_TRACE(path);
            auto cert = LoadCertificate(path);
            ASSERT_TRUE(cert);
            auto it = expected.find(SerialHex(*cert));
            std::unique_ptr<X509CrlEntry> entry;
            bool revoked = crl.IsRevoked(*cert, &entry);
            EXPECT_EQ(revoked, it != expected.end());
            if (revoked) {
                ++listed;
                ASSERT_TRUE(entry);
                EXPECT_EQ(OpensslTimeText(entry->GetRevocationDate()), it->second);
                EXPECT_EQ(entry->GetSerialNumber(), cert->GetSerialNumber());
            } else {
                EXPECT_FALSE(entry) << "an unlisted certificate leaves the entry untouched";
            }
        }
    }
    EXPECT_GE(listed, 1);
}

TEST(X509Crl, AliceIsListedInCarlsListForAll) {
    if (!SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    X509Crl crl;
    ASSERT_TRUE(x509test::LoadCrl(crl, x509test::Rfc4134("CarlRSACRLForAll.crl")));
    auto alice = LoadCertificate(x509test::Rfc4134("AliceRSASignByCarl.cer"));
    std::unique_ptr<X509CrlEntry> entry;
    ASSERT_TRUE(crl.IsRevoked(*alice, &entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(OpensslTimeText(entry->GetRevocationDate()), "Aug 22 07:00:00 1999 GMT");
    EXPECT_EQ(OpensslTimeText(crl.GetThisUpdate()), "Aug 27 07:00:00 1999 GMT");
    EXPECT_FALSE(crl.GetNextUpdate().IsSet());
    // A v1 list without extensions: nothing that could make it partial.
    EXPECT_EQ(crl.GetExtensions().Size(), 0u);
    // Carl's certificate and list carry no key identifiers: the signature
    // test never accepts such a pair.
    auto carl = LoadCertificate(x509test::Rfc4134("CarlRSASelf.cer"));
    EXPECT_FALSE(crl.VerifySignature(*carl));
}

TEST(X509Crl, SecondDecodingIntoTheSameObject) {
    X509Crl crl;
    ASSERT_TRUE(x509test::LoadCrl(crl, Pki("ca.crl")));
    auto revoked = LoadCertificate(Pki("revoked.der"));
    auto ca = LoadCertificate(Pki("ca.der"));
    auto root = LoadCertificate(Pki("root.der"));
    std::unique_ptr<X509CrlEntry> entry;
    ASSERT_TRUE(crl.IsRevoked(*revoked, &entry));
    ASSERT_TRUE(crl.VerifySignature(*ca));
    ASSERT_GE(crl.GetExtensions().Size(), 2u);  // authority key identifier, CRL number
    Utils::DateTime date = entry->GetRevocationDate();
    // The entry's reason code, read through its own extensions.
    EXPECT_NE(entry->GetExtensions().Find("2.5.29.21"), nullptr);

    // The root's list into the same object: its answers, not the first's.
    ASSERT_TRUE(x509test::LoadCrl(crl, Pki("root.crl")));
    std::unique_ptr<X509CrlEntry> none;
    EXPECT_FALSE(crl.IsRevoked(*revoked, &none));
    EXPECT_FALSE(none);
    EXPECT_FALSE(crl.VerifySignature(*ca));
    EXPECT_TRUE(crl.VerifySignature(*root));
    // The entry of the first list holds its own reference.
    EXPECT_EQ(entry->GetRevocationDate(), date);
    EXPECT_NE(entry->GetExtensions().Find("2.5.29.21"), nullptr);

    // And back: the first list's answers again.
    ASSERT_TRUE(x509test::LoadCrl(crl, Pki("ca.crl")));
    EXPECT_TRUE(crl.IsRevoked(*revoked, &none));
    EXPECT_TRUE(crl.VerifySignature(*ca));
    crl.Clear();
    EXPECT_TRUE(crl.IsEmpty());
    EXPECT_EQ(crl.GetExtensions().Size(), 0u);
}

TEST(X509Crl, EncodeDecodeAndTexts) {
    auto der = ReadFile(Pki("ca.crl"));
    X509Crl crl;
    StatusHolder status;
    DWORD length = 0;
    crl.EncodeBuffer(&status, nullptr, &length);
    EXPECT_EQ(StatusInfo::CodeOf(status), -610);
    const BYTE junk[] = {0x30, 0x00};
    crl.DecodeBuffer(&status, junk, sizeof junk);
    EXPECT_EQ(StatusInfo::CodeOf(status), -123);
    EXPECT_STREQ(status->GetCause()->GetWhere(), "CertCreateCRLContext");
    crl.DecodeBuffer(&status, der.data(), (DWORD)der.size());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    crl.EncodeBuffer(&status, nullptr, &length);
    EXPECT_EQ(StatusInfo::CodeOf(status), 1);
    EXPECT_EQ(length, der.size());
    std::vector<BYTE> out(length - 1);
    length = (DWORD)out.size();
    crl.EncodeBuffer(&status, out.data(), &length);
    EXPECT_EQ(length, der.size());
    out.resize(length);
    crl.EncodeBuffer(&status, out.data(), &length);
    EXPECT_EQ(out, der);
    std::string text = crl.ToString().Str();
    EXPECT_NE(text.find("Issuer=[C=BR, O=ICP-Brasil Teste"), std::string::npos) << text;
    EXPECT_NE(text.find("Entries=[1]"), std::string::npos) << text;
}

// ---- lists made here --------------------------------------------------------

struct Pem {
    static EVP_PKEY* Key(const std::string& path) {
        BIO* b = BIO_new_file(path.c_str(), "r");
        EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        return k;
    }
    static X509* Cert(const std::string& path) {
        BIO* b = BIO_new_file(path.c_str(), "r");
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        return x;
    }
};

// A list of the intermediate that lists `revoked`, with the authority key
// identifier and the extra extensions (nid or dotted identifier, critical
// flag, DER value).
struct ExtraExtension {
    const char* oid;
    bool critical;
    std::vector<uint8_t> value;
};

// The list signed with `key`, as DER (empty on failure).
std::vector<uint8_t> SignedDer(X509_CRL* crl, EVP_PKEY* key) {
    std::vector<uint8_t> der;
    if (X509_CRL_sign(crl, key, EVP_sha256()) <= 0) return der;
    int n = i2d_X509_CRL(crl, nullptr);
    if (n <= 0) return der;
    der.resize((size_t)n);
    unsigned char* p = der.data();
    i2d_X509_CRL(crl, &p);
    return der;
}

std::vector<uint8_t> MakeCrl(const std::vector<ExtraExtension>& extras, bool nextUpdate = true,
                             bool withKeyId = true) {
    EVP_PKEY* key = Pem::Key(Pki("ca.key"));
    X509* issuer = Pem::Cert(Pki("ca.pem"));
    X509* revoked = Pem::Cert(Pki("revoked.pem"));
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr) - 3600);
    X509_CRL_set1_lastUpdate(crl, now);
    ASN1_TIME* next = ASN1_TIME_set(nullptr, time(nullptr) + 86400);
    if (nextUpdate) X509_CRL_set1_nextUpdate(crl, next);
    X509_REVOKED* r = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(revoked));
    X509_REVOKED_set_revocationDate(r, now);
    X509_CRL_add0_revoked(crl, r);
    if (withKeyId) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, nullptr, nullptr, crl, 0);
        X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
        X509_CRL_add_ext(crl, aki, -1);
        X509_EXTENSION_free(aki);
    }
    for (const ExtraExtension& e : extras) {
        ASN1_OBJECT* obj = OBJ_txt2obj(e.oid, 1);
        ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, e.value.data(), (int)e.value.size());
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, os);
        X509_CRL_add_ext(crl, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(os);
        ASN1_OBJECT_free(obj);
    }
    X509_CRL_sort(crl);
    std::vector<uint8_t> der = SignedDer(crl, key);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    X509_free(revoked);
    X509_free(issuer);
    EVP_PKEY_free(key);
    return der;
}

TEST(X509Crl, ListsThatAreNotCompleteAreRefused) {
    auto a1 = LoadCertificate(Pki("a1.der"));
    auto revoked = LoadCertificate(Pki("revoked.der"));
    auto ca = LoadCertificate(Pki("ca.der"));
    const std::vector<uint8_t> deltaBase = {0x02, 0x01, 0x05};                  // BaseCRLNumber 5
    const std::vector<uint8_t> idp = {0x30, 0x03, 0x81, 0x01, 0xFF};           // onlyContainsUserCerts
    // distributionPoint [0] { fullName [0] { URI "http://x/c.crl" } } and nothing else.
    const std::vector<uint8_t> nameOnlyIdp = {0x30, 0x14, 0xA0, 0x12, 0xA0, 0x10, 0x86, 0x0E, 'h', 't', 't', 'p',
                                              ':',  '/',  '/',  'x',  '/',  'c',  '.',  'c',  'r',  'l'};
    struct Row {
        const char* what;
        std::vector<ExtraExtension> extras;
        bool usable;
    } rows[] = {
        {"plain", {}, true},
        {"delta-CRL indicator", {{"2.5.29.27", true, deltaBase}}, false},
        {"issuing distribution point", {{"2.5.29.28", true, idp}}, false},
        // The rule the downloads apply: a point that only names itself covers all.
        {"issuing distribution point that only names its point", {{"2.5.29.28", true, nameOnlyIdp}}, true},
        {"unknown critical extension", {{"1.2.3.4.5", true, {0x05, 0x00}}}, false},
        {"unknown extension, not critical", {{"1.2.3.4.5", false, {0x05, 0x00}}}, true},
        {"critical CRL number that does not decode", {{"2.5.29.20", true, {0x04, 0x00}}}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto der = MakeCrl(r.extras);
        TempDir dir;
        WriteFile(dir.Path("l.crl"), der);
        // openssl reads each of them.
        EXPECT_EQ(testsupport::Run("openssl crl -inform DER -noout -in " + Quote(dir.Path("l.crl"))), 0);
        X509Crl crl;
        StatusHolder status;
        crl.DecodeBuffer(&status, der.data(), (DWORD)der.size());
        ASSERT_TRUE(StatusInfo::IsOk(status));
        EXPECT_TRUE(crl.VerifySignature(*ca));
        EXPECT_EQ(crl.IsUsableForRevocation(), r.usable);
        std::unique_ptr<X509CrlEntry> entry;
        EXPECT_TRUE(crl.IsRevoked(*revoked, &entry));
        // An unlisted certificate is answered "not revoked" only by a complete list.
        EXPECT_EQ(crl.IsRevoked(*a1, &entry), !r.usable);
    }
}

TEST(X509Crl, SignatureTestChecksTheIssuer) {
    TempDir dir;
    // The intermediate's key in a CA certificate without cRLSign, and in an
    // end-entity certificate: same key identifier, refused all the same.
    WriteText(dir.Path("ext.cnf"),
              "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    ASSERT_EQ(testsupport::Run("openssl req -new -key " + Quote(Pki("ca.key")) + " -subj /CN=nocrlsign -out " +
                               Quote(dir.Path("n.csr")) + " && openssl x509 -req -in " + Quote(dir.Path("n.csr")) +
                               " -CA " + Quote(Pki("root.pem")) + " -CAkey " + Quote(Pki("root.key")) +
                               " -set_serial 77 -days 30 -extfile " + Quote(dir.Path("ext.cnf")) +
                               " -extensions ext -outform DER -out " + Quote(dir.Path("nocrlsign.der"))),
              0);
    ASSERT_TRUE(x509test::IssueCert(dir.dir(), "leafkey", "--issuer root --key " + Quote(Pki("ca.key"))));
    X509Crl crl;
    ASSERT_TRUE(x509test::LoadCrl(crl, Pki("ca.crl")));
    struct Row {
        std::string issuer;
        bool accepted;
    } rows[] = {
        {Pki("ca.der"), true},
        {Pki("root.der"), false},
        {Pki("a1.der"), false},
        {dir.Path("nocrlsign.der"), false},
        {dir.Path("leafkey.der"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.issuer);
        auto issuer = LoadCertificate(r.issuer);
        ASSERT_TRUE(issuer);
        EXPECT_EQ(crl.VerifySignature(*issuer), r.accepted);
    }
    // Signed with the right key but without an authority key identifier.
    auto der = MakeCrl({}, false, false);
    X509Crl bare;
    StatusHolder status;
    bare.DecodeBuffer(&status, der.data(), (DWORD)der.size());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_FALSE(bare.GetNextUpdate().IsSet());
    EXPECT_FALSE(bare.VerifySignature(*LoadCertificate(Pki("ca.der"))));
    // A flipped signature bit with everything else right.
    auto good = MakeCrl({});
    good[good.size() - 5] ^= 1;
    X509Crl flipped;
    flipped.DecodeBuffer(&status, good.data(), (DWORD)good.size());
    ASSERT_TRUE(StatusInfo::IsOk(status));
    EXPECT_FALSE(flipped.VerifySignature(*LoadCertificate(Pki("ca.der"))));
}

}  // namespace

namespace {

TEST(X509Crl, ListedByThePlatformWithoutAMatchingEntryIsRevoked) {
    X509Crl crl;
    ASSERT_TRUE(x509test::LoadCrl(crl, Pki("ca.crl")));
    auto revoked = LoadCertificate(Pki("revoked.der"));
    // The same integer with one more (most significant) zero byte: the
    // platform compares integers and finds it, the entry search compares
    // bytes and does not.
    CRYPT_INTEGER_BLOB& serial = revoked->GetContext()->pCertInfo->SerialNumber;
    CRYPT_INTEGER_BLOB saved = serial;
    std::vector<BYTE> longer(saved.pbData, saved.pbData + saved.cbData);
    longer.push_back(0x00);
    serial.pbData = longer.data();
    serial.cbData = (DWORD)longer.size();
    std::unique_ptr<X509CrlEntry> entry;
    bool listed = crl.IsRevoked(*revoked, &entry);
    serial = saved;
    EXPECT_TRUE(listed);
    EXPECT_FALSE(entry);
}

}  // namespace

namespace {

// ---- look-ups in lists whose order by serial is easy to get wrong --------

// An entry: its serial (the DER INTEGER's contents), its revocation date
// (hours before now, distinct for every entry of a list, so a date names its
// entry) and its reason code (-1: no extensions; else a reason code and an
// invalidity date).
struct EntrySpec {
    std::vector<uint8_t> serial;
    int hoursAgo;
    int reason = -1;
};

// The intermediate's list of these entries, in this order (not sorted).
std::vector<uint8_t> ListOfEntries(const std::vector<EntrySpec>& entries) {
    EVP_PKEY* key = Pem::Key(Pki("ca.key"));
    X509* issuer = Pem::Cert(Pki("ca.pem"));
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr) - 60);
    ASN1_TIME* next = ASN1_TIME_set(nullptr, time(nullptr) + 86400);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const EntrySpec& e : entries) {
        X509_REVOKED* r = X509_REVOKED_new();
        std::vector<uint8_t> intDer = {0x02, (uint8_t)e.serial.size()};
        intDer.insert(intDer.end(), e.serial.begin(), e.serial.end());
        const unsigned char* q = intDer.data();
        ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &q, (long)intDer.size());
        X509_REVOKED_set_serialNumber(r, serial);
        ASN1_INTEGER_free(serial);
        ASN1_TIME* when = ASN1_TIME_set(nullptr, time(nullptr) - 3600L * e.hoursAgo);
        X509_REVOKED_set_revocationDate(r, when);
        if (e.reason >= 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, e.reason);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
            ASN1_GENERALIZEDTIME* invalid = ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr) - 3600L * (e.hoursAgo + 1));
            X509_REVOKED_add1_ext_i2d(r, NID_invalidity_date, invalid, 0, 0);
            ASN1_GENERALIZEDTIME_free(invalid);
        }
        ASN1_TIME_free(when);
        X509_CRL_add0_revoked(crl, r);
    }
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, nullptr, nullptr, crl, 0);
    X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
    X509_CRL_add_ext(crl, aki, -1);
    X509_EXTENSION_free(aki);
    std::vector<uint8_t> der = SignedDer(crl, key);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    X509_free(issuer);
    EVP_PKEY_free(key);
    return der;
}

// The entries as `openssl crl -text` lists them, in the list's order: the
// serial as it prints it, the revocation date, whether a reason is given.
struct PrintedEntry {
    std::string serial, date;
    bool reason = false;
};

std::vector<PrintedEntry> OpensslEntriesInOrder(const std::string& crlPath) {
    std::string out;
    testsupport::Run("openssl crl -inform DER -noout -text -in " + Quote(crlPath), &out);
    std::vector<PrintedEntry> entries;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (auto s = line.find("Serial Number: "); s != std::string::npos) entries.push_back({line.substr(s + 15), "", false});
        else if (auto d = line.find("Revocation Date: "); d != std::string::npos && !entries.empty()) entries.back().date = line.substr(d + 17);
        else if (line.find("CRL Reason Code") != std::string::npos && !entries.empty()) entries.back().reason = true;
    }
    return entries;
}

// A serial (DER contents) as `openssl crl -text` prints it.
std::string PrintedSerial(const std::vector<uint8_t>& serial) {
    std::vector<uint8_t> intDer = {0x02, (uint8_t)serial.size()};
    intDer.insert(intDer.end(), serial.begin(), serial.end());
    const unsigned char* q = intDer.data();
    ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, &q, (long)intDer.size());
    BIO* b = BIO_new(BIO_s_mem());
    i2a_ASN1_INTEGER(b, i);
    char* text = nullptr;
    long n = BIO_get_mem_data(b, &text);
    std::string s(text, (size_t)n);
    BIO_free(b);
    ASN1_INTEGER_free(i);
    return s;
}

// The same integer with one more sign byte: not DER, so only a caller's own
// CERT_INFO can hold it.
std::vector<uint8_t> WithSignByte(const std::vector<uint8_t>& serial) {
    std::vector<uint8_t> longer = serial;
    longer.insert(longer.begin(), (serial[0] & 0x80) ? 0xFF : 0x00);
    return longer;
}

// What a walk of the entries answers (the look-ups before the list had an
// order): listed when an entry has the same integer; the engine's entry is
// the first whose serial has the very bytes.
struct Walk {
    bool listed = false;
    const CRL_ENTRY* sameInteger = nullptr;  // the first
    const CRL_ENTRY* sameBytes = nullptr;    // the first
};

Walk WalkEntries(const CRL_INFO* info, const std::vector<uint8_t>& le) {
    auto significant = [](const uint8_t* v, size_t n) {
        while (n > 1 && ((v[n - 1] == 0 && !(v[n - 2] & 0x80)) || (v[n - 1] == 0xFF && (v[n - 2] & 0x80)))) --n;
        return n;
    };
    Walk w;
    const size_t probe = significant(le.data(), le.size());
    for (DWORD i = 0; i < info->cCRLEntry; ++i) {
        const CRYPT_INTEGER_BLOB& s = info->rgCRLEntry[i].SerialNumber;
        const size_t n = significant(s.pbData, s.cbData);
        if (n == probe && std::memcmp(s.pbData, le.data(), n) == 0 && !w.sameInteger) w.sameInteger = &info->rgCRLEntry[i];
        if (s.cbData == le.size() && std::memcmp(s.pbData, le.data(), le.size()) == 0 && !w.sameBytes)
            w.sameBytes = &info->rgCRLEntry[i];
    }
    w.listed = w.sameInteger != nullptr;
    return w;
}

// Looked up again and again in one list (the first look-up walks the list,
// the later ones use the order the platform makes for it), every answer of
// the engine and of the platform is the walk's, and agrees with OpenSSL:
// X509_CRL_get0_by_serial on whether the serial is listed, and `openssl crl
// -text` on the first entry of it (its date, and whether it gives a reason).
TEST(X509Crl, LookupsInTrickyListsAnswerAsAWalkOfTheEntries) {
    std::vector<EntrySpec> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({{(uint8_t)(0x10 + i % 5), (uint8_t)(i * 37), (uint8_t)(i * 11), (uint8_t)i}, 300 + i, i % 3 ? -1 : 1});
    many.push_back({{0x10, 0x00, 0x00, 0x00}, 600});  // the first entry's serial again, without its reason
    // Long serials, alike in their first eight bytes and told apart only
    // further down, one of them with a sign byte, one repeated.
    std::vector<EntrySpec> alike;
    auto longSerial = [](uint8_t lead, uint8_t k, uint8_t last) {
        std::vector<uint8_t> s = {lead, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, (uint8_t)(k * 16), 0, 0, 0, last};
        if (lead & 0x80) s.insert(s.begin(), 0x00);
        return s;
    };
    for (int k = 0; k < 10; ++k) alike.push_back({longSerial(0x3A, (uint8_t)k, (uint8_t)(9 - k)), 10 + k, k % 2 ? 1 : -1});
    alike.push_back({longSerial(0xBA, 3, 6), 30});
    alike.push_back({longSerial(0x3A, 4, 5), 31, 5});
    struct Row {
        const char* what;
        std::vector<EntrySpec> entries;
        std::vector<std::vector<uint8_t>> absent;
    } rows[] = {
        {"repeated serials, the first with a reason, the second without and the reverse",
         {{{0x01, 0x23, 0x45}, 1, 1}, {{0x0A}, 2}, {{0x01, 0x23, 0x45}, 3}, {{0x0A}, 4, 5}, {{0x0A}, 5}, {{0x7F}, 6}},
         {{0x01, 0x23, 0x46}, {0x0B}, {0x01, 0x23}}},
        {"serials that need a sign byte, negative ones, and the same bytes of other lengths",
         {{{0x00, 0x80}, 1}, {{0x80}, 2, 1}, {{0x00, 0xFF, 0xFF}, 3}, {{0xFF, 0x7F}, 4}, {{0x7F}, 5},
          {{0x00, 0x80, 0x00}, 6, 5}, {{0x00}, 7}, {{0x00, 0x80}, 8, 1}},
         {{0x00, 0x81}, {0x81}, {0xFF}, {0x01}, {0x00, 0xFF}, {0x00, 0x80, 0x01}}},
        {"two hundred entries with reasons and a repeated first serial", many,
         {{0x10, 0x00, 0x00, 0x01}, {0x14, 0xFF, 0xFF, 0xFF}, {0x0F}, {0x15, 0x00, 0x00, 0x00, 0x00}}},
        {"long serials told apart past their first eight bytes", alike,
         {longSerial(0x3A, 10, 0), longSerial(0x3A, 3, 7), longSerial(0xBA, 3, 7), longSerial(0x3A, 0, 8)}},
    };
    auto cert = LoadCertificate(Pki("a1.der"));
    ASSERT_TRUE(cert);
    CRYPT_INTEGER_BLOB& certSerial = cert->GetContext()->pCertInfo->SerialNumber;
    const CRYPT_INTEGER_BLOB saved = certSerial;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto der = ListOfEntries(r.entries);
        ASSERT_FALSE(der.empty());
        TempDir dir;
        WriteFile(dir.Path("l.crl"), der);
        const std::vector<PrintedEntry> printed = OpensslEntriesInOrder(dir.Path("l.crl"));
        ASSERT_EQ(printed.size(), r.entries.size());
        const unsigned char* p = der.data();
        X509_CRL* openssl = d2i_X509_CRL(nullptr, &p, (long)der.size());
        ASSERT_NE(openssl, nullptr);
        X509Crl crl;
        StatusHolder status;
        crl.DecodeBuffer(&status, der.data(), (DWORD)der.size());
        ASSERT_TRUE(StatusInfo::IsOk(status));
        ASSERT_TRUE(crl.IsUsableForRevocation());

        std::vector<std::pair<std::vector<uint8_t>, bool>> probes;  // serial, is DER
        for (const EntrySpec& e : r.entries) probes.push_back({e.serial, true});
        for (const auto& s : r.absent) probes.push_back({s, true});
        for (const EntrySpec& e : r.entries) probes.push_back({WithSignByte(e.serial), false});
        int listed = 0;
        for (int round = 0; round < 3; ++round) {
            for (const auto& [serial, isDer] : probes) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", serial " << PrintedSerial(serial)
                                                << (isDer ? "" : " with a sign byte more"));
                std::vector<uint8_t> le(serial.rbegin(), serial.rend());
                const Walk walk = WalkEntries(crl.GetInfo(), le);
                certSerial = {(DWORD)le.size(), le.data()};
                std::unique_ptr<X509CrlEntry> entry;
                const bool revoked = crl.IsRevoked(*cert, &entry);
                PCRL_INFO info = const_cast<PCRL_INFO>(crl.GetInfo());
                const bool platformClear =
                    CertVerifyCRLRevocation(X509_ASN_ENCODING, const_cast<PCERT_INFO>(cert->GetInfo()), 1, &info);
                PCRL_ENTRY found = nullptr;
                const bool findOk = CertFindCertificateInCRL(cert->GetContext(), crl.GetContext(), 0, nullptr, &found);
                certSerial = saved;

                EXPECT_EQ(revoked, walk.listed);
                EXPECT_EQ(platformClear, !walk.listed);
                ASSERT_TRUE(findOk);
                EXPECT_EQ(found, walk.sameInteger);
                ASSERT_EQ(entry != nullptr, walk.sameBytes != nullptr);
                if (entry) {
                    ++listed;
                    EXPECT_EQ(entry->GetRevocationDate(), Utils::DateTime(walk.sameBytes->RevocationDate));
                    EXPECT_EQ(entry->GetSerialNumber(), Utils::ByteArray(le.data(), le.size()));
                    const bool hasReason = entry->GetExtensions().Find("2.5.29.21") != nullptr;
                    EXPECT_EQ(hasReason, entry->GetExtensions().Find("2.5.29.24") != nullptr);
                    // The first entry of the serial as openssl prints the list.
                    auto first = std::find_if(printed.begin(), printed.end(),
                                              [&](const PrintedEntry& e) { return e.serial == PrintedSerial(serial); });
                    ASSERT_NE(first, printed.end());
                    EXPECT_EQ(OpensslTimeText(entry->GetRevocationDate()), first->date);
                    EXPECT_EQ(hasReason, first->reason);
                }
                if (!isDer) continue;
                std::vector<uint8_t> intDer = {0x02, (uint8_t)serial.size()};
                intDer.insert(intDer.end(), serial.begin(), serial.end());
                const unsigned char* q = intDer.data();
                ASN1_INTEGER* asInteger = d2i_ASN1_INTEGER(nullptr, &q, (long)intDer.size());
                X509_REVOKED* rev = nullptr;
                EXPECT_EQ(X509_CRL_get0_by_serial(openssl, &rev, asInteger) == 1, walk.listed);
                ASN1_INTEGER_free(asInteger);
            }
        }
        EXPECT_GE(listed, 3 * (int)r.entries.size());
        X509_CRL_free(openssl);
    }
}

}  // namespace
