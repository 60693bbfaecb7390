#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

std::string SourceRoot() { return LUMIDOR_SOURCE_ROOT; }
std::string SharedData() { return LUMIDOR_SHARED_DATA; }
bool SharedDataPresent() { return fs::is_directory(SharedData()); }
std::string PkiDir() { return SourceRoot() + "/testing/pki"; }
std::string Pki(const std::string& name) { return PkiDir() + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    auto v = ReadFile(path);
    return std::string(v.begin(), v.end());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

int Run(const std::string& command, std::string* output) {
    std::string cmd = command + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string MakeTemp(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    if (!mkdtemp(b.data())) throw std::runtime_error("mkdtemp failed");
    return b.data();
}

TempDir::TempDir() : dir_(MakeTemp("lumidor-test-")) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

TempProfile::TempProfile() {
    dir_ = MakeTemp("lumidor-profile-");
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_RUNTIME_DIR", "run"},
        {"TMPDIR", "tmp"},          {"LUMIDOR_MACHINE_ROOT", "machine"},
    };
    for (auto& [name, sub] : vars) {
        std::string path = dir_ + "/" + sub;
        fs::create_directories(path);
        if (std::string(name) == "XDG_RUNTIME_DIR") chmod(path.c_str(), 0700);
        const char* old = getenv(name);
        if (old) saved_.emplace_back(name, old);
        else unset_.push_back(name);
        setenv(name, path.c_str(), 1);
    }
}

TempProfile::~TempProfile() {
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    for (auto& name : unset_) unsetenv(name.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

}  // namespace testsupport

// Leaks of third-party libraries that the sanitizer build must not count
// against the tests: fontconfig keeps its caches until the process ends
// (reached through Qt's font database when a form sets a font).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
