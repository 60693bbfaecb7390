/*
 * Runs helper servers as child processes for tests: a scripted Python HTTP server and, if
 * installed, tinyproxy. Each object owns a temporary folder and a process; the folder holds the
 * configuration and the log, through which test and server exchange data. HttpServer learns its
 * port from the child's first output line and throws if none comes, while TinyProxy picks a port
 * beforehand, tries to connect and just reports that it is not running. The destructors stop the
 * child before they remove its folder.
 */
#include "HttpServer.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string MakeDir(const char* prefix) {
    std::string base = fs::temp_directory_path().string() + "/" + prefix + "XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in NUL.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void WriteAtomic(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream, so the text is written out before the rename. The
        // rename replaces the file in one step, and a reader sees either the old text or the new
        // one, never a part.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(tmp, path);
}

// Allows 50 waits of 20 ms, about one second, for a normal end, then kills and waits without
// limit. waitpid also collects the ended child, and setting pid to -1 makes a second call do
// nothing.
void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
}

bool CanConnect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

// For n = 2 the result is {"X-Pad-0": "0", "X-Pad-1": "1"}; for 0 it is an empty object.
std::string PaddingHeaders(int n) {
    std::string json = "{";
    for (int i = 0; i < n; ++i) json += (i ? ", \"X-Pad-" : "\"X-Pad-") + std::to_string(i) + "\": \"" + std::to_string(i) + "\"";
    return json + "}";
}

int UnusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

HttpServer::HttpServer(const std::string& scriptJson, bool proxy, bool ipv6) : ipv6_(ipv6) {
    dir_ = MakeDir("httpserver.");
    // The script is in place before the child starts, so the server finds it from its first
    // moment.
    SetScript(scriptJson);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::string py = SourceRoot() + "/testing/httpserver.py";
    std::string script = dir_ + "/script.json", log = dir_ + "/requests.log";
    pid_ = fork();
    if (pid_ == 0) {
        // The server ends with the test program, also when that one aborts.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The pipe's write end becomes the child's standard output, which carries the port line.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<const char*> argv = {"python3", py.c_str(), "--script", script.c_str(), "--log", log.c_str()};
        if (proxy) argv.push_back("--proxy");
        if (ipv6) argv.push_back("--ipv6");
        argv.push_back(nullptr);
        execvp("python3", const_cast<char* const*>(argv.data()));
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output that
        // the child inherited from the test program.
        _exit(127);
    }
    // With its own write end closed, the parent reads end of file as soon as the child dies,
    // instead of waiting out the ten seconds.
    close(fds[1]);
    // First line: "PORT <n>".
    std::string line;
    pollfd pfd{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The line may arrive in pieces, so reading goes on up to the line break. The short poll
    // brings the loop back to check the deadline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) > 0) {
            char buf[64];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    // "PORT 8123" is read from offset 5 and gives 8123; other output leaves the port at 0.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) {
        // A constructor that throws gets no destructor call, so the child has to be stopped here.
        Stop(pid_);
        throw std::runtime_error("testing/httpserver.py did not start");
    }
}

HttpServer::~HttpServer() {
    Stop(pid_);
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string HttpServer::Url(const std::string& path) const {
    return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void HttpServer::SetScript(const std::string& scriptJson) { WriteAtomic(dir_ + "/script.json", scriptJson); }

std::vector<std::string> HttpServer::Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/requests.log");
    std::string l;
    while (std::getline(in, l))
        if (!l.empty()) lines.push_back(l);
    return lines;
}

TinyProxy::TinyProxy() {
    const char* candidates[] = {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"};
    std::string exe;
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) exe = c;
    if (exe.empty()) return;
    dir_ = MakeDir("tinyproxy.");
    port_ = UnusedPort();
    std::ostringstream conf;
    conf << "Port " << port_ << "\n"
         << "Listen 127.0.0.1\n"
         << "Allow 127.0.0.1\n"
         << "Timeout 30\n"
         << "MaxClients 20\n"
         << "LogLevel Info\n"
         << "LogFile \"" << dir_ << "/tinyproxy.log\"\n"
         << "PidFile \"" << dir_ << "/tinyproxy.pid\"\n";
    // Started as root, tinyproxy changes to the configured user. Naming root keeps its access to
    // the folder, which mkdtemp opens to its owner alone.
    if (geteuid() == 0) conf << "User root\nGroup root\n";
    WriteAtomic(dir_ + "/tinyproxy.conf", conf.str());
    std::string confPath = dir_ + "/tinyproxy.conf";
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // -d keeps tinyproxy in the foreground, so pid_ stays the process to stop.
        execl(exe.c_str(), exe.c_str(), "-d", "-c", confPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 100 tries with 30 ms between them, about three seconds. If the port still refuses,
    // Stop sets pid_ to -1 and running() becomes false.
    for (int i = 0; i < 100 && !CanConnect(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (!CanConnect(port_)) Stop(pid_);
}

TinyProxy::~TinyProxy() {
    Stop(pid_);
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string TinyProxy::LogText() const {
    std::ifstream in(dir_ + "/tinyproxy.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
