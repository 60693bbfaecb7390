// The shared rules of fetching a revocation list, against the local scripted
// server.
#include "platform/crlfetch.h"

#include "HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using testsupport::HttpServer;

namespace {

// Owns the three nested handles for one GET to the local server. Each open needs the handle made
// before it, so the order is session, connection, request, and the destructor closes them in
// reverse. A handle that failed to open stays null and is skipped. The tests hold it as a local
// and do not copy it, since two destructors would then close the same handles.
struct Request {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    Request(int port, const std::string& path) {
        session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), "", "",
                                      INTERNET_SERVICE_HTTP, 0, 0);
        // Opens the request without sending it; the exchange starts in CrlFetchSend. The flag word
        // is the value the scheme test below expects from CrlFetchRequestFlags for plain HTTP.
        request = HttpOpenRequestA(connection, "GET", path.c_str(), "HTTP/1.0", "", nullptr, 0x84400000u, 0);
    }
    ~Request() {
        if (request) InternetCloseHandle(request);
        if (connection) InternetCloseHandle(connection);
        if (session) InternetCloseHandle(session);
    }
};

// A check still at -1 means the send did not succeed and the answer was not examined.
struct Checked {
    CRL_FETCH_RESULT send = -1, check = -1;
    DWORD status = 0;
    uint64_t length = 0;
};

// Runs one exchange on handles of its own, with no overall deadline. The results are plain values,
// so they stay usable after the handles close on return.
Checked SendAndCheck(const HttpServer& server, const std::string& path) {
    Request r(server.port(), path);
    Checked c;
    c.send = CrlFetchSend(r.request, kCrlFetchTimeoutMs, nullptr);
    // Status and length come from the answer's headers, so they are asked for only once the send
    // has succeeded.
    if (c.send == CRL_FETCH_OK) c.check = CrlFetchCheckResponse(r.request, kCrlMaxDownloadBytes, &c.status, &c.length);
    return c;
}

}  // namespace

// The cap is inclusive: with a cap of 100, "100" passes and "101" does not. Leading zeros are
// accepted and add nothing to the value. Rows with UINT64_MAX as cap leave overflow as the only
// reason for refusal: 18446744073709551616 would wrap to 0 and slip under the cap if the sum were
// not checked while it is built.
TEST(CrlFetchRules, ContentLengthIsDigitsOnlyAndCapped) {
    struct Case {
        const char* text;
        uint64_t cap;
        BOOL ok;
        uint64_t value;
    } cases[] = {
        {"0", 100, TRUE, 0},
        {"100", 100, TRUE, 100},
        {"101", 100, FALSE, 0},
        {"0000000000000000100", 100, TRUE, 100},
        {"20000000000", kCrlMaxDownloadBytes, FALSE, 0},  // 20 GB
        {"18446744073709551615", UINT64_MAX, TRUE, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, FALSE, 0},  // one past 64 bits
        {"99999999999999999999", UINT64_MAX, FALSE, 0},
        {"123456789012345678901", UINT64_MAX, FALSE, 0},  // 21 digits
        {"", 100, FALSE, 0},
        {"-5", 100, FALSE, 0},
        {"+5", 100, FALSE, 0},
        {" 5", 100, FALSE, 0},
        {"5 ", 100, FALSE, 0},
        {"5a", 100, FALSE, 0},
        {"0x10", 100, FALSE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 7 is a marker: a refused text must leave the output as it was, and no accepted row has
        // that value.
        uint64_t v = 7;
        EXPECT_EQ(CrlFetchParseLength(c.text, static_cast<DWORD>(std::strlen(c.text)), c.cap, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 7u);
    }
    // A null text is refused even with a length of 3, and the null output must not be written.
    EXPECT_FALSE(CrlFetchParseLength(nullptr, 3, 100, nullptr));
    // The cap is at least 16 MiB; real lists are that large.
    EXPECT_GE(kCrlMaxDownloadBytes, 16ull * 1024 * 1024);
}

TEST(CrlFetchRules, OnlyHttpAndHttpsAreFetched) {
    DWORD flags = 0;
    // The scheme alone decides the secure bit: it is removed for http even when the caller passes
    // it in, and added for https below. The other bits pass through unchanged.
    EXPECT_TRUE(CrlFetchRequestFlags(INTERNET_SCHEME_HTTP, 0x84400000u | INTERNET_FLAG_SECURE, &flags));
    EXPECT_EQ(flags, 0x84400000u);
    EXPECT_TRUE(CrlFetchRequestFlags(INTERNET_SCHEME_HTTPS, 0x84400000u, &flags));
    EXPECT_EQ(flags, 0x84400000u | INTERNET_FLAG_SECURE);
    for (INTERNET_SCHEME s : {INTERNET_SCHEME_UNKNOWN, INTERNET_SCHEME_FILE, INTERNET_SCHEME_FTP,
                              INTERNET_SCHEME_GOPHER, INTERNET_SCHEME_DEFAULT}) {
        // Cleared on each round, so that the code checked below cannot be left over from the
        // scheme before.
        SetLastError(0);
        EXPECT_FALSE(CrlFetchRequestFlags(s, 0, &flags)) << s;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    }
}

// Only 200 counts as success, so even 201 is a bad status; 401 and 407 have a result of their own.
// The status is filled in on refusals too, which lets a caller report it. The length rules apply
// to a 200 answer: absent, above the cap, or too many digits for 64 bits.
TEST(CrlFetchRules, StatusAndLengthOfTheAnswer) {
    HttpServer server(R"({
        "/ok": {"body": "0123456789"},
        "/created": {"status": 201, "body": "x"},
        "/missing": {"status": 404, "body": "no"},
        "/denied": {"status": 401, "body": "who?"},
        "/proxy": {"status": 407},
        "/error": {"status": 500},
        "/nolength": {"body": "abc", "content_length": "none"},
        "/huge": {"body": "abc", "content_length": "20000000000"},
        "/long": {"body": "abc", "content_length": "123456789012345678901234567890123456789"}
    })");
    ASSERT_TRUE(server.running());
    struct Case {
        const char* path;
        CRL_FETCH_RESULT check;
        DWORD status;
    } cases[] = {
        {"/ok", CRL_FETCH_OK, 200},
        {"/created", CRL_FETCH_BAD_STATUS, 201},
        {"/missing", CRL_FETCH_BAD_STATUS, 404},
        {"/denied", CRL_FETCH_AUTH_REQUIRED, 401},
        {"/proxy", CRL_FETCH_AUTH_REQUIRED, 407},
        {"/error", CRL_FETCH_BAD_STATUS, 500},
        {"/nolength", CRL_FETCH_NO_LENGTH, 200},
        {"/huge", CRL_FETCH_BAD_LENGTH, 200},
        {"/long", CRL_FETCH_BAD_LENGTH, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Checked r = SendAndCheck(server, c.path);
        EXPECT_EQ(r.send, CRL_FETCH_OK);
        EXPECT_EQ(r.check, c.check);
        EXPECT_EQ(r.status, c.status);
        // The length is compared only on success; "/ok" has a body of ten characters.
        if (c.check == CRL_FETCH_OK) {
            EXPECT_EQ(r.length, 10u);
        }
    }
    // libcurl itself refuses a Content-Length that is no number: the send fails.
    for (const char* path : {"/text", "/negative"}) {
        server.SetScript(std::string(R"({"*": {"body": "abc", "content_length": ")") +
                         (path[1] == 't' ? "abc" : "-5") + R"("}})");
        Checked r = SendAndCheck(server, path);
        // Either layer may do the refusing, the transport during the send or the length rule
        // afterwards, so both outcomes are accepted.
        EXPECT_TRUE(r.send == CRL_FETCH_PLATFORM_FAILURE || r.check == CRL_FETCH_BAD_LENGTH) << path;
    }
    // 401 is answered without a second request.
    size_t denied = 0;
    // Counted after SetScript has replaced the script twice, so this relies on the server's
    // request log outliving a change of script.
    for (const auto& line : server.Requests())
        if (line.find("\"/denied\"") != std::string::npos) ++denied;
    EXPECT_EQ(denied, 1u);
}

TEST(CrlFetchRules, BodyIsReadToTheLengthWantedAndNoFurther) {
    HttpServer server(R"({
        "/ten": {"body": "0123456789"},
        "/short": {"body": "abc", "content_length": 100}
    })");
    ASSERT_TRUE(server.running());
    {
        Request r(server.port(), "/ten");
        ASSERT_EQ(CrlFetchSend(r.request, kCrlFetchTimeoutMs, nullptr), CRL_FETCH_OK);
        // The buffer is larger than the 4 bytes asked for and filled with 0xEE, so a write past
        // the requested length would show at buf[4].
        std::vector<uint8_t> buf(8, 0xEE);
        uint64_t got = 0;
        // Asked for 4 of 10: 4, and the bytes after them untouched.
        EXPECT_EQ(CrlFetchReadBody(r.request, buf.data(), 4, &got, kCrlFetchTimeoutMs, nullptr), CRL_FETCH_OK);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "0123");
        EXPECT_EQ(buf[4], 0xEE);
    }
    {
        Request r(server.port(), "/short");
        ASSERT_EQ(CrlFetchSend(r.request, kCrlFetchTimeoutMs, nullptr), CRL_FETCH_OK);
        std::vector<uint8_t> buf(100);
        uint64_t got = 0;
        // The connection ends early: libcurl reports the partial body as a
        // failed read; either way it is not complete.
        CRL_FETCH_RESULT read = CrlFetchReadBody(r.request, buf.data(), buf.size(), &got, kCrlFetchTimeoutMs, nullptr);
        EXPECT_TRUE(read == CRL_FETCH_SHORT_BODY || read == CRL_FETCH_PLATFORM_FAILURE) << read;
        // The count covers the bytes that did arrive, even though the read failed. A caller has to
        // go by the result, not by a count above zero.
        EXPECT_EQ(got, 3u);
    }
}

TEST(CrlFetchRules, DeadlineEndsATricklingBodyAndTimeOutsAStall) {
    // The timings are chosen around a deadline of one second. "/trickle" needs about 10 seconds
    // for 100 bytes at one per 0.1 s, and "/head" passes only about 80 header bytes in the first
    // second. "/stall" is silent for 5 seconds against a wait of 300 ms.
    HttpServer server(R"({
        "/trickle": {"body": ")" + std::string(100, 't') + R"(", "trickle": {"chunk": 1, "interval": 0.1}},
        "/stall": {"body": "abc", "stall": 5},
        "/head": {"body": "abc", "headers": )" + testsupport::PaddingHeaders(400) + R"(,
                  "trickle": {"chunk": 4, "interval": 0.05, "headers": true}}
    })");
    ASSERT_TRUE(server.running());
    {
        // The headers trickle, each line well within the wait: the send
        // itself ends by the deadline.
        Request r(server.port(), "/head");
        CRL_FETCH_DEADLINE deadline;
        CrlFetchSetDeadline(&deadline, 1000);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CrlFetchSend(r.request, kCrlFetchTimeoutMs, &deadline), CRL_FETCH_PAST_DEADLINE);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The clock starts just after the deadline is set, so the measured time can fall a little
        // under 1000 ms; 900 leaves room for that. The upper bound shows that the send was cut off
        // and did not run until the headers were complete.
        EXPECT_GE(ms, 900);
        EXPECT_LT(ms, 2500);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    }
    {
        // Bytes keep coming, so no wait times out; the deadline ends it.
        Request r(server.port(), "/trickle");
        CRL_FETCH_DEADLINE deadline;
        CrlFetchSetDeadline(&deadline, 1000);
        auto start = std::chrono::steady_clock::now();
        // The same deadline covers the send and the read, so the body gets only what the send has
        // left of the second.
        ASSERT_EQ(CrlFetchSend(r.request, kCrlFetchTimeoutMs, &deadline), CRL_FETCH_OK);
        std::vector<uint8_t> buf(100);
        uint64_t got = 0;
        EXPECT_EQ(CrlFetchReadBody(r.request, buf.data(), buf.size(), &got, kCrlFetchTimeoutMs, &deadline),
                  CRL_FETCH_PAST_DEADLINE);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // At one byte per 0.1 s about ten bytes fit before the deadline, far from the 100 wanted.
        EXPECT_LT(got, 100u);
        EXPECT_GE(ms, 900);
        EXPECT_LT(ms, 2500);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    }
    {
        // Nothing arrives: the wait's own time-out.
        Request r(server.port(), "/stall");
        ASSERT_EQ(CrlFetchSend(r.request, 300, nullptr), CRL_FETCH_OK);
        std::vector<uint8_t> buf(3);
        uint64_t got = 0;
        // A silent connection gives a platform failure, not CRL_FETCH_PAST_DEADLINE. The last
        // error is the same time-out in both cases, so only the result tells them apart.
        EXPECT_EQ(CrlFetchReadBody(r.request, buf.data(), buf.size(), &got, 300, nullptr), CRL_FETCH_PLATFORM_FAILURE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    }
    {
        // A deadline already passed sends nothing.
        Request r(server.port(), "/stall");
        CRL_FETCH_DEADLINE passed{1};
        EXPECT_EQ(CrlFetchSend(r.request, kCrlFetchTimeoutMs, &passed), CRL_FETCH_PAST_DEADLINE);
    }
}
