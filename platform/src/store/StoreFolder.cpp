#include "store/StoreFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/Paths.h"
#include "platform/certstore.h"
#include "platform/strings.h"

namespace certstore {

namespace {

std::string EnvPath(const char* name) {
    const char* v = getenv(name);
    // Relative values are ignored, as the base-directory rules say.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

bool IsStoreNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ' ';
}

// A certificate, CRL or properties file of the folder; what is not a regular
// file (a named pipe, a device, a link) is skipped without waiting on it.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    return platform::ReadRegularFile(path, out, limit) == platform::ReadStatus::Ok;
}

// The same for a file whose contents are believed: one that is not the
// user's own, or that others may write, is reported and skipped.
bool ReadTrustedFile(const std::string& path, std::vector<uint8_t>& out, size_t limit, bool machine,
                     std::vector<std::string>* skipped, struct stat* info = nullptr) {
    struct stat own {};
    struct stat& st = info ? *info : own;
    if (platform::ReadRegularFile(path, out, limit, &st) != platform::ReadStatus::Ok) return false;
    std::string why;
    if (platform::OwnedAndPrivate(st, machine, &why)) return true;
    out.clear();
    platform::ReportUntrusted(path, false, why);
    if (skipped) skipped->push_back(path + ": " + why);
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsSha1Name(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string PropsText(uint64_t seq, const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string s = "lumidor-certprops 1\nseq " + std::to_string(seq) + "\n";
    for (const auto& [id, value] : props) {
        s += "prop " + std::to_string(id) + " ";
        s += platform::HexUpper(value.data(), value.size());
        s += "\n";
    }
    return s;
}

void ParseProps(const std::vector<uint8_t>& data, uint64_t& seq, std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string text(data.begin(), data.end());
    size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!header) {
            if (line != "lumidor-certprops 1") return;
            header = true;
            continue;
        }
        if (line.rfind("seq ", 0) == 0) {
            seq = strtoull(line.c_str() + 4, nullptr, 10);
        } else if (line.rfind("prop ", 0) == 0) {
            char* end = nullptr;
            unsigned long id = strtoul(line.c_str() + 5, &end, 10);
            if (!end || *end != ' ' || id == 0 || id > 0xFFFFFFFFul) continue;
            std::string hex(end + 1);
            if (hex.size() % 2) continue;
            std::vector<uint8_t> v;
            v.reserve(hex.size() / 2);
            bool ok = true;
            for (size_t i = 0; i < hex.size(); i += 2) {
                int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
                if (hi < 0 || lo < 0) {
                    ok = false;
                    break;
                }
                v.push_back((uint8_t)(hi << 4 | lo));
            }
            if (ok) props[(DWORD)id] = std::move(v);
        }
    }
}

const char* DataExt(bool crl) { return crl ? ".crl" : ".cer"; }
const char* PropsExt(bool crl) { return crl ? ".crlprops" : ".props"; }

}  // namespace

bool SystemStoreFolder(DWORD location, const std::string& name, std::string& folder) {
    // Store names are case-insensitive; the folder uses the upper-case form.
    std::string upper;
    for (char c : name) upper += (char)((c >= 'a' && c <= 'z') ? c - 32 : c);
    bool ok = !upper.empty() && upper.size() <= 64 && upper != "." && upper != ".." && upper[0] != '.';
    for (char c : upper) ok = ok && IsStoreNameChar(c);
    if (!ok) {
        SetLastError((DWORD)E_INVALIDARG);
        return false;
    }
    if (location == CERT_SYSTEM_STORE_CURRENT_USER) {
        std::string base = EnvPath("XDG_DATA_HOME");
        if (base.empty()) {
            std::string home = EnvPath("HOME");
            if (home.empty()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return false;
            }
            base = home + "/.local/share";
        }
        folder = base + "/lumidor/certstores/" + upper;
        return true;
    }
    if (location == CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        folder = EnvPath("LUMIDOR_MACHINE_ROOT") + "/var/lib/lumidor/certstores/" + upper;
        return true;
    }
    SetLastError((DWORD)E_INVALIDARG);
    return false;
}

bool EnsureStoreFolder(const std::string& folder, bool machine) {
    if (!platform::MakeDirs(folder, machine ? 0755 : 0700)) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    return true;
}

static bool IsMachineStoreFolder(const std::string& folder) {
    // Spelled as SystemStoreFolder spells the machine's folders.
    const std::string machine = EnvPath("LUMIDOR_MACHINE_ROOT") + "/var/lib/lumidor/certstores/";
    return folder.compare(0, machine.size(), machine) == 0;
}

bool TrustedStoreFolder(const std::string& folder, std::string* why) {
    return platform::TrustedFolder(folder, IsMachineStoreFolder(folder), why);
}

namespace {

bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "<SHA1>.<ext>.tmp-<pid>-<counter>-<random>", as WriteFileAtomic names them.
bool IsStoreTemporary(const std::string& name) {
    const size_t at = name.find(".tmp-");
    if (at == std::string::npos || at < 41 || !IsSha1Name(name.substr(0, 40)) || name[40] != '.') return false;
    const std::string ext = name.substr(40, at - 40);
    if (ext != ".cer" && ext != ".props" && ext != ".crl" && ext != ".crlprops") return false;
    const size_t a = name.find('-', at + 5), b = a == std::string::npos ? a : name.find('-', a + 1);
    return b != std::string::npos && AllDigits(name, at + 5, a) && AllDigits(name, a + 1, b) &&
           AllDigits(name, b + 1, name.size());
}

// A writer killed between writing a props file and its data file (or
// between removing the one and the other) leaves a props file alone; seen
// under the folder's lock, it is of no live writer and names nothing.
void RemoveOrphanProps(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, bool>> props;  // name, crl
    while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        for (bool crl : {false, true}) {
            const std::string ext = PropsExt(crl);
            if (n.size() == 40 + ext.size() && n.compare(40, std::string::npos, ext) == 0 && IsSha1Name(n.substr(0, 40)))
                props.emplace_back(n.substr(0, 40), crl);
        }
    }
    closedir(d);
    for (const auto& [hex, crl] : props) {
        struct stat st {};
        const std::string data = folder + "/" + hex + DataExt(crl);
        if (lstat(data.c_str(), &st) != 0 && errno == ENOENT) {
            const std::string path = folder + "/" + hex + PropsExt(crl);
            if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) unlink(path.c_str());
        }
    }
}

}  // namespace

StoreWriteLock::StoreWriteLock(const std::string& folder) : folder_(folder) {
    std::string why;
    if (!platform::LockFolder(folder)) {
        error_ = platform::ErrnoToError(errno);
        return;
    }
    locked_ = true;
    if (!TrustedStoreFolder(folder, &why)) {
        error_ = ERROR_ACCESS_DENIED;
        return;
    }
    RemoveStaleFiles(folder);
}

void RemoveStaleFiles(const std::string& folder) {
    // Every writer of the folder holds the lock while its temporary files
    // exist: those found now are what a writer killed in the middle left.
    platform::RemoveStaleTemporaries(folder, IsStoreTemporary);
    RemoveOrphanProps(folder);
}

StoreWriteLock::~StoreWriteLock() {
    if (locked_) platform::UnlockFolder(folder_);
}

uint64_t NextSequence() {
    static std::atomic<uint64_t> last{0};
    uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    uint64_t prev = last.load();
    uint64_t next;
    do {
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, mode_t mode) {
    static std::atomic<uint32_t> counter{0};
    std::random_device rd;
    std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                      std::to_string(rd());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        done += (size_t)w;
    }
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        SetLastError(platform::ErrnoToError(err));
        return false;
    }
    return true;
}

namespace {

bool ReadItem(const std::string& folder, bool crl, const std::string& hex, bool machine, FolderItem& it,
              std::vector<std::string>* skipped) {
    const std::string ext = DataExt(crl);
    it.sha1hex = hex;
    // No certificate comes near 16 MiB; revocation lists are capped as
    // downloads are.
    struct stat st {};
    if (!ReadTrustedFile(folder + "/" + hex + ext, it.encoded, crl ? (64u << 20) : (16u << 20), machine, skipped,
                         &st) ||
        it.encoded.empty())
        return false;
    std::vector<uint8_t> props;
    if (ReadTrustedFile(folder + "/" + hex + PropsExt(crl), props, 16u << 20, machine, skipped))
        ParseProps(props, it.seq, it.props);
    if (it.seq == 0) {
        // No order recorded: after every recorded one, by the file's time.
        it.seq = (uint64_t)st.st_mtim.tv_sec * 1000000000ULL + (uint64_t)st.st_mtim.tv_nsec;
        it.seq |= 1ULL << 63;
    }
    return true;
}

}  // namespace

bool LoadFolderItem(const std::string& folder, bool crl, const std::string& sha1hex, FolderItem& item) {
    const bool machine = IsMachineStoreFolder(folder);
    return TrustedStoreFolder(folder) && ReadItem(folder, crl, sha1hex, machine, item, nullptr);
}

bool FolderItemExists(const std::string& folder, bool crl, const std::string& sha1hex) {
    struct stat st {};
    return lstat((folder + "/" + sha1hex + DataExt(crl)).c_str(), &st) == 0;
}

std::vector<FolderItem> LoadFolder(const std::string& folder, bool crl, std::vector<std::string>* skipped) {
    std::vector<FolderItem> items;
    const bool machine = IsMachineStoreFolder(folder);
    std::string why;
    if (!platform::TrustedFolder(folder, machine, &why)) {
        if (skipped) skipped->push_back(folder + ": " + why);
        return items;
    }
    DIR* d = opendir(folder.c_str());
    if (!d) return items;
    std::string ext = DataExt(crl);
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == 40 + ext.size() && n.compare(40, ext.size(), ext) == 0 && IsSha1Name(n.substr(0, 40)))
            names.push_back(n.substr(0, 40));
    }
    closedir(d);
    for (const std::string& hex : names) {
        FolderItem it;
        if (ReadItem(folder, crl, hex, machine, it, skipped)) items.push_back(std::move(it));
    }
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) {
        return a.seq != b.seq ? a.seq < b.seq : a.sha1hex < b.sha1hex;
    });
    return items;
}

bool WriteFolderProps(const std::string& folder, bool crl, const std::string& sha1hex, uint64_t seq,
                      const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string text = PropsText(seq, props);
    return WriteFileAtomic(folder + "/" + sha1hex + PropsExt(crl), (const uint8_t*)text.data(), text.size(), 0600);
}

bool WriteFolderItem(const std::string& folder, bool crl, const std::string& sha1hex,
                     const std::vector<uint8_t>& encoded, uint64_t seq,
                     const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string propsPath = folder + "/" + sha1hex + PropsExt(crl);
    std::vector<uint8_t> oldProps;
    bool hadProps = ReadWholeFile(propsPath, oldProps, 16u << 20);
    if (!WriteFolderProps(folder, crl, sha1hex, seq, props)) return false;
    if (!WriteFileAtomic(folder + "/" + sha1hex + DataExt(crl), encoded.data(), encoded.size(), 0600)) {
        DWORD err = GetLastError();
        // Put the props file back as it was.
        if (hadProps) WriteFileAtomic(propsPath, oldProps.data(), oldProps.size(), 0600);
        else unlink(propsPath.c_str());
        SetLastError(err);
        return false;
    }
    return true;
}

bool RemoveFolderItem(const std::string& folder, bool crl, const std::string& sha1hex) {
    std::string data = folder + "/" + sha1hex + DataExt(crl);
    if (unlink(data.c_str()) != 0 && errno != ENOENT) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    unlink((folder + "/" + sha1hex + PropsExt(crl)).c_str());
    return true;
}

}  // namespace certstore
