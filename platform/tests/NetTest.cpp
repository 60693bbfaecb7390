// The HTTP client against the local scripted server (and tinyproxy when it is
// installed).
#include "platform/wininet.h"

#include "HttpServer.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using testsupport::HttpServer;

namespace {

// Makes real requests through the WinINet-style calls to local servers and checks status, headers,
// body and error numbers. Get opens a session, a connection and a request in that order, sends,
// reads to the end and closes everything, and leaves what happened in an Outcome for the test to
// inspect. HttpServer answers from a JSON script keyed by path and logs the requests, so a test
// can also check what was sent, or that nothing was. The NetCrackUrl tests only split URLs and
// need no server. Error numbers come from GetLastError, which has to be read right after the call
// that failed.
struct Outcome {
    bool sent = false;
    // Also set when the connection or the request could not be opened; `sent` is false in those
    // cases too.
    DWORD sendError = 0;
    DWORD status = 0;
    std::string contentLength;  // empty: header missing
    DWORD lengthError = 0;
    // Keeps what arrived before a failed read, so a transfer that was cut short can be checked for
    // its partial body.
    std::vector<uint8_t> body;
    // True only when a read succeeded with 0 bytes, which is the regular end. A body that breaks
    // off leaves it false and sets readError.
    bool readOk = false;
    DWORD readError = 0;
};

// One GET as the library makes it.
// `deadlineMs`, when not 0, is set on the session.
Outcome Get(const std::string& host, int port, const std::string& path, const char* proxy = nullptr,
            DWORD receiveTimeoutMs = 10000, DWORD flags = 0x84400000u, DWORD deadlineMs = 0) {
    Outcome o;
    HINTERNET s = InternetOpenA("OvikClientHttpDLL", proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                proxy, nullptr, 0);
    EXPECT_NE(s, nullptr);
    // Set before the connection and the request are made from the session. At 0 the option is not
    // touched at all.
    if (deadlineMs != 0) {
        EXPECT_TRUE(InternetSetOptionA(s, INTERNET_OPTION_DEADLINE, &deadlineMs, sizeof deadlineMs));
    }
    HINTERNET c = InternetConnectA(s, host.c_str(), static_cast<INTERNET_PORT>(port), "", "", INTERNET_SERVICE_HTTP, 0, 0);
    // A host name may be refused here or a path at the next call; both end up in sendError, so
    // tests need not know which call said no.
    if (!c) {
        o.sendError = GetLastError();
        InternetCloseHandle(s);
        return o;
    }
    // The list of accepted types ends with a null pointer.
    LPCSTR accept[] = {"*/*", nullptr};
    HINTERNET r = HttpOpenRequestA(c, "GET", path.c_str(), "HTTP/1.0", "", accept, flags, 0);
    if (!r) {
        o.sendError = GetLastError();
        // The error is already saved, so closing the handles cannot overwrite it.
        InternetCloseHandle(c);
        InternetCloseHandle(s);
        return o;
    }
    DWORD t = 10000;
    // The time-outs are set on the connection after the request was opened from it, and they must
    // still apply to that request: the tests with 400 ms depend on it.
    InternetSetOptionA(c, INTERNET_OPTION_CONNECT_TIMEOUT, &t, sizeof t);
    t = receiveTimeoutMs;
    InternetSetOptionA(c, INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
    InternetSetOptionA(c, INTERNET_OPTION_SEND_TIMEOUT, &t, sizeof t);
    o.sent = HttpSendRequestA(r, nullptr, 0, nullptr, 0);
    if (!o.sent) {
        o.sendError = GetLastError();
    } else {
        // With the NUMBER flag the status is written as a DWORD, and the length must state the
        // size of that variable.
        DWORD st = 0, len = sizeof st;
        EXPECT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &st, &len, nullptr));
        o.status = st;
        char cl[32];
        DWORD cll = sizeof cl;
        // The length goes in as the size of the buffer and comes back as the length of the text,
        // which assign then uses.
        if (HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH, cl, &cll, nullptr)) o.contentLength.assign(cl, cll);
        else o.lengthError = GetLastError();
        // The 512-byte buffer is small on purpose of the loop: a body of 700000 bytes needs at
        // least 1368 reads, so the pieces must join without loss.
        for (;;) {
            uint8_t buf[512];
            DWORD got = 0;
            if (!InternetReadFile(r, buf, sizeof buf, &got)) {
                o.readError = GetLastError();
                break;
            }
            // A successful read of 0 bytes marks the end of the body. Leaving out this test would
            // make the loop run forever.
            if (got == 0) {
                o.readOk = true;
                break;
            }
            // A read may bring less than the buffer holds, so only `got` bytes are valid.
            o.body.insert(o.body.end(), buf, buf + got);
        }
    }
    // Closed from the request up to the session, the reverse of the order in which they were
    // opened.
    EXPECT_TRUE(InternetCloseHandle(r));
    EXPECT_TRUE(InternetCloseHandle(c));
    EXPECT_TRUE(InternetCloseHandle(s));
    return o;
}

std::string Body(const Outcome& o) { return std::string(o.body.begin(), o.body.end()); }

}  // namespace

TEST(NetCrackUrl, SplitsHostPortAndPath) {
    // Without a port the scheme decides: 80 for http, 443 for https, 0 for one that is not known,
    // such as ldap. User and password do not become part of the host, and 99999 is refused because
    // a port ends at 65535. The rows that fail have no host or path, as the loop leaves them
    // before those are compared.
    struct Case {
        const char* url;
        BOOL ok;
        DWORD error;
        const char* host;
        int port;
        const char* path;
        INTERNET_SCHEME scheme;
    } cases[] = {
        {"http://127.0.0.1:8080/ac/lcr.crl", TRUE, 0, "127.0.0.1", 8080, "/ac/lcr.crl", INTERNET_SCHEME_HTTP},
        {"http://example.test/x.crl?a=1", TRUE, 0, "example.test", 80, "/x.crl?a=1", INTERNET_SCHEME_HTTP},
        {"HTTPS://h/p", TRUE, 0, "h", 443, "/p", INTERNET_SCHEME_HTTPS},
        {"http://user:pw@h:81", TRUE, 0, "h", 81, "", INTERNET_SCHEME_HTTP},
        {"ldap://dir.test/cn=x?certificateRevocationList", TRUE, 0, "dir.test", 0,
         "/cn=x?certificateRevocationList", INTERNET_SCHEME_UNKNOWN},
        {"http://h:99999/p", FALSE, ERROR_INTERNET_INVALID_URL, nullptr, 0, nullptr, 0},
        {"http://h:8a/p", FALSE, ERROR_INTERNET_INVALID_URL, nullptr, 0, nullptr, 0},
        {"no scheme here", FALSE, ERROR_INTERNET_UNRECOGNIZED_SCHEME, nullptr, 0, nullptr, 0},
        {"http:/h/p", FALSE, ERROR_INTERNET_INVALID_URL, nullptr, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        URL_COMPONENTSA uc{};
        uc.dwStructSize = sizeof uc;
        // A null pointer with a length other than 0 asks for a pointer into the URL instead of a
        // copy. No buffer for the extra part is requested, so the query stays in the path.
        uc.dwHostNameLength = 1;
        uc.dwUrlPathLength = 1;
        BOOL ok = InternetCrackUrlA(c.url, static_cast<DWORD>(strlen(c.url)), 0, &uc);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        // The host points into the URL and has no NUL of its own, so the length has to bound it.
        EXPECT_EQ(std::string(uc.lpszHostName ? uc.lpszHostName : "", uc.dwHostNameLength), c.host);
        EXPECT_EQ(std::string(uc.lpszUrlPath ? uc.lpszUrlPath : "", uc.dwUrlPathLength), c.path);
        EXPECT_EQ(uc.nPort, c.port);
        EXPECT_EQ(uc.nScheme, c.scheme);
    }
}

TEST(NetCrackUrl, CopiesIntoBuffersAndReportsSmallOnes) {
    const char* url = "http://ca.test:8080/lcr.crl?x#f";
    char host[8], path[64], extra[16];
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    // "ca.test" has 7 letters, so with the NUL it fills the 8 bytes exactly.
    uc.dwHostNameLength = sizeof host;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    // Asking for the extra part takes the query and the fragment out of the path: "/lcr.crl" and
    // "?x#f".
    uc.lpszExtraInfo = extra;
    uc.dwExtraInfoLength = sizeof extra;
    // Length 0 means that the URL ends at its NUL.
    ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &uc));
    EXPECT_STREQ(host, "ca.test");
    EXPECT_STREQ(path, "/lcr.crl");
    EXPECT_STREQ(extra, "?x#f");

    char tiny[4];
    URL_COMPONENTSA small{};
    small.dwStructSize = sizeof small;
    small.lpszHostName = tiny;
    small.dwHostNameLength = sizeof tiny;
    EXPECT_FALSE(InternetCrackUrlA(url, 0, 0, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // After the failure the field holds the size needed, 7 letters and the NUL, so a caller can
    // allocate that and try again.
    EXPECT_EQ(small.dwHostNameLength, 8u);
}

TEST(NetHttp, AnswersAsScripted) {
    std::string big(700000, 'x');
    // A running alphabet instead of one letter, so that a lost, repeated or swapped piece of the
    // body changes the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    HttpServer server;
    ASSERT_TRUE(server.running());
    testsupport::WriteText(server.dir() + "/big.bin", big);
    // The script is set after the start because it names a file in the server's own directory, and
    // that file has to be written first.
    server.SetScript(R"({"/big": {"body_file": ")" + server.dir() + R"(/big.bin"},
        "/ok": {"status": 200, "body": "hello world"},
        "/missing": {"status": 404, "body": "nope"},
        "/nolength": {"status": 200, "body": "no length here", "content_length": "none"},
        "/short": {"status": 200, "body": "abc", "content_length": 100},
        "/denied": {"status": 401, "body": ""},
        "/proxyauth": {"status": 407, "body": ""},
        "/odd": {"status": 200, "body": "x", "content_length": "-5"},
        "/redirect-out": {"status": 302, "headers": {"Location": "file:///etc/passwd"}},
        "/redirect-in": {"status": 302, "headers": {"Location": "/ok"}},
        "/trickle": {"status": 200, "body": "0123456789", "trickle": {"chunk": 2, "interval": 0.05}}})");

    Outcome ok = Get("127.0.0.1", server.port(), "/ok");
    ASSERT_TRUE(ok.sent) << ok.sendError;
    EXPECT_EQ(ok.status, 200u);
    // "hello world" has 11 bytes; the header is read here as text, not as a number.
    EXPECT_EQ(ok.contentLength, "11");
    EXPECT_TRUE(ok.readOk);
    EXPECT_EQ(Body(ok), "hello world");

    // An error status is still an answer: the request counts as sent and the status carries the
    // number.
    Outcome missing = Get("127.0.0.1", server.port(), "/missing");
    EXPECT_EQ(missing.status, 404u);
    Outcome denied = Get("127.0.0.1", server.port(), "/denied");
    EXPECT_EQ(denied.status, 401u);
    Outcome proxyauth = Get("127.0.0.1", server.port(), "/proxyauth");
    EXPECT_EQ(proxyauth.status, 407u);

    Outcome nolength = Get("127.0.0.1", server.port(), "/nolength");
    // Without the header the query fails, yet the body is read to a regular end, since the
    // server's close marks it.
    EXPECT_EQ(nolength.lengthError, static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    EXPECT_TRUE(nolength.readOk);
    EXPECT_EQ(Body(nolength), "no length here");

    // Fewer bytes than announced: the read after the last byte fails.
    Outcome shortBody = Get("127.0.0.1", server.port(), "/short");
    EXPECT_EQ(Body(shortBody), "abc");
    EXPECT_FALSE(shortBody.readOk);
    EXPECT_EQ(shortBody.readError, static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));

    // A large body streams through a bounded buffer.
    Outcome bigBody = Get("127.0.0.1", server.port(), "/big");
    EXPECT_TRUE(bigBody.readOk);
    EXPECT_EQ(Body(bigBody), big);

    Outcome trickle = Get("127.0.0.1", server.port(), "/trickle");
    EXPECT_TRUE(trickle.readOk);
    // Ten bytes come in chunks of 2 with pauses between them, and short reads must not be taken
    // for the end.
    EXPECT_EQ(Body(trickle), "0123456789");

    // A redirect within http is followed; one to another scheme is not.
    Outcome in = Get("127.0.0.1", server.port(), "/redirect-in");
    // The status is that of the final answer, not the 302.
    EXPECT_EQ(in.status, 200u);
    EXPECT_EQ(Body(in), "hello world");
    Outcome out = Get("127.0.0.1", server.port(), "/redirect-out");
    // The refused redirect fails the send itself, so the caller never sees a 302 with an empty
    // body.
    EXPECT_FALSE(out.sent);
    EXPECT_NE(out.sendError, 0u);

    // The request line is HTTP/1.0 with the library's user agent.
    auto log = server.Requests();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("GET /ok HTTP/1.0"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("OvikClientHttpDLL"), std::string::npos) << log[0];
}

TEST(NetHttp, ContentLengthAsNumberIsStrict) {
    HttpServer server(R"({"/neg": {"body": "x", "content_length": "-5"},
                          "/text": {"body": "x", "content_length": "abc"},
                          "/huge": {"body": "x", "content_length": "99999999999"},
                          "/ok": {"body": "12345"}})");
    // Returns 0 when the length could be read as a number, otherwise the error. The error is kept
    // before the handles are closed, as closing may change the last error.
    auto query = [&](const std::string& path, DWORD* value) {
        HINTERNET s = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET c = InternetConnectA(s, "127.0.0.1", static_cast<INTERNET_PORT>(server.port()), "", "",
                                       INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET r = HttpOpenRequestA(c, "GET", path.c_str(), "HTTP/1.0", "", nullptr, 0, 0);
        // libcurl itself refuses some malformed lengths: then the send fails,
        // with the same number.
        DWORD err;
        if (!HttpSendRequestA(r, nullptr, 0, nullptr, 0)) {
            err = GetLastError();
        } else {
            // States the room for the number: the size of the DWORD, not of the pointer.
            DWORD len = sizeof *value;
            BOOL ok = HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, value, &len, nullptr);
            err = ok ? 0 : GetLastError();
        }
        InternetCloseHandle(r);
        InternetCloseHandle(c);
        InternetCloseHandle(s);
        return err;
    };
    DWORD v = 0;
    EXPECT_EQ(query("/ok", &v), 0u);
    EXPECT_EQ(v, 5u);
    // A negative number, a text, and 99999999999, which is above the 4294967295 that a DWORD can
    // hold. None of them may come back as a wrapped or partial value.
    for (const char* p : {"/neg", "/text", "/huge"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(query(p, &v), static_cast<DWORD>(ERROR_HTTP_INVALID_HEADER));
    }
}

TEST(NetHttp, TransportFailuresHaveWinInetNumbers) {
    // Nothing listens on the port.
    Outcome refused = Get("127.0.0.1", testsupport::UnusedPort(), "/x");
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.sendError, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));

    // No answer within the receive time-out.
    HttpServer server(R"({"/late": {"delay": 6, "body": "late"},
                          "/stall": {"stall": 6, "body": "stalled"}})");
    auto t0 = std::chrono::steady_clock::now();
    Outcome late = Get("127.0.0.1", server.port(), "/late", nullptr, 400);
    EXPECT_FALSE(late.sent);
    EXPECT_EQ(late.sendError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    Outcome stall = Get("127.0.0.1", server.port(), "/stall", nullptr, 400);
    EXPECT_TRUE(stall.sent);
    EXPECT_EQ(stall.status, 200u);
    EXPECT_EQ(stall.readError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    // Less than a single 6-second wait of the server, for both requests together, so neither can
    // have ended by waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // Host names that would change the URL are refused.
    Outcome bad = Get("user@127.0.0.1", server.port(), "/x");
    EXPECT_EQ(bad.sendError, static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    // The line break would end the request line early and add a header of the caller's making.
    Outcome badPath = Get("127.0.0.1", server.port(), "/x HTTP/1.1\r\nX: y");
    EXPECT_EQ(badPath.sendError, static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
}

// Bytes that keep coming, slowly, restart every receive time-out; only the
// deadline ends the transfer, in the headers as in the body.
TEST(NetHttp, DeadlineEndsATrickleThatNoTimeOutEnds) {
    // At one byte every 0.1 s about 8 bytes arrive in 800 ms. That is less than a status line, so
    // /head is still in its headers, and the 200 bytes of /body would take about 20 s.
    HttpServer server(R"({"/head": {"body": "0123456789", "trickle": {"chunk": 1, "interval": 0.1, "headers": true}},
                          "/body": {"body": ")" + std::string(200, 'b') + R"(", "trickle": {"chunk": 1, "interval": 0.1}},
                          "/quick": {"body": "quick"}})");
    ASSERT_TRUE(server.running());
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* path;
        bool sent;
        DWORD sendError, readError;
    } cases[] = {
        {"/head", false, ERROR_INTERNET_TIMEOUT, 0},
        {"/body", true, 0, ERROR_INTERNET_TIMEOUT},
    };
    for (const Case& c : cases) {
        auto t0 = Clock::now();
        // The receive time-out of 10 s is far above the pause between two bytes, which leaves the
        // 800 ms deadline as the only limit that can end the transfer.
        Outcome o = Get("127.0.0.1", server.port(), c.path, nullptr, 10000, 0x84400000u, 800);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_EQ(o.sent, c.sent) << c.path;
        EXPECT_EQ(o.sendError, c.sendError) << c.path;
        EXPECT_EQ(o.readError, c.readError) << c.path;
        EXPECT_FALSE(o.readOk) << c.path;
        // The lower bound shows that the transfer was not ended at once for some other reason, the
        // upper one that neither the receive time-out nor the end of the body was reached.
        EXPECT_GE(took, 700) << c.path;
        EXPECT_LT(took, 2000) << c.path;
    }
    // Before its deadline a transfer is untouched.
    Outcome quick = Get("127.0.0.1", server.port(), "/quick", nullptr, 10000, 0x84400000u, 5000);
    EXPECT_TRUE(quick.readOk);
    EXPECT_EQ(Body(quick), "quick");
}

TEST(NetHttp, HandlesAreCheckedAndSchemesLimited) {
    // No open call returned this number, so it must be refused as a handle.
    EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HINTERNET s = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    DWORD n = 0, len = sizeof n;
    // The session handle is valid, but a status belongs to a request, so the error differs from
    // the one for an unknown handle.
    EXPECT_FALSE(HttpQueryInfoA(s, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &n, &len, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    InternetCloseHandle(s);
    // Only HTTP proxies.
    EXPECT_EQ(InternetOpenA("t", INTERNET_OPEN_TYPE_PROXY, "socks5://127.0.0.1:1", nullptr, 0), nullptr);
    // An https request to a plain server fails; it never falls back to http.
    HttpServer server(R"({"*": {"body": "plain"}})");
    // These flags replace the default ones of Get; the port stays that of the plain server.
    Outcome o = Get("127.0.0.1", server.port(), "/x", nullptr, 2000, INTERNET_FLAG_SECURE);
    EXPECT_FALSE(o.sent);
    // An attempt over plain http would have left a request in the log.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(NetHttp, GoesThroughTheProxyGiven) {
    HttpServer origin(R"({"/lcr.crl": {"body": "through"}})");
    // Both servers have the same path with different bodies, so the body tells which one answered.
    HttpServer proxy(R"({"/lcr.crl": {"body": "from the proxy"}, "/auth": {"status": 407}})", true);
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    Outcome o = Get("127.0.0.1", origin.port(), "/lcr.crl", proxyUrl.c_str());
    EXPECT_EQ(Body(o), "from the proxy");
    auto log = proxy.Requests();
    // The log is read before the /auth request below, so exactly one entry is expected.
    ASSERT_EQ(log.size(), 1u);
    // A proxy is sent the full URL in the request line, where a server that is asked directly gets
    // only the path.
    std::string expected = "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/lcr.crl HTTP/1.0";
    EXPECT_NE(log[0].find(expected), std::string::npos) << log[0];
    EXPECT_TRUE(origin.Requests().empty());
    Outcome auth = Get("127.0.0.1", origin.port(), "/auth", proxyUrl.c_str());
    // A proxy that asks for a login shows up as status 407, not as a failed send.
    EXPECT_EQ(auth.status, 407u);
}

TEST(NetHttp, ThroughTinyproxy) {
    testsupport::TinyProxy tp;
    // GTEST_SKIP returns from the test, so nothing below runs without the proxy.
    if (!tp.running()) GTEST_SKIP() << "tinyproxy is not installed; proxy test skipped";
    HttpServer origin(R"({"/lcr.crl": {"body": "via tinyproxy"}})");
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(tp.port());
    Outcome o = Get("127.0.0.1", origin.port(), "/lcr.crl", proxyUrl.c_str());
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(Body(o), "via tinyproxy");
    auto log = origin.Requests();
    // One entry shows that the request did reach the origin, and did so once.
    ASSERT_EQ(log.size(), 1u);
    // tinyproxy adds a Via header naming itself.
    EXPECT_NE(log[0].find("tinyproxy"), std::string::npos) << log[0];
}
