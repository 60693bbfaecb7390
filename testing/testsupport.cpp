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

bool BcResult::AllVerified() const {
    if (!read) return false;
    for (const auto& s : signerList) {
        if (!s.verified) return false;
        for (const auto& c : s.counters)
            if (!c.verified) return false;
    }
    return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Splits "key=value" fields of one checker line.
static std::string Field(const std::vector<std::string>& words, const std::string& key) {
    for (const auto& w : words)
        if (w.size() > key.size() && w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
    return {};
}

static BcSigner ParseSigner(const std::vector<std::string>& w) {
    BcSigner s;
    s.index = w.size() > 1 ? w[1] : "";
    s.verified = Field(w, "verified") == "yes";
    s.sorted = Field(w, "sorted");
    s.sid = Field(w, "sid");
    s.serial = Field(w, "serial");
    s.ski = Field(w, "ski");
    s.reason = Field(w, "reason");
    return s;
}

int BouncyCastleSign(const std::vector<std::string>& args, std::string* output) {
    const std::string java = LUMIDOR_BC_JAVA, classpath = LUMIDOR_BC_CLASSPATH;
    if (java.empty() || classpath.empty())
        throw std::runtime_error("Bouncy Castle signer not built: install default-jdk-headless and "
                                 "libbcpkix-java (./setup-deps.sh) and configure the build again");
    std::string cmd = Quote(java) + " -Xshare:auto -XX:TieredStopAtLevel=1 -cp " + Quote(classpath) + " CadesSign";
    for (const auto& a : args) cmd += " " + Quote(a);
    return Run(cmd, output);
}

std::vector<BcResult> BouncyCastleCheck(const std::vector<BcInput>& inputs) {
    const std::string java = LUMIDOR_BC_JAVA, classpath = LUMIDOR_BC_CLASSPATH;
    if (java.empty() || classpath.empty())
        throw std::runtime_error("Bouncy Castle checker not built: install default-jdk-headless and "
                                 "libbcpkix-java (./setup-deps.sh) and configure the build again");
    if (inputs.empty()) return {};
    std::string cmd = Quote(java) + " -Xshare:auto -XX:TieredStopAtLevel=1 -cp " + Quote(classpath) + " CmsCheck";
    for (const auto& in : inputs) {
        if (!in.content.empty()) cmd += " --content " + Quote(in.content);
        cmd += " " + Quote(in.message);
    }
    std::string out;
    int rc = Run(cmd, &out);
    if (rc != 0) throw std::runtime_error("Bouncy Castle checker failed (" + std::to_string(rc) + "): " + out);

    std::vector<BcResult> results(inputs.size());
    std::vector<bool> ended(inputs.size(), false);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> w;
        std::istringstream ws(line);
        for (std::string x; ws >> x;) w.push_back(x);
        if (w.size() < 2) continue;
        const std::string& kind = w[0];
        size_t idx = 0;
        if (kind == "FILE" || kind == "ERROR" || kind == "END") {
            idx = std::stoul(w[1]);
            if (idx >= results.size()) continue;
        }
        if (kind == "FILE") {
            auto& r = results[idx];
            r.read = true;
            r.signers = std::stoi(Field(w, "signers"));
            r.certs = std::stoi(Field(w, "certs"));
            r.crls = std::stoi(Field(w, "crls"));
            r.detached = Field(w, "detached") == "yes";
            // Lines that follow belong to this file until its END.
            std::string sub;
            while (std::getline(lines, sub)) {
                std::vector<std::string> sw;
                std::istringstream ss(sub);
                for (std::string x; ss >> x;) sw.push_back(x);
                if (sw.empty()) continue;
                if (sw[0] == "SIGNER") r.signerList.push_back(ParseSigner(sw));
                else if (sw[0] == "COUNTER" && !r.signerList.empty()) r.signerList.back().counters.push_back(ParseSigner(sw));
                else if (sw[0] == "END") { ended[idx] = true; break; }
            }
        } else if (kind == "ERROR") {
            results[idx].read = false;
            results[idx].error = line.substr(line.find(' ', 6) + 1);
        } else if (kind == "END") {
            ended[idx] = true;
        }
    }
    for (size_t i = 0; i < results.size(); ++i)
        if (!ended[i]) throw std::runtime_error("Bouncy Castle checker gave no result for " + inputs[i].message + ": " + out);
    return results;
}

BcResult BouncyCastleCheck(const std::string& message, const std::string& content) {
    return BouncyCastleCheck(std::vector<BcInput>{{message, content}}).at(0);
}

}  // namespace testsupport

// Leaks of third-party libraries that the sanitizer build must not count
// against the tests: fontconfig keeps its caches until the process ends
// (reached through Qt's font database when a form sets a font).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
