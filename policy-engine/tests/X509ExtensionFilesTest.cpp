// Every extension of the reference certificates and CRLs through the
// engine's collection, compared with what `openssl x509 -text` and
// `openssl crl -text` print for the same files.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "X509Fixtures.h"
#include "x509/X509BasicConstraintsExtension.h"
#include "x509/X509CertificatePolicyExtension.h"
#include "x509/X509CrlDistributionPointsExtension.h"
#include "x509/X509CrlExtensions.h"
#include "x509/X509EnhancedKeyUsageExtension.h"
#include "x509/X509ExtensionCollection.h"
#include "x509/X509KeyIdentifierExtensions.h"
#include "x509/X509KeyUsageExtension.h"
#include "x509/X509SubjectAltNameExtension.h"

namespace {

using namespace x509test;

// ---- OpenSSL's text ------------------------------------------------------------

struct TextExtension {
    // Header text as OpenSSL prints it, without the closing colon and the " critical" mark, so it
    // can be looked up against the names in OpenSslNames().
    std::string name;
    bool critical = false;
    std::vector<std::string> lines;  // value lines, leading blanks removed
};

// A line made only of blanks counts as indented by its whole length, so an empty line has indent 0
// and ends a section in ParseSection.
size_t Indent(const std::string& line) {
    size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

// A final newline does not produce an extra empty line and an empty text gives no lines. The dump
// check in the certificate test relies on this when it equates lines with extensions.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Removes spaces only. Tabs and carriage returns stay and would make a comparison fail.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// The extensions listed under the section line (e.g. "X509v3 extensions:"),
// starting the search at line `from`; `*end` receives the line after them.
std::vector<TextExtension> ParseSection(const std::vector<std::string>& lines, const std::string& section,
                                        size_t from = 0, size_t* end = nullptr) {
    std::vector<TextExtension> out;
    size_t i = from;
    while (i < lines.size() && Trim(lines[i]) != section) ++i;
    // Without the section, `*end` stays at `from`. The CRL test tells "not found" from "found" by
    // that, because a found section ends at least one line later.
    if (i == lines.size()) {
        if (end) *end = from;
        return out;
    }
    // OpenSSL indents each level by four. With the section line at column 8, extension headers
    // stand at 12 and their values at 16 or deeper, so the indent alone decides what a line is.
    size_t headerIndent = Indent(lines[i]) + 4;
    for (++i; i < lines.size(); ++i) {
        size_t indent = Indent(lines[i]);
        if (indent < headerIndent) break;
        if (indent == headerIndent) {
            TextExtension e;
            std::string h = Trim(lines[i]);
            // " critical" is 9 characters and follows the colon, so it has to go first: "X509v3
            // Key Usage: critical" becomes "X509v3 Key Usage:" and then loses the colon. A header
            // that is not critical ends in the colon once trimmed.
            if (h.size() > 9 && h.compare(h.size() - 9, 9, " critical") == 0) {
                e.critical = true;
                h.resize(h.size() - 9);
            }
            if (!h.empty() && h.back() == ':') h.pop_back();
            e.name = h;
            out.push_back(e);
        } else if (!out.empty()) {
            // Deeper levels are flattened into one list, so nested lines such as policy qualifiers
            // or the names of a distribution point are told apart later by their prefix.
            out.back().lines.push_back(Trim(lines[i]));
        }
    }
    if (end) *end = i;
    return out;
}

// Returns the first match, or null. The pointer goes into `list`, so the vector must outlive it
// and stay unchanged while it is in use.
const TextExtension* FindText(const std::vector<TextExtension>& list, const std::string& name) {
    for (const TextExtension& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

// Gives at least one piece, and an empty string gives one empty piece. `sep` must not be empty, or
// the position would not advance.
std::vector<std::string> Split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + sep.size();
    }
    return out;
}

// ---- The engine's side, written as OpenSSL writes it ------------------------------

const std::map<std::string, std::string>& OpenSslNames() {
    // The lookup in CompareCollection uses at(), which throws for an OID that is not listed. A new
    // extension type in the test files therefore needs a row here as well as a branch in
    // CompareCollection.
    static const std::map<std::string, std::string> names = {
        {"2.5.29.15", "X509v3 Key Usage"},
        {"2.5.29.19", "X509v3 Basic Constraints"},
        {"2.5.29.14", "X509v3 Subject Key Identifier"},
        {"2.5.29.37", "X509v3 Extended Key Usage"},
        {"2.5.29.32", "X509v3 Certificate Policies"},
        {"2.5.29.31", "X509v3 CRL Distribution Points"},
        {"2.5.29.17", "X509v3 Subject Alternative Name"},
        {"1.3.6.1.5.5.7.1.1", "Authority Information Access"},
        {"2.5.29.35", "X509v3 Authority Key Identifier"},
        {"2.5.29.20", "X509v3 CRL Number"},
        {"2.5.29.21", "X509v3 CRL Reason Code"},
        {"2.5.29.24", "Invalidity Date"},
    };
    return names;
}

// The result is compared with OpenSSL's text character by character, so the letter case of ToHex
// matters. Hex "0A1B" becomes "0A:1B".
std::string ColonHex(const Utils::ByteArray& bytes) {
    std::string hex = bytes.ToHex().Str(), out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

// The table follows the order in which OpenSSL prints the usages, because the whole line is
// compared as one string. Bits run from the top of byte 0, and the ninth usage is the top bit of
// byte 1. Bytes 0x88 0x80 give "Digital Signature, Key Agreement, Decipher Only".
std::string KeyUsageText(const X509KeyUsageExtension& ku) {
    static const struct {
        DWORD byte;
        BYTE bit;
        const char* name;
    } kBits[] = {{0, 0x80, "Digital Signature"}, {0, 0x40, "Non Repudiation"}, {0, 0x20, "Key Encipherment"},
                 {0, 0x10, "Data Encipherment"}, {0, 0x08, "Key Agreement"},  {0, 0x04, "Certificate Sign"},
                 {0, 0x02, "CRL Sign"},          {0, 0x01, "Encipher Only"},  {1, 0x80, "Decipher Only"}};
    std::string out;
    for (const auto& b : kBits) {
        if (!(ku.GetByte(b.byte) & b.bit)) continue;
        if (!out.empty()) out += ", ";
        out += b.name;
    }
    return out;
}

std::string BasicConstraintsText(const X509BasicConstraintsExtension& bc) {
    std::string out = bc.IsCA() ? "CA:TRUE" : "CA:FALSE";
    // A path length of 0 is a real limit and differs from having none: it prints as "CA:TRUE,
    // pathlen:0", so the presence flag is asked instead of testing the number.
    if (bc.HasPathLenConstraint()) out += ", pathlen:" + std::to_string(bc.GetPathLenConstraint());
    return out;
}

// For an othername only the type OID is written and its value is left out. TextNameItem cuts
// OpenSSL's text down in the same way. A choice without a case gives "choice N", which does not
// match OpenSSL's wording, so such a name fails the comparison instead of slipping through.
std::string NameText(const GeneralName& name) {
    switch (name.GetChoice()) {
        case CERT_ALT_NAME_RFC822_NAME: return "email:" + name.GetIA5Text().Str();
        case CERT_ALT_NAME_DNS_NAME: return "DNS:" + name.GetIA5Text().Str();
        case CERT_ALT_NAME_URL: return "URI:" + name.GetIA5Text().Str();
        case CERT_ALT_NAME_OTHER_NAME: return "othername:" + name.otherName.GetOid().Str();
        default: return "choice " + std::to_string(name.GetChoice());
    }
}

// OpenSSL's alternative-name item in the same short form.
std::string TextNameItem(const std::string& item) {
    // The OID starts at position 11, after "othername: ", and runs to the next colon: "othername:
    // 1.2.3::abc" becomes "othername:1.2.3". Without a further colon the rest of the item is
    // taken.
    if (item.rfind("othername: ", 0) == 0) return "othername:" + item.substr(11, item.find(':', 11) - 11);
    return item;
}

// An unknown wording gives -100, distinct from the -1 that the CRL test uses for an entry without
// a reason. Both are negative, so an unknown wording still fails there if the engine finds a
// reason code. Value 7 is not assigned by the standard.
int ReasonCodeOf(const std::string& text) {
    static const std::map<std::string, int> codes = {
        {"Unspecified", 0},        {"Key Compromise", 1},        {"CA Compromise", 2},   {"Affiliation Changed", 3},
        {"Superseded", 4},         {"Cessation Of Operation", 5}, {"Certificate Hold", 6}, {"Remove From CRL", 8},
        {"Privilege Withdrawn", 9}, {"AA Compromise", 10}};
    auto it = codes.find(text);
    return it == codes.end() ? -100 : it->second;
}

// A name outside the table is returned as it is, which suits usages that OpenSSL itself prints as
// a dotted OID.
std::string EkuOid(const std::string& name) {
    static const std::map<std::string, std::string> oids = {
        {"TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"}, {"TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
        {"Code Signing", "1.3.6.1.5.5.7.3.3"},                  {"E-mail Protection", "1.3.6.1.5.5.7.3.4"},
        {"Time Stamping", "1.3.6.1.5.5.7.3.8"},                 {"OCSP Signing", "1.3.6.1.5.5.7.3.9"}};
    auto it = oids.find(name);
    return it == oids.end() ? name : it->second;
}

// Compares one loaded collection with OpenSSL's text of the same
// extensions; adds the number of accessor values compared to `compared`.
void CompareCollection(const X509ExtensionCollection& engine, const CERT_EXTENSION* records, DWORD count,
                       const std::vector<TextExtension>& text, int& compared) {
    // Every record became an object, in the order of the encoding.
    EXPECT_TRUE(engine.GetSkipped().empty());
    EXPECT_EQ(engine.Size(), count);
    EXPECT_EQ(text.size(), count);
    // The size checks above do not stop the function, so the loop is bounded by all three counts
    // to stay in range after a mismatch.
    for (DWORD i = 0; i < count && i < engine.Size() && i < text.size(); ++i) {
        X509Extension* ext = engine.At(i);
        EXPECT_EQ(ext->GetOid(), records[i].pszObjId);
        // Compares addresses, not contents: the object must point at the very record it was loaded
        // from. The certificate or CRL context that owns the records therefore has to outlive the
        // collection.
        EXPECT_EQ(ext->GetSource(), &records[i]);
        EXPECT_EQ(OpenSslNames().at(ext->GetOid().Str()), text[i].name);
        EXPECT_EQ(ext->IsCritical(), text[i].critical) << text[i].name;
        // The value re-encodes to the bytes it came from.
        Utils::ByteArray again;
        StatusHolder st;
        ext->Encode(&st, again);
        EXPECT_TRUE(StatusInfo::IsOk(st)) << text[i].name;
        // A whole-value byte comparison, so a field that is decoded but lost or reordered on
        // encoding shows up even where no accessor is checked below.
        EXPECT_EQ(again, Utils::ByteArray(records[i].Value.pbData, records[i].Value.cbData)) << text[i].name;
        Utils::SmallString formatted;
        EXPECT_TRUE(ext->Format(formatted)) << text[i].name;
        EXPECT_FALSE(formatted.IsEmpty()) << text[i].name;
    }
    // This pass is driven by OpenSSL's list and finds each object by type, independent of
    // position. A failed ASSERT leaves only this function, and the calling test goes on with its
    // next step.
    for (const TextExtension& t : text) {
        SCOPED_TRACE(t.name);
        if (t.name == "X509v3 Key Usage") {
            X509KeyUsageExtension* ku = nullptr;
            ASSERT_TRUE(engine.GetKeyUsage(&ku));
            EXPECT_EQ(KeyUsageText(*ku), t.lines.at(0));
            EXPECT_EQ(ku->IsKeyCertSign(), t.lines.at(0).find("Certificate Sign") != std::string::npos);
            EXPECT_EQ(ku->IsCrlSign(), t.lines.at(0).find("CRL Sign") != std::string::npos);
        } else if (t.name == "X509v3 Basic Constraints") {
            X509BasicConstraintsExtension* bc = nullptr;
            ASSERT_TRUE(engine.GetBasicConstraints(&bc));
            EXPECT_EQ(BasicConstraintsText(*bc), t.lines.at(0));
            // The flag and MayBeCa() are expected to agree with the text only when the extension
            // is present; a certificate without it does not reach this branch.
            bool ca = t.lines.at(0).rfind("CA:TRUE", 0) == 0;
            EXPECT_EQ(engine.GetCaFlag(), ca ? X509ExtensionCollection::CaFlag::kCa
                                             : X509ExtensionCollection::CaFlag::kNotCa);
            EXPECT_EQ(engine.MayBeCa(), ca);
        } else if (t.name == "X509v3 Subject Key Identifier") {
            auto* ski = dynamic_cast<X509SubjectKeyIdentifierExtension*>(engine.Find(szOID_SUBJECT_KEY_IDENTIFIER));
            ASSERT_NE(ski, nullptr);
            EXPECT_EQ(ColonHex(ski->GetKeyIdentifier()), t.lines.at(0));
        } else if (t.name == "X509v3 Authority Key Identifier") {
            auto* aki =
                dynamic_cast<X509AuthorityKeyIdentifierExtension*>(engine.Find(szOID_AUTHORITY_KEY_IDENTIFIER2));
            ASSERT_NE(aki, nullptr);
            std::string id = t.lines.at(0);
            // The "keyid:" prefix is optional, so both forms of OpenSSL's output are accepted.
            // Only the first value line is compared; issuer and serial lines after it are not.
            if (id.rfind("keyid:", 0) == 0) id = id.substr(6);
            EXPECT_EQ(ColonHex(aki->GetKeyIdentifier()), id);
        } else if (t.name == "X509v3 CRL Distribution Points") {
            auto* cdp = dynamic_cast<X509CrlDistributionPointsExtension*>(engine.Find(szOID_CRL_DIST_POINTS));
            ASSERT_NE(cdp, nullptr);
            // Names of all points are joined into one list in encoding order, and lines such as
            // "Full Name:" are passed over. The check that `want` is not empty keeps two empty
            // lists from counting as agreement.
            std::vector<std::string> want, have;
            for (const std::string& l : t.lines)
                if (l.rfind("URI:", 0) == 0) want.push_back(l);
            for (const CrlDistributionPoint* p : *cdp)
                for (const GeneralName* n : p->GetFullName()) have.push_back(NameText(*n));
            EXPECT_EQ(have, want);
            EXPECT_FALSE(want.empty());
        } else if (t.name == "X509v3 Certificate Policies") {
            auto* cp = dynamic_cast<X509CertificatePolicyExtension*>(engine.Find(szOID_CERT_POLICIES));
            ASSERT_NE(cp, nullptr);
            // The OID list and the iterator are separate ways into the same policies, so both are
            // held against the text, order included.
            std::vector<std::string> want, walked;
            for (const std::string& l : t.lines)
                if (l.rfind("Policy: ", 0) == 0) want.push_back(l.substr(8));
            for (const CertificatePolicyInfo* p : *cp) walked.push_back(p->GetOid().Str());
            EXPECT_EQ(cp->GetPolicyOids(), want);
            EXPECT_EQ(walked, want);
            // Qualifiers are compared as a total over all policies, with one "CPS: " or "User
            // Notice:" line standing for each.
            size_t qualifiers = 0;
            for (const std::string& l : t.lines)
                if (l.rfind("CPS: ", 0) == 0 || l.rfind("User Notice:", 0) == 0) ++qualifiers;
            size_t have = 0;
            for (const CertificatePolicyInfo* p : *cp) have += p->Size();
            EXPECT_EQ(have, qualifiers);
        } else if (t.name == "X509v3 Subject Alternative Name") {
            auto* san = dynamic_cast<X509SubjectAltNameExtension*>(engine.Find(szOID_SUBJECT_ALT_NAME2));
            ASSERT_NE(san, nullptr);
            std::vector<std::string> want, have;
            for (const std::string& item : Split(t.lines.at(0), ", ")) want.push_back(TextNameItem(item));
            for (const GeneralName* n : san->GetNames()) have.push_back(NameText(*n));
            EXPECT_EQ(have, want);
        } else if (t.name == "X509v3 Extended Key Usage") {
            auto* eku = dynamic_cast<X509EnhancedKeyUsageExtension*>(engine.Find(szOID_ENHANCED_KEY_USAGE));
            ASSERT_NE(eku, nullptr);
            std::vector<std::string> names = Split(t.lines.at(0), ", ");
            // Equal counts together with Contains() for each listed name show agreement without
            // depending on order.
            EXPECT_EQ(eku->GetCount(), names.size());
            for (const std::string& n : names) EXPECT_TRUE(eku->Contains(EkuOid(n).c_str())) << n;
        } else if (t.name == "X509v3 CRL Number") {
            auto* number = dynamic_cast<X509CrlNumberExtension*>(engine.Find(szOID_CRL_NUMBER));
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(std::to_string(number->GetNumber()), t.lines.at(0));
        } else {
            // A type without a branch is a failure and is not counted, so a new kind of extension
            // in the files cannot go unnoticed.
            ADD_FAILURE() << "no comparison for " << t.name;
            continue;
        }
        ++compared;
    }
}

TEST(X509ExtensionFiles, EveryCertificateExtensionAgreesWithOpenSsl) {
    // Besides the files: two policies and two points in an order of their
    // own, the last key-usage bits, and a self-issued CA.
    testsupport::TempDir dir;
    const std::string issue = testsupport::Quote(testsupport::Pki("issue-cert.sh")) + " " +
                              testsupport::Quote(dir.dir()) + " ";
    const std::string key = " --key " + testsupport::Quote(testsupport::Pki("a1.key"));
    std::string out;
    // The larger policy OID comes first, so an engine that sorted its policies would fail.
    // decipherOnly is the one usage held in the second byte of the key-usage bits.
    ASSERT_EQ(testsupport::Run(issue + "order" + key +
                                   " --policies 2.16.76.1.2.3.99,2.16.76.1.2.1.99 --cdp http://127.0.0.1:8/a.crl"
                                   " --cdp http://127.0.0.1:9/b.crl --ku digitalSignature,keyAgreement,decipherOnly",
                               &out),
              0)
        << out;
    ASSERT_EQ(testsupport::Run(issue + "selfca" + key + " --issuer self --ca --policy none", &out), 0) << out;
    std::vector<std::string> paths = CertificateFiles();
    paths.push_back(dir.Path("order.der"));
    paths.push_back(dir.Path("selfca.der"));

    int files = 0, compared = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(BaseName(path));
        CertPtr cert = LoadCert(path);
        ASSERT_TRUE(cert);
        std::string text = OpenSsl("x509 -noout -text", path);
        ASSERT_FALSE(text.empty());
        std::vector<TextExtension> listed = ParseSection(Lines(text), "X509v3 extensions:");
        X509ExtensionCollection engine;
        // The collection is declared after `cert` and so is destroyed before it, which keeps the
        // record pointers valid for its whole life.
        engine.Load(cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
        EXPECT_TRUE(engine.IsLoaded());
        CompareCollection(engine, cert->pCertInfo->rgExtension, cert->pCertInfo->cExtension, listed, compared);
        // The dump has one line per extension.
        std::ostringstream dump;
        engine.Print(dump);
        EXPECT_EQ(Lines(dump.str()).size(), engine.Size());
        ++files;
    }
    // These floors stop the test from passing on too little work. Eight PKI files are listed even
    // without the shared data, and the two issued above make ten, which requires at least 50
    // compared extensions.
    EXPECT_GE(files, 8);
    EXPECT_GE(compared, 5 * files);
}

TEST(X509ExtensionFiles, EveryCrlExtensionAndReasonCodeAgreesWithOpenSsl) {
    int entriesWithReason = 0;
    for (const std::string& path : CrlFiles()) {
        SCOPED_TRACE(BaseName(path));
        CrlPtr crl = LoadCrl(path);
        ASSERT_TRUE(crl);
        std::vector<std::string> lines = Lines(OpenSsl("crl -noout -text", path));
        ASSERT_FALSE(lines.empty());
        X509ExtensionCollection engine;
        engine.Load(crl->pCrlInfo->cExtension, crl->pCrlInfo->rgExtension);
        int compared = 0;
        CompareCollection(engine, crl->pCrlInfo->rgExtension, crl->pCrlInfo->cExtension,
                          ParseSection(lines, "CRL extensions:"), compared);
        // Each listed extension must have reached the end of its branch; one left early by an
        // ASSERT makes the count fall short.
        EXPECT_EQ(compared, (int)crl->pCrlInfo->cExtension);

        // The entries in order: OpenSSL's serial number lines and the reason
        // code under each.
        std::vector<std::pair<std::string, int>> want;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string l = Trim(lines[i]);
            if (l.rfind("Serial Number: ", 0) != 0) continue;
            size_t end = i + 1;
            int reason = -1;
            std::vector<TextExtension> ext = ParseSection(lines, "CRL entry extensions:", i + 1, &end);
            bool own = end > i + 1;
            for (size_t k = i + 1; own && k < end; ++k)
                if (Trim(lines[k]).rfind("Serial Number: ", 0) == 0) own = false;
            if (own)
                if (const TextExtension* r = FindText(ext, "X509v3 CRL Reason Code")) reason = ReasonCodeOf(r->lines.at(0));
            // Entries without a reason are added too, so that index `e` below refers to the same
            // entry in both lists.
            want.emplace_back(l.substr(15), reason);
        }
        // Fatal because the loop indexes `want` by the engine side's count. A CRL that revokes
        // nothing has 0 on both sides and skips the loop.
        ASSERT_EQ(want.size(), crl->pCrlInfo->cCRLEntry);
        for (DWORD e = 0; e < crl->pCrlInfo->cCRLEntry; ++e) {
            const CRL_ENTRY& entry = crl->pCrlInfo->rgCRLEntry[e];
            Utils::ByteArray serial(entry.SerialNumber.pbData, entry.SerialNumber.cbData);
            serial.Reverse();  // held least significant byte first
            // A serial encoded as 00 9C is held as 9C 00, reversed to "009C" and cut to "9C", as
            // OpenSSL prints it. The length test keeps the last pair, so a serial of zero stays
            // "00".
            std::string hex = serial.ToHex().Str();
            while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);  // the sign octet
            EXPECT_EQ(hex, want[e].first);
            X509ExtensionCollection entryExtensions;
            entryExtensions.Load(entry.cExtension, entry.rgExtension);
            EXPECT_TRUE(entryExtensions.GetSkipped().empty());
            auto* reason = dynamic_cast<X509CrlReasonCodeExtension*>(entryExtensions.Find(szOID_CRL_REASON_CODE));
            // No reason expected: the engine must find none either, which also covers entries that
            // carry other extensions only.
            if (want[e].second < 0) {
                EXPECT_EQ(reason, nullptr) << hex;
                continue;
            }
            ASSERT_NE(reason, nullptr) << hex;
            EXPECT_EQ(reason->GetReasonCode(), want[e].second);
            ++entriesWithReason;
        }
    }
    // Without this, CRLs that hold no reason codes would let the test pass with the comparison
    // above not run once.
    EXPECT_GE(entriesWithReason, 1);
}

}  // namespace
