// The extension framework and the twelve extension classes over hand-made
// extension records: the factory's table, what the collection keeps and
// what it records as skipped, and the accessors' edge cases.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "X509Fixtures.h"
#include "utils/ObjectIdentifierInfo.h"
#include "utils/ResultCodes.h"
#include "x509/X509AuthorityInfoAccessExtension.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509CertificatePolicyExtension.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509CrlExtensions.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509ExtensionCollection.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Skip = X509ExtensionCollection::SkipReason;
using CaFlag = X509ExtensionCollection::CaFlag;

// A record over a copy of the value; values and records stay alive (at
// stable addresses) until the program ends, so that an extension may keep
// pointing at its source.
const CERT_EXTENSION& Record(const char* oid, const Bytes& value, bool critical = false) {
    static std::deque<Bytes> values;
    static std::deque<CERT_EXTENSION> records;
    values.push_back(value);
    CERT_EXTENSION e{};
    e.pszObjId = const_cast<char*>(oid);
    e.fCritical = critical;
    e.Value.cbData = (DWORD)values.back().size();
    e.Value.pbData = values.back().empty() ? nullptr : values.back().data();
    records.push_back(e);
    return records.back();
}

const Bytes kKuSignature = {0x03, 0x02, 0x06, 0xC0};         // digitalSignature, nonRepudiation
const Bytes kKuCertSign = {0x03, 0x02, 0x01, 0x06};          // keyCertSign, cRLSign
const Bytes kBcCa = {0x30, 0x03, 0x01, 0x01, 0xFF};          // CA:TRUE
const Bytes kBcNotCa = {0x30, 0x00};                         // CA:FALSE
const Bytes kBcBerTrue = {0x30, 0x03, 0x01, 0x01, 0x01};     // BER boolean, OpenSSL reads CA:TRUE
const Bytes kBcPathLen = {0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x00};
const Bytes kSki = {0x04, 0x03, 0x01, 0x02, 0x03};
const Bytes kQcStatements = {0x30, 0x00};
const Bytes kPoliciesA1ThenA3 = {0x30, 0x14, 0x30, 0x08, 0x06, 0x06, 0x60, 0x4C, 0x01, 0x02, 0x01, 0x63,
                                 0x30, 0x08, 0x06, 0x06, 0x60, 0x4C, 0x01, 0x02, 0x03, 0x63};

// ---- Collection: order, skipped records, the CA flag ---------------------------------

TEST(X509ExtensionCollection, KeepsEncodingOrderAndRecordsEverySkippedRecord) {
    CERT_EXTENSION list[] = {
        Record("1.3.6.1.5.5.7.1.3", kQcStatements, true),    // not handled, critical
        Record(szOID_CERT_POLICIES, kPoliciesA1ThenA3),
        Record(szOID_KEY_USAGE, kKuSignature, true),
        Record("2.5.29.15.0", kKuSignature),                 // not key usage: exact text
        Record(szOID_SUBJECT_KEY_IDENTIFIER, {0x04, 0x03, 0x01}),  // truncated
        Record(szOID_KEY_USAGE, kKuCertSign),                // repeat: the first is kept
        Record(szOID_SUBJECT_KEY_IDENTIFIER, kSki),          // repeat of a skipped one
        Record(szOID_BASIC_CONSTRAINTS2, kBcNotCa, true),
    };
    X509ExtensionCollection c;
    EXPECT_FALSE(c.IsLoaded());
    c.Load(8, list);
    EXPECT_TRUE(c.IsLoaded());

    ASSERT_EQ(c.Size(), 3u);
    EXPECT_EQ(c.At(0)->GetOid(), szOID_CERT_POLICIES);
    EXPECT_EQ(c.At(1)->GetOid(), szOID_KEY_USAGE);
    EXPECT_EQ(c.At(2)->GetOid(), szOID_BASIC_CONSTRAINTS2);
    X509KeyUsageExtension* ku = nullptr;
    ASSERT_TRUE(c.GetKeyUsage(&ku));
    EXPECT_EQ(ku->GetSource(), &list[2]);
    EXPECT_EQ(ku->GetByte(0), 0xC0);
    EXPECT_FALSE(ku->IsKeyCertSign());

    struct Want {
        const char* oid;
        bool critical;
        Skip reason;
        int32_t code;
        const CERT_EXTENSION* source;
    };
    const Want want[] = {
        {"1.3.6.1.5.5.7.1.3", true, Skip::kNotHandled, Utils::kGenericFailure, &list[0]},
        {"2.5.29.15.0", false, Skip::kNotHandled, Utils::kGenericFailure, &list[3]},
        {szOID_SUBJECT_KEY_IDENTIFIER, false, Skip::kUndecodable, Utils::kDecodeObjectFailed, &list[4]},
        {szOID_KEY_USAGE, false, Skip::kDuplicate, Utils::kGenericFailure, &list[5]},
        {szOID_SUBJECT_KEY_IDENTIFIER, false, Skip::kDuplicate, Utils::kGenericFailure, &list[6]},
    };
    ASSERT_EQ(c.GetSkipped().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto& s = c.GetSkipped()[i];
        EXPECT_EQ(s.oid, want[i].oid);
        EXPECT_EQ(s.critical, want[i].critical);
        EXPECT_EQ(s.reason, want[i].reason);
        EXPECT_EQ(s.code, want[i].code);
        EXPECT_EQ(s.source, want[i].source);
    }
    EXPECT_TRUE(c.HasSkippedCritical());
    EXPECT_TRUE(c.IsPresent(szOID_SUBJECT_KEY_IDENTIFIER));
    EXPECT_EQ(c.Find(szOID_SUBJECT_KEY_IDENTIFIER), nullptr);
    EXPECT_EQ(c.FindSkipped(szOID_SUBJECT_KEY_IDENTIFIER)->reason, Skip::kUndecodable);
    EXPECT_EQ(c.GetCaFlag(), CaFlag::kNotCa);
    EXPECT_FALSE(c.MayBeCa());

    // A second load starts from empty.
    CERT_EXTENSION one[] = {Record(szOID_BASIC_CONSTRAINTS2, kBcCa)};
    c.Load(1, one);
    EXPECT_EQ(c.Size(), 1u);
    EXPECT_TRUE(c.GetSkipped().empty());
    EXPECT_FALSE(c.HasSkippedCritical());
    EXPECT_EQ(c.GetCaFlag(), CaFlag::kCa);
    c.Clear();
    EXPECT_EQ(c.Size(), 0u);
    EXPECT_FALSE(c.IsLoaded());
}

TEST(X509ExtensionCollection, CaFlagFailsClosedInBothDirections) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Bytes>> records;
        CaFlag flag;
        bool mayBeCa;  // a signer check rejects
        bool isCa;     // an issuer check accepts
    };
    const Case cases[] = {
        {"no basic constraints", {{szOID_KEY_USAGE, kKuSignature}}, CaFlag::kAbsent, false, false},
        {"CA:FALSE", {{szOID_BASIC_CONSTRAINTS2, kBcNotCa}}, CaFlag::kNotCa, false, false},
        {"CA:TRUE", {{szOID_BASIC_CONSTRAINTS2, kBcCa}}, CaFlag::kCa, true, true},
        {"CA:TRUE with path length", {{szOID_BASIC_CONSTRAINTS2, kBcPathLen}}, CaFlag::kCa, true, true},
        {"BER boolean 01 that OpenSSL reads as TRUE", {{szOID_BASIC_CONSTRAINTS2, kBcBerTrue}},
         CaFlag::kUndecodable, true, false},
        {"not DER at all", {{szOID_BASIC_CONSTRAINTS2, {0x30, 0x05, 0x01}}}, CaFlag::kUndecodable, true, false},
        {"CA:FALSE, then a repeated CA:TRUE",
         {{szOID_BASIC_CONSTRAINTS2, kBcNotCa}, {szOID_BASIC_CONSTRAINTS2, kBcCa}}, CaFlag::kUndecodable, true, false},
        {"CA:TRUE, then a repeated CA:FALSE",
         {{szOID_BASIC_CONSTRAINTS2, kBcCa}, {szOID_BASIC_CONSTRAINTS2, kBcNotCa}}, CaFlag::kUndecodable, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CERT_EXTENSION> list;
        for (const auto& r : c.records) list.push_back(Record(r.first, r.second, true));
        X509ExtensionCollection coll;
        coll.Load((DWORD)list.size(), list.data());
        EXPECT_EQ(coll.GetCaFlag(), c.flag);
        EXPECT_EQ(coll.MayBeCa(), c.mayBeCa);
        EXPECT_EQ(coll.IsCa(), c.isCa);
    }
}

TEST(X509ExtensionCollection, BerBooleanCertificateThatOpenSslCallsACa) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.Path("ext.cnf"),
                           "basicConstraints=critical,DER:30:03:01:01:01\nkeyUsage=critical,digitalSignature\n");
    const std::string pki = testsupport::PkiDir() + "/";
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl req -new -key " + pki + "a1.key -subj /CN=ber -out " + dir.Path("ber.csr") +
                                   " && openssl x509 -req -in " + dir.Path("ber.csr") + " -CA " + pki + "ca.pem -CAkey " +
                                   pki + "ca.key -extfile " + dir.Path("ext.cnf") + " -days 1 -outform DER -out " +
                                   dir.Path("ber.der"),
                               &out),
              0)
        << out;
    std::string text = x509test::OpenSsl("x509 -noout -text", dir.Path("ber.der"));
    ASSERT_NE(text.find("CA:TRUE"), std::string::npos) << text;

    x509test::CertPtr cert = x509test::LoadCert(dir.Path("ber.der"));
    ASSERT_TRUE(cert);
    X509ExtensionCollection c;
    c.Load(cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    X509BasicConstraintsExtension* bc = nullptr;
    EXPECT_FALSE(c.GetBasicConstraints(&bc));
    ASSERT_NE(c.FindSkipped(szOID_BASIC_CONSTRAINTS2), nullptr);
    EXPECT_TRUE(c.FindSkipped(szOID_BASIC_CONSTRAINTS2)->critical);
    EXPECT_TRUE(c.HasSkippedCritical());
    EXPECT_TRUE(c.MayBeCa());  // the signer is a CA, as far as any check is concerned
    EXPECT_FALSE(c.IsCa());    // and no issuer on the strength of it
    EXPECT_TRUE(c.GetKeyUsage(nullptr));
}

TEST(X509ExtensionCollection, PrintWritesOneLinePerExtensionWithItsName) {
    CERT_EXTENSION list[] = {Record(szOID_BASIC_CONSTRAINTS2, kBcCa, true), Record(szOID_KEY_USAGE, kKuCertSign),
                             Record("1.3.6.1.5.5.7.1.3", kQcStatements)};
    X509ExtensionCollection c;
    std::ostringstream empty;
    c.Print(empty);
    EXPECT_EQ(empty.str(), "");
    c.Load(3, list);
    std::ostringstream os;
    c.Print(os);
    Utils::SmallString bcText, kuText;
    ASSERT_TRUE(c.At(0)->Format(bcText));
    ASSERT_TRUE(c.At(1)->Format(kuText));
    EXPECT_EQ(os.str(), "Basic Constraints=[" + bcText.Str() + "]\nKey Usage=[" + kuText.Str() + "]\n");
    EXPECT_EQ(kuText, "Assinatura de Certificado, Assinatura de LCR (06)");
}

// ---- Factory -------------------------------------------------------------------

TEST(X509ExtensionFactory, TableUnknownAndUndecodable) {
    struct Case {
        const char* oid;
        Bytes value;
        int32_t code;
    };
    const Case cases[] = {
        {szOID_KEY_USAGE, kKuSignature, 1},
        {szOID_BASIC_CONSTRAINTS2, kBcCa, 1},
        {szOID_SUBJECT_KEY_IDENTIFIER, kSki, 1},
        {szOID_ENHANCED_KEY_USAGE, {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08}, 1},
        {szOID_CERT_POLICIES, kPoliciesA1ThenA3, 1},
        {szOID_CRL_DIST_POINTS, {0x30, 0x02, 0x30, 0x00}, 1},
        {szOID_SUBJECT_ALT_NAME2, {0x30, 0x03, 0x82, 0x01, 'x'}, 1},
        {szOID_AUTHORITY_INFO_ACCESS, {0x30, 0x00}, 1},
        {szOID_AUTHORITY_KEY_IDENTIFIER2, {0x30, 0x03, 0x80, 0x01, 0x07}, 1},
        {szOID_CRL_NUMBER, {0x02, 0x01, 0x05}, 1},
        {szOID_CRL_REASON_CODE, {0x0A, 0x01, 0x01}, 1},
        {szOID_INVALIDITY_DATE, {0x18, 0x0F, '2', '0', '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', 'Z'}, 1},
        {"2.5.29.15.0", kKuSignature, Utils::kGenericFailure},
        {"2.5.29.28", {0x30, 0x00}, Utils::kGenericFailure},
        {szOID_KEY_USAGE, {0x04, 0x01, 0x00}, Utils::kDecodeObjectFailed},
        {szOID_CRL_REASON_CODE, {0x0A, 0x01}, Utils::kDecodeObjectFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        CERT_EXTENSION record = Record(c.oid, c.value);
        std::unique_ptr<X509Extension> out;
        X509Extension* sentinel = nullptr;
        StatusHolder st;
        X509Extension::Factory(&st, &record, &out);
        EXPECT_EQ(StatusInfo::CodeOf(st), c.code);
        EXPECT_STREQ(st->GetWhere(), "X509Extension::Factory");
        if (c.code == 1) {
            ASSERT_TRUE(out);
            EXPECT_EQ(out->GetOid(), c.oid);
            EXPECT_EQ(out->GetSource(), &record);
            Utils::ByteArray again;
            out->Encode(&st, again);
            EXPECT_EQ(again, Utils::ByteArray(c.value));
        } else {
            EXPECT_EQ(out.get(), sentinel);
        }
        if (c.code == Utils::kDecodeObjectFailed) {
            // Wrapped at the instance step, then at the factory.
            ASSERT_NE(st->GetCause(), nullptr);
            EXPECT_STREQ(st->GetCause()->GetWhere(), "X509Extension::GetInstance");
        }
    }
}

TEST(X509ExtensionFactory, UnknownIdentifierLeavesTheCallersPointer) {
    CERT_EXTENSION ku = Record(szOID_KEY_USAGE, kKuSignature);
    CERT_EXTENSION unknown = Record("1.2.3", kKuSignature);
    std::unique_ptr<X509Extension> out;
    StatusHolder st;
    X509Extension::Factory(&st, &ku, &out);
    X509Extension* held = out.get();
    ASSERT_NE(held, nullptr);
    X509Extension::Factory(&st, &unknown, &out);
    EXPECT_EQ(StatusInfo::CodeOf(st), -1);
    EXPECT_EQ(out.get(), held);
    // An undecodable value hands nothing out either.
    CERT_EXTENSION bad = Record(szOID_KEY_USAGE, {0x03});
    X509Extension::Factory(&st, &bad, &out);
    EXPECT_EQ(out.get(), held);
    // The instance step keeps its object on failure.
    std::unique_ptr<X509Extension> kept;
    X509Extension::GetInstance<X509KeyUsageExtension>(&st, &bad, &kept);
    EXPECT_EQ(StatusInfo::CodeOf(st), Utils::kDecodeObjectFailed);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->As<X509KeyUsageExtension>()->GetValue(), nullptr);
}

// ---- Accessors -----------------------------------------------------------------

template <typename T>
std::unique_ptr<T> Make(const CERT_EXTENSION& record, int32_t* code = nullptr) {
    auto ext = std::make_unique<T>(&record);
    StatusHolder st;
    ext->DecodeBuffer(&st, record.Value.pbData, record.Value.cbData);
    if (code) *code = StatusInfo::CodeOf(st);
    else EXPECT_TRUE(StatusInfo::IsOk(st)) << (st ? st->ToString().Str() : "");
    return ext;
}

TEST(X509Extensions, KeyUsageBytes) {
    Bytes one = {0x03, 0x02, 0x01, 0x86};  // digitalSignature, keyCertSign, cRLSign
    Bytes two = {0x03, 0x03, 0x07, 0x80, 0x80};  // digitalSignature, decipherOnly
    Bytes none = {0x03, 0x01, 0x00};
    auto a = Make<X509KeyUsageExtension>(Record(szOID_KEY_USAGE, one));
    EXPECT_EQ(a->GetByte(0), 0x86);
    EXPECT_EQ(a->GetByte(1), 0);
    EXPECT_TRUE(a->IsKeyCertSign());
    EXPECT_TRUE(a->IsCrlSign());
    EXPECT_TRUE(a->IsDigitalSignature());
    EXPECT_FALSE(a->IsNonRepudiation());
    auto b = Make<X509KeyUsageExtension>(Record(szOID_KEY_USAGE, two));
    EXPECT_EQ(b->GetByte(1), 0x80);
    EXPECT_EQ(b->GetByte(2), 0);
    auto c = Make<X509KeyUsageExtension>(Record(szOID_KEY_USAGE, none));
    EXPECT_EQ(c->GetByte(0), 0);
    EXPECT_FALSE(c->IsKeyCertSign());
    EXPECT_FALSE(c->IsCrlSign());
    X509KeyUsageExtension undecoded(nullptr);
    EXPECT_EQ(undecoded.GetByte(0), 0);
    EXPECT_FALSE(undecoded.IsCrlSign());
    a->Clear();
    EXPECT_EQ(a->GetValue(), nullptr);
    EXPECT_EQ(a->GetByte(0), 0);
    // A failed second decoding leaves no value, not the first one.
    StatusHolder st;
    b->DecodeBuffer(&st, kBcCa.data(), (DWORD)kBcCa.size());
    EXPECT_EQ(StatusInfo::CodeOf(st), Utils::kDecodeObjectFailed);
    EXPECT_STREQ(st->GetWhere(), "X509KeyUsageExtension::DecodeBuffer");
    EXPECT_EQ(b->GetValue(), nullptr);
    EXPECT_EQ(b->GetByte(0), 0);
}

TEST(X509Extensions, EnhancedKeyUsageMembership) {
    Bytes tsOnly = {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
    auto eku = Make<X509EnhancedKeyUsageExtension>(Record(szOID_ENHANCED_KEY_USAGE, tsOnly));
    EXPECT_EQ(eku->GetCount(), 1u);
    EXPECT_TRUE(eku->Contains("1.3.6.1.5.5.7.3.8"));
    EXPECT_FALSE(eku->Contains("1.3.6.1.5.5.7.3.2"));
    EXPECT_FALSE(eku->Contains("1.3.6.1.5.5.7.3"));
    EXPECT_FALSE(eku->Contains(""));
    X509EnhancedKeyUsageExtension undecoded(nullptr);
    EXPECT_EQ(undecoded.GetCount(), 0u);
    EXPECT_FALSE(undecoded.Contains("1.3.6.1.5.5.7.3.8"));
}

TEST(X509Extensions, KeyIdentifiers) {
    auto ski = Make<X509SubjectKeyIdentifierExtension>(Record(szOID_SUBJECT_KEY_IDENTIFIER, kSki));
    EXPECT_EQ(ski->GetKeyIdentifier(), Utils::ByteArray(Bytes{1, 2, 3}));
    // Issuer and serial number only: no key identifier.
    Bytes issuerSerial = {0x30, 0x15, 0xA1, 0x10, 0xA4, 0x0E, 0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03,
                          0x55, 0x04, 0x03, 0x0C, 0x01, 'x', 0x82, 0x01, 0x05};
    auto aki = Make<X509AuthorityKeyIdentifierExtension>(Record(szOID_AUTHORITY_KEY_IDENTIFIER2, issuerSerial));
    EXPECT_TRUE(aki->GetKeyIdentifier().IsEmpty());
    ASSERT_NE(aki->GetValue(), nullptr);
    EXPECT_EQ(aki->GetValue()->AuthorityCertIssuer.cAltEntry, 1u);
    EXPECT_EQ(aki->GetValue()->AuthorityCertSerialNumber.cbData, 1u);
    Bytes withId = {0x30, 0x04, 0x80, 0x02, 0xAB, 0xCD};
    auto aki2 = Make<X509AuthorityKeyIdentifierExtension>(Record(szOID_AUTHORITY_KEY_IDENTIFIER2, withId));
    EXPECT_EQ(aki2->GetKeyIdentifier(), Utils::ByteArray(Bytes{0xAB, 0xCD}));
    X509SubjectKeyIdentifierExtension undecoded(nullptr);
    EXPECT_TRUE(undecoded.GetKeyIdentifier().IsEmpty());
}

TEST(X509Extensions, TwoPoliciesInEncodingOrder) {
    auto cp = Make<X509CertificatePolicyExtension>(Record(szOID_CERT_POLICIES, kPoliciesA1ThenA3));
    ASSERT_EQ(cp->Size(), 2u);
    EXPECT_EQ(cp->At(0)->GetOid(), "2.16.76.1.2.1.99");
    EXPECT_EQ(cp->At(1)->GetOid(), "2.16.76.1.2.3.99");
    EXPECT_NE(cp->Find("2.16.76.1.2.3.99"), nullptr);
    EXPECT_EQ(cp->GetPolicyOids(), (std::vector<std::string>{"2.16.76.1.2.1.99", "2.16.76.1.2.3.99"}));
    // The other order stays the other order.
    Bytes a3ThenA1 = {0x30, 0x14, 0x30, 0x08, 0x06, 0x06, 0x60, 0x4C, 0x01, 0x02, 0x03, 0x63,
                      0x30, 0x08, 0x06, 0x06, 0x60, 0x4C, 0x01, 0x02, 0x01, 0x63};
    auto rev = Make<X509CertificatePolicyExtension>(Record(szOID_CERT_POLICIES, a3ThenA1));
    EXPECT_EQ(rev->At(0)->GetOid(), "2.16.76.1.2.3.99");
    EXPECT_EQ(rev->GetPolicyOids().back(), "2.16.76.1.2.1.99");
    // A second decode replaces the first list.
    StatusHolder st;
    rev->DecodeBuffer(&st, kPoliciesA1ThenA3.data(), (DWORD)kPoliciesA1ThenA3.size());
    EXPECT_EQ(rev->Size(), 2u);
    EXPECT_EQ(rev->At(0)->GetOid(), "2.16.76.1.2.1.99");
    rev->Clear();
    EXPECT_EQ(rev->Size(), 0u);
    EXPECT_TRUE(rev->GetPolicyOids().empty());
}

TEST(X509Extensions, DistributionPointRelativeToIssuerHasNoFullName) {
    // Point 1: nameRelativeToCRLIssuer; point 2: the URI http://x/c.crl.
    Bytes value = {0x30, 0x26, 0x30, 0x0E, 0xA0, 0x0C, 0xA1, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04,
                   0x03, 0x0C, 0x01, 'x',  0x30, 0x14, 0xA0, 0x12, 0xA0, 0x10, 0x86, 0x0E, 'h',  't',
                   't',  'p',  ':',  '/',  '/',  'x',  '/',  'c',  '.',  'c',  'r',  'l'};
    auto cdp = Make<X509CrlDistributionPointsExtension>(Record(szOID_CRL_DIST_POINTS, value));
    ASSERT_EQ(cdp->Size(), 2u);
    EXPECT_EQ(cdp->At(0)->GetFullName().Size(), 0u);
    EXPECT_EQ(cdp->At(0)->GetSource()->DistPointName.dwDistPointNameChoice, (DWORD)CRL_DIST_POINT_ISSUER_RDN_NAME);
    ASSERT_EQ(cdp->At(1)->GetFullName().Size(), 1u);
    const GeneralName* url = cdp->At(1)->GetFullName().At(0);
    EXPECT_EQ(url->GetChoice(), (DWORD)CERT_ALT_NAME_URL);
    EXPECT_EQ(url->GetIA5Text(), "http://x/c.crl");
    EXPECT_TRUE(url->otherName.GetOid().IsEmpty());
    Utils::ByteArray again;
    StatusHolder st;
    cdp->Encode(&st, again);
    EXPECT_EQ(again, Utils::ByteArray(value));
}

TEST(X509Extensions, AuthorityInfoAccessKeepsTheLaterOfOneMethod) {
    Bytes value = {0x30, 0x30, 0x30, 0x16, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x02, 0x86, 0x0A,
                   'h',  't',  't',  'p',  ':',  '/',  '/',  'a',  '/',  '1',  0x30, 0x16, 0x06, 0x08, 0x2B, 0x06,
                   0x01, 0x05, 0x05, 0x07, 0x30, 0x02, 0x86, 0x0A, 'h',  't',  't',  'p',  ':',  '/',  '/',  'a',
                   '/',  '2'};
    auto aia = Make<X509AuthorityInfoAccessExtension>(Record(szOID_AUTHORITY_INFO_ACCESS, value));
    ASSERT_EQ(aia->Size(), 1u);
    AccessDescription* d = aia->Find(szOID_PKIX_CA_ISSUERS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetLocation().GetIA5Text(), "http://a/2");
    EXPECT_EQ(aia->GetValue()->cAccDescr, 2u);
}

TEST(X509Extensions, CrlNumberReasonCodeAndInvalidityDate) {
    struct Case {
        Bytes value;
        int32_t code;
        int32_t number;
    };
    const Case numbers[] = {
        {{0x02, 0x01, 0x00}, 1, 0},
        {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 0x7FFFFFFF},
        {{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Utils::kDecodeObjectFailed, 0},
        {{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, Utils::kDecodeObjectFailed, 0},
        {{0x04, 0x01, 0x00}, Utils::kDecodeObjectFailed, 0},
    };
    for (const Case& c : numbers) {
        int32_t code = 0;
        auto n = Make<X509CrlNumberExtension>(Record(szOID_CRL_NUMBER, c.value), &code);
        EXPECT_EQ(code, c.code) << testing::PrintToString(c.value);
        EXPECT_EQ(n->GetNumber(), c.number);
        // Decoding over a held number: the new one, or none.
        StatusHolder st;
        n->DecodeBuffer(&st, numbers[1].value.data(), (DWORD)numbers[1].value.size());
        EXPECT_EQ(n->GetNumber(), 0x7FFFFFFF);
        n->DecodeBuffer(&st, c.value.data(), (DWORD)c.value.size());
        EXPECT_EQ(n->GetNumber(), c.number);
    }

    auto reason = Make<X509CrlReasonCodeExtension>(Record(szOID_CRL_REASON_CODE, {0x0A, 0x01, 0x04}));
    EXPECT_EQ(reason->GetReasonCode(), 4);
    std::ostringstream os;
    reason->PrintReason(os);
    EXPECT_EQ(os.str(), "Substituída");
    reason->Clear();
    EXPECT_EQ(reason->GetReasonCode(), 0);

    auto date = Make<X509InvalidityDateExtension>(Record(
        szOID_INVALIDITY_DATE, {0x18, 0x0F, '2', '0', '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', 'Z'}));
    EXPECT_EQ(date->GetDate().ToString().Str(), "02/01/2024 03:04:05");
    // A UTCTime is read, and written back as the GeneralizedTime it must be.
    auto utc = Make<X509InvalidityDateExtension>(
        Record(szOID_INVALIDITY_DATE, {0x17, 0x0D, '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', 'Z'}));
    EXPECT_EQ(utc->GetDate(), date->GetDate());
    Utils::ByteArray again;
    StatusHolder st;
    utc->Encode(&st, again);
    EXPECT_EQ(again, Utils::ByteArray(Bytes{0x18, 0x0F, '2', '0', '2', '4', '0', '1', '0', '2', '0', '3', '0', '4',
                                            '0', '5', 'Z'}));
}

TEST(X509Extensions, ReasonTexts) {
    const std::pair<int32_t, const char*> texts[] = {
        {0, "Não especificado"},   {1, "Chave comprometida"},      {2, "AC comprometida"},
        {3, "Afiliação alterada"}, {4, "Substituída"},             {5, "Interrupção de operação"},
        {6, "Certificado retido"}, {7, "Não conhecido"},           {8, "Removido da CRL"},
        {9, "Privilégio retirado"}, {10, "aA Comprometida"},       {11, "Não especificado"},
        {-1, "Não especificado"},  {INT32_MIN, "Não especificado"},
    };
    for (const auto& [code, text] : texts) EXPECT_EQ(X509CrlReasonCodeExtension::ReasonText(code), text) << code;
}

TEST(ObjectIdentifierInfo, DisplayNames) {
    const std::pair<const char*, const char*> names[] = {
        {"2.5.29.19", "Basic Constraints"},
        {"2.5.4.3", "CN"},
        {"2.5.4.8", "S"},
        {"2.16.76.1.4.1", "Entidades Sindicais"},
        {"2.16.76.1.4.1.1", "SINCOR"},
        {"2.16.76.1.4.1.1.1", "Número de registro do corretor associado"},
        {"2.16.76.1.4.2", "Entidades de Classe"},
        {"2.16.76.1.4.2.1", "OAB"},
        {"2.16.76.1.4.2.1.1", "Número de registro do advogado"},
        {"2.16.76.1.4.3", "2.16.76.1.4.3"},
        {"1.2.3", "1.2.3"},
        {"", ""},
    };
    for (const auto& [oid, name] : names) {
        Utils::ObjectIdentifierInfo info(oid);
        EXPECT_EQ(info.GetName(), name) << oid;
        EXPECT_EQ(info.GetName(), name) << oid << " (second call)";
        EXPECT_EQ(info.ToString(), name) << oid;
    }
    Utils::ObjectIdentifierInfo fromString(Utils::SmallString("2.5.29.15"));
    EXPECT_NE(fromString.GetPlatformInfo(), nullptr);
    EXPECT_EQ(fromString.GetName(), "Key Usage");
    EXPECT_EQ(Utils::ObjectIdentifierInfo("1.2.3").GetPlatformInfo(), nullptr);
}

}  // namespace
