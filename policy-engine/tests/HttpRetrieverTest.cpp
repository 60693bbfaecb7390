// The engine's revocation-list download against the local scripted server,
// and the decoding of DER, PEM and bare Base64 bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HttpServer.h"
#include "TimedChild.h"
#include "testsupport.h"
#include "x509/HttpRetriever.h"
#include "x509/PemUtils.h"
#include "x509/X509Crl.h"

using testsupport::HttpServer;
using testsupport::Quote;

namespace {

// Runs one download and reduces its status to a code, where 1 is success. The text is written only
// when a status object came back, so without one the caller's string stays as it was.
int32_t Get(Utils::HttpRetriever& retriever, const std::string& url, Utils::ByteArray& body,
            std::string* text = nullptr) {
    StatusHolder status;
    retriever.Get(&status, Utils::SmallString(url.c_str()), body);
    if (text && status) *text = status->ToString().Str();
    return StatusInfo::CodeOf(status);
}

// Counts the recorded requests for one path. The search includes the closing quote, so a longer
// path that merely begins the same way is not counted.
size_t RequestsFor(const HttpServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& line : server.Requests())
        if (line.find("\"path\": \"" + path + "\"") != std::string::npos) ++n;
    return n;
}

}  // namespace

// The same list is served in three forms, and each download is decoded, encoded again and compared
// with the DER reference, so a difference in the transfer or in the decoding shows up as a byte
// difference.
TEST(HttpRetriever, DerPemAndBareBase64BodiesGiveTheListsBytes) {
    testsupport::TempDir dir;
    // What openssl writes of the test CA's list: DER and PEM.
    std::string der = dir.Path("list.der"), pem = dir.Path("list.pem");
    ASSERT_EQ(testsupport::Run("openssl crl -inform DER -in " + Quote(testsupport::Pki("ca.crl")) + " -outform DER -out " +
                               Quote(der)), 0);
    ASSERT_EQ(testsupport::Run("openssl crl -inform DER -in " + Quote(der) + " -outform PEM -out " + Quote(pem)), 0);
    std::string pemText = testsupport::ReadText(pem), bare;
    // Drops the "-----" lines and joins the rest with CRLF, which leaves bare Base64 in lines.
    // When the last line has no newline, find gives npos: substr then takes the remainder, and
    // start jumps to the size to end the loop.
    for (size_t start = 0; start < pemText.size();) {
        size_t end = pemText.find('\n', start);
        std::string line = pemText.substr(start, end - start);
        if (line.rfind("-----", 0) != 0) bare += line + "\r\n";
        start = end == std::string::npos ? pemText.size() : end + 1;
    }
    testsupport::WriteText(dir.Path("list.b64"), bare);
    HttpServer server(R"({
        "/der": {"body_file": ")" + der + R"("},
        "/pem": {"body_file": ")" + pem + R"("},
        "/b64": {"body_file": ")" + dir.Path("list.b64") + R"("}
    })");
    ASSERT_TRUE(server.running());
    Utils::HttpRetriever retriever;
    for (const char* path : {"/der", "/pem", "/b64"}) {
        SCOPED_TRACE(path);
        Utils::ByteArray body;
        ASSERT_EQ(Get(retriever, server.Url(path), body), 1);
        X509Crl crl;
        StatusHolder status;
        // The one call takes all three forms; it is told nothing about which of them the body
        // holds.
        Utils::PemUtils::Decode(&status, crl, body);
        ASSERT_EQ(StatusInfo::CodeOf(status), 1) << (status ? status->ToString().Str() : "");
        Utils::ByteArray encoded;
        crl.Encode(&status, encoded);
        ASSERT_EQ(StatusInfo::CodeOf(status), 1);
        // path + 1 skips the slash, so "/der" is written to "gotder" in the temporary directory.
        std::string out = dir.Path(std::string("got") + (path + 1));
        testsupport::WriteFile(out, encoded.ToVector());
        EXPECT_EQ(testsupport::Run("cmp -s " + Quote(out) + " " + Quote(der)), 0);
        // Only this body can equal the reference as downloaded, since the other two carry text
        // until they are decoded.
        if (std::string(path) == "/der") {
            EXPECT_EQ(body.ToVector(), testsupport::ReadFile(der));
        }
    }
    // Text that is neither: -211.
    Utils::ByteArray junk(reinterpret_cast<const BYTE*>("not a list at all"), 17);
    X509Crl crl;
    StatusHolder status;
    // The 17 bytes are the text without its terminator.
    Utils::PemUtils::Decode(&status, crl, junk);
    EXPECT_EQ(StatusInfo::CodeOf(status), -211);
}

TEST(HttpRetriever, EveryFaultyAnswerFailsWith109) {
    // The script makes the announced length and the body disagree in different ways: none
    // announced, 20000000000, which does not fit in 32 bits, "1e1", which is not all digits, and
    // 1000 announced for ten bytes sent.
    HttpServer server(R"({
        "/nolength": {"body": "0123456789", "content_length": "none"},
        "/huge": {"body": "0123456789", "content_length": "20000000000"},
        "/nondigit": {"body": "0123456789", "content_length": "1e1"},
        "/short": {"body": "0123456789", "content_length": 1000},
        "/missing": {"status": 404, "body": "<html>not found</html>"},
        "/denied": {"status": 401, "body": "who?"},
        "/proxyauth": {"status": 407, "body": "who?"},
        "/error": {"status": 500, "body": "oops"},
        "/partial": {"status": 206, "body": "0123456789"},
        "/longer": {"body": "0123456789abcdef", "content_length": 10}
    })");
    ASSERT_TRUE(server.running());
    // One retriever serves all the cases, so a failed download must leave it fit for the next; the
    // successful "/longer" at the end relies on that.
    Utils::HttpRetriever retriever;
    struct Case {
        const char* path;
        const char* inText;  // a piece of the status text
    } cases[] = {
        {"/nolength", "HttpQueryInfo(HTTP_QUERY_CONTENT_LENGTH)"},
        {"/huge", "Content-Length"},
        {"/nondigit", ""},
        {"/short", ""},
        {"/missing", "HTTP 404"},
        {"/denied", "HTTP 401"},
        {"/proxyauth", "HTTP 407"},
        {"/error", "HTTP 500"},
        {"/partial", "HTTP 206"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Utils::ByteArray body;
        std::string text;
        EXPECT_EQ(Get(retriever, server.Url(c.path), body, &text), -109);
        // An empty inText is found in any string, so for "/nondigit" and "/short" only the code is
        // checked.
        EXPECT_NE(text.find(c.inText), std::string::npos) << text;
        // Nothing was allocated for a length that was refused.
        if (std::string(c.path) == "/huge") {
            EXPECT_TRUE(body.IsEmpty());
        }
    }
    // 401: one request, no second one after it.
    EXPECT_EQ(RequestsFor(server, "/denied"), 1u);
    EXPECT_EQ(RequestsFor(server, "/proxyauth"), 1u);

    // More than announced: the announced bytes only.
    Utils::ByteArray body;
    // Sixteen bytes are sent and ten announced, so "abcdef" must not reach the body.
    EXPECT_EQ(Get(retriever, server.Url("/longer"), body), 1);
    EXPECT_EQ(std::string(body.Data(), body.Data() + body.Length()), "0123456789");
}

// Refusals fall into two kinds: -121 for a well-formed URL with another scheme, and -207 for text
// that does not parse as a URL, such as "http:/x" with its single slash.
TEST(HttpRetriever, OnlyHttpUrlsAreFetched) {
    HttpServer server(R"({"*": {"body": "0123456789"}})");
    ASSERT_TRUE(server.running());
    Utils::HttpRetriever retriever;
    // Most of the refused URLs point at the live server, so a request sent in spite of the refusal
    // would be recorded there.
    std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string url;
        int32_t code;
    } cases[] = {
        {"ldap://" + hostPort + "/cn=AC,o=ICP?certificateRevocationList", -121},
        {"file:///etc/passwd", -121},
        {"ftp://" + hostPort + "/x.crl", -121},
        {"gopher://" + hostPort + "/x.crl", -121},
        {"not a url", -207},
        {"http:/x", -207},
        // https is spoken as TLS: the plain server sees no request and the send fails.
        {"https://" + hostPort + "/tls.crl", -109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Utils::ByteArray body;
        EXPECT_EQ(Get(retriever, c.url, body), c.code);
    }
    // Must come before the plain download below, which adds the first recorded request.
    EXPECT_TRUE(server.Requests().empty());
    Utils::ByteArray body;
    EXPECT_EQ(Get(retriever, server.Url("/ok.crl"), body), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("OvikZentrafil"), std::string::npos);
    EXPECT_NE(server.Requests()[0].find("HTTP/1.0"), std::string::npos);
}

// SetWaits takes two limits in milliseconds, the wait for a single receive and the deadline for
// the whole download. Each block sets one short and the other long, so that only the short one can
// end the download.
TEST(HttpRetriever, StallsAndSlowBodiesEndWithinTheirTimes) {
    // The trickled body needs about ten seconds, 200 bytes at one per 0.05 s, far beyond the
    // one-second deadline used with it.
    HttpServer server(R"({
        "/stall": {"body": "0123456789", "stall": 5},
        "/trickle": {"body": ")" + std::string(200, 't') + R"(", "trickle": {"chunk": 1, "interval": 0.05}}
    })");
    ASSERT_TRUE(server.running());
    using Clock = std::chrono::steady_clock;
    // Measured on the steady clock, so a change of the system time cannot upset the bounds.
    auto ms = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    };
    // Nothing arrives: the receive time-out.
    {
        Utils::HttpRetriever retriever;
        retriever.SetWaits(400, 30000);
        Utils::ByteArray body;
        auto start = Clock::now();
        EXPECT_EQ(Get(retriever, server.Url("/stall"), body), -109);
        // The bound lies below the server's stall of five seconds, so waiting for the server to
        // answer would fail the test.
        EXPECT_LT(ms(start), 3000);
    }
    // Bytes keep coming, each wait is short, the whole download is not: the deadline.
    {
        Utils::HttpRetriever retriever;
        retriever.SetWaits(10000, 1000);
        Utils::ByteArray body;
        auto start = Clock::now();
        std::string text;
        EXPECT_EQ(Get(retriever, server.Url("/trickle"), body, &text), -109);
        auto took = ms(start);
        // The lower bound shows that the deadline ended the download and not some earlier error;
        // it allows 100 ms for timer differences.
        EXPECT_GE(took, 900);
        EXPECT_LT(took, 3000);
    }
    // The headers trickle, each line well within the wait: the deadline ends
    // the send itself, and the process that downloaded ends right after.
    {
        HttpServer slowHead(R"({"*": {"body": "0123456789", "headers": )" + testsupport::PaddingHeaders(400) +
                            R"(, "trickle": {"chunk": 4, "interval": 0.05, "headers": true}}})");
        ASSERT_TRUE(slowHead.running());
        // The download runs in a child process, so the time measured includes that process's own
        // end, and work left running after Get returned would show. The child exits with 0 only if
        // the code was -109, and the 15 seconds cap a hang.
        testsupport::ChildEnd end = testsupport::RunTimedChild(
            [&] {
                Utils::HttpRetriever retriever;
                retriever.SetWaits(10000, 1000);
                Utils::ByteArray body;
                return Get(retriever, slowHead.Url("/lcr.crl"), body) == -109 ? 0 : 1;
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(end.exited) << "still running after " << end.took.count() << " ms";
        EXPECT_EQ(end.code, 0);
        EXPECT_GE(end.took.count(), 900);
        EXPECT_LT(end.took, std::chrono::milliseconds(1000) + testsupport::kChildExitAllowance);
    }
    // The default waits are those of the platform's rules.
    Utils::HttpRetriever retriever;
    // Written out as numbers, so that changing either constant means changing this test as well.
    EXPECT_EQ(Utils::HttpRetriever::kDeadlineMs, 30000u);
    EXPECT_EQ(kCrlFetchTimeoutMs, 10000u);
}
