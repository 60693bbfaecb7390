// Certificate lists and signer lists over the test PKI, certificates made at
// run time and revocation lists served by a local HTTP server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QPointer>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HttpServer.h"
#include "LibraryWindows.h"
#include "marsibel/Envelope.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "platform/certstore.h"
#include "platform/der.h"
#include "platform/message.h"
#include "LibraryTestSupport.h"
#include "ProgressWindowView.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;

using namespace libtest;

namespace {

// A null text field becomes the visible word "(null)", since building a std::string from a null
// pointer is undefined. A comparison can therefore tell a missing field, "(null)", from one that
// is present but empty, "".
std::string S(const char* p) { return p ? p : "(null)"; }

// The serial number as openssl prints it (upper-case hexadecimal).
std::string OpensslSerial(const std::string& pem) {
    // Takes the serial from openssl, so the expected value does not come from the library under
    // test. The command prints a line such as "serial=0A1B" and the text after '=' is kept,
    // without its line end.
    std::string out;
    testsupport::Run("openssl x509 -noout -serial -in " + Quote(pem), &out);
    auto eq = out.find('=');
    // If the output has no '=', eq is npos and npos + 1 wraps to 0, so the whole output is
    // returned and shows up in the failed comparison.
    std::string s = out.substr(eq + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Base fixture. gtest builds a new object for each test, so the profile and the temporary
// directory are constructed before SetUp adds the trust and are torn down again afterwards.
class Lists : public ::testing::Test {
protected:
    void SetUp() override {
        TrustTestPki();
    }
    // Returns a path without extension. Callers append ".der", ".pem" or ".key" depending on
    // whether they load, revoke or sign with the certificate.
    std::string Issue(const std::string& name, const std::string& options) {
        return IssueCert(tmp, name, options);
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

// Reads the records by position: the test relies on the list keeping the order in which the
// certificates were added, a1 at 0, company at 1 and nosig at 2.
TEST_F(Lists, CertsListOfThePersonalStoreGivesTheHolderFields) {
    AddToSystemStore("MY", Pki("a1.der"));
    AddToSystemStore("MY", Pki("company.der"));
    AddToSystemStore("MY", Pki("nosig.der"));

    // After the store selector, the flag arguments are for the chain, the revocation and the key
    // usage, in that order. 0x80 in one of these places skips that check. The count starts at -1
    // so that a call that leaves it alone cannot pass for an empty list.
    CertListItem* list = nullptr;
    int32_t count = -1;
    // Chain and key usage on, revocation off: as the application asks.
    int32_t r = _BuildCertsList(nullptr, 0, 0, 0x80, 0, &list, &count);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(count, 3);
    ASSERT_NE(list, nullptr);

    const CertListItem& a1 = list[0];
    EXPECT_EQ(S(a1.aszHolderName), "FULANO DE TAL:12345678901");
    // A holder without a company has a null field here, not an empty text.
    EXPECT_EQ(a1.aszCompanyName, nullptr);
    EXPECT_EQ(S(a1.aszIcpType), "A1");
    EXPECT_EQ(S(a1.aszBirthDate), "15031980");
    EXPECT_EQ(S(a1.aszCpf), "12345678901");
    EXPECT_EQ(S(a1.aszPis), "12345678901");
    EXPECT_EQ(S(a1.aszRg), "12345678SSPSP");
    EXPECT_EQ(S(a1.aszCei), "123456789012");
    EXPECT_EQ(S(a1.aszVoterNumber), "123456789012");
    EXPECT_EQ(S(a1.aszVoterZone), "123");
    EXPECT_EQ(S(a1.aszVoterSection), "0456");
    EXPECT_EQ(S(a1.aszVoterCity), "SAO PAULO SP");
    EXPECT_EQ(S(a1.aszIssuer), "AC Intermediária de Teste");
    EXPECT_EQ(S(a1.aszValidFrom), "01/01/2025");
    EXPECT_EQ(S(a1.aszValidTo), "01/01/2040");
    EXPECT_EQ(S(a1.aszSerialNumber), OpensslSerial(Pki("a1.pem")));
    EXPECT_EQ(S(a1.aszStatusText), "Válido");
    EXPECT_EQ(a1.iChainStatus, 0);
    // The verdicts do not share one success value: a chain that was checked and holds gives 0, a
    // key usage that fits gives 1, and a revocation check that was skipped gives 0.
    EXPECT_EQ(a1.iKeyUsageStatus, 1);
    EXPECT_EQ(a1.iCrlStatus, 0);
    EXPECT_EQ(a1.iStoreSel, 0);

    const CertListItem& company = list[1];
    EXPECT_EQ(S(company.aszHolderName), "MARIA DA SILVA");
    // For a company certificate the holder name is the person responsible, without a number, while
    // the company name carries its number after the colon, the same digits that aszCnpj gives
    // alone.
    EXPECT_EQ(S(company.aszCompanyName), "EMPRESA EXEMPLO LTDA:12345678000195");
    EXPECT_EQ(S(company.aszCnpj), "12345678000195");
    EXPECT_EQ(S(company.aszCei), "998877665544");
    EXPECT_EQ(S(company.aszBirthDate), "20111970");
    EXPECT_EQ(S(company.aszCpf), "11122233344");
    EXPECT_EQ(S(company.aszRg), "223344556677889SSP RJ");
    EXPECT_EQ(company.aszVoterNumber, nullptr);

    const CertListItem& nosig = list[2];
    // A failed key usage has its own code and must also change the text: a record may not read
    // "Válido" when one of its checks failed.
    EXPECT_EQ(nosig.iKeyUsageStatus, -312);
    EXPECT_NE(S(nosig.aszStatusText), "Válido");

    // The public key is the key's bit string in hexadecimal.
    PCCERT_CONTEXT c = Load(Pki("a1.der"));
    // This reference points into the certificate context, so the length comparison has to come
    // before the context is freed. Two digits stand for one byte: a key of 270 bytes gives a text
    // of 540 characters.
    const CRYPT_BIT_BLOB& k = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    ASSERT_NE(a1.aszPublicKey, nullptr);
    EXPECT_EQ(strlen(a1.aszPublicKey), 2 * (size_t)k.cbData);
    CertFreeCertificateContext(c);

    // The list is released with the count that its build returned. A null list is reported as -607
    // rather than accepted as nothing to do.
    EXPECT_EQ(_FreeCertsList(list, count), 0);
    EXPECT_EQ(_FreeCertsList(nullptr, 0), -607);
}

TEST_F(Lists, CertsListEdgeCases) {
    CertListItem* list = nullptr;
    int32_t count = -1;
    // An empty store.
    EXPECT_EQ(_BuildCertsList(nullptr, 0, 0, 0x80, 0, &list, &count), 0);
    // An empty store is a success with no records: the call returns 0 and replaces the -1 in count
    // with 0.
    EXPECT_EQ(count, 0);
    _FreeCertsList(list, count);

    // Any other selector lists "MY" and is written into every record.
    AddToSystemStore("MY", Pki("a3.der"));
    // The pointer still holds the list that was just freed. Setting it to null before the next
    // build keeps a stale address from being taken for a new list.
    list = nullptr;
    EXPECT_EQ(_BuildCertsList(nullptr, 7, 0x80, 0x80, 0x80, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].iStoreSel, 7);
    EXPECT_EQ(S(list[0].aszIcpType), "A3");
    // Everything skipped: "Válido", verdicts 1, 1, 0.
    EXPECT_EQ(S(list[0].aszStatusText), "Válido");
    // With its check skipped the chain verdict is 1, whereas a chain that was checked and holds
    // gives 0. A reader of iChainStatus must not take the two for the same thing.
    EXPECT_EQ(list[0].iChainStatus, 1);
    EXPECT_EQ(list[0].iKeyUsageStatus, 1);
    EXPECT_EQ(list[0].iCrlStatus, 0);
    _FreeCertsList(list, count);

    // The store selectors of the machine and of the other user stores.
    AddToSystemStore("CA", Pki("ca.der"));
    list = nullptr;
    EXPECT_EQ(_BuildCertsList(nullptr, 1, 0x80, 0x80, 0x80, &list, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(S(list[0].aszHolderName), "AC Intermediária de Teste");
    _FreeCertsList(list, count);
    list = nullptr;
    EXPECT_EQ(_BuildCertsList(nullptr, 82, 0x80, 0x80, 0x80, &list, &count), 0);
    EXPECT_EQ(count, 0);
    _FreeCertsList(list, count);

    // A certificate without ICP-Brasil policy has no type; 2.16.76.1.2.4.x is
    // A4; 2.16.76.1.2.201.x gives an empty text (a null field).
    struct TypeCase {
        const char* policy;
        const char* type;
    } types[] = {{"none", nullptr}, {"2.16.76.1.2.4.7", "A4"}, {"2.16.76.1.2.201.1", nullptr},
                 {"2.16.76.1.2.1.1,2.16.76.1.2.3.5", "A1"}};  // the library reads the first policy
    for (const auto& t : types) {
        // The address difference gives the index of the case, 0 to 3, and so a separate file name
        // for each certificate. It works because t is a reference into the array; a copy would
        // have an unrelated address.
        std::string p = Issue(std::string("type") + std::to_string(&t - types), std::string("--key ") +
                              Quote(Pki("a1.key")) + " --policies " + t.policy);
        PCCERT_CONTEXT c = Load(p + ".der");
        CertListItem* rec = nullptr;
        _BuildCertInfo(c, 0x80, 0x80, 0x80, &rec);
        ASSERT_NE(rec, nullptr);
        // Both sides go through S, so a case whose expected type is null matches only a null field
        // (or the literal "(null)") and not an empty text.
        EXPECT_EQ(S(rec->aszIcpType), S(t.type)) << t.policy;
        _FreeCertInfo(rec);
        CertFreeCertificateContext(c);
    }
}

// Takes one certificate list through its states: current, not obtainable, expired and dated in the
// future. The two certificates, one good and one revoked, stay the same, so the changes in the
// verdicts come from the served list and the flags.
TEST_F(Lists, CertsListRevocationAgainstALocalServer) {
    testsupport::HttpServer server;
    ASSERT_TRUE(server.running());
    // The address of the list is written into the certificate when it is issued, so the server has
    // to be running first. What it answers there can be set later.
    std::string good = Issue("good", "--cdp " + server.Url("/ca.crl"));
    std::string revoked = Issue("rev", "--cdp " + server.Url("/ca.crl"));
    std::string crl = tmp.Path("ca.crl");
    std::string out;
    ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(crl) + " --revoke " +
                                   Quote(revoked + ".pem"),
                               &out),
              0)
        << out;
    server.SetScript("{\"/ca.crl\": {\"body_file\": \"" + crl + "\"}}");
    // The order matters twice. The good certificate is expected at index 0 and the revoked one at
    // index 1, and the call returns the verdict of the last record, which is -302 only because the
    // revoked one comes last.
    AddToSystemStore("MY", good + ".der");
    AddToSystemStore("MY", revoked + ".der");

    CertListItem* list = nullptr;
    int32_t count = 0;
    int32_t r = _BuildCertsList(nullptr, 0, 0, 0, 0, &list, &count);
    ASSERT_EQ(count, 2);
    // 1 says that a current list was read and does not hold the certificate. It differs from 0,
    // which stands for a status that was not established.
    EXPECT_EQ(list[0].iCrlStatus, 1);
    EXPECT_EQ(S(list[0].aszStatusText), "Válido");
    EXPECT_EQ(S(list[0].aszCrlUrl), server.Url("/ca.crl"));
    EXPECT_NE(list[0].aszCrlThisUpdate, nullptr);
    EXPECT_NE(list[0].aszCrlNextUpdate, nullptr);
    // The list's own dates are filled for both outcomes of a successful check, but the revocation
    // date exists only where the list has an entry for the certificate.
    EXPECT_EQ(list[0].aszRevocationDate, nullptr);
    EXPECT_EQ(list[1].iCrlStatus, -302);
    EXPECT_EQ(S(list[1].aszStatusText), "Certificado revogado");
    EXPECT_NE(list[1].aszRevocationDate, nullptr);
    EXPECT_EQ(r, -302);  // the verdict of the last record
    _FreeCertsList(list, count);

    // A list that cannot be had: tolerated (0) without CRL_FLAG_FATAL, kept
    // with it, with its entry.
    server.SetScript("{\"/ca.crl\": {\"status\": 404}}");
    // The address served a good list a moment ago. The verdict 0 expected below shows that it is
    // asked again: reusing the earlier download would give 1 for this certificate.
    list = nullptr;
    _BuildCertsList(nullptr, 0, 0x80, 0, 0x80, &list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].iCrlStatus, 0);
    EXPECT_EQ(S(list[0].aszStatusText), "Válido");
    _FreeCertsList(list, count);
    list = nullptr;
    // The same build with revocation flag 1. The failure is now kept as a negative verdict with
    // its own text, where flag 0 left the verdict 0 and the text "Válido".
    _BuildCertsList(nullptr, 0, 0x80, 1, 0x80, &list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_LT(list[0].iCrlStatus, 0);
    EXPECT_EQ(S(list[0].aszStatusText), "Não foi possível obter a CRL");
    _FreeCertsList(list, count);

    // _BuildCertInfo tolerates the failure too: not checked (0, never "not
    // revoked"), the fetch's reason in its text; it never names the URL.
    PCCERT_CONTEXT c = Load(good + ".der");
    // The single record is built by another call whose text differs from the list's: with flag 0
    // the list says "Válido" after a failed fetch, while this record must contain the reason. The
    // two must not be assumed to agree word for word.
    CertListItem* rec = nullptr;
    _BuildCertInfo(c, 0x80, 0, 0x80, &rec);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->iCrlStatus, 0);
    EXPECT_NE(S(rec->aszStatusText).find(_ErrorDescription(marsibel::result::SIGNER_CRL_FAILED)), std::string::npos)
        << S(rec->aszStatusText);
    EXPECT_EQ(rec->aszCrlUrl, nullptr);
    EXPECT_EQ(rec->aszCrlThisUpdate, nullptr);
    _FreeCertInfo(rec);

    // A list that is not current proves no "not revoked", in the list and in
    // one certificate's record: unknown (0; -810 with CRL_FLAG_FATAL), the
    // reason in the text. One that lists the certificate still revokes it.
    for (const auto& [thisUpdate, nextUpdate, line] :
         {std::tuple<long, long, const char*>{-30 * 86400, -10 * 86400, "A LCR obtida está vencida desde "},
          {86400, 30 * 86400, "A LCR obtida tem data de emissão futura ("}}) {
        // The times are offsets in seconds. The expired list runs from -2592000 to -864000, thirty
        // to ten days ago, and the other starts 86400 ahead. The last argument lies one hour
        // before the list's own issue time, so the entry does not postdate the list that carries
        // it.
        testsupport::WriteFile(crl, MakeList(Pki("ca.pem"), Pki("ca.key"), thisUpdate, nextUpdate, {revoked + ".pem"},
                                             thisUpdate - 3600));
        server.SetScript("{\"/ca.crl\": {\"body_file\": \"" + crl + "\"}}");
        for (uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(std::string(line) + " flags " + std::to_string(flags));
            list = nullptr;
            _BuildCertsList(nullptr, 0, 0, flags, 0, &list, &count);
            ASSERT_EQ(count, 2);
            // Flag 0 gives 0 and flag 1 gives -810, but the reason must stand in the text both
            // times. A caller that looks at the verdict alone cannot see under flag 0 that a list
            // was fetched and turned down.
            EXPECT_EQ(list[0].iCrlStatus, flags ? -810 : 0);
            EXPECT_NE(S(list[0].aszStatusText).find(line), std::string::npos) << S(list[0].aszStatusText);
            // Being out of date weakens only the absence of an entry, not an entry itself, so the
            // revoked certificate keeps -302 in all four combinations of list and flag.
            EXPECT_EQ(list[1].iCrlStatus, -302);
            _FreeCertsList(list, count);
            rec = nullptr;
            _BuildCertInfo(c, 0x80, flags, 0x80, &rec);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->iCrlStatus, flags ? -810 : 0);
            EXPECT_NE(S(rec->aszStatusText).find(line), std::string::npos) << S(rec->aszStatusText);
            _FreeCertInfo(rec);
        }
    }
    // The context is used by the records built inside both loops, so it is released only after the
    // last of them.
    CertFreeCertificateContext(c);
}

// Uses TEST instead of the fixture and makes its own profile, because the test PKI's trust is not
// needed. Without the shared data the test is skipped, not failed.
TEST(ListsPublicRoots, CertInfoOfTheIcpBrasilRoots) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    testsupport::TempProfile profile;
    for (const char* name : {"ac-raiz-2001.der", "ac-raiz-v1.der", "ac-raiz-v2.der", "ac-raiz-v5.der",
                             "ac-raiz-v10.der"}) {
        std::string path = testsupport::SharedData() + "/icp-brasil/roots/" + name;
        PCCERT_CONTEXT c = Load(path);
        ASSERT_NE(c, nullptr) << name;
        CertListItem* rec = nullptr;
        // Chain and revocation are skipped and the key usage is checked, so the negative verdict
        // expected below comes from the key usage alone and does not depend on what the profile
        // trusts.
        _BuildCertInfo(c, 0x80, 0x80, 0, &rec);
        ASSERT_NE(rec, nullptr) << name;
        EXPECT_NE(rec->aszHolderName, nullptr) << name;
        EXPECT_NE(rec->aszIssuer, nullptr) << name;
        EXPECT_NE(rec->aszSerialNumber, nullptr) << name;
        EXPECT_NE(rec->aszValidTo, nullptr) << name;
        // A root belongs to an authority and not to a person, so the personal number has to stay
        // null instead of being filled from some other field.
        EXPECT_EQ(rec->aszCpf, nullptr) << name;
        // A root signs certificates, not documents: keyCertSign without
        // digitalSignature.
        EXPECT_LT(rec->iKeyUsageStatus, 0) << name;
        std::string holder = S(rec->aszHolderName);
        EXPECT_NE(holder.find("Raiz"), std::string::npos) << name << ": " << holder;
        _FreeCertInfo(rec);
        CertFreeCertificateContext(c);
    }
}

TEST_F(Lists, CertificateInfoOfARecipient) {
    PCCERT_CONTEXT c = Load(Pki("a3.der"));
    // Zeroed first, so that a field the call does not fill reads as null. The assertion on the
    // holder name depends on it.
    CertListItem record{};
    EXPECT_EQ(_GetCertificateInfo(c->pCertInfo, &record), 0);
    // Issuer and serial come from the CERT_INFO itself, but the holder's name needs the
    // certificate to be found in a store. A miss still returns 0, so the caller has to check the
    // name for null.
    EXPECT_EQ(record.aszHolderName, nullptr);  // in neither store
    EXPECT_EQ(S(record.aszSerialNumber), OpensslSerial(Pki("a3.pem")));
    std::string issuer = S(record.aszIssuer);
    EXPECT_NE(issuer.find("CN=AC Intermediária de Teste"), std::string::npos) << issuer;
    EXPECT_NE(issuer.find("\r\n"), std::string::npos) << issuer;
    // The record lives on the stack and only its texts were allocated, so they are freed one by
    // one with free instead of handing the record to the list's release function.
    free(record.aszSerialNumber);
    free(record.aszIssuer);

    // The same CERT_INFO is looked up again with the certificate now in the address book. The name
    // appears, which shows that it came from the store and not from the input.
    AddToSystemStore("ADDRESSBOOK", Pki("a3.der"));
    CertListItem found{};
    EXPECT_EQ(_GetCertificateInfo(c->pCertInfo, &found), 0);
    EXPECT_EQ(S(found.aszHolderName), "BELTRANA DE SOUZA:98765432100");
    free(found.aszHolderName);
    free(found.aszSerialNumber);
    free(found.aszIssuer);
    CertFreeCertificateContext(c);
}

// ---------------------------------------------------------------------------
// Signer lists.

// The byte offset of signer `index`'s signature value inside a DER SignedData
// ContentInfo.
// The byte offset of the signature value of the signer whose identifier
// holds the certificate's serial number, inside a DER SignedData ContentInfo.
size_t SignatureOffset(const std::vector<uint8_t>& msg, const std::string& certDer) {
    PCCERT_CONTEXT c = Load(certDer);
    if (!c) return 0;
    const CRYPT_INTEGER_BLOB& sn = c->pCertInfo->SerialNumber;  // least significant byte first
    // The blob points into the certificate context, so the bytes are copied before that context is
    // freed.
    std::vector<uint8_t> serial(sn.pbData, sn.pbData + sn.cbData);
    CertFreeCertificateContext(c);
    // DER writes integers with the most significant byte first, the reverse of the blob. Leading
    // zeros are then dropped here and from the number read below, as either side may carry a sign
    // byte: 34 12 00 becomes 00 12 34 and then 12 34.
    std::vector<uint8_t> be(serial.rbegin(), serial.rend());
    while (be.size() > 1 && be[0] == 0) be.erase(be.begin());

    der::Reader r(msg.data(), msg.size());
    der::Reader ci, explicit0, sd, si;
    der::Reader::Element e, last;
    // ContentInfo is a SEQUENCE of the content type and an explicit [0] that wraps SignedData.
    // Next steps over the type so that the following read lands on the [0].
    if (!r.Read(der::kSequence, ci) || !ci.Next(e)) return 0;
    if (!ci.Read(der::ContextTag(0, true), explicit0) || !explicit0.Read(der::kSequence, sd)) return 0;
    // signerInfos is the last element of SignedData.
    while (sd.Next(e)) last = e;
    // The certificates and revocation lists before signerInfos are optional, so the last element
    // is taken instead of a fixed position. It must be a SET; otherwise the structure is not the
    // expected one.
    if (last.tag != der::kSet) return 0;
    der::Reader set = last.contents;
    while (set.Read(der::kSequence, si)) {
        der::Reader sid, issuer, number;
        uint64_t version;
        if (!si.ReadUint64(version) || !si.Read(der::kSequence, sid)) continue;
        // The identifier is expected as issuer and serial number. A signer identified in another
        // way fails one of these reads and is passed over.
        if (!sid.Read(der::kSequence, issuer) || !sid.Read(der::kInteger, number)) continue;
        std::vector<uint8_t> got(number.data(), number.data() + number.size());
        while (got.size() > 1 && got[0] == 0) got.erase(got.begin());
        // Only the serial is compared, so the signers of one message need different serials; with
        // equal ones the first would be returned. After a match, Next walks the top-level elements
        // alone. The message digest, also an octet string, sits inside the signed attributes and
        // is not mistaken for the signature.
        if (got != be) continue;
        // digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature
        while (si.Next(e))
            if (e.tag == der::kOctetString) return (size_t)(e.contents.data() - msg.data());
    }
    // 0 can mean "not found" because a signature value cannot start at the first byte of a
    // message. Callers assert that the result is above 0 before they change a byte there.
    return 0;
}

// Extends the base fixture with a server for the revocation lists. The test PKI must be trusted
// and the server running before cdp and rootList are made, since certificates are issued with that
// address in them.
class SignerLists : public Lists {
protected:
    void SetUp() override {
        Lists::SetUp();
        ASSERT_TRUE(server.running());
        cdp = "--cdp " + server.Url("/ca.crl");
        rootList = IssueRootList(tmp);
    }
    // The server's answers: the signers' list and the committed
    // intermediate's own, from its root.
    void ServeCaList(const std::string& answer) {
        // The answer is pasted into the script as it stands, so it has to be a complete JSON
        // object such as {"status": 404}, not a bare path.
        server.SetScript("{\"/ca.crl\": " + answer + ", \"/root.crl\": {\"body_file\": \"" + rootList + "\"}}");
    }
    // Signs `doc` with the first signer, then adds each further one.
    std::vector<uint8_t> SignAll(const std::vector<std::string>& signers) {
        // The first signature creates the message with its content and the intermediate
        // certificate inside. Every further signer is added to the previous result, so the files
        // run sig0.p7, sig1.p7 and so on, and the last one holds all the signers.
        std::string doc = tmp.Path("doc.txt");
        testsupport::WriteText(doc, "Contrato de prestação de serviços.\n");
        std::string cur = tmp.Path("sig0.p7");
        std::string out;
        // EXPECT is used here because the ASSERT macros return without a value, which does not
        // compile in a function that returns a vector.
        EXPECT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(doc) + " -signer " +
                                       Quote(signers[0] + ".pem") + " -inkey " + Quote(signers[0] + ".key") +
                                       " -certfile " + Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(cur),
                                   &out),
                  0)
            << out;
        for (size_t i = 1; i < signers.size(); ++i) {
            std::string next = tmp.Path("sig" + std::to_string(i) + ".p7");
            EXPECT_EQ(testsupport::Run("openssl cms -resign -binary -nodetach -md sha256 -inform DER -in " +
                                           Quote(cur) + " -signer " + Quote(signers[i] + ".pem") + " -inkey " +
                                           Quote(signers[i] + ".key") + " -outform DER -out " + Quote(next),
                                       &out),
                      0)
                << out;
            cur = next;
        }
        return testsupport::ReadFile(cur);
    }
    // Every download goes through the server, which answers by path.
    testsupport::HttpServer server{"{}", true};
    // Declared after the server because it is constructed from it. Members are destroyed in
    // reverse order, so the redirection ends before the server goes away.
    DownloadsThrough proxied{server};
    std::string cdp, rootList;
};

// Gives each of the five signers a different condition and checks that a fault in one leaves the
// verdicts of the others alone. The same message is then listed with other flags to show which
// checks each flag turns off.
TEST_F(SignerLists, FiveSignersEachWithItsOwnVerdicts) {
    std::string good = Issue("good", cdp + " --key " + Quote(Pki("a1.key")) +
                                         " --subject '/C=BR/O=ICP-Brasil Teste/CN=FULANO DE TAL:12345678901'");
    std::string tampered = Issue("tampered", cdp + " --key " + Quote(Pki("a3.key")) + " --policy 2.16.76.1.2.3.99" +
                                                 " --subject '/C=BR/CN=ADULTERADO'");
    std::string revoked = Issue("revoked", cdp + " --key " + Quote(Pki("revoked.key")) + " --subject '/C=BR/CN=REVOGADO'");
    // Valid from 2015 to 2016 but signing now, so the chain verdict is -314 while signature, key
    // usage and revocation still pass.
    std::string expired = Issue("expired", cdp + " --key " + Quote(Pki("expired.key")) + " --subject '/C=BR/CN=EXPIRADO'" +
                                               " --not-before 20150101000000Z --not-after 20160101000000Z");
    // Self-signed and issued without the cdp option. That one certificate gives two of the
    // expected codes: -315 for the chain and -822 for the missing distribution point.
    std::string foreign = Issue("foreign", "--issuer self --key " + Quote(Pki("nosig.key")) +
                                               " --subject '/C=BR/O=Outra Raiz/CN=Signatario Estrangeiro'");
    AddToSystemStore("ROOT", foreign + ".der");  // trusted, but not an ICP-Brasil root
    std::string crl = tmp.Path("ca.crl");
    std::string out;
    ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(crl) + " --revoke " +
                                   Quote(revoked + ".pem"),
                               &out),
              0)
        << out;
    ServeCaList("{\"body_file\": \"" + crl + "\"}");
    // Signed after the revocation: revoked before the signing time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Signing times and list times count whole seconds. The wait of 1100 ms puts the signature in
    // a later second than the revocation, which the verdict "revoked before the signing" needs.
    auto msg = SignAll({good, tampered, revoked, expired, foreign});
    size_t at = SignatureOffset(msg, tampered + ".der");
    ASSERT_GT(at, 0u);
    // Flipping one bit inside the signature value leaves the length, the certificates and the
    // signed attributes as they were. The message still loads, and only this signer's signature
    // verdict changes.
    msg[at + 10] ^= 0x01;

    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    int32_t r = _BuildSignerInfoList(h, 2, 1, 0, &list, &count);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(count, 5);
    // The signers' order in the SET is the encoder's; find each by its holder.
    auto find = [&](const std::string& holder) -> const SignerInfoItem* {
        // The lambda holds list and count by reference, so it also searches the lists built later
        // in this test. A pointer it returns is good only until that list is freed.
        for (int i = 0; i < count; ++i)
            if (S(list[i].aszHolderName) == holder) return &list[i];
        ADD_FAILURE() << "no signer " << holder;
        return nullptr;
    };
    // An attached signature that verifies gives 1 and one that fails gives -127. Revocation gives
    // -301 here, as the signing time lies after it, where the certificate list gives -302 for a
    // revoked certificate.
    struct Expect {
        const char* holder;
        int32_t signature, chain, keyUsage, crl;
    } expect[] = {
        {"FULANO DE TAL:12345678901", 1, 0, 1, 1},
        {"ADULTERADO", -127, 0, 1, 1},
        {"REVOGADO", 1, 0, 1, -301},
        {"EXPIRADO", 1, -314, 1, 1},
        {"Signatario Estrangeiro", 1, -315, 1, -822},  // no distribution point
    };
    for (const auto& e : expect) {
        const SignerInfoItem* s = find(e.holder);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->iSignatureStatus, e.signature) << e.holder;
        EXPECT_EQ(s->iChainStatus, e.chain) << e.holder;
        EXPECT_EQ(s->iKeyUsageStatus, e.keyUsage) << e.holder;
        EXPECT_EQ(s->iCrlStatus, e.crl) << e.holder;
        ASSERT_NE(s->aszStatusText, nullptr) << e.holder;
        ASSERT_NE(s->aszSigningTime, nullptr) << e.holder;
        EXPECT_EQ(strlen(s->aszSigningTime), 12u) << e.holder;
    }
    // These results are used without a null check, which holds because the loop above has already
    // asserted that every holder in the table is found.
    const SignerInfoItem* g = find("FULANO DE TAL:12345678901");
    // A signer with nothing to report has an empty text, not null and not "Válido" as in the
    // certificate list. Lines are added only for findings, each starting with a line break.
    EXPECT_EQ(S(g->aszStatusText), "");
    EXPECT_EQ(S(g->aszCrlUrl), server.Url("/ca.crl"));
    EXPECT_EQ(strlen(S(g->aszCrlThisUpdate).c_str()), 12u);
    EXPECT_EQ(g->aszRevocationDate, nullptr);
    const SignerInfoItem* rv = find("REVOGADO");
    EXPECT_NE(rv->aszRevocationDate, nullptr);
    EXPECT_EQ(S(rv->aszStatusText), "\r\nCertificado revogado antes da assinatura");
    const SignerInfoItem* t = find("ADULTERADO");
    // The failed check writes its line, so that no client shows the signer as valid.
    EXPECT_EQ(S(t->aszStatusText), "\r\nErro ao verficar o ATTACHED");
    const SignerInfoItem* f = find("Signatario Estrangeiro");
    // rfind with start position 0 can match only at the beginning, so this checks that the text
    // starts with the line and lets the rest differ.
    EXPECT_EQ(S(f->aszStatusText).rfind("\r\nCertificado não-ICP", 0), 0u) << S(f->aszStatusText);
    // The names are copied into strings because the list that owns them is freed next, and the
    // order is needed for comparison with the second build.
    std::vector<std::string> order;
    for (int i = 0; i < count; ++i) order.push_back(S(list[i].aszHolderName));
    EXPECT_EQ(_FreeSignerInfoList(list, count), 0);

    // Revocation off (0x81), the chain at the current time; the same order.
    list = nullptr;
    r = _BuildSignerInfoList(h, 0x10, 0x81, 0, &list, &count);
    ASSERT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(S(list[i].aszHolderName), order[i]);
        EXPECT_EQ(list[i].iCrlStatus, 0);
        EXPECT_EQ(list[i].aszCrlUrl, nullptr);
        EXPECT_EQ(list[i].aszCrlThisUpdate, nullptr);
    }
    EXPECT_EQ(find("ADULTERADO")->iSignatureStatus, -127);
    EXPECT_EQ(find("EXPIRADO")->iChainStatus, -314);
    EXPECT_EQ(find("Signatario Estrangeiro")->iChainStatus, -315);
    EXPECT_EQ(S(find("Signatario Estrangeiro")->aszStatusText), "");  // -315 without the report flag: no line
    _FreeSignerInfoList(list, count);

    // Skipping the signature and the chain.
    list = nullptr;
    // With both checks skipped, the tampered signer has signature verdict 0 and the expired one
    // chain verdict 0. In the chain field that is the same value as a chain that holds, so the
    // caller has to know which flags it passed.
    _BuildSignerInfoList(h, 0x180, 0x80, 0, &list, &count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(find("ADULTERADO")->iSignatureStatus, 0);
    EXPECT_EQ(find("EXPIRADO")->iChainStatus, 0);
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
}

TEST_F(SignerLists, SignerWithoutCertificateAndBadArguments) {
    std::string doc = tmp.Path("doc.txt");
    testsupport::WriteText(doc, "texto");
    std::string sig = tmp.Path("nocert.p7");
    std::string out;
    // With -nocerts the message names its signer by issuer and serial but carries no certificate,
    // and a1 is not added to a store in this test, so the lookup has nothing to find.
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -nocerts -in " + Quote(doc) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " +
                                   Quote(sig),
                               &out),
              0)
        << out;
    auto bytes = testsupport::ReadFile(sig);
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()), 0);
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    int32_t r = _BuildSignerInfoList(h, 2, 0x81, 0, &list, &count);
    // A negative result does not mean that there is no list. The caller still has to read the
    // records and free them.
    EXPECT_LT(r, 0);  // the lookup's code for the last signer; the list is complete
    ASSERT_EQ(count, 1);
    ASSERT_NE(list, nullptr);
    // Without a certificate no check can be made, so all four verdicts hold the same code. None of
    // them stays 0, which could be read as "not checked" or as a good chain.
    EXPECT_EQ(list[0].iSignatureStatus, -611);
    EXPECT_EQ(list[0].iChainStatus, -611);
    EXPECT_EQ(list[0].iKeyUsageStatus, -611);
    EXPECT_EQ(list[0].iCrlStatus, -611);
    EXPECT_EQ(S(list[0].aszStatusText),
              "A assinatura não pode ser verificada devido a ausência do certificado associado");
    // Serial and issuer are present even without the certificate, because they come from the
    // signer's identifier inside the message.
    EXPECT_EQ(S(list[0].aszSerialNumber), OpensslSerial(Pki("a1.pem")));
    EXPECT_NE(list[0].aszIssuer, nullptr);
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);

    list = nullptr;
    count = 5;
    EXPECT_EQ(_BuildSignerInfoList(nullptr, 0, 0, 0, &list, &count), -607);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(_FreeSignerInfoList(nullptr, 0), -607);
}

// Each record has to be verified with its own signer. If one index were used for both, the two
// verdicts would be equal, and the test expects one good and one bad.
TEST_F(SignerLists, DetachedListVerifiesEachSignerByItsIndex) {
    std::string doc = tmp.Path("doc.txt");
    testsupport::WriteText(doc, "Documento destacado.\n");
    std::string s1 = tmp.Path("d1.p7"), s2 = tmp.Path("d2.p7");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -md sha256 -in " + Quote(doc) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                                   Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(s1),
                               &out),
              0)
        << out;
    // A detached message does not contain the signed text, so openssl needs it through -content to
    // compute the second signer's digest.
    ASSERT_EQ(testsupport::Run("openssl cms -resign -binary -md sha256 -inform DER -in " + Quote(s1) + " -content " +
                                   Quote(doc) + " -signer " + Quote(Pki("a3.pem")) + " -inkey " +
                                   Quote(Pki("a3.key")) + " -outform DER -out " + Quote(s2),
                               &out),
              0)
        << out;
    auto msg = testsupport::ReadFile(s2);
    // Tamper with the second signer only.
    size_t at = SignatureOffset(msg, Pki("a3.der"));
    ASSERT_GT(at, 0u);
    msg[at + 3] ^= 0x40;
    auto content = testsupport::ReadFile(doc);

    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    _BuildSignerInfoListDetached(h, content.data(), (int32_t)content.size(), 2, 0x81, 0, &list, &count);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        bool isTampered = S(list[i].aszHolderName) == "BELTRANA DE SOUZA:98765432100";
        // Detached verification has its own codes: 0 for a valid signature and -307 for a failed
        // one, where the attached check gives 1 and -127. The order of the signers is left open,
        // so the tampered one is recognised by its holder.
        EXPECT_EQ(list[i].iSignatureStatus, isTampered ? -307 : 0) << S(list[i].aszHolderName);
        EXPECT_EQ(list[i].iChainStatus, 0);
        EXPECT_EQ(list[i].aszCrlUrl, nullptr);
    }
    _FreeSignerInfoList(list, count);

    // Other content: both invalid.
    std::string other = "outro documento";
    list = nullptr;
    // The same message handle is verified again with another text. Both signers must now fail, so
    // nothing from the first run may carry over.
    _BuildSignerInfoListDetached(h, reinterpret_cast<const BYTE*>(other.data()), (int32_t)other.size(), 2, 0x81, 0,
                                 &list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].iSignatureStatus, -307);
    EXPECT_EQ(list[1].iSignatureStatus, -307);
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
}

// A signature file that carries its own content, listed as detached: the
// check is over the caller's content, not the one inside, and a length that
// is no length is refused.
TEST_F(SignerLists, DetachedListOfAnAttachedFileChecksTheCallersContent) {
    std::string doc = tmp.Path("doc.txt");
    testsupport::WriteText(doc, "Documento com conteúdo.\n");
    std::string sig = tmp.Path("att.p7");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(doc) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                                   Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(sig),
                               &out),
              0)
        << out;
    auto bytes = testsupport::ReadFile(sig);
    auto content = testsupport::ReadFile(doc);
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()), 0);
    const std::string other = "outro documento";
    // The third case is the telling one: a null pointer with length 0 means empty content. It must
    // fail with -307 and not fall back to the content inside the file, which would verify.
    const struct {
        const char* what;
        const BYTE* data;
        int32_t length;
        int32_t signature;
    } cases[] = {
        {"the signed content", content.data(), (int32_t)content.size(), 0},
        {"other content", reinterpret_cast<const BYTE*>(other.data()), (int32_t)other.size(), -307},
        {"no content", nullptr, 0, -307},
    };
    for (const auto& c : cases) {
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        _BuildSignerInfoListDetached(h, c.data, c.length, 2, 0x81, 0, &list, &count);
        ASSERT_EQ(count, 1) << c.what;
        EXPECT_EQ(list[0].iSignatureStatus, c.signature) << c.what;
        _FreeSignerInfoList(list, count);
    }
    // A negative length is refused with -203 before a list exists. Converted to an unsigned 32-bit
    // size, -1 would become 4294967295, far beyond the buffer.
    for (int32_t length : {-1, INT32_MIN}) {
        SignerInfoItem* list = nullptr;
        int32_t count = 7;
        EXPECT_EQ(_BuildSignerInfoListDetached(h, content.data(), length, 2, 0x81, 0, &list, &count), -203);
        EXPECT_EQ(list, nullptr);
    }
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    // A null pointer is accepted with length 0, as above, but not with length 5, where there would
    // be five bytes to read from nowhere.
    EXPECT_EQ(_BuildSignerInfoListDetached(h, nullptr, 5, 2, 0x81, 0, &list, &count), -203);
    EXPECT_EQ(list, nullptr);

    // A negative count frees nothing (the list and its texts stay the
    // caller's, to be freed with the right count).
    ASSERT_EQ(_BuildSignerInfoList(h, 2, 0x81, 0, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(_FreeSignerInfoList(list, -1), -203);
    // Reading the name after the refused call shows that the list is still intact. The release
    // with the right count follows.
    EXPECT_NE(list[0].aszHolderName, nullptr);
    EXPECT_EQ(_FreeSignerInfoList(list, count), 0);
    CryptMsgClose(h);
}

TEST_F(SignerLists, ProgressMemoShowsEachStep) {
    int argc = 1;
    char arg0[] = "signature_library_tests";
    char* argv[] = {arg0, nullptr};
    // Qt picks its platform plugin when the application object is constructed, so the variable has
    // to be set before the next line. A value from the environment is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A process may have only one QApplication, so an existing one is used. The pointer is static,
    // so a repeated run in the same process does not create a second.
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
    std::string doc = tmp.Path("doc.txt");
    testsupport::WriteText(doc, "x");
    std::string sig = tmp.Path("one.p7");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -in " + Quote(doc) + " -signer " +
                                   Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " +
                                   Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(sig),
                               &out),
              0)
        << out;
    auto bytes = testsupport::ReadFile(sig);
    HCRYPTMSG h = nullptr;
    ASSERT_EQ(_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()), 0);

    // Read the memo just before the window closes: the log line of the
    // revocation step is written while it is still shown.
    static std::string memo;
    // The memo is static because a lambda without captures, as used for this callback, can reach
    // static variables but not locals. It therefore survives a repeated run and has to be emptied
    // first.
    memo.clear();
    _SetLogCallback([](int32_t, const char* function, int32_t, const char*, const char*) {
        if (function && std::string(function) == "BuildSignerInfoVerifyCrl") {
            const libtest::ProgressWindowView shown = libtest::ProgressWindow();
            if (shown.form && shown.form->isVisible()) memo = shown.Memo();
        }
    });
    // A window left shown (a build that another caller broke off): the build
    // clears the pointer by destroying that window, not by forgetting it.
    ASSERT_TRUE(marsibel::CreateVerifyProgress());
    // A QPointer turns null by itself when its widget is destroyed. That lets the check after the
    // build tell a destroyed window from one that was merely forgotten.
    QPointer<QWidget> left = libtest::ProgressWindow().form;
    ASSERT_FALSE(left.isNull());
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(_BuildSignerInfoList(h, 2, 0x80, 0, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(left.isNull()) << "the window left shown was destroyed";
    EXPECT_EQ(libtest::ProgressWindow().form, nullptr);
    // The window is already gone here, so the text comes from the copy that the log callback took
    // during the revocation step.
    EXPECT_NE(memo.find("Foram encontradas 1 assinatura(s)"), std::string::npos) << memo;
    EXPECT_NE(memo.find("Signatário: 1"), std::string::npos) << memo;
    EXPECT_NE(memo.find("FULANO DE TAL:12345678901"), std::string::npos) << memo;
    EXPECT_NE(memo.find("Verificando assinatura...  Feito"), std::string::npos) << memo;
    EXPECT_NE(memo.find("Verificando propósito da chave...  Feito"), std::string::npos) << memo;
    EXPECT_NE(memo.find("Verificando cadeia de certificados...  Feito"), std::string::npos) << memo;
    _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
}

}  // namespace

namespace {

TEST_F(Lists, RecipientsOfAnEnvelopedMessage) {
    std::string doc = tmp.Path("segredo.txt");
    testsupport::WriteText(doc, "conteúdo cifrado");
    std::string env = tmp.Path("env.p7");
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -encrypt -des3 -binary -in " + Quote(doc) + " -outform DER -out " +
                                   Quote(env) + " " + Quote(Pki("a1.pem")) + " " + Quote(Pki("a3.pem")),
                               &out),
              0)
        << out;
    AddToSystemStore("MY", Pki("a3.der"));
    auto bytes = testsupport::ReadFile(env);
    // Message type 0 lets the decoder take the type from the data. The single update with TRUE
    // marks the bytes as the whole message, and the recipients can be read only after it.
    HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, bytes.data(), (DWORD)bytes.size(), TRUE));
    EXPECT_EQ(_EnvelopedDataRecipientsCount(h), 2);

    CertListItem* list = nullptr;
    int32_t count = -1;
    EXPECT_EQ(_BuildRecipientsList(h, &list, &count), 0);
    ASSERT_EQ(count, 2);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 2; ++i) {
        std::string serial = S(list[i].aszSerialNumber);
        // The order of the recipients is not assumed. Each record is identified by its serial, and
        // the expected holder name follows from that.
        bool isA3 = serial == OpensslSerial(Pki("a3.pem"));
        EXPECT_TRUE(isA3 || serial == OpensslSerial(Pki("a1.pem"))) << serial;
        // Only a3 is in the user's stores: its holder name is found.
        EXPECT_EQ(S(list[i].aszHolderName), isA3 ? "BELTRANA DE SOUZA:98765432100" : "(null)");
        EXPECT_NE(S(list[i].aszIssuer).find("CN=AC Intermediária de Teste"), std::string::npos);
    }
    EXPECT_EQ(_FreeCertsList(list, count), 0);

    CERT_INFO* info = nullptr;
    // Index 5 lies beyond the two recipients and must give an error. The pointer starts as null,
    // and free accepts null if the call leaves it so.
    EXPECT_LT(_EnvelopedDataGetRecipientInfo(h, 5, &info), 0);
    free(info);
    CryptMsgClose(h);

    // A signed message has no recipients: a negative count and no list.
    HCRYPTMSG s = nullptr;
    auto signedBytes = testsupport::ReadFile(testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq");
    ASSERT_EQ(_SignedDataLoad(&s, signedBytes.data(), (DWORD)signedBytes.size()), 0);
    list = nullptr;
    // The call itself returns 0 even for a message of the wrong kind. The caller has to look at
    // the count: negative for no recipients list at all, 2 in the enveloped case above.
    EXPECT_EQ(_BuildRecipientsList(s, &list, &count), 0);
    EXPECT_LT(count, 0);
    EXPECT_EQ(list, nullptr);
    CryptMsgClose(s);
}

}  // namespace

// A file that carries only its signer's certificate: the signer list finds
// the intermediate at the location the certificate publishes (one request,
// none for a second list of the process), and says so when the location
// gives nothing usable; the certificate list gets the same chains.
TEST(SignerListsIssuerLocation, OnlyTheLeafReachesTheRootThroughItsPublishedIssuer) {
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    AddToSystemStore("ROOT", Pki("root.der"));  // no intermediate in any store
    testsupport::HttpServer server(R"({"/ca.der": {"body_file": ")" + Pki("ca.der") + R"("},
                                      "/root.der": {"body_file": ")" + Pki("root.der") + R"("}})");
    ASSERT_TRUE(server.running());
    // The second address does answer, with a valid certificate, but it is the root and not the
    // leaf's issuer. The chain stays incomplete at -310 although the download succeeded.
    struct Case {
        const char* path;
        int32_t chain;
        bool notRetrievedText;
    } cases[] = {
        {"/ca.der", 0, false},
        {"/root.der", -310, true},  // not the signer's issuer
    };
    std::vector<std::string> leaves;
    for (const Case& c : cases) {
        // Adding 1 skips the slash: "/ca.der" gives the name "leafca.der" and, with the extension
        // appended, the file "leafca.der.der".
        const std::string name = std::string("leaf") + (c.path + 1);
        const std::string leaf = IssueCert(tmp, name, "--key " + Quote(Pki("a1.key")) + " --ext " +
                                                          Quote("authorityInfoAccess = caIssuers;URI:" + server.Url(c.path)) +
                                                          " --subject '/C=BR/O=ICP-Brasil Teste/CN=FULANO:12345678901'");
        leaves.push_back(leaf);
        std::string doc = tmp.Path("doc.txt");
        testsupport::WriteText(doc, "Contrato.\n");
        std::string sig = tmp.Path(name + ".p7");
        std::string out;
        // There is no -certfile here, unlike in the other tests, so the message carries the leaf
        // alone and the intermediate has to come from the published address.
        ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(doc) + " -signer " +
                                       Quote(leaf + ".pem") + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " +
                                       Quote(sig),
                                   &out),
                  0)
            << out;
        auto msg = testsupport::ReadFile(sig);
        // The message is loaded afresh in both rounds, so what the second round knows comes from
        // the process and not from the handle.
        for (int round = 0; round < 2; ++round) {
            HCRYPTMSG h = nullptr;
            ASSERT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
            SignerInfoItem* list = nullptr;
            int32_t count = 0;
            _BuildSignerInfoList(h, 0x10, 0x81, 0, &list, &count);  // revocation off
            ASSERT_EQ(count, 1) << c.path;
            EXPECT_EQ(list[0].iChainStatus, c.chain) << c.path;
            const std::string text = S(list[0].aszStatusText);
            EXPECT_EQ(text.find("Não foi possível obter o certificado do emissor no endereço publicado no certificado") !=
                          std::string::npos,
                      c.notRetrievedText)
                << c.path << ": " << text;
            if (c.notRetrievedText) {
                EXPECT_NE(text.find("Cadeia de certificação incompleta"), std::string::npos) << text;
            }
            _FreeSignerInfoList(list, count);
            CryptMsgClose(h);
            size_t asked = 0;
            for (const std::string& line : server.Requests())
                if (line.find(c.path) != std::string::npos) ++asked;
            // The request log grows over both rounds, so 1 after the second round means that it
            // asked nothing new. This holds for the useless answer as well: the failure is
            // remembered too.
            EXPECT_EQ(asked, 1u) << c.path << " round " << round;
        }
    }

    // The leaves enter the store in the order of the cases, so index 0 is the one whose issuer was
    // found and index 1 the one whose address gave the root.
    for (const std::string& leaf : leaves) AddToSystemStore("MY", leaf + ".der");
    // Taken before the certificate list is built. An unchanged number afterwards shows that the
    // list uses what the signer lists already fetched, for the good address and the useless one
    // alike.
    const size_t before = server.Requests().size();
    CertListItem* list = nullptr;
    int32_t count = -1;
    EXPECT_EQ(_BuildCertsList(nullptr, 0, 0, 0x80, 0, &list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].iChainStatus, 0);
    EXPECT_EQ(S(list[0].aszStatusText), "Válido");
    EXPECT_EQ(list[1].iChainStatus, -310);
    EXPECT_NE(S(list[1].aszStatusText).find("Não foi possível obter o certificado do emissor no endereço publicado no certificado"),
              std::string::npos)
        << S(list[1].aszStatusText);
    _FreeCertsList(list, count);
    EXPECT_EQ(server.Requests().size(), before) << "the certificate list fetched again";
}
