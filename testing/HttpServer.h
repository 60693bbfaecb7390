// Starts testing/httpserver.py on a free port of 127.0.0.1 for one test and
// stops it on destruction. The answers come from a JSON script (see the
// server's own description) that the test sets and may change at any time.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class HttpServer {
public:
    // proxy: also accept requests in absolute form, as a proxy receives them.
    // ipv6: listen on ::1 instead of 127.0.0.1.
    explicit HttpServer(const std::string& scriptJson = "{}", bool proxy = false, bool ipv6 = false);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by path.
    std::string Url(const std::string& path) const;

    // Replaces the script (written atomically; the next request reads it).
    void SetScript(const std::string& scriptJson);
    // The log: one JSON line per request received so far.
    std::vector<std::string> Requests() const;
    // The folder of the script and log, for other files of the test.
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ipv6_ = false;
};

// A port of 127.0.0.1 on which nothing listens (bound, then released).
int UnusedPort();

// A script's "headers" object of `n` short headers ("X-Pad-0": "0"...): with
// a trickle of the headers, a head whose lines each come quickly but that
// takes long as a whole.
std::string PaddingHeaders(int n);

// tinyproxy from the system, started on a free port with a generated
// configuration; running() is false when it is not installed.
class TinyProxy {
public:
    TinyProxy();
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // The proxy's log file (it names each request it forwarded).
    std::string LogText() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ipv6_ = false;
};

}  // namespace testsupport
