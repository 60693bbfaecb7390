// Revocation lists against the local server: distribution points, the
// download and decoding of a list in its three forms, the failures of the
// download, the retries, the issuer checks and the refresh of a list inside
// a message.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Asn1oid.h"
#include "CertificateCrl.h"
#include "CrlChecks.h"
#include "CrlDownload.h"
#include "Download.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "testsupport.h"

using namespace marsibel;
using testsupport::HttpServer;
using testsupport::Pki;
using testsupport::Quote;

using namespace libtest;

namespace {

// One call of the log callback, copied into owned strings because the callback only receives raw
// pointers. Tests compare these copies after the call under test has returned.
struct Event {
    int level;
    std::string function;
    int code;
    std::string message, detail;
};

// Guards g_events, which the callback fills and the tests read. EventsOf hands out a copy, so a
// test can walk its result without holding the lock.
std::mutex g_eventsMutex;
std::vector<Event> g_events;

// Null text pointers are stored as empty strings, since building a std::string from null is
// undefined.
void Capture(int32_t level, const char* function, int32_t code, const char* message, const char* detail) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back({level, function ? function : "", code, message ? message : "", detail ? detail : ""});
}

// Returns the events whose function name matches exactly, in the order they were logged. A
// negative level, the default, accepts every level; otherwise the level must be equal.
std::vector<Event> EventsOf(const std::string& function, int level = -1) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    std::vector<Event> out;
    for (const auto& e : g_events)
        if (e.function == function && (level < 0 || e.level == level)) out.push_back(e);
    return out;
}

// The list is global and outlives a single test, so SetUp empties it, and tests that count events
// empty it again just before the call they measure.
void ClearEvents() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.clear();
}

// JSON string of a text (the PEM with CR LF).
std::string JsonText(const std::string& s) {
    // Only CR, LF and the quote are escaped. That is enough for PEM and Base64 text; the input
    // must hold no backslash and no other control character.
    std::string o = "\"";
    for (char c : s) {
        if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n";
        else if (c == '"') o += "\\\"";
        else o += c;
    }
    return o + "\"";
}

// Gives each test its own profile, temporary directory and running server. The server's script
// covers the good forms of the CA's list as well as the failing answers, so a test only has to
// pick a path.
class Revocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _SetLogCallback(Capture); }
    void SetUp() override {
        TrustTestPki();
        ClearEvents();
        caCrl = testsupport::ReadFile(Pki("ca.crl"));
        std::string pem = testsupport::ReadText(Pki("ca.crl.pem"));
        std::string crlf, bare;
        // Turns each LF of the PEM file into CR LF, so that the decoder meets the other line
        // ending too.
        for (char c : pem) {
            if (c == '\n') crlf += "\r\n";
            else crlf += c;
        }
        // Bare Base64: the PEM's lines without the markers, run together.
        for (size_t pos = 0; pos < pem.size();) {
            // A last line without a line feed gives npos: the rest of the text is then taken
            // whole, and pos is set to the end so that the loop stops.
            size_t eol = pem.find('\n', pos);
            std::string line = pem.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            if (line.rfind("-----", 0) != 0) bare += line;
            pos = eol == std::string::npos ? pem.size() : eol + 1;
        }
        // The signature is the last element of a DER list, so a bit flipped three bytes from the
        // end changes its value but no tag or length. The list still decodes and fails only when
        // the signature is verified.
        auto tampered = caCrl;
        tampered[tampered.size() - 3] ^= 0x40;  // inside the signature
        // The script is a JSON object from path to answer, put together from raw string pieces.
        // short.crl announces the full length but sends 100 bytes, huge.crl announces 4294967296,
        // which is 2^32 and one more than 32 bits can hold, and slow.crl sends 16 bytes every 0.2
        // s, about 80 bytes a second.
        server = std::make_unique<HttpServer>(std::string(R"({)") +
            R"("/der.crl": {"body_hex": ")" + Hex(caCrl) + R"("},)" +
            R"("/der-nolength.crl": {"body_hex": ")" + Hex(caCrl) + R"(", "content_length": "none"},)" +
            R"("/pem.crl": {"body": )" + JsonText(crlf) + R"(},)" +
            R"("/b64.crl": {"body": )" + JsonText(bare) + R"(},)" +
            R"("/html.crl": {"body": "<html><body>Not here</body></html>"},)" +
            R"("/root.crl": {"body_hex": ")" + Hex(testsupport::ReadFile(Pki("root.crl"))) + R"("},)" +
            R"("/tampered.crl": {"body_hex": ")" + Hex(tampered) + R"("},)" +
            R"("/404.crl": {"status": 404, "body": "no"},)" +
            R"("/401.crl": {"status": 401},)" +
            R"("/407.crl": {"status": 407},)" +
            R"("/short.crl": {"body_hex": ")" + Hex(std::vector<uint8_t>(caCrl.begin(), caCrl.begin() + 100)) +
            R"(", "content_length": )" + std::to_string(caCrl.size()) + R"(},)" +
            R"("/huge.crl": {"body": "x", "content_length": 4294967296},)" +
            R"("/slow.crl": {"body_hex": ")" + Hex(caCrl) + R"(", "trickle": {"chunk": 16, "interval": 0.2}})" +
            R"(})");
    }
    // Issues a certificate for the company key with one --cdp option per URL, in the order given,
    // and returns the path of its DER file. The order matters, because tests rely on which point
    // is tried first.
    std::string Issue(const std::string& name, const std::vector<std::string>& cdps) {
        std::string options;
        for (const auto& c : cdps) options += " --cdp " + Quote(c);
        return IssueCert(tmp, name, "--key " + Quote(Pki("company.key")) + options) + ".der";
    }
    // Members are destroyed in reverse order, so the server goes before the temporary directory
    // whose files a script may name as body_file.
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    std::vector<uint8_t> caCrl;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST_F(Revocation, ListInEveryFormAndEveryFailure) {
    FastClock clock;  // the waiter's polls are shortened (120 polls are about 0.2 s)
    struct Case {
        const char* path;
        int32_t result;
    } cases[] = {
        {"/der.crl", 1},
        {"/der-nolength.crl", 1},
        {"/pem.crl", 1},
        {"/b64.crl", 1},
        {"/html.crl", -123},
        {"/404.crl", -110},
        {"/401.crl", -820},
        {"/407.crl", -820},
        {"/short.crl", -122},
        {"/huge.crl", -122},
        {"/slow.crl", -819},  // trickles past the waiter's time-out
    };
    // Every form that succeeds must yield the same DER bytes as the file on disk, so PEM and
    // Base64 have to be decoded and not merely accepted. On success the caller owns the context
    // and frees it; on failure the pointer must be null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PCCRL_CONTEXT crl = nullptr;
        EXPECT_EQ(RetrieveCRLbyURL(server->Url(c.path), &crl), c.result);
        if (c.result == 1) {
            ASSERT_NE(crl, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), caCrl);
            CertFreeCRLContext(crl);
        } else {
            EXPECT_EQ(crl, nullptr);
        }
    }
    // Nothing listens on the port; a scheme the HTTP/1.0 client does not
    // speak is not fetched at all.
    PCCRL_CONTEXT crl = nullptr;
    // A refused connection gives -122, the code of a download that broke off, while a scheme that
    // is not supported gives -110 below.
    EXPECT_EQ(RetrieveCRLbyURL("http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x.crl", &crl), -122);
    // The two URLs that follow point at the port of the live server, so an unchanged request count
    // proves that no connection with a request was made for them.
    size_t before = server->Requests().size();
    EXPECT_EQ(RetrieveCRLbyURL("ldap://127.0.0.1:" + std::to_string(server->port()) + "/cn=x", &crl), -110);
    EXPECT_EQ(RetrieveCRLbyURL("https://127.0.0.1:" + std::to_string(server->port()) + "/der.crl", &crl), -110);
    EXPECT_EQ(server->Requests().size(), before);
    EXPECT_EQ(_GetCrlFromUrl(server->Url("/pem.crl").c_str(), &crl), 1);
    CertFreeCRLContext(crl);
    EXPECT_EQ(_GetCrlFromUrl(nullptr, &crl), -110);

    // The HTML answer: the platform error, the failure with the URL and the
    // two informational events (the dump is capped).
    auto events = EventsOf("RetrieveCRLbyURL");
    // Of the downloads above only the HTML page ends in -123, so filtering on that code isolates
    // its events. The expected dump begins with the hex of the first six bytes of the page.
    bool sawUrl = false, sawDump = false, sawSize = false;
    for (const auto& e : events) {
        if (e.code != -123) continue;
        if (e.level == 0 && e.detail.find("Url=[" + server->Url("/html.crl") + "]") != std::string::npos) sawUrl = true;
        if (e.level == 3 && e.detail.rfind("CRL=[3C68746D6C3E", 0) == 0) sawDump = true;
        if (e.level == 3 && e.detail.rfind("Tamanho da CRL[", 0) == 0) sawSize = true;
        EXPECT_LE(e.detail.size(), 4095u);
    }
    EXPECT_TRUE(sawUrl && sawDump && sawSize);
}

TEST_F(Revocation, DistributionPointsAndTheFirstListThatServes) {
    std::string cert2 = Issue("two", {server->Url("/404.crl"), server->Url("/der.crl")});
    std::string ldapOnly = Issue("ldap", {"ldap://dir.test/cn=AC"});
    PCCERT_CONTEXT two = Load(cert2);
    PCCERT_CONTEXT ldap = Load(ldapOnly);
    PCCERT_CONTEXT root = Load(Pki("root.der"));

    // The points come back in the order of the certificate, so items[1] is the second URL passed
    // to Issue. The list owns its strings until _FreeCdpList, after which the struct is used again
    // for the next call.
    CdpList list{};
    int32_t count = 0;
    EXPECT_EQ(_GetCDPs(two, &count, &list), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(list.items[1]), server->Url("/der.crl"));
    _FreeCdpList(&list);
    EXPECT_EQ(_GetCDPs(root, &count, &list), -822);

    char* url = nullptr;
    // The scheme argument filters the points: a certificate that has only an LDAP point answers a
    // request for "http" with -822, the same code as a certificate without points. A returned URL
    // belongs to the caller and is released with std::free.
    EXPECT_EQ(_GetCDP(ldap, "http", &url), -822);
    EXPECT_EQ(_GetCDP(ldap, "ldap", &url), 1);
    EXPECT_STREQ(url, "ldap://dir.test/cn=AC");
    std::free(url);

    // The first point answers 404, the second serves the issuer's list.
    PCCRL_CONTEXT crl = nullptr;
    url = nullptr;
    // The URL handed back is the one that served the list, not the first one in the certificate.
    EXPECT_EQ(GetCRL(two, &crl, &url), 1);
    ASSERT_NE(crl, nullptr);
    EXPECT_STREQ(url, server->Url("/der.crl").c_str());
    std::free(url);
    CertFreeCRLContext(crl);

    // No distribution point: -822 and one level-3 event.
    ClearEvents();
    // The URL output may be null when the caller has no use for it.
    EXPECT_EQ(GetCRL(root, &crl, nullptr), -822);
    EXPECT_EQ(EventsOf("GetCRL", 3).size(), 1u);

    // An LDAP point is not fetched: a failed fetch, the last URL kept.
    url = nullptr;
    // A URL is returned on failure too, so it has to be freed whatever the result.
    EXPECT_EQ(GetCRL(ldap, &crl, &url), -110);
    EXPECT_STREQ(url, "ldap://dir.test/cn=AC");
    std::free(url);
    CertFreeCertificateContext(two);
    CertFreeCertificateContext(ldap);
    CertFreeCertificateContext(root);
}

TEST_F(Revocation, DownloadedListMustComeFromTheIssuer) {
    // A list of another issuer, one whose signature is broken, and one with
    // the right issuer after them: only the last one is taken.
    std::string wrong = Issue("wrong", {server->Url("/root.crl")});
    std::string broken = Issue("broken", {server->Url("/tampered.crl")});
    std::string mixed = Issue("mixed", {server->Url("/root.crl"), server->Url("/der.crl")});
    struct Case {
        std::string path;
        int32_t result;
    } cases[] = {{wrong, -813}, {broken, -811}, {mixed, 1}};
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(c.path);
        PCCRL_CONTEXT crl = nullptr;
        EXPECT_EQ(GetCRL(cert, &crl, nullptr), c.result) << c.path;
        EXPECT_EQ(crl != nullptr, c.result == 1);
        // A refused list must also count as a fetch failure, as a failed download does.
        EXPECT_TRUE(c.result == 1 || IsCrlFetchFailure(c.result));
        if (crl) CertFreeCRLContext(crl);
        CertFreeCertificateContext(cert);
    }
    // Without the issuer among the known certificates the chain reaches no
    // trusted root: no list is trusted, and none is asked for.
    testsupport::TempProfile bare;
    AddToSystemStore("ROOT", Pki("root.der"));
    PCCERT_CONTEXT cert = Load(mixed);
    PCCRL_CONTEXT crl = nullptr;
    // The count must not move: the chain is judged before the distribution points are contacted.
    const size_t before = server->Requests().size();
    EXPECT_EQ(GetCRL(cert, &crl, nullptr), kRevocationNotChecked);
    EXPECT_EQ(crl, nullptr);
    EXPECT_EQ(server->Requests().size(), before);
    CertFreeCertificateContext(cert);
}

TEST_F(Revocation, DeltaAndPartitionedListsDoNotStandForTheIssuersList) {
    // Lists of the right issuer, correctly signed, that cover only part of
    // its certificates: refused, and the next point's complete list is taken.
    auto make = [&](const std::string& name, const std::string& ext) {
        std::string out;
        EXPECT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path(name)) + " --crl-ext " +
                                       Quote(ext),
                                   &out),
                  0)
            << out;
        return testsupport::ReadFile(tmp.Path(name));
    };
    auto delta = make("delta.crl", "2.5.29.27 = critical,DER:020101");
    auto userOnly = make("user.crl", "2.5.29.28 = critical,DER:30038101FF");
    // A second server serves the partial lists, and the complete list stays on the fixture's
    // server. The last case therefore moves from one server to the other.
    HttpServer partial(std::string(R"({"/delta.crl": {"body_hex": ")") + Hex(delta) +
                       R"("}, "/user.crl": {"body_hex": ")" + Hex(userOnly) + R"("}})");
    struct Case {
        std::vector<std::string> cdps;
        int32_t result;
    } cases[] = {
        {{partial.Url("/delta.crl")}, -811},
        {{partial.Url("/user.crl")}, -811},
        {{partial.Url("/delta.crl"), partial.Url("/user.crl"), server->Url("/der.crl")}, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(Issue("p" + std::to_string(n++), c.cdps));
        PCCRL_CONTEXT crl = nullptr;
        EXPECT_EQ(GetCRL(cert, &crl, nullptr), c.result) << c.cdps.front();
        if (crl) {
            // The bytes show which list was taken: all three points in the last case serve lists
            // of the same issuer, so the issuer alone would not tell them apart.
            EXPECT_EQ(std::vector<uint8_t>(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), caCrl);
            CertFreeCRLContext(crl);
        }
        CertFreeCertificateContext(cert);
    }
}

TEST_F(Revocation, RetriesWaitAndCountAttempts) {
    std::string unreachable = Issue("unreach", {"http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x.crl"});
    PCCERT_CONTEXT cert = Load(unreachable);
    {
        FastClock clock;
        ClearEvents();
        PCCRL_CONTEXT crl = nullptr;
        // The flags carry two numbers: the byte at bits 16 to 23 is the count of attempts and the
        // byte at bits 8 to 15 the wait in units of ten seconds. 0x030100 thus means 3 attempts
        // with 10 seconds each.
        EXPECT_EQ(FetchCrlWithRetries(cert, 0x030100, "Sign", &crl), -122);
        EXPECT_EQ(crl, nullptr);
        auto events = EventsOf("Sign", 1);
        // Each failed attempt logs one event and is followed by a wait, the last one included, so
        // three attempts give three events and three waits.
        ASSERT_EQ(events.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(events[i].code, -503);
            EXPECT_EQ(events[i].message, "Não possível obter a CRL. Será realizada um nova tentativa");
            // The counter in the text starts at zero: 0/3, 1/3, 2/3.
            std::string tail = "; Tentativa (" + std::to_string(i) + "/3) aguardando 10 segundos";
            EXPECT_NE(events[i].detail.find(tail), std::string::npos) << events[i].detail;
            EXPECT_EQ(events[i].detail.rfind("Cert - ", 0), 0u) << events[i].detail;
        }
        EXPECT_EQ(clock.LongWaits(), (std::vector<long long>{10000, 10000, 10000}));
    }
    {
        // No attempt bits but a wait: one attempt, then the wait.
        FastClock clock;
        ClearEvents();
        PCCRL_CONTEXT crl = nullptr;
        // 0x0500 has zero in the attempt byte and 5 in the wait byte. Zero attempts still means
        // one try, and the wait is 5 times 10 seconds, or 50000 ms.
        EXPECT_EQ(FetchCrlWithRetries(cert, 0x0500, "CoSignEx", &crl), -122);
        EXPECT_EQ(EventsOf("CoSignEx", 1).size(), 1u);
        EXPECT_EQ(clock.LongWaits(), (std::vector<long long>{50000}));
    }
    {
        // A list that serves at the first attempt: no retry, no wait.
        FastClock clock;
        std::string good = Issue("good", {server->Url("/der.crl")});
        PCCERT_CONTEXT g = Load(good);
        PCCRL_CONTEXT crl = nullptr;
        ClearEvents();
        // 0x050200 would allow 5 attempts with 20 seconds between them, so the missing events and
        // waits show that success ends the loop at once.
        EXPECT_EQ(FetchCrlWithRetries(g, 0x050200, "Sign", &crl), 1);
        EXPECT_NE(crl, nullptr);
        EXPECT_TRUE(EventsOf("Sign", 1).empty());
        EXPECT_TRUE(clock.LongWaits().empty());
        CertFreeCRLContext(crl);
        CertFreeCertificateContext(g);
    }
    CertFreeCertificateContext(cert);
}

namespace {

// Appends a DER length. Below 128 it is a single byte; above that, the first byte is 0x80 plus the
// number of length bytes, which follow with the highest first. For example, 33 gives 21, and 300
// gives 82 01 2C.
void DerLength(std::vector<uint8_t>& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
        return;
    }
    int bytes = 0;
    for (size_t v = n; v; v >>= 8) ++bytes;
    out.push_back(static_cast<uint8_t>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// Wraps finished contents in a tag and a length. Because the length comes first, structures have
// to be built from the inside out.
std::vector<uint8_t> Der(uint8_t tag, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out{tag};
    DerLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// Encodes a time as UTCTime, tag 0x17, with a two-digit year. The text is always 13 characters,
// such as 250131120000Z, so the buffer of 16 also has room for the terminator. gmtime_r is used
// because the final Z stands for UTC.
std::vector<uint8_t> UtcTime(time_t t) {
    char text[16];
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    strftime(text, sizeof text, "%y%m%d%H%M%SZ", &tmv);
    return Der(0x17, std::vector<uint8_t>(text, text + 13));
}

// A list of the test intermediate with `entries` revoked serial numbers of 16
// bytes, signed with its key: as large as real lists of the field.
std::vector<uint8_t> LargeCaList(size_t entries) {
    std::string pem = testsupport::ReadText(Pki("ca.pem")), keyPem = testsupport::ReadText(Pki("ca.key"));
    // The memory BIO reads straight from the string without copying it, so pem and keyPem must
    // stay alive and unchanged until the parse is done.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!ca || !key) return {};
    unsigned char* name = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free
    // below. Copying the encoded subject makes the list's issuer match the certificate byte for
    // byte.
    const int nameLength = i2d_X509_NAME(X509_get_subject_name(ca), &name);
    const std::vector<uint8_t> alg = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                      0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};  // sha256WithRSAEncryption
    const time_t now = time(nullptr);
    const std::vector<uint8_t> date = UtcTime(now - 86400);
    std::vector<uint8_t> revoked;
    // An entry takes 35 bytes: 18 for the serial number, 15 for the date and 2 for the sequence
    // header. Reserving them all at once avoids repeated copies of a buffer that grows to 23 MB.
    revoked.reserve(entries * 35);
    for (size_t i = 0; i < entries; ++i) {
        std::vector<uint8_t> serial(16, 0);
        // A leading 0x01 keeps the INTEGER positive and in its shortest form, so every serial
        // number is exactly 16 bytes long.
        serial[0] = 0x01;
        // Writes the index into the last eight bytes, highest byte first, which makes each serial
        // number unique. Index 258 gives 01 in serial[14] and 02 in serial[15].
        for (int b = 0; b < 8; ++b) serial[15 - b] = static_cast<uint8_t>(i >> (8 * b));
        std::vector<uint8_t> entry = Der(0x02, serial);
        entry.insert(entry.end(), date.begin(), date.end());
        const auto e = Der(0x30, entry);
        revoked.insert(revoked.end(), e.begin(), e.end());
    }
    // Version 1 in the encoding means a v2 list. The fields then follow in the fixed order of the
    // standard: algorithm, issuer, this update, next update, revoked entries.
    std::vector<uint8_t> tbs = {0x02, 0x01, 0x01};
    tbs.insert(tbs.end(), alg.begin(), alg.end());
    tbs.insert(tbs.end(), name, name + nameLength);
    OPENSSL_free(name);
    // Issued an hour ago and valid for another seven days, so the list is current whenever the
    // test runs.
    for (const auto& t : {UtcTime(now - 3600), UtcTime(now + 7 * 86400)}) tbs.insert(tbs.end(), t.begin(), t.end());
    const auto list = Der(0x30, revoked);
    // The entries now also exist inside list; giving up this copy keeps the peak memory down while
    // the next copies are made.
    revoked.clear();
    revoked.shrink_to_fit();
    tbs.insert(tbs.end(), list.begin(), list.end());
    tbs = Der(0x30, tbs);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t sigLength = 0;
    std::vector<uint8_t> sig;
    // The first EVP_DigestSign call has no output buffer and only reports the largest signature
    // size; the second one signs and sets the actual length.
    if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(md, nullptr, &sigLength, tbs.data(), tbs.size()) == 1) {
        // The extra first byte stays zero: it is the count of unused bits that a BIT STRING starts
        // with, so the signature itself is written from the second byte on.
        sig.assign(sigLength + 1, 0);
        EVP_DigestSign(md, sig.data() + 1, &sigLength, tbs.data(), tbs.size());
        sig.resize(sigLength + 1);
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    X509_free(ca);
    // The outer sequence holds the signed part, the algorithm once more and the signature. Both
    // copies of the algorithm come from alg, because they have to be identical.
    std::vector<uint8_t> all = tbs;
    all.insert(all.end(), alg.begin(), alg.end());
    const auto bits = Der(0x03, sig);
    all.insert(all.end(), bits.begin(), bits.end());
    return Der(0x30, all);
}

}  // namespace

// Lists of real authorities pass 20 MB: a 23 MB list is downloaded, parsed
// and checked against its issuer; the cap of the HTTP layer still holds.
TEST_F(Revocation, ListOf23MegabytesFromTheLocalServer) {
    // 660000 entries of 35 bytes are 23,100,000 bytes, plus a small header and the signature. The
    // two limits below confirm this, and they also stop the test if the list could not be built.
    const auto big = LargeCaList(660000);
    ASSERT_GT(big.size(), 23u * 1000 * 1000);
    ASSERT_LT(big.size(), 24u * 1000 * 1000);
    testsupport::WriteFile(tmp.Path("big.crl"), big);
    // The server reads the list from a file, which avoids a script with some 46 million hex
    // digits. The length announced for overcap.crl, 67108865, is 64 MiB plus one byte.
    server->SetScript(R"({"/big.crl": {"body_file": ")" + tmp.Path("big.crl") + R"("},
                          "/big-nolength.crl": {"body_file": ")" + tmp.Path("big.crl") + R"(", "content_length": "none"},
                          "/overcap.crl": {"body": "x", "content_length": 67108865}})");
    PCCERT_CONTEXT cert = Load(Issue("big", {server->Url("/big.crl")}));
    PCCRL_CONTEXT crl = nullptr;
    EXPECT_EQ(GetCRL(cert, &crl, nullptr), 1);
    ASSERT_NE(crl, nullptr);
    EXPECT_EQ(crl->cbCrlEncoded, big.size());
    EXPECT_EQ(crl->pCrlInfo->cCRLEntry, 660000u);
    // The certificate just issued is not among the generated serial numbers, so the lookup in the
    // long list has to answer 1. The time output is optional.
    EXPECT_EQ(VerifyRevocation(crl, cert, nullptr), 1);
    CertFreeCRLContext(crl);
    // Without a Content-Length the list's own header gives its length.
    EXPECT_EQ(_GetCrlFromUrl(server->Url("/big-nolength.crl").c_str(), &crl), 1);
    ASSERT_NE(crl, nullptr);
    CertFreeCRLContext(crl);
    EXPECT_EQ(_GetCrlFromUrl(server->Url("/overcap.crl").c_str(), &crl), result::CRL_DOWNLOAD_FAILED);
    // Before this call crl still held the address of the context freed above, so a null here shows
    // that the failed call reset the pointer.
    EXPECT_EQ(crl, nullptr);
    CertFreeCertificateContext(cert);
}

// A certificate with a thousand distribution points: only the first ten are
// tried, and all of them together wait no longer than one download may.
TEST_F(Revocation, AThousandDistributionPointsCostAsMuchAsOne) {
    // The entry "*" answers the paths without an entry of their own, while stall.crl holds its
    // answer back for 20 seconds.
    server->SetScript(R"({"*": {"status": 404, "body": "no"}, "/stall.crl": {"body": "x", "delay": 20}})");
    std::vector<std::string> missing, unreachable, stalled;
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort());
    for (int i = 0; i < 1000; ++i) {
        missing.push_back(server->Url("/p" + std::to_string(i) + ".crl"));
        unreachable.push_back(closed + "/p" + std::to_string(i) + ".crl");
        stalled.push_back(server->Url("/stall.crl"));
    }
    // The ten requests prove the limit on points. The second case expects none, because a refused
    // connection never reaches this server; there the returned URL alone shows how far the search
    // went.
    const struct {
        const char* what;
        std::vector<std::string> points;
        int32_t result;
        size_t requests;
    } cases[] = {
        {"answered 404", missing, result::SIGNER_CRL_FAILED, 10},
        {"unreachable", unreachable, result::CRL_DOWNLOAD_FAILED, 0},
    };
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(Issue(std::string("many-") + (c.requests ? "404" : "closed"), c.points));
        ASSERT_NE(cert, nullptr);
        const size_t before = server->Requests().size();
        const auto start = std::chrono::steady_clock::now();
        PCCRL_CONTEXT crl = nullptr;
        char* url = nullptr;
        EXPECT_EQ(GetCRL(cert, &crl, &url), c.result) << c.what;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // This limit is measured in real time, since the shortened clock is only set up after the
        // loop.
        EXPECT_LT(seconds, 15.0) << c.what;
        EXPECT_EQ(server->Requests().size() - before, c.requests) << c.what;
        EXPECT_STREQ(url, c.points[9].c_str()) << "the last point tried is the tenth";
        std::free(url);
        CertFreeCertificateContext(cert);
    }
    // Points that never answer: the first one's wait uses up the budget of
    // one download; the others are not tried.
    FastClock clock;
    PCCERT_CONTEXT cert = Load(Issue("many-stalled", stalled));
    const size_t before = server->Requests().size();
    PCCRL_CONTEXT crl = nullptr;
    EXPECT_EQ(GetCRL(cert, &crl, nullptr), result::CRL_HTTP_TIMEOUT);
    EXPECT_EQ(crl, nullptr);
    // The polls are counted over the whole GetCRL call, so the sum equals the limit of a single
    // download only if the points share one budget.
    EXPECT_EQ(clock.Polls(), static_cast<size_t>(kDownloadMaxPolls));
    EXPECT_LE(server->Requests().size() - before, 1u);
    CertFreeCertificateContext(cert);
}

TEST_F(Revocation, VerdictAndIssuerCheck) {
    PCCRL_CONTEXT crl = LoadCrl(caCrl);
    PCCERT_CONTEXT revoked = Load(Pki("revoked.der"));
    PCCERT_CONTEXT a1 = Load(Pki("a1.der"));
    PCCERT_CONTEXT ca = Load(Pki("ca.der"));
    FILETIME when{};
    // For a revoked certificate the revocation time is filled in as well; a real date always has a
    // nonzero high half.
    EXPECT_EQ(VerifyRevocation(crl, revoked, &when), -302);
    EXPECT_NE(when.dwHighDateTime, 0u);
    EXPECT_EQ(VerifyRevocation(crl, a1, &when), 1);
    ClearEvents();
    // A missing list and a missing certificate are told apart: the first gives -109 and one
    // level-3 event, the second -607 and no such event.
    EXPECT_EQ(VerifyRevocation(nullptr, a1, &when), -109);
    EXPECT_EQ(EventsOf("VerifyRevocation", 3).size(), 1u);
    ClearEvents();
    EXPECT_EQ(VerifyRevocation(crl, nullptr, &when), -607);
    EXPECT_TRUE(EventsOf("VerifyRevocation", 3).empty());

    // The issuer is looked for in the array that the caller passes. With a1 alone it cannot be
    // found and the result is -813, although the list itself is good. Success is 0 here, while
    // VerifyRevocation reports 1.
    PCCERT_CONTEXT withIssuer[] = {a1, ca};
    PCCERT_CONTEXT withoutIssuer[] = {a1};
    EXPECT_EQ(CheckCrlIssuer(nullptr, withIssuer, 2, crl, 0, nullptr), 0);
    EXPECT_EQ(CheckCrlIssuer(nullptr, withoutIssuer, 1, crl, 0, nullptr), -813);
    auto tampered = caCrl;
    tampered[tampered.size() - 3] ^= 0x40;
    PCCRL_CONTEXT bad = LoadCrl(tampered);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(CheckCrlIssuer(nullptr, withIssuer, 2, bad, 0, nullptr), -811);
    // One step of the high half is 2^32 units of 100 ns, about 430 seconds, so this moment lies
    // some seven minutes after the list's next update. With flag 0x2 the list is then refused as
    // -810.
    FILETIME late = crl->pCrlInfo->NextUpdate;
    late.dwHighDateTime += 1;
    EXPECT_EQ(CheckCrlIssuer(nullptr, withIssuer, 2, crl, 0x2, &late), -810);
    // Without an array the arguments are rejected with -607, before the search for an issuer that
    // would give -813.
    EXPECT_EQ(CheckCrlIssuer(nullptr, nullptr, 0, crl, 0, nullptr), -607);
    CertFreeCRLContext(bad);
    CertFreeCRLContext(crl);
    for (auto* c : {revoked, a1, ca}) CertFreeCertificateContext(c);
}

TEST_F(Revocation, UpdateCrlReplacesEveryOlderListOfTheIssuer) {
    // A signed-data message with two copies of the committed list of the CA
    // and the root's list.
    std::string out;
    // crl2pkcs7 builds a signed-data message without signers that carries just the certificate and
    // the list, which is all this test needs.
    ASSERT_EQ(testsupport::Run("openssl crl2pkcs7 -in " + Quote(Pki("ca.crl.pem")) + " -certfile " + Quote(Pki("ca.pem")) +
                                   " -outform DER -out " + Quote(tmp.Path("msg.p7")),
                               &out),
              0)
        << out;
    auto der = testsupport::ReadFile(tmp.Path("msg.p7"));
    HCRYPTMSG msg = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(msg, der.data(), static_cast<DWORD>(der.size()), TRUE));
    auto rootCrl = testsupport::ReadFile(Pki("root.crl"));
    CRYPT_DATA_BLOB b1{static_cast<DWORD>(rootCrl.size()), rootCrl.data()};
    CRYPT_DATA_BLOB b2{static_cast<DWORD>(caCrl.size()), caCrl.data()};
    ASSERT_TRUE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CRL, &b2));  // [ca, ca]
    ASSERT_TRUE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CRL, &b1));  // [ca, ca, root]
    // Reads all lists of the message in their stored order. Each one takes two calls, the first
    // for the length and the second for the bytes.
    auto crls = [&] {
        DWORD n = 0, size = sizeof n;
        CryptMsgGetParam(msg, CMSG_CRL_COUNT_PARAM, 0, &n, &size);
        std::vector<std::vector<uint8_t>> v;
        for (DWORD i = 0; i < n; ++i) {
            DWORD len = 0;
            CryptMsgGetParam(msg, CMSG_CRL_PARAM, i, nullptr, &len);
            std::vector<uint8_t> d(len);
            CryptMsgGetParam(msg, CMSG_CRL_PARAM, i, d.data(), &len);
            v.push_back(d);
        }
        return v;
    };
    ASSERT_EQ(crls().size(), 3u);

    // The same list again is not newer: nothing changes.
    PCCRL_CONTEXT same = LoadCrl(caCrl);
    UpdateCrl(msg, same);
    EXPECT_EQ(crls().size(), 3u);
    CertFreeCRLContext(same);

    // A newer list of the CA replaces both older ones; the root's stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(testsupport::Run(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("newer.crl")), &out), 0) << out;
    auto newer = testsupport::ReadFile(tmp.Path("newer.crl"));
    PCCRL_CONTEXT fresh = LoadCrl(newer);
    ASSERT_NE(fresh, nullptr);
    UpdateCrl(msg, fresh);
    auto after = crls();
    ASSERT_EQ(after.size(), 2u);
    // The root's list moves to the front because both older lists before it were removed, and the
    // new one was added at the end.
    EXPECT_EQ(after[0], rootCrl);
    EXPECT_EQ(after[1], newer);
    CertFreeCRLContext(fresh);
    CryptMsgClose(msg);
}

// The text keeps at most 259 characters, and the terminator makes 260. The first check needs the
// URL to be empty when the test starts, and setting null at the end leaves it empty again.
TEST_F(Revocation, LastCrlUrlIsCutAndTerminated) {
    EXPECT_STREQ(_GetLastCrlUrl(), "");
    Asn1oid::SetLastCrlUrl(std::string(300, 'u').c_str());
    EXPECT_EQ(std::string(_GetLastCrlUrl()), std::string(259, 'u'));
    Asn1oid::SetLastCrlUrl("http://x/y.crl");
    EXPECT_STREQ(_GetLastCrlUrl(), "http://x/y.crl");
    Asn1oid::SetLastCrlUrl(nullptr);
    EXPECT_STREQ(_GetLastCrlUrl(), "");
}

TEST_F(Revocation, ThroughTinyproxyWithTheUsersSettings) {
    testsupport::TinyProxy proxy;
    if (!proxy.running()) GTEST_SKIP() << "tinyproxy is not installed; proxy test skipped";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Asn1oid::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The settings are written as the library reads them: a number for the switch and strings for
    // host and port. The size of a REG_SZ value includes the terminator, hence the plus one.
    DWORD one = 1;
    std::string host = "127.0.0.1", port = std::to_string(proxy.port());
    RegSetValueExA(key, "IECHECK", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegSetValueExA(key, "PROXYHOST", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()), static_cast<DWORD>(host.size() + 1));
    RegSetValueExA(key, "PROXYPORT", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()), static_cast<DWORD>(port.size() + 1));
    RegCloseKey(key);
    // Has to follow the registry writes, because it is this call that takes the values over into
    // Asn1oid::Proxy().
    Asn1oid::ReadProxySettings();
    ASSERT_TRUE(Asn1oid::Proxy().enabled);

    PCCRL_CONTEXT crl = nullptr;
    EXPECT_EQ(RetrieveCRLbyURL(server->Url("/der.crl"), &crl), 1);
    if (crl) CertFreeCRLContext(crl);
    auto log = server->Requests();
    ASSERT_FALSE(log.empty());
    // The path is checked at both ends: the server sees the proxy's header, and the proxy's own
    // log names the file.
    EXPECT_NE(log.back().find("tinyproxy"), std::string::npos) << log.back();  // its Via header
    EXPECT_NE(proxy.LogText().find("/der.crl"), std::string::npos);

    // The proxy setting belongs to Asn1oid and not to the fixture, so it is switched off here. The
    // second download then shows that requests go straight to the server again.
    Asn1oid::SetProxy(false, "", "");
    size_t before = server->Requests().size();
    EXPECT_EQ(RetrieveCRLbyURL(server->Url("/der.crl"), &crl), 1);
    if (crl) CertFreeCRLContext(crl);
    // Exactly one more request means that back() below is the direct one and not a leftover of the
    // first download.
    ASSERT_EQ(server->Requests().size(), before + 1);
    EXPECT_EQ(server->Requests().back().find("tinyproxy"), std::string::npos);
}
