// The shared rules for a downloaded revocation list: its decoding (DER, PEM,
// bare Base64), whether it stands for the issuer's complete list, and
// whether its scope takes a certificate in, each list beside OpenSSL's and
// Bouncy Castle's answer for the same list.
#include "platform/certstore.h"
#include "platform/crlfetch.h"

#include "CrlFixtures.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::Pki;
using testsupport::Quote;

namespace {

// The returned context outlives the local byte vector, so the tests rely on it holding its own
// copy of the encoding. Bytes that do not decode give null, which callers check before use, and
// each context loaded here is released by the caller with CertFreeCertificateContext.
PCCERT_CONTEXT LoadCert(const std::string& path) {
    auto der = testsupport::ReadFile(path);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// A CRL of the intermediate (or the root) made now, with extra extension lines.
std::vector<uint8_t> MakeCrl(const testsupport::TempDir& tmp, const std::string& name,
                             const std::vector<std::string>& extLines, const std::string& issuer = "ca") {
    // The script writes the list to a file in the temporary directory, and the bytes are then read
    // back. Extension lines hold spaces and commas, so each is quoted as one shell argument, while
    // the issuer goes in bare and must be a plain word such as ca or root.
    std::string cmd = Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path(name)) + " --issuer " + issuer;
    for (const auto& l : extLines) cmd += " --crl-ext " + Quote(l);
    std::string out;
    // ASSERT macros need a void function, so a failing script is only recorded here together with
    // its output, and the read below still runs.
    EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
    return testsupport::ReadFile(tmp.Path(name));
}

}  // namespace

TEST(CrlFetchDecodeList, DerPemAndBareBase64GiveTheSameList) {
    auto der = testsupport::ReadFile(Pki("ca.crl"));
    std::string pem = testsupport::ReadText(Pki("ca.crl.pem"));
    // Bare Base64: the PEM body without its marker lines, with CRLF breaks.
    std::string bare;
    {
        // The body starts after the first newline, which ends the BEGIN line, and stops where the
        // END marker starts. The newline before that marker is kept, so the bare text ends in
        // CRLF.
        size_t b = pem.find('\n') + 1, e = pem.find("-----END");
        for (char c : pem.substr(b, e - b)) bare += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // The DER form travels in a std::string too. It may hold zero bytes, so its length has to come
    // from size() and not from a terminator.
    for (const std::string& text : {std::string(der.begin(), der.end()), pem, bare}) {
        PCCRL_CONTEXT crl = CrlFetchDecodeList(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
        ASSERT_NE(crl, nullptr);
        // The context must hold the DER encoding whichever form came in. Comparing with the file's
        // bytes would catch a decoder that kept the PEM or Base64 text as the encoded list.
        EXPECT_EQ(std::vector<uint8_t>(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), der);
        CertFreeCRLContext(crl);
    }
}

TEST(CrlFetchDecodeList, NeitherDerNorTextIsRefused) {
    auto der = testsupport::ReadFile(Pki("ca.crl"));
    // Each input fails at a different stage: a DER header that promises more bytes than follow,
    // text that is not Base64, Base64 that decodes to three zero bytes, and well-formed DER of
    // another structure.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"truncated DER", std::vector<uint8_t>(der.begin(), der.begin() + der.size() / 2)},
        {"an HTML page", std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', '!'}},
        {"Base64 of no list", std::vector<uint8_t>{'A', 'A', 'A', 'A'}},
        {"a certificate", testsupport::ReadFile(Pki("a1.der"))},
    };
    for (const auto& c : cases) {
        // Clearing the error first means that a code left by an earlier case cannot satisfy the
        // check below that a refusal sets one.
        SetLastError(0);
        EXPECT_EQ(CrlFetchDecodeList(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), nullptr) << c.what;
        EXPECT_NE(GetLastError(), 0u) << c.what;
    }
    EXPECT_EQ(CrlFetchDecodeList(nullptr, 0), nullptr);
}

TEST(CrlFetchCheckList, OnlyTheIssuersCompleteSignedListIsAccepted) {
    testsupport::TempDir tmp;
    PCCERT_CONTEXT ca = LoadCert(Pki("ca.der"));
    PCCERT_CONTEXT root = LoadCert(Pki("root.der"));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(root, nullptr);
    // The signer names the CA that makes the list and the issuer is the certificate it is checked
    // against. They differ in one row only, the root's list for the intermediate, which must fail
    // on the issuer's name.
    struct Case {
        const char* what;
        std::vector<std::string> ext;
        std::string signer;
        PCCERT_CONTEXT issuer;
        CRL_FETCH_RESULT want;
        // The default lets the other rows leave this out, so only the last row, which ends in
        // true, has its signature changed.
        bool damageSignature = false;
    } cases[] = {
        {"a complete list of the issuer", {}, "ca", ca, CRL_FETCH_OK},
        {"an issuing distribution point naming only its point",
         {"2.5.29.28 = critical,DER:301AA018A0168614687474703A2F2F6578616D706C652F632E63726C"}, "ca", ca,
         CRL_FETCH_OK},
        {"a known critical extension", {"2.5.29.20 = critical,DER:020105"}, "ca", ca, CRL_FETCH_OK},
        {"a delta list", {"2.5.29.27 = critical,DER:020101"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"only user certificates", {"2.5.29.28 = critical,DER:30038101FF"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"only some reasons", {"2.5.29.28 = critical,DER:300483020560"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"an indirect list", {"2.5.29.28 = critical,DER:30038401FF"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"a malformed issuing distribution point", {"2.5.29.28 = critical,DER:3005"}, "ca", ca,
         CRL_FETCH_NOT_COMPLETE},
        {"an unknown critical extension", {"1.2.3.4 = critical,DER:0500"}, "ca", ca, CRL_FETCH_UNKNOWN_CRITICAL},
        {"an unknown extension that is not critical", {"1.2.3.4 = DER:0500"}, "ca", ca, CRL_FETCH_OK},
        {"the root's list for the intermediate", {}, "root", ca, CRL_FETCH_WRONG_ISSUER},
        {"the issuer's name, a damaged signature", {}, "ca", ca, CRL_FETCH_BAD_SIGNATURE, true},
    };
    int n = 0;
    // The counter gives each list its own file, l0.crl, l1.crl and so on, so no case can read the
    // list of an earlier one.
    for (const auto& c : cases) {
        auto der = MakeCrl(tmp, "l" + std::to_string(n++) + ".crl", c.ext, c.signer);
        // The signature is the last element of a list, so flipping a bit of the final byte leaves
        // the structure and the issuer's name intact. The list still decodes, and only the
        // signature check can refuse it.
        if (c.damageSignature) der.back() ^= 0x01;
        PCCRL_CONTEXT crl = CrlFetchDecodeList(der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(crl, nullptr) << c.what;
        EXPECT_EQ(CrlFetchCheckList(crl, c.issuer), c.want) << c.what;
        CertFreeCRLContext(crl);
    }
    // A null list is reported as a platform failure, apart from the verdicts about a list's
    // content.
    EXPECT_EQ(CrlFetchCheckList(nullptr, ca), CRL_FETCH_PLATFORM_FAILURE);
    CertFreeCertificateContext(root);
    CertFreeCertificateContext(ca);
}

namespace {

// OpenSSL's and Bouncy Castle's answers for a certificate of the test
// intermediate checked against one list of it (the root's committed list
// for the intermediate): `openssl verify -crl_check` and the PKIX
// validator; the reason words of each in `why`.
struct Oracles {
    // Both answers start as refusals, so a certificate that gets no answer from a validator counts
    // as not accepted.
    bool openssl = false, bouncy = false;
    std::string why;
};

// Each pair holds a certificate path without its extension and the full path of a DER list, which
// must have a PEM copy beside it under the same name plus .pem. OpenSSL runs once for each pair
// and Bouncy Castle gets all the pairs in one call. The result keeps the order of the input, so
// callers match answers to their cases by index.
std::vector<Oracles> AskOracles(const std::vector<std::pair<std::string, std::string>>& certAndList) {
    std::vector<Oracles> out;
    std::vector<testsupport::BcPkixCase> cases;
    for (const auto& [cert, list] : certAndList) {
        Oracles o;
        std::string log;
        // With -crl_check OpenSSL looks for a list for the end certificate only, so the
        // intermediate's list is enough. Exit status 0 means accepted, and 2>&1 brings the error
        // text into the log that callers search for the reason.
        o.openssl = testsupport::Run("openssl verify -crl_check -CAfile " + Quote(Pki("root.pem")) + " -untrusted " +
                                         Quote(Pki("ca.pem")) + " -CRLfile " + Quote(list + ".pem") + " " +
                                         Quote(cert + ".pem") + " 2>&1",
                                     &log) == 0;
        o.why = "OpenSSL: " + log;
        out.push_back(o);
        // The root's list goes along because a PKIX revocation check covers the intermediate as
        // well as the end certificate.
        cases.push_back({cert + ".pem", {Pki("ca.pem")}, Pki("root.pem"), {list, Pki("root.crl")}});
    }
    const auto bc = testsupport::BouncyCastlePkix(cases);
    // Answers are merged by position. Stopping at the shorter vector avoids reading past the end
    // if fewer answers come back than were asked for, and the remaining entries keep bouncy as
    // false.
    for (size_t i = 0; i < out.size() && i < bc.size(); ++i) {
        out[i].bouncy = bc[i].valid;
        out[i].why += " Bouncy Castle: " + bc[i].reason;
    }
    return out;
}

// The result is a path without extension, to which callers add .der or .pem. The options go to the
// shell as they are, so a caller must quote values with spaces itself. Every certificate made here
// uses the key of a1, so they differ only by name and options.
std::string IssueWith(const testsupport::TempDir& tmp, const std::string& name, const std::string& options) {
    std::string out;
    EXPECT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " --key " +
                                   Quote(Pki("a1.key")) + " " + options,
                               &out),
              0)
        << out;
    return tmp.Path(name);
}

}  // namespace

// A list whose issuing distribution point names a point covers only the
// certificates that name that point (RFC 5280 6.3.3 (b)(2)(i)); OpenSSL
// says "different CRL scope" of any other.
TEST(CrlFetchListCovers, AListOfOnePointCoversOnlyTheCertificatesOfThatPoint) {
    testsupport::TempDir tmp;
    const std::string a = "http://127.0.0.1:1/a.crl", b = "http://127.0.0.1:1/b.crl";
    const std::string one = IssueWith(tmp, "one", "--cdp " + a);
    // The point that should match is given second, so a comparison that looked only at the
    // certificate's first point would fail here.
    const std::string two = IssueWith(tmp, "two", "--cdp " + b + " --cdp " + a);
    const std::string none = IssueWith(tmp, "none", "");
    const std::string relative =
        IssueWith(tmp, "relative", "--ext 'crlDistributionPoints = dps' --ext '[dps]' --ext 'relativename = rdn' --ext '[rdn]' --ext 'CN = Ponto 1'");
    // The elements are lines of an OpenSSL configuration, and MakeCrl passes them on in this
    // order. The section header must come before its field, or @idp would refer to a section
    // without that field.
    auto idp = [](const std::string& field) {
        return std::vector<std::string>{"issuingDistributionPoint = critical,@idp", "[idp]", field};
    };
    auto idpRelative = [](const std::string& cn) {
        return std::vector<std::string>{"issuingDistributionPoint = critical,@idp", "[idp]", "relativename = rdn",
                                        "[rdn]", "CN = " + cn};
    };
    // One expected value serves three judges: CrlFetchListCovers, OpenSSL and Bouncy Castle must
    // all agree with covers.
    struct Case {
        const char* what;
        std::string cert;
        std::vector<std::string> ext;
        bool covers;
    } cases[] = {
        {"no issuing distribution point", one, {}, true},
        {"the certificate's point", one, idp("fullname = URI:" + a), true},
        {"another point", one, idp("fullname = URI:" + b), false},
        {"the second of the certificate's points", two, idp("fullname = URI:" + a), true},
        {"a certificate without points", none, idp("fullname = URI:" + a), false},
        {"the same relative name", relative, idpRelative("Ponto 1"), true},
        {"another relative name", relative, idpRelative("Ponto 2"), false},
        {"a relative name, the certificate's point by URI", one, idpRelative("Ponto 1"), false},
    };
    std::vector<std::pair<std::string, std::string>> asked;
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "s" + std::to_string(n++) + ".crl";
        // Only the file matters here, so the returned bytes are dropped. Its path is queued in
        // case order, which lets index i below stand for the same case in cases, asked and
        // oracles.
        MakeCrl(tmp, name, c.ext);
        asked.emplace_back(c.cert, tmp.Path(name));
    }
    const std::vector<Oracles> oracles = AskOracles(asked);
    ASSERT_EQ(oracles.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto der = testsupport::ReadFile(asked[i].second);
        PCCRL_CONTEXT crl = CrlFetchDecodeList(der.data(), static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT cert = LoadCert(c.cert + ".der");
        ASSERT_TRUE(crl && cert);
        EXPECT_EQ(CrlFetchListCovers(crl, cert) != FALSE, c.covers);
        // A list of the issuer's point is still its complete list.
        EXPECT_EQ(CrlFetchIsCompleteList(crl), TRUE);
        EXPECT_EQ(oracles[i].openssl, c.covers) << oracles[i].why;
        EXPECT_EQ(oracles[i].bouncy, c.covers) << oracles[i].why;
        // A refusal could also come from a bad signature or an expired list. Requiring OpenSSL's
        // scope message shows that the certificate was refused for the reason under test.
        if (!c.covers) {
            EXPECT_NE(oracles[i].why.find("different CRL scope"), std::string::npos) << oracles[i].why;
        }
        CertFreeCertificateContext(cert);
        CertFreeCRLContext(crl);
    }
    EXPECT_EQ(CrlFetchListCovers(nullptr, nullptr), FALSE);
    // E_INVALIDARG is a negative HRESULT, so it is cast to DWORD to compare with the unsigned last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// RFC 5280 5.3: a list with an unknown critical extension on any entry is
// not used, whichever certificate is asked about. The reason code and the
// invalidity date are read here whatever their criticality; OpenSSL refuses
// every critical entry extension but the certificate issuer (which it
// follows and this layer does not).
TEST(CrlFetchCheckList, AnUnknownCriticalExtensionOfAnyEntryRefusesTheList) {
    testsupport::TempDir tmp;
    PCCERT_CONTEXT ca = LoadCert(Pki("ca.der"));
    ASSERT_NE(ca, nullptr);
    const std::vector<uint8_t> keyCompromise = {0x0A, 0x01, 0x01};
    const std::vector<uint8_t> issuerName = {0x30, 0x08, 0xA4, 0x06, 0x30, 0x04, 0x31, 0x02, 0x30, 0x00};
    // Our verdict and OpenSSL's have separate columns because they part in two rows: the critical
    // reason code, accepted only here, and the critical certificate issuer, accepted only by
    // OpenSSL.
    struct Case {
        const char* what;
        testsupport::CrlExtension ext;
        CRL_FETCH_RESULT want;
        bool openssl;
    } cases[] = {
        {"an unknown critical extension", {"1.2.3.4", true, {0x05, 0x00}}, CRL_FETCH_UNKNOWN_CRITICAL, false},
        {"an unknown extension, not critical", {"1.2.3.4", false, {0x05, 0x00}}, CRL_FETCH_OK, true},
        {"a reason code, not critical", {"2.5.29.21", false, keyCompromise}, CRL_FETCH_OK, true},
        {"a critical reason code", {"2.5.29.21", true, keyCompromise}, CRL_FETCH_OK, false},
        {"a critical certificate issuer", {"2.5.29.29", true, issuerName}, CRL_FETCH_UNKNOWN_CRITICAL, true},
    };
    std::vector<std::pair<std::string, std::string>> asked;
    int n = 0;
    for (const auto& c : cases) {
        // The extension is on another certificate's entry: the one asked
        // about (a1) is not listed.
        testsupport::CrlPlan plan;
        plan.issuerPem = Pki("ca.pem");
        plan.keyPem = Pki("ca.key");
        plan.entries = {{Pki("revoked.pem"), -3600, {c.ext}}};
        const std::string path = tmp.Path("e" + std::to_string(n++) + ".crl");
        // The qualified name picks the fixture that builds a list from a plan, because the
        // script-based MakeCrl above takes extensions of the whole list and not of an entry.
        // AskOracles later reads both this path and the same path with .pem added.
        ASSERT_TRUE(testsupport::WriteCrl(testsupport::MakeCrl(plan), path)) << c.what;
        asked.emplace_back(Pki("a1"), path);
    }
    const std::vector<Oracles> oracles = AskOracles(asked);
    ASSERT_EQ(oracles.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto der = testsupport::ReadFile(asked[i].second);
        PCCRL_CONTEXT crl = CrlFetchDecodeList(der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(crl, nullptr);
        EXPECT_EQ(CrlFetchCheckList(crl, ca), c.want);
        // Both functions must treat entry extensions alike: a list that CrlFetchCheckList refuses
        // for one must not pass as complete when asked about alone.
        EXPECT_EQ(CrlFetchIsCompleteList(crl) != FALSE, c.want == CRL_FETCH_OK);
        EXPECT_EQ(oracles[i].openssl, c.openssl) << oracles[i].why;
        CertFreeCRLContext(crl);
    }
    CertFreeCertificateContext(ca);
}
