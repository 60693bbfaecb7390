// The certificate manager's terminal and files: questions without echo,
// confirmations, password files, and wiping what held a passphrase.
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Terminal.h"

namespace certtool {

bool IsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadFileBytes(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The first line of a file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& out) {
    Bytes b;
    if (!ReadFileBytes(path, b)) return false;
    std::string s(b.begin(), b.end());
    OPENSSL_cleanse(b.data(), b.size());
    size_t end = s.find_first_of("\r\n");
    out = s.substr(0, end);
    Wipe(s);
    return true;
}

// Asks on the terminal without echo.
bool AskTerminal(const char* prompt, std::string& out) {
    if (!IsTerminal()) return false;
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return false;
    int fd = fileno(tty);
    struct termios old {};
    bool haveTermios = tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        struct termios quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    fputs(prompt, tty);
    fflush(tty);
    char buf[1024];
    bool ok = fgets(buf, sizeof buf, tty) != nullptr;
    if (haveTermios) tcsetattr(fd, TCSAFLUSH, &old);
    fputs("\n", tty);
    fclose(tty);
    if (!ok) return false;
    out = buf;
    OPENSSL_cleanse(buf, sizeof buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return true;
}

// A yes/no question on the terminal; yes only for "s" or "sim".
bool Confirm(const std::string& question) {
    if (!IsTerminal()) return false;
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return false;
    fputs(question.c_str(), tty);
    fflush(tty);
    char buf[64];
    bool ok = fgets(buf, sizeof buf, tty) != nullptr;
    fclose(tty);
    if (!ok) return false;
    std::string answer;
    for (char* c = buf; *c && *c != '\n' && *c != '\r'; ++c)
        if (*c != ' ') answer += (char)tolower((unsigned char)*c);
    return answer == "s" || answer == "sim";
}

}  // namespace certtool
