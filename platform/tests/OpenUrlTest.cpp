// InternetOpenUrlA and DeleteUrlCacheEntryA against the local scripted server.
#include "platform/wininet.h"

#include "HttpServer.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::HttpServer;

namespace {

// Outcome of one Open call. A failed open fills error alone; a good one fills status and body, and
// readError too if a later read fails, so a test can tell a refused URL from a body that broke
// off.
struct Opened {
    bool opened = false;
    DWORD error = 0;
    DWORD status = 0;
    std::string body;
    DWORD readError = 0;
};

// Uses a session of its own for each call, so one test's time-outs and proxy do not reach the
// next. The time-outs are set before the URL is opened, as the request is made from the session.
Opened Open(const std::string& url, const char* proxy = nullptr, DWORD receiveTimeoutMs = 10000) {
    Opened o;
    HINTERNET s = InternetOpenA(nullptr, proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG, proxy,
                                nullptr, 0);
    EXPECT_NE(s, nullptr);
    InternetSetOptionA(s, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeoutMs, sizeof receiveTimeoutMs);
    InternetSetOptionA(s, INTERNET_OPTION_SEND_TIMEOUT, &receiveTimeoutMs, sizeof receiveTimeoutMs);
    HINTERNET r = InternetOpenUrlA(s, url.c_str(), nullptr, 0, 0, 0);
    if (!r) {
        // Read at once, since closing the session below could replace the thread's last error.
        o.error = GetLastError();
    } else {
        o.opened = true;
        DWORD len = sizeof o.status;
        EXPECT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &o.status, &len, nullptr));
        // A successful read of zero bytes marks the end of the body. A failed read also ends the
        // loop, but what had arrived before it stays in body.
        for (;;) {
            char buf[8192];
            DWORD got = 0;
            if (!InternetReadFile(r, buf, sizeof buf, &got)) {
                o.readError = GetLastError();
                break;
            }
            if (got == 0) break;
            o.body.append(buf, got);
        }
        EXPECT_TRUE(InternetCloseHandle(r));
    }
    EXPECT_TRUE(InternetCloseHandle(s));
    return o;
}

TEST(NetOpenUrl, OpensHttpUrlsOnTheRequestPath) {
    HttpServer server(R"({"/ok?x=1": {"body": "inteiro"},
        "/missing": {"status": 404, "body": "nada"},
        "/in": {"status": 302, "headers": {"Location": "/ok?x=1"}},
        "/out": {"status": 302, "headers": {"Location": "https://127.0.0.1:1/x"}},
        "/stall": {"stall": 5, "body": "tarde"}})");
    ASSERT_TRUE(server.running());
    Opened ok = Open(server.Url("/ok?x=1"));
    ASSERT_TRUE(ok.opened) << ok.error;
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "inteiro");
    auto log = server.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("GET /ok?x=1 HTTP/1.1"), std::string::npos) << log[0];

    Opened missing = Open(server.Url("/missing"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "nada");
    EXPECT_EQ(Open(server.Url("/in")).body, "inteiro");

    // These must fail in InternetOpenUrlA itself. The first address is plain http and is answered,
    // but its redirect leads to https, so it ends with the same error as an https address given
    // directly.
    struct Case {
        const char* what;
        std::string url;
        DWORD error;
    } cases[] = {
        {"redirect to https", server.Url("/out"), (DWORD)ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"https", "https://127.0.0.1:" + std::to_string(server.port()) + "/ok", (DWORD)ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"ftp", "ftp://127.0.0.1/x", (DWORD)ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"file", "file:///etc/passwd", (DWORD)ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"a host that is no name", "http://bad!host/x", (DWORD)ERROR_INTERNET_INVALID_URL},
        {"nothing listens", "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x",
         (DWORD)ERROR_INTERNET_CANNOT_CONNECT},
    };
    for (const auto& c : cases) {
        Opened o = Open(c.url);
        EXPECT_FALSE(o.opened) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
    }
    // The session's receive time-out holds for the body.
    Opened stall = Open(server.Url("/stall"), nullptr, 300);
    // The open succeeds and the 300 ms limit strikes in InternetReadFile, so the time-out is
    // expected in readError and not in error.
    EXPECT_TRUE(stall.opened);
    EXPECT_EQ(stall.readError, (DWORD)ERROR_INTERNET_TIMEOUT);
}

TEST(NetOpenUrl, ThroughTheSessionsProxy) {
    HttpServer proxy(R"({"/lcr.crl": {"body": "do proxy"}})", true);
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Names under .invalid do not resolve, so this body can come only through the proxy.
    Opened o = Open("http://exemplo.invalid/lcr.crl", proxyUrl.c_str());
    EXPECT_EQ(o.body, "do proxy");
    auto log = proxy.Requests();
    ASSERT_EQ(log.size(), 1u);
    // A proxy is sent the whole URL in the request line, where a direct request carries just the
    // path, as in "GET /ok?x=1" above.
    EXPECT_NE(log[0].find("GET http://exemplo.invalid"), std::string::npos) << log[0];
}

TEST(NetOpenUrl, NoCacheEntryToDelete) {
    // Cleared first, so the error checked below must have been set by the call.
    SetLastError(0);
    EXPECT_FALSE(DeleteUrlCacheEntryA("http://127.0.0.1/x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(InternetOpenUrlA(nullptr, "http://127.0.0.1/", nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
