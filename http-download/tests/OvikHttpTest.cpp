// The HTTP download library against the local scripted server and a real
// tinyproxy; its exports and its version.
#include "OvikHttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HttpServer.h"
#include "TimedChild.h"
#include "platform/module.h"
#include "platform/wininet.h"
#include "testsupport.h"

using testsupport::HttpServer;

namespace {

// The built library on disk, which the last test inspects for its exported names and version
// instead of calling it.
const std::string kLibrary = std::string(LUMIDOR_APP_DIR) + "/libovikhttp.so";

// Shorter waits for one test, restored afterwards.
struct ShortLimits {
    // Initialised before the constructor's body runs, so it holds the limits as they were before
    // the change.
    ovikhttp::Limits saved = ovikhttp::CurrentLimits();
    // The defaults come from a fresh Limits, not from the current ones: leaving out the last two
    // arguments means 64 bytes a second over 30,000 ms, whatever was set before.
    explicit ShortLimits(DWORD waitMs, DWORD lowSpeedBytes = ovikhttp::Limits{}.lowSpeedBytes,
                         DWORD lowSpeedMs = ovikhttp::Limits{}.lowSpeedMs) {
        ovikhttp::CurrentLimits().waitMs = waitMs;
        ovikhttp::CurrentLimits().lowSpeedBytes = lowSpeedBytes;
        ovikhttp::CurrentLimits().lowSpeedMs = lowSpeedMs;
    }
    // CurrentLimits is one object for the whole process, so a test that left its values behind
    // would change the tests after it. The destructor also runs when an ASSERT returns early.
    ~ShortLimits() { ovikhttp::CurrentLimits() = saved; }
};

// What one _GetFile call left behind, with the block already copied and freed, so that a test can
// compare it without owning memory.
struct Got {
    int result = 0;
    std::string body;
    bool nullData = true;
    int size = -1;
};

// Starts the two outputs at values the function would not produce, 0x1 and -7. A failure that
// forgot to set them to null and 0 then shows up in nullData and size.
Got GetFile(const std::string& server, int port, const std::string& path, const char* proxy = nullptr) {
    Got g;
    char* data = reinterpret_cast<char*>(0x1);
    int size = -7;
    g.result = _GetFile(server.c_str(), path.c_str(), port, proxy, &data, &size);
    g.nullData = data == nullptr;
    g.size = size;
    // The marker 0x1 is not a heap block and must not reach free. A real block is freed even when
    // size is 0, since an empty body still comes with one byte allocated.
    if (data && data != reinterpret_cast<char*>(0x1)) {
        if (size > 0) g.body.assign(data, static_cast<size_t>(size));
        free(data);
    }
    return g;
}

// Letters repeating every 26 bytes, so that index 27 holds 'b'. Lost or shifted bytes then show in
// a comparison, which a run of one letter would hide unless the length changed.
std::string Pattern(size_t n) {
    std::string s(n, 'x');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Each test gets a server of its own, so the request log and any script set in a test do not carry
// over to the next one.
class OvikHttp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // The sizes sit around the 100 reads of 8,192 bytes: 811,008 is 99 full reads and 819,200
        // is 100, each with neighbours. 300,000 is an ordinary case, 36 full reads and 5,088 bytes
        // more.
        for (size_t n : {300000u, 811008u, 811009u, 819199u, 819200u, 819201u})
            testsupport::WriteText(server.dir() + "/" + std::to_string(n) + ".bin", Pattern(n));
        std::string dir = server.dir();
        // The announced lengths test both sides of the 16 MiB cap: "/cap" names 16,777,216, which
        // is still accepted, and "/over" one byte more. The raw string is broken wherever the
        // folder's path has to be inserted.
        server.SetScript(R"({
            "/len": {"body": "conteúdo do arquivo"},
            "/nolen": {"body": "sem tamanho", "content_length": "none"},
            "/neg": {"body": "x", "content_length": "-5"},
            "/abc": {"body": "x", "content_length": "abc"},
            "/huge": {"body": "x", "content_length": "99999999999"},
            "/over": {"body": "x", "content_length": "16777217"},
            "/cap": {"body": "x", "content_length": "16777216"},
            "/zero": {"body": ""},
            "/short": {"body": "abc", "content_length": 100},
            "/long": {"body": "abcdef", "content_length": 3},
            "/trickle": {"body": "0123456789", "trickle": {"chunk": 1, "interval": 1.0}},
            "/slow": {"body": "0123456789012345678901234567890123456789", "content_length": "none",
                      "trickle": {"chunk": 1, "interval": 0.1}},
            "/404": {"status": 404, "body": "página não encontrada"},
            "/401": {"status": 401, "body": "x"},
            "/407": {"status": 407, "body": "x"},
            "/https": {"status": 302, "headers": {"Location": "https://127.0.0.1:1/x"}},
            "/ftp": {"status": 302, "headers": {"Location": "ftp://127.0.0.1/x"}},
            "/300000": {"body_file": ")" + dir + R"(/300000.bin"},
            "/811008": {"body_file": ")" + dir + R"(/811008.bin"},
            "/811008-nolen": {"body_file": ")" + dir + R"(/811008.bin", "content_length": "none"},
            "/811009": {"body_file": ")" + dir + R"(/811009.bin"},
            "/819199": {"body_file": ")" + dir + R"(/819199.bin"},
            "/819200": {"body_file": ")" + dir + R"(/819200.bin"},
            "/819201": {"body_file": ")" + dir + R"(/819201.bin"},
            "/819201-nolen": {"body_file": ")" + dir + R"(/819201.bin", "content_length": "none"}
        })");
    }
    HttpServer server;
};

// "/short" sends 3 of 100 announced bytes and must fail, while "/long" announces 3 of its 6 and
// succeeds with "abc", because reading stops at the announced length. "/404" succeeds since only
// 401 and 407 are singled out.
TEST_F(OvikHttp, GetFileAgainstTheServer) {
    ShortLimits limits(400);  // the trickle's pauses outlast the wait
    const int p = server.port();
    struct Case {
        const char* path;
        int result;
        // A null body only skips the comparison of the text: "/300000" has one too, yet succeeds
        // and is checked by its result and size.
        const char* body;  // null: no data
        int size;
    } cases[] = {
        {"/len", 1, "conteúdo do arquivo", (int)std::string("conteúdo do arquivo").size()},
        {"/nolen", ERROR_HTTP_HEADER_NOT_FOUND, nullptr, 0},
        {"/neg", ERROR_HTTP_INVALID_HEADER, nullptr, 0},
        {"/abc", ERROR_HTTP_INVALID_HEADER, nullptr, 0},
        {"/huge", ERROR_HTTP_INVALID_HEADER, nullptr, 0},
        {"/over", ERROR_HTTP_INVALID_HEADER, nullptr, 0},
        {"/short", ERROR_INTERNET_CONNECTION_ABORTED, nullptr, 0},
        {"/long", 1, "abc", 3},
        {"/trickle", ERROR_INTERNET_TIMEOUT, nullptr, 0},
        {"/404", 1, "página não encontrada", (int)std::string("página não encontrada").size()},
        {"/401", -3, nullptr, 0},
        {"/407", -3, nullptr, 0},
        {"/https", ERROR_INTERNET_UNRECOGNIZED_SCHEME, nullptr, 0},
        {"/300000", 1, nullptr, 300000},
    };
    // The order matters for the log check below: "/len" comes first, so its request is log[0].
    for (const auto& c : cases) {
        Got g = GetFile("127.0.0.1", p, c.path);
        EXPECT_EQ(g.result, c.result) << c.path;
        EXPECT_EQ(g.size, c.size) << c.path;
        if (c.body) {
            EXPECT_EQ(g.body, c.body) << c.path;
        }
        if (c.result != 1) {
            EXPECT_TRUE(g.nullData) << c.path << ": no data on failure";
        }
    }
    // The request as the Part has it: HTTP/1.0, the library's user agent.
    auto log = server.Requests();
    // Fatal, because log[0] is read next and an empty log has no such element.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("GET /len HTTP/1.0"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("OvikClientHttpDLL"), std::string::npos) << log[0];

    // A length of 0: size 0 with a one-byte block.
    char* data = nullptr;
    int size = -1;
    // Called directly, since the helper frees the block and could not show that a success with
    // size 0 still returns a pointer the caller has to free.
    EXPECT_EQ(_GetFile("127.0.0.1", "/zero", p, nullptr, &data, &size), 1);
    EXPECT_EQ(size, 0);
    EXPECT_NE(data, nullptr);
    free(data);
    // "http://" before the host is the same server; any other scheme is refused.
    EXPECT_EQ(GetFile("http://127.0.0.1", p, "/len").result, 1);
    // The scheme is looked at before a session is opened, so these two are refused without any
    // connection, although the server listens on that port.
    EXPECT_EQ(GetFile("https://127.0.0.1", p, "/len").result, ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    EXPECT_EQ(GetFile("ftp://127.0.0.1", p, "/len").result, ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    EXPECT_EQ(GetFile("127.0.0.1", testsupport::UnusedPort(), "/len").result, ERROR_INTERNET_CANNOT_CONNECT);
    // The port's low 16 bits.
    EXPECT_EQ(GetFile("127.0.0.1", p + 0x10000, "/len").result, 1);
}

// The arguments are checked before the outputs are cleared, so a refused call leaves the caller's
// variables as they were. That is why the markers 0x1 and -7 are expected at the end, not null and
// 0.
TEST_F(OvikHttp, GetFileRefusesNullArguments) {
    char* data = reinterpret_cast<char*>(0x1);
    int size = -7;
    EXPECT_EQ(_GetFile(nullptr, "/len", server.port(), nullptr, &data, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_GetFile("127.0.0.1", nullptr, server.port(), nullptr, &data, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_GetFile("127.0.0.1", "/len", server.port(), nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_GetFile("127.0.0.1", "/len", server.port(), nullptr, &data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(data, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(size, -7);
    EXPECT_EQ(_RetrieveCRLbyURL(nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// A length equal to the cap passes the check, so this is the largest block the function allocates,
// and the failure comes only after that allocation.
TEST_F(OvikHttp, GetFileBelowTheCapAllocatesOnlyWhatComes) {
    // 16 MiB announced, one byte sent: the block is allocated, the read fails
    // and everything is released (the sanitizer build checks the release).
    Got g = GetFile("127.0.0.1", server.port(), "/cap");
    EXPECT_EQ(g.result, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_TRUE(g.nullData);
    EXPECT_EQ(g.size, 0);
}

// The same routes as for _GetFile can answer differently here: "/nolen" succeeds, because this
// function reads until the body ends and does not ask for a Content-Length.
TEST_F(OvikHttp, RetrieveCrlByUrlAgainstTheServer) {
    // At 400 ms the wait ends before the 1 s pause of "/trickle". The time-out is returned as an
    // error only while no byte of the body has been counted; after one it would be 0.
    ShortLimits limits(400);
    struct Case {
        std::string url;
        int result;
    } cases[] = {
        {server.Url("/len"), 1},
        {server.Url("/zero"), 1},
        {server.Url("/nolen"), 1},
        {server.Url("/300000"), 1},
        // 100 reads of 8,192 bytes: the hundredth must meet the end, so 99
        // full reads are the most that succeed.
        {server.Url("/811008"), 1},
        {server.Url("/811008-nolen"), 1},
        {server.Url("/811009"), 0},
        {server.Url("/819199"), 0},
        {server.Url("/819200"), 0},
        {server.Url("/819201"), 0},
        {server.Url("/819201-nolen"), 0},
        // The status is not examined: a 404 page read to its end is a success.
        {server.Url("/404"), 1},
        {server.Url("/short"), ERROR_INTERNET_CONNECTION_ABORTED},
        {server.Url("/trickle"), ERROR_INTERNET_TIMEOUT},
        {server.Url("/https"), ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {server.Url("/ftp"), ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/len", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"ldap://127.0.0.1/cn=lcr", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x", ERROR_INTERNET_CANNOT_CONNECT},
    };
    // For "/811009", 99 full reads leave one byte; the hundredth read delivers it, and the loop
    // ends with 0 before another pass can report the end. "/len" is short on its first read, so
    // the second pass returns 1.
    for (const auto& c : cases) EXPECT_EQ(_RetrieveCRLbyURL(c.url.c_str(), nullptr), c.result) << c.url;
}

// A body that keeps coming, but slower than the low-speed rule allows (every
// byte well within the wait), is stopped by the rule: its reads did not reach
// the end, which is 0.
TEST_F(OvikHttp, RetrieveCrlByUrlAnswersATrickleWithZero) {
    // "/slow" sends a byte every 0.1 s, 10 bytes a second against the rule's 64, so the rule
    // should act after about 1 s. The wait of 2 s is far longer than the gap between two bytes and
    // does not come into play.
    ShortLimits limits(2000, 64, 1000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(_RetrieveCRLbyURL(server.Url("/slow").c_str(), nullptr), 0);
    // The 40 bytes of "/slow" need about 4 s, so ending within 3.5 s shows that the transfer was
    // cut off and not read through.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
}

// A server that sends a byte now and then never lets a wait time out; the
// low-speed rule ends each call all the same, headers or body, and so does
// the process that made it.
TEST_F(OvikHttp, TricklingServerEndsEachCallAndTheProcessByTheLowSpeedRule) {
    // The trickle object is left open on purpose: each route closes it after its own addition, and
    // "/head" first adds "headers": true so that the header bytes trickle as well.
    const std::string slow = R"("trickle": {"chunk": 1, "interval": 0.25)";
    server.SetScript(R"({
        "/body": {"body": ")" + Pattern(1000) + R"(", )" + slow + R"(}},
        "/body-nolen": {"body": ")" + Pattern(1000) + R"(", "content_length": "none", )" + slow + R"(}},
        "/head": {"body": "0123456789", )" + slow + R"(, "headers": true}}
    })");
    // With a byte every 250 ms the 10 s wait cannot run out, and 1,000 bytes would take 250 s. An
    // end after about 1 s can therefore only come from the low-speed rule.
    ShortLimits limits(10000, 64, 1000);
    const int p = server.port();
    struct Case {
        const char* what;
        std::function<int()> call;
        // A body cut off by the rule is an error for _GetFile, which needs all the announced
        // bytes, but 0 for _RetrieveCRLbyURL once bytes have come. Cut off in the headers, both
        // give the time-out.
        int result;
    } cases[] = {
        {"_GetFile, body", [&] { return GetFile("127.0.0.1", p, "/body").result; }, ERROR_INTERNET_TIMEOUT},
        {"_GetFile, headers", [&] { return GetFile("127.0.0.1", p, "/head").result; }, ERROR_INTERNET_TIMEOUT},
        {"_RetrieveCRLbyURL, body", [&] { return _RetrieveCRLbyURL(server.Url("/body-nolen").c_str(), nullptr); }, 0},
        {"_RetrieveCRLbyURL, headers", [&] { return _RetrieveCRLbyURL(server.Url("/head").c_str(), nullptr); },
         ERROR_INTERNET_TIMEOUT},
    };
    for (const Case& c : cases) {
        // The call runs in a child process, so its result is compared there and comes back as the
        // exit code: 0 for the expected result, 1 for another. The child is given 15 s, so a hang
        // fails this case without stopping the whole run.
        testsupport::ChildEnd end = testsupport::RunTimedChild(
            [&] { return c.call() == c.result ? 0 : 1; }, std::chrono::seconds(15));
        EXPECT_TRUE(end.exited) << c.what << ": still running after " << end.took.count() << " ms";
        EXPECT_EQ(end.code, 0) << c.what << ": not ended by the low-speed rule";
        // Allows the 1 s window some slack, plus the time the process itself needs to exit. This
        // covers work left behind that would hold up the exit after the call has returned.
        EXPECT_LT(end.took, std::chrono::milliseconds(2500) + testsupport::kChildExitAllowance) << c.what;
    }
}

// A slow but steady download (3 s at 500 bytes a second, above the rule's 64)
// is read to its end, however much longer than the rule's window (2 s) it
// takes: a fixed total as short as that window would have failed it. The
// window leaves room for a server stalled by a loaded machine.
TEST_F(OvikHttp, SlowSteadyDownloadFinishes) {
    // Unlike the fragment in the test before, this one closes its trickle object, so a route adds
    // only its own brace. 1,500 bytes in chunks of 50 make 30 chunks, one every 0.1 s.
    const std::string steady = R"("trickle": {"chunk": 50, "interval": 0.1})";
    server.SetScript(R"({
        "/steady": {"body": ")" + Pattern(1500) + R"(", )" + steady + R"(},
        "/steady-nolen": {"body": ")" + Pattern(1500) + R"(", "content_length": "none", )" + steady + R"(}
    })");
    ShortLimits limits(10000, 64, 2000);
    auto t0 = std::chrono::steady_clock::now();
    Got g = GetFile("127.0.0.1", server.port(), "/steady");
    EXPECT_EQ(g.result, 1);
    EXPECT_EQ(g.body, Pattern(1500));
    // The lower bound proves that the download outlasted the 2 s window. Without it the test would
    // also pass if the server sent everything at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    // Without a Content-Length the end is the close of the connection. The 1,500 bytes fit in one
    // read of 8,192, which comes back short, and the next pass returns 1.
    EXPECT_EQ(_RetrieveCRLbyURL(server.Url("/steady-nolen").c_str(), nullptr), 1);
}

TEST_F(OvikHttp, ThroughTinyproxy) {
    testsupport::TinyProxy tp;
    if (!tp.running()) GTEST_SKIP() << "tinyproxy is not installed; proxy test skipped";
    std::string proxy = "http://127.0.0.1:" + std::to_string(tp.port());
    Got g = GetFile("127.0.0.1", server.port(), "/len", proxy.c_str());
    EXPECT_EQ(g.result, 1);
    EXPECT_EQ(g.body, "conteúdo do arquivo");
    EXPECT_EQ(_RetrieveCRLbyURL(server.Url("/300000").c_str(), proxy.c_str()), 1);
    // The 407 comes from the server behind the proxy, and the result is still -3, since only the
    // status code is looked at and not who sent it.
    EXPECT_EQ(GetFile("127.0.0.1", server.port(), "/407", proxy.c_str()).result, -3);
    auto log = server.Requests();
    // One request for each of the three calls above. The count also keeps the loop below from
    // passing on an empty log.
    ASSERT_GE(log.size(), 3u);
    for (const auto& line : log) EXPECT_NE(line.find("tinyproxy"), std::string::npos) << "the proxy's Via: " << line;
}

TEST(OvikHttpModule, ExportsExactlyItsTwoFunctionsAndCarriesItsVersion) {
    std::string out;
    std::set<std::string> names;
    ASSERT_EQ(testsupport::DynamicSymbols(kLibrary, &names, &out), 0) << out;
    // Comparing whole sets also fails on an extra name, so an internal function such as
    // CurrentLimits that became visible would be caught here.
    EXPECT_EQ(names, (std::set<std::string>{"_GetFile", "_RetrieveCRLbyURL"})) << out;

    std::vector<uint8_t> block;
    uint32_t ms = 0, ls = 0;
    ASSERT_TRUE(testsupport::FileVersion(kLibrary, &ms, &ls, &block));
    // Each half of the version packs two 16-bit numbers: 0x00010000 is 1.0 and 0x00000005 is 0.5,
    // together 1.0.0.5.
    EXPECT_EQ(ms, 0x00010000u);
    EXPECT_EQ(ls, 0x00000005u);
    DWORD* lang = nullptr;
    UINT len = 0;
    // Fatal, because lang is read next and would still be null. On success it points into block,
    // which has to stay alive until then.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&lang), &len));
    // The low word of a translation entry is the language, and the high word, the code page, is
    // masked off.
    EXPECT_EQ(*lang & 0xFFFF, 0x0416u);
}

}  // namespace
