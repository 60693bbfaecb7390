/*
 * Gives the test programs their file access, throwaway folders and profiles, a shell runner, and
 * bridges to outside tools and the platform's certificate calls. Bouncy Castle, nm and openssl
 * commands all go through Run, with paths and arguments wrapped by Quote. The checkers answer in
 * lines of text, which BcWords and BcField take apart to fill the result structs by index.
 * TempProfile changes environment variables of the whole process, so it has to exist before the
 * code that reads them runs. File helpers throw on failure, while the certificate helpers mostly
 * answer false, null or an empty vector.
 */
#include "testsupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/certstore.h"
#include "platform/keys.h"
#include "platform/module.h"
#include "platform/sign.h"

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
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string opened again: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Answers -1 both when the pipe cannot be opened, where output stays untouched, and when the shell
// ends by a signal. A command the shell cannot find gives the shell's own status 127.
int Run(const std::string& command, std::string* output) {
    // The redirection is appended to the text, so in a pipeline it applies to the last command
    // only.
    std::string cmd = command + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The pipe has been read to its end by now; closing it earlier could stop a command that is
    // still writing.
    int status = pclose(f);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string MakeTemp(const char* prefix) {
    // An empty TMPDIR counts as unset. While a TempProfile lives, TMPDIR names its tmp folder, so
    // a TempDir made then lies inside the profile.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    if (!mkdtemp(b.data())) throw std::runtime_error("mkdtemp failed");
    return b.data();
}

TempDir::TempDir() : dir_(MakeTemp("lumidor-test-")) {}
TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

TempProfile::TempProfile() {
    // Made before the loop below redirects TMPDIR, so the profile lands in the surrounding
    // temporary folder.
    dir_ = MakeTemp("lumidor-profile-");
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_RUNTIME_DIR", "run"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"TMPDIR", "tmp"},          {"LUMIDOR_MACHINE_ROOT", "machine"},
    };
    for (auto& [name, sub] : vars) {
        std::string path = dir_ + "/" + sub;
        fs::create_directories(path);
        // The XDG specification wants the runtime folder accessible to its owner alone, whatever
        // the umask left.
        if (std::string(name) == "XDG_RUNTIME_DIR") chmod(path.c_str(), 0700);
        // The old value is copied into saved_ before setenv, which may invalidate the pointer
        // getenv gave. Names without a value go to unset_, because restoring them as empty strings
        // would not be the same as their being absent.
        const char* old = getenv(name);
        if (old) saved_.emplace_back(name, old);
        else unset_.push_back(name);
        setenv(name, path.c_str(), 1);
    }
}

TempProfile::~TempProfile() {
    // The environment is put back before the folder is deleted, so no variable names a removed
    // path. Nested profiles have to end in reverse order, since each restores what it found.
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    for (auto& name : unset_) unsetenv(name.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// A message that was read but has no signers gives true, as the loop finds nothing to refuse; a
// test that expects signatures also has to look at the signer count.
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

std::vector<std::string> BcWords(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream ws(line);
    for (std::string x; ws >> x;) w.push_back(x);
    return w;
}

// The first matching word wins. The comparison includes the "=", so for "signers=2" the key
// "signers" gives "2" while "signer" finds nothing. A missing key and an empty value both give an
// empty string.
std::string BcField(const std::vector<std::string>& words, const std::string& key) {
    for (const auto& w : words)
        if (w.size() > key.size() && w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
    return {};
}

std::string BouncyCastleCommand(const std::string& program, const std::string& kind) {
    // Both values are fixed when the build is configured; an empty one means that the Java
    // programs were not built.
    const std::string java = LUMIDOR_BC_JAVA, classpath = LUMIDOR_BC_CLASSPATH;
    if (java.empty() || classpath.empty())
        throw std::runtime_error("Bouncy Castle " + kind + " not built: install default-jdk-headless and "
                                 "libbcpkix-java (./setup-deps.sh) and configure the build again");
    // The JVM options shorten startup: shared class data where available, and only the first
    // compiler tier. The program name goes in unquoted, so it has to be a plain class name.
    return Quote(java) + " -Xshare:auto -XX:TieredStopAtLevel=1 -cp " + Quote(classpath) + " " + program;
}

std::string RunBouncyCastleCheck(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& what) {
    std::string cmd = BouncyCastleCommand(program, "checker");
    for (const auto& a : args) cmd += " " + Quote(a);
    std::string out;
    const int rc = Run(cmd, &out);
    if (rc != 0) throw std::runtime_error("Bouncy Castle " + what + " failed (" + std::to_string(rc) + "): " + out);
    return out;
}

// Serves SIGNER and COUNTER lines alike, as both carry the index as second word and then the same
// fields. Anything but exactly "yes" counts as not verified.
static BcSigner ParseSigner(const std::vector<std::string>& w) {
    BcSigner s;
    s.index = w.size() > 1 ? w[1] : "";
    s.verified = BcField(w, "verified") == "yes";
    s.sorted = BcField(w, "sorted");
    s.sid = BcField(w, "sid");
    s.serial = BcField(w, "serial");
    s.ski = BcField(w, "ski");
    s.reason = BcField(w, "reason");
    return s;
}

// Unlike RunBouncyCastleCheck, a nonzero exit status comes back to the caller instead of raising
// an exception, so a test can examine a refused signature.
int BouncyCastleSign(const std::vector<std::string>& args, std::string* output) {
    std::string cmd = BouncyCastleCommand("CadesSign", "signer");
    for (const auto& a : args) cmd += " " + Quote(a);
    return Run(cmd, output);
}

std::vector<BcPkixResult> BouncyCastlePkix(const std::vector<BcPkixCase>& cases) {
    std::vector<std::string> args;
    for (const auto& c : cases) {
        // The separator goes between cases only: args is empty just before the first one, since
        // each case adds at least its root and certificate.
        if (!args.empty()) args.push_back("--next");
        args.insert(args.end(), {"--root", c.root});
        for (const auto& u : c.untrusted) args.insert(args.end(), {"--untrusted", u});
        for (const auto& l : c.crls) args.insert(args.end(), {"--crl", l});
        if (c.at) args.insert(args.end(), {"--at", std::to_string(c.at)});
        args.push_back(c.cert);
    }
    // Results start as not valid with an empty reason, and a case for which no CASE line arrives
    // keeps that state. With no cases the JVM is not started, so a missing checker goes
    // unreported.
    std::vector<BcPkixResult> results(cases.size());
    if (cases.empty()) return results;
    std::istringstream lines(RunBouncyCastleCheck("PkixCheck", args, "PKIX validator"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = BcWords(line);
        if (w.size() < 2 || w[0] != "CASE") continue;
        // The index in the line, not the order of lines, picks the result. A word that is not a
        // number makes std::stoul throw.
        const size_t i = std::stoul(w[1]);
        if (i >= results.size()) continue;
        results[i].valid = BcField(w, "valid") == "yes";
        results[i].reason = BcField(w, "reason");
    }
    return results;
}

std::vector<BcResult> BouncyCastleCheck(const std::vector<BcInput>& inputs) {
    if (inputs.empty()) {
        BouncyCastleCommand("CmsCheck", "checker");  // says so when the checkers were not built
        return {};
    }
    std::vector<std::string> args;
    for (const auto& in : inputs) {
        // The content option stands directly before the message it belongs to and is left out for
        // an empty path.
        if (!in.content.empty()) args.insert(args.end(), {"--content", in.content});
        args.push_back(in.message);
    }
    const std::string out = RunBouncyCastleCheck("CmsCheck", args, "checker");

    std::vector<BcResult> results(inputs.size());
    // Tracks which inputs were reported to their END, since a default BcResult alone would look
    // the same as a file that could not be read.
    std::vector<bool> ended(inputs.size(), false);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = BcWords(line);
        if (w.size() < 2) continue;
        const std::string& kind = w[0];
        size_t idx = 0;
        // Only these kinds carry a file index as second word; parsing it for other output lines
        // could throw.
        if (kind == "FILE" || kind == "ERROR" || kind == "END") {
            idx = std::stoul(w[1]);
            if (idx >= results.size()) continue;
        }
        if (kind == "FILE") {
            auto& r = results[idx];
            r.read = true;
            // A FILE line without one of these counts makes std::stoi throw, as BcField then gives
            // an empty string.
            r.signers = std::stoi(BcField(w, "signers"));
            r.certs = std::stoi(BcField(w, "certs"));
            r.crls = std::stoi(BcField(w, "crls"));
            r.detached = BcField(w, "detached") == "yes";
            // Lines that follow belong to this file until its END.
            std::string sub;
            // Reads on from the same stream as the outer loop, so the lines of this block are used
            // up here. A COUNTER attaches to the latest SIGNER, which makes the order of lines
            // matter.
            while (std::getline(lines, sub)) {
                const std::vector<std::string> sw = BcWords(sub);
                if (sw.empty()) continue;
                if (sw[0] == "SIGNER") r.signerList.push_back(ParseSigner(sw));
                else if (sw[0] == "COUNTER" && !r.signerList.empty()) r.signerList.back().counters.push_back(ParseSigner(sw));
                else if (sw[0] == "END") { ended[idx] = true; break; }
            }
        } else if (kind == "ERROR") {
            results[idx].read = false;
            // "ERROR " takes six characters, so the search starts at the index and finds the space
            // after it. For "ERROR 3 bad tag" that is position 7, and the text from 8 on, "bad
            // tag", is kept.
            results[idx].error = line.substr(line.find(' ', 6) + 1);
        } else if (kind == "END") {
            // Reached for files that gave an ERROR; the END of a FILE block is consumed by the
            // inner loop.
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

// Adds to the set without clearing it. Run merges standard error into the parsed text, so the
// names mean something only when the returned status is 0.
int DynamicSymbols(const std::string& library, std::set<std::string>* names, std::string* output) {
    std::string out;
    const int rc = Run("nm -D --defined-only " + Quote(library), &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        // Lines normally hold address, type and name; when the address is missing the name is the
        // second field, and c stays empty.
        names->insert(c.empty() ? b : c);
    }
    if (output) *output = out;
    return rc;
}

bool FileVersion(const std::string& module, uint32_t* ms, uint32_t* ls, std::vector<uint8_t>* block) {
    const DWORD size = GetFileVersionInfoSizeA(module.c_str(), nullptr);
    if (size == 0) return false;
    std::vector<uint8_t> data(size);
    if (!GetFileVersionInfoA(module.c_str(), 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // The path "\\" asks for the root block, the fixed version info. The pointer received leads
    // into data.
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info) return false;
    *ms = info->dwFileVersionMS;
    *ls = info->dwFileVersionLS;
    // Moved only after the last read through info, which points into this buffer.
    if (block) *block = std::move(data);
    return true;
}

std::vector<uint8_t> Pkcs8Der(const std::string& pemPath) {
    std::string pem = ReadText(pemPath);
    // The BIO reads straight from pem without copying, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<uint8_t> out;
    if (!k) return out;
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
    // The first call only measures. The second writes and advances the pointer it is given, hence
    // the separate p.
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
    out.resize((size_t)n);
    unsigned char* p = out.data();
    i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
    PKCS8_PRIV_KEY_INFO_free(p8);
    EVP_PKEY_free(k);
    return out;
}

bool SetKeyProvInfo(PCCERT_CONTEXT cert, const std::string& container, DWORD provType, DWORD flags,
                    const char* provider) {
    // Each byte is widened to one UTF-16 unit without decoding, which is right for ASCII names
    // only. Both strings have to live until the property call below, because info merely points to
    // them.
    std::u16string wc(container.begin(), container.end());
    std::u16string wp;
    for (const char* c = provider ? provider : LUMIDOR_KEY_PROVIDER_A; *c; ++c) wp += (char16_t)*c;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = (LPWSTR)wc.c_str();
    info.pwszProvName = (LPWSTR)wp.c_str();
    info.dwProvType = provType;
    info.dwFlags = flags;
    info.dwKeySpec = provType ? AT_KEYEXCHANGE : CERT_NCRYPT_KEY_SPEC;
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
}

// The caller frees the returned context with CertFreeCertificateContext. An unreadable file makes
// ReadFile throw instead of giving null, and a container already created stays behind when a later
// step fails.
PCCERT_CONTEXT CertificateWithKey(const std::string& certDerPath, const std::string& keyPemPath,
                                  const std::string& container, const char* passphrase, DWORD provType) {
    const std::vector<uint8_t> key = Pkcs8Der(keyPemPath);
    if (key.empty()) return nullptr;
    if (!PlatformCreateKeyContainer(container.c_str(), 0, key.data(), (DWORD)key.size(), passphrase)) return nullptr;
    const std::vector<uint8_t> der = ReadFile(certDerPath);
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
    if (c && !SetKeyProvInfo(c, container, provType)) {
        CertFreeCertificateContext(c);
        return nullptr;
    }
    return c;
}

bool AddCertificateToSystemStore(const char* name, const std::string& derPath) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    if (!store) return false;
    auto der = ReadFile(derPath);
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return ok;
}

std::vector<uint8_t> PlatformSignMessage(PCCERT_CONTEXT signer, PCCERT_CONTEXT ca, const char* hashOid,
                                         std::vector<CRYPT_ATTRIBUTE> signedAttrs,
                                         std::vector<CRYPT_ATTRIBUTE> unsignedAttrs, const std::string& content) {
    // The count passed below is fixed at two, so both signer and ca have to be real contexts.
    PCCERT_CONTEXT certs[2] = {signer, ca};
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
    para.cMsgCert = 2;
    para.rgpMsgCert = certs;
    para.cAuthAttr = (DWORD)signedAttrs.size();
    para.rgAuthAttr = signedAttrs.empty() ? nullptr : signedAttrs.data();
    para.cUnauthAttr = (DWORD)unsignedAttrs.size();
    para.rgUnauthAttr = unsignedAttrs.empty() ? nullptr : unsignedAttrs.data();
    const BYTE* parts[1] = {(const BYTE*)content.data()};
    DWORD sizes[1] = {(DWORD)content.size()};
    DWORD cb = 0;
    std::vector<uint8_t> signedMsg;
    // A null buffer asks for the size. FALSE requests an attached signature, with the content
    // inside the message.
    if (!CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &cb)) return signedMsg;
    signedMsg.resize(cb);
    if (!CryptSignMessage(&para, FALSE, 1, parts, sizes, signedMsg.data(), &cb)) return {};
    // The size asked for first can be larger than the message finally written, so the surplus is
    // cut off.
    signedMsg.resize(cb);
    return signedMsg;
}

std::string LastHexDump(const std::string& derPath) {
    std::string out;
    // The exit status is not needed: when openssl fails, the marker is missing and the result is
    // empty.
    Run("openssl asn1parse -inform DER -in " + Quote(derPath) + " | tail -1", &out);
    auto at = out.find("[HEX DUMP]:");
    // 11 is the length of the marker "[HEX DUMP]:".
    if (at == std::string::npos) return "";
    std::string hex = out.substr(at + 11);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    return hex;
}

}  // namespace testsupport

// Leaks of third-party libraries that the sanitizer build must not count
// against the tests: fontconfig keeps its caches until the process ends
// (reached through Qt's font database when a form sets a font).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // The leak sanitizer's runtime looks this function up by its exact name, which is why it has C
    // linkage and stays outside the namespace. Each line of the text is one rule, matched against
    // the frames of a leak's stack.
    return "leak:libfontconfig\n";
}
