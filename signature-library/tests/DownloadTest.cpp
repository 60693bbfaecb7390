// The revocation-list download: the transfer against the local server, the
// worker and its waiter (with a shortened clock), and the progress window's
// animation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Download.h"
#include "DownloadThread.h"
#include "HttpGetFile.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "LibraryWindows.h"
#include "ProgressWindowView.h"
#include "TimedChild.h"
#include "marsibel/ResultCodes.h"
#include "testsupport.h"

using namespace marsibel;
using testsupport::HttpServer;

using namespace libtest;

namespace {

std::vector<uint8_t> DerBody(size_t contentLength) {
    std::vector<uint8_t> v = {0x30, 0x82, static_cast<uint8_t>(contentLength >> 8), static_cast<uint8_t>(contentLength)};
    for (size_t i = 0; i < contentLength; ++i) v.push_back(static_cast<uint8_t>(i * 7));
    return v;
}

struct Fetched {
    int result = 0;
    std::vector<uint8_t> body;
};

Fetched Fetch(const HttpServer& s, const std::string& path) {
    uint8_t* data = nullptr;
    int32_t length = -1;
    Fetched f;
    f.result = OvikHttpGetFile("127.0.0.1", path, static_cast<uint32_t>(s.port()), nullptr, &data, &length);
    if (data) f.body.assign(data, data + length);
    std::free(data);
    if (f.result != 1) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0);
    }
    return f;
}

QApplication* App() {
    if (!qApp) {
        static int argc = 1;
        static char name[] = "signature_library_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(qApp);
}

}  // namespace

TEST(DownloadDerLength, ReadsShortAndLongForms) {
    struct Case {
        std::vector<uint8_t> bytes;
        int header;
        uint8_t tag;
        uint32_t length;
    } cases[] = {
        {{0x30, 0x05}, 2, 0x30, 5},
        {{0x30, 0x82, 0x01, 0xF4}, 4, 0x30, 500},
        {{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 6, 0x30, 0x7FFFFFFF},
        {{0x30, 0x84, 0x80, 0x00, 0x00, 0x00}, 0, 0x30, 0},        // beyond 31 bits
        {{0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, 0, 0x30, 0},  // five length bytes
        {{0x30, 0x80}, 0, 0x30, 0},                                // indefinite
        {{0x30, 0x82, 0x01}, 0, 0x30, 0},                          // truncated
        {{0x30}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        uint8_t tag = 0;
        uint32_t len = 0;
        EXPECT_EQ(GetDerLength(c.bytes.data(), c.bytes.size(), &tag, &len), c.header);
        if (c.header) {
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(len, c.length);
        }
    }
}

TEST(DownloadTransfer, ResultsAgainstTheLocalServer) {
    std::vector<uint8_t> thousand(1000, 'k');
    std::vector<uint8_t> der = DerBody(500);
    std::string html = "<html><body>not a list</body></html>";
    HttpServer server(R"({
        "/thousand": {"body_hex": ")" + Hex(thousand) + R"("},
        "/longer": {"body": ")" + std::string(200, 'z') + R"(", "content_length": 100},
        "/der": {"body_hex": ")" + Hex(der) + R"(", "content_length": "none"},
        "/html": {"body": ")" + html + R"(", "content_length": "none"},
        "/tiny": {"body_hex": "3003020101", "content_length": "none"},
        "/hugeder": {"body_hex": "30847fffffff00000000", "content_length": "none"},
        "/missing": {"status": 404, "body": "no"},
        "/denied": {"status": 401},
        "/proxyauth": {"status": 407},
        "/short": {"body": "abc", "content_length": 100},
        "/negative": {"body": "abc", "content_length": "-5"},
        "/text": {"body": "abc", "content_length": "abc"},
        "/overcap": {"body": "abc", "content_length": 67108865},
        "/atcap": {"body": "abc", "content_length": 67108864},
        "/empty": {"body": ""}
    })");
    Fetched f = Fetch(server, "/thousand");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.body, thousand);

    // Never more than announced.
    f = Fetch(server, "/longer");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.body, std::vector<uint8_t>(100, 'z'));

    // No length: the DER header gives it (500 and the 4-byte header).
    f = Fetch(server, "/der");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.body, der);

    struct Case {
        const char* path;
        int result;
    } failures[] = {
        {"/html", result::CERT_CRL_FAILED},  {"/tiny", result::CERT_CRL_FAILED},
        {"/hugeder", result::CRL_DOWNLOAD_FAILED}, {"/missing", result::SIGNER_CRL_FAILED},
        {"/denied", result::CRL_HTTP_UNAUTHORISED}, {"/proxyauth", result::CRL_HTTP_UNAUTHORISED},
        {"/short", result::CRL_DOWNLOAD_FAILED},   {"/negative", result::CRL_DOWNLOAD_FAILED},
        {"/text", result::CRL_DOWNLOAD_FAILED},    {"/overcap", result::CRL_DOWNLOAD_FAILED},
        {"/atcap", result::CRL_DOWNLOAD_FAILED},  // announced 64 MiB, sent 3 bytes
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Fetch(server, c.path).result, c.result);
    }
    // An empty body with Content-Length 0 is a complete, empty download.
    f = Fetch(server, "/empty");
    EXPECT_EQ(f.result, 1);
    EXPECT_TRUE(f.body.empty());

    // Nothing listens: a failed download, not "success without data".
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(OvikHttpGetFile("127.0.0.1", "/x", static_cast<uint32_t>(testsupport::UnusedPort()), nullptr, &data,
                              &length),
              result::CRL_DOWNLOAD_FAILED);
    EXPECT_EQ(data, nullptr);
}

TEST(DownloadWorker, WaiterHandsOverTheBody) {
    FastClock clock;
    std::vector<uint8_t> der = DerBody(300);
    HttpServer server(R"({"/lcr.crl": {"body_hex": ")" + Hex(der) + R"(", "trickle": {"chunk": 100, "interval": 0.02}},
                          "/missing": {"status": 404}})");
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(GetFile(server.Url("/lcr.crl"), "", "", "", &data, &length), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), der);
    EXPECT_EQ(data[length], 0);  // one zeroed byte more
    std::free(data);
    for (long long w : clock.Waits()) EXPECT_EQ(w, kDownloadPollMs);
    EXPECT_EQ(RunningDownloads(), 0u) << "the waiter joined its worker";

    data = nullptr;
    EXPECT_EQ(GetFile(server.Url("/missing"), "", "", "", &data, &length), result::SIGNER_CRL_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(RunningDownloads(), 0u);
    EXPECT_EQ(GetFile("not a url", "", "", "", &data, &length), result::INTERNET_INIT_FAILED);
}

// A URL with an IPv6 literal keeps its host and port: the worker takes them
// from the platform's URL parser.
TEST(DownloadWorker, Ipv6LiteralUrl) {
    std::vector<uint8_t> der = DerBody(200);
    HttpServer server(R"({"/x.crl": {"body_hex": ")" + Hex(der) + R"("}})", false, true);
    ASSERT_TRUE(server.running());
    const std::string url = server.Url("/x.crl");
    ASSERT_EQ(url.rfind("http://[::1]:", 0), 0u) << url;
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(GetFile(url, "", "", "", &data, &length), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), der);
    std::free(data);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("/x.crl"), std::string::npos);
}

TEST(DownloadWorker, WaiterGivesUpAfter120Polls) {
    // The body trickles for about 3 s; the shortened waiter gives up after its
    // 120 polls (about 0.25 s of real time) while the worker runs on.
    FastClock clock;
    HttpServer server(R"({"/slow": {"body": "0123456789012345678901234567890", "trickle": {"chunk": 1, "interval": 0.1}}})");
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(GetFile(server.Url("/slow"), "", "", "", &data, &length), result::CRL_HTTP_TIMEOUT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(clock.Waits().size(), static_cast<size_t>(kDownloadMaxPolls));
    // The worker runs on, owned by the library's download workers; stopping
    // them waits for its transfer and joins it. It frees what it holds (the
    // sanitizer build checks that nothing leaks or is written afterwards).
    EXPECT_EQ(RunningDownloads(), 1u);
    auto t0 = std::chrono::steady_clock::now();
    StopDownloads();
    EXPECT_EQ(RunningDownloads(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A server that sends a byte now and then restarts every receive time-out.
// The waiter gives up after its polls, and the worker ends by the same
// deadline, so the process that exits right after (joining its download
// workers) ends in time: with a Content-Length, without one, and when the
// headers themselves trickle.
TEST(DownloadWorker, TricklingServerDoesNotHoldTheEndOfTheProcess) {
    ASSERT_EQ(RunningDownloads(), 0u);
    const std::string body = Hex(DerBody(1000));
    const std::string slow = R"("trickle": {"chunk": 1, "interval": 0.25)";
    HttpServer server(R"({"/len": {"body_hex": ")" + body + R"(", )" + slow + R"(}},
                          "/nolen": {"body_hex": ")" + body + R"(", "content_length": "none", )" + slow + R"(}},
                          "/head": {"body_hex": ")" + body + R"(", )" + slow + R"(, "headers": true}}})");
    ASSERT_TRUE(server.running());
    constexpr int kPolls = 3;  // 1.5 s
    for (const char* path : {"/len", "/nolen", "/head"}) {
        testsupport::ChildEnd end = testsupport::RunTimedChild(
            [&] {
                uint8_t* data = nullptr;
                int32_t length = 0;
                int r = GetFile(server.Url(path), "", "", "", &data, &length, kPolls);
                std::free(data);
                return r == result::CRL_HTTP_TIMEOUT ? 0 : 1;
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(end.exited) << path << ": the process still ran after " << end.took.count() << " ms";
        EXPECT_EQ(end.code, 0) << path << ": the waiter did not time out";
        EXPECT_GE(end.took, std::chrono::milliseconds(1400)) << path;
        EXPECT_LT(end.took, std::chrono::milliseconds(1500) + testsupport::kChildExitAllowance) << path;
    }
}

// A program whose main returns while a download runs: its end cancels the
// transfer, so the join of the worker at exit does not wait for the server
// (here one that would trickle for a minute, within the worker's deadline),
// whether the body, a body without a length or the headers trickle.
TEST(DownloadWorker, ExitCancelsARunningDownload) {
    ASSERT_EQ(RunningDownloads(), 0u);
    const std::string body = Hex(DerBody(240));
    const std::string slow = R"("trickle": {"chunk": 1, "interval": 0.25)";
    HttpServer server(R"({"/len": {"body_hex": ")" + body + R"(", )" + slow + R"(}},
                          "/nolen": {"body_hex": ")" + body + R"(", "content_length": "none", )" + slow + R"(}},
                          "/head": {"body_hex": ")" + body + R"(", )" + slow + R"(, "headers": true}}})");
    ASSERT_TRUE(server.running());
    for (const char* path : {"/len", "/nolen", "/head"}) {
        testsupport::ChildEnd end = testsupport::RunTimedChild(
            [&] {
                auto state = std::make_shared<DownloadState>();
                DownloadThread::Start(server.Url(path), "", "", "", state, 120000);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return state->status.load() == 0 ? 0 : 1;  // still running when main returns
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(end.exited) << path << ": the process still ran after " << end.took.count() << " ms";
        EXPECT_EQ(end.code, 0) << path << ": the download had ended before the exit";
        EXPECT_LT(end.took, std::chrono::milliseconds(500) + testsupport::kChildExitAllowance) << path;
    }
}

TEST(DownloadTransfer, ServerThatNeverAnswersTimesOutAfterTenSeconds) {
    // The suite's one real wait for the transfer's 10-second time-out.
    HttpServer server(R"({"/never": {"delay": 30}})");
    auto t0 = std::chrono::steady_clock::now();
    Fetched f = Fetch(server, "/never");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(f.result, result::CRL_HTTP_TIMEOUT);
    EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST(DownloadProgress, WaiterAnimatesTheShownWindowOnly) {
    App();
    FastClock clock(20);
    HttpServer server(R"({"/slow": {"body_hex": ")" + Hex(DerBody(20)) + R"(", "trickle": {"chunk": 4, "interval": 0.1}}})");

    // Outside a signer-list build nothing is shown and nothing animates.
    ASSERT_EQ(ProgressWindow().form, nullptr);
    uint8_t* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(GetFile(server.Url("/slow"), "", "", "", &data, &length), 1);
    std::free(data);
    EXPECT_EQ(ProgressWindow().form, nullptr);

    // The window comes from the windows module, opened by the library now.
    ASSERT_TRUE(CreateVerifyProgress());
    const ProgressWindowView shown = ProgressWindow();
    ASSERT_NE(shown.form, nullptr);
    ASSERT_TRUE(shown.panel && shown.memo && shown.bar);
    EXPECT_TRUE(shown.form->isVisible());
    EXPECT_EQ(shown.form->windowTitle().toStdString(), "Verificando assinatura");
    EXPECT_EQ(shown.form->width(), shown.panel->width() + 1);
    EXPECT_EQ(shown.form->height(), shown.panel->height() + 1);
    VerifyProgressAddLine("Assinante 1");
    VerifyProgressAddLine("Verificando LCR");
    size_t before = clock.Waits().size();
    EXPECT_EQ(GetFile(server.Url("/slow"), "", "", "", &data, &length), 1);
    std::free(data);
    size_t polls = clock.Waits().size() - before;
    ASSERT_GT(polls, 0u);
    std::string last = shown.LastLine();
    EXPECT_EQ(last.rfind("Verificando LCR", 0), 0u) << last;
    EXPECT_LE(last.size(), 26u);

    // The animation itself: one "." a step up to 26 characters, then again.
    VerifyProgressReplaceLastLine("Verificando LCR");
    std::vector<std::string> seen;
    for (int i = 0; i < 13; ++i) {
        AnimateVerifyProgress();
        seen.push_back(shown.LastLine());
    }
    EXPECT_EQ(seen[0], "Verificando LCR.");
    EXPECT_EQ(seen[10], "Verificando LCR..........."); // 26 characters
    EXPECT_EQ(seen[11], "Verificando LCR.");
    EXPECT_EQ(shown.Memo().substr(0, 12), "Assinante 1\n");

    VerifyProgressSetMax(2);
    for (int i = 0; i < 5; ++i) VerifyProgressStep();
    EXPECT_EQ(shown.bar->value(), 2);  // clamps at the maximum
    shown.form->grab().save(QString::fromStdString(std::string(LUMIDOR_BINARY_DIR) + "/LoadDlgDavroForm.png"));
    CloseVerifyProgress();
    EXPECT_EQ(ProgressWindow().form, nullptr);
}

// Another thread (a download worker, a client's own thread) never reads or
// changes the window: every operation does nothing there, and the window
// shown on the application's thread stays as it was.
TEST(DownloadProgress, OtherThreadsLeaveTheWindowAlone) {
    App();
    ASSERT_TRUE(CreateVerifyProgress());
    const ProgressWindowView shown = ProgressWindow();
    ASSERT_NE(shown.form, nullptr);
    VerifyProgressAddLine("Assinante 1");
    const int position = shown.bar->value();
    std::thread([&] {
        VerifyProgressAddLine("outra linha");
        VerifyProgressReplaceLastLine("trocada");
        AnimateVerifyProgress();
        VerifyProgressStep();
        CloseVerifyProgress();
    }).join();
    EXPECT_EQ(ProgressWindow().form, shown.form);
    EXPECT_EQ(shown.Memo(), "Assinante 1");
    EXPECT_EQ(shown.bar->value(), position);
    CloseVerifyProgress();
    EXPECT_EQ(ProgressWindow().form, nullptr);
}

TEST(DownloadProgress, NotShownWithoutAQtApplicationThread) {
    App();
    bool created = true;
    std::thread([&] { created = CreateVerifyProgress(); }).join();
    EXPECT_FALSE(created);
    EXPECT_EQ(ProgressWindow().form, nullptr);
}
