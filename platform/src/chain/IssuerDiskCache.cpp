// The disk cache of fetched issuer locations: one file per URL in the user's
// cache folder, kept a day when the location gave certificates and ten
// minutes when it gave nothing (see IssuerFetch.h).
#include "chain/IssuerFetchShared.h"

#include "core/Paths.h"
#include "platform/strings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::chain {

namespace {

std::string CacheFolder() {
    const char* v = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (v && v[0] == '/') base = v;
    else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.cache";
    }
    return base + "/lumidor/issuers";
}

// The file of a URL in the cache folder: the hexadecimal SHA-256 of the URL.
std::string CacheName(const std::string& url) {
    unsigned char digest[32];
    unsigned int n = 0;
    if (!EVP_Digest(url.data(), url.size(), digest, &n, EVP_sha256(), nullptr)) return std::string();
    return HexLower(digest, n) + ".crt";
}

// The cache folder is used only when it is a folder of this user that
// nobody else can reach, on a path that nobody else can change: every folder
// above it is checked as the stores' are (SecurePath), so a parent that
// others may write, or a link to a folder of theirs, makes the cache unread
// and unwritten.
bool PrivateFolder(const std::string& folder) {
    struct stat dir {};
    return lstat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) && dir.st_uid == geteuid() &&
           !(dir.st_mode & 077) && TrustedFolder(folder, false);
}

}  // namespace

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Cached ReadCached(const std::string& url, std::vector<uint8_t>& body, long long* age) {
    const std::string folder = CacheFolder();
    const std::string name = CacheName(url);
    if (folder.empty() || name.empty()) return Cached::None;
    if (!PrivateFolder(folder)) return Cached::None;
    std::vector<uint8_t> file;
    struct stat st {};
    if (ReadRegularFile(folder + "/" + name, file, kMaxBodyBytes + kMaxUrlLength + 1, &st) != ReadStatus::Ok)
        return Cached::None;
    if (st.st_uid != geteuid() || (st.st_mode & 077)) return Cached::None;
    if (file.size() < url.size() + 1 || std::memcmp(file.data(), url.data(), url.size()) != 0 || file[url.size()] != '\n')
        return Cached::None;
    const bool failed = file.size() == url.size() + 1;  // no body: the location gave nothing
    const long long old = NowSeconds() - static_cast<long long>(st.st_mtime);
    if (old < 0 || old >= (failed ? kKeepFailureSeconds : kKeepSeconds)) {
        unlink((folder + "/" + name).c_str());  // expired: the next fetch writes it anew
        return Cached::None;
    }
    if (age) *age = old;
    if (failed) return Cached::Failed;
    body.assign(file.begin() + static_cast<long>(url.size()) + 1, file.end());
    return Cached::Body;
}

void WriteCached(const std::string& url, const std::vector<uint8_t>& body) {
    const std::string folder = CacheFolder();
    const std::string name = CacheName(url);
    if (folder.empty() || name.empty()) return;
    const auto slash = folder.find_last_of('/');
    if (!MakeDirs(folder.substr(0, slash), 0700) || !MakeDirs(folder, 0700)) return;
    if (!PrivateFolder(folder)) return;  // a folder others can reach is neither read nor written
    std::string data = url + "\n";
    data.append(reinterpret_cast<const char*>(body.data()), body.size());
    WriteFileAtomic(folder + "/" + name, data, 0600);
}

}  // namespace platform::chain
