// Which files and folders of the stores and keys may be believed (owner and
// permissions, of the path and of every folder above it), and the reports of
// those that were not read (see Paths.h).
#include "core/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform {

// Ownership is judged before the write bits, so a file that fails both gets the owner's reason.
// Mode 0755 passes, 0775 is refused for the group's write bit.
bool OwnedAndPrivate(const struct stat& st, bool rootOk, std::string* why) {
    const char* reason = nullptr;
    if (st.st_uid != geteuid() && !(rootOk && st.st_uid == 0))
        reason = "pertence a outro usuário";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        reason = "outros usuários têm permissão de gravar";
    if (reason && why) *why = reason;
    return reason == nullptr;
}

// The last error is set only when malloc fails, which tells that null from the null of empty
// `lines`. The extra byte carries the terminating NUL.
char* SkippedText(const std::string& lines) {
    if (lines.empty()) return nullptr;
    char* block = static_cast<char*>(std::malloc(lines.size() + 1));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(block, lines.c_str(), lines.size() + 1);
    return block;
}

// The set is keyed by the path alone: a second report of the same path stays silent even with
// another reason. It stops growing at 1000 paths, after which new ones are no longer reported.
void ReportUntrusted(const std::string& path, bool folder, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> g(lock);
    if (reported.size() < 1000 && reported.insert(path).second)
        std::fprintf(stderr, folder ? "lumidor: a pasta %s não foi lida: %s.\n" : "lumidor: o arquivo %s não foi lido: %s.\n",
                     path.c_str(), why.c_str());
}

// The added mask covers all the bits of the group and others, so 0640 passes the first check and
// is refused here, while 0600 passes both.
bool OwnedAndSecret(const struct stat& st, bool rootOk, std::string* why) {
    if (!OwnedAndPrivate(st, rootOk, why)) return false;
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        if (why) *why = "outros usuários têm permissão de ler";
        return false;
    }
    return true;
}

namespace {

// "/a/b" gives "/a"; "/a", "/" or a name without a slash gives "/". Repeated calls therefore end
// at the root, where SecureWalk stops.
std::string ParentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// One walk of SecurePath from `path` up. `target` is set when `path` is what
// a link points to, so that a reason about it names it.
bool SecureWalk(std::string path, bool rootOk, bool target, int depth, std::string& why) {
    // Each link followed adds one to the depth, so links that point at each other end here instead
    // of recursing for ever.
    if (depth > 16) {
        why = "há links demais no caminho";
        return false;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        // Not absolute: only the thing itself can be judged.
        struct stat st {};
        return stat(path.c_str(), &st) != 0 || OwnedAndPrivate(st, rootOk, &why);
    }
    struct stat home {};
    // The home folder is recognised by device and inode, so the walk stops there however its path
    // is spelled. Without a usable home it goes on to "/".
    const bool haveHome = stat(Home().c_str(), &home) == 0 && S_ISDIR(home.st_mode);
    const uid_t me = geteuid();
    bool leaf = true;
    std::string cur = path;
    for (int steps = 0; steps < 4096; ++steps) {
        struct stat st {};
        if (lstat(cur.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me && st.st_uid != 0) {
                    why = leaf && !target ? std::string("é um link de outro usuário")
                                          : "o link " + cur + ", no caminho, pertence a outro usuário";
                    return false;
                }
                std::vector<char> buf(PATH_MAX + 1);
                const ssize_t n = readlink(cur.c_str(), buf.data(), buf.size() - 1);
                if (n > 0) {
                    std::string to(buf.data(), static_cast<size_t>(n));
                    // A relative target counts from the link's own folder: "../b" read at
                    // "/home/a/x" becomes "/home/a/../b".
                    if (to[0] != '/') to = ParentOf(cur) + "/" + to;
                    std::string inner;
                    // A link in the leaf's place keeps the caller's rootOk; a folder above may be
                    // root's in any case. Once the target passes, the walk still goes on above the
                    // link, since whoever can write there could replace it.
                    if (!SecureWalk(to, leaf ? rootOk : true, true, depth + 1, inner)) {
                        why = inner;
                        return false;
                    }
                }
            } else {
                std::string reason;
                bool ok;
                if (leaf) {
                    ok = OwnedAndPrivate(st, rootOk, &reason);
                } else if (st.st_uid != me && st.st_uid != 0) {
                    ok = false;
                    reason = "pertence a outro usuário";
                } else {
                    // root's sticky folders (/tmp): no one else can rename or
                    // remove what is inside.
                    ok = !(st.st_mode & (S_IWGRP | S_IWOTH)) ||
                         (st.st_uid == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
                    reason = "outros usuários têm permissão de gravar";
                }
                // The reason's first letter picks the word order: "pertence" follows the folder's
                // name, "outros" comes before it. A reworded reason must keep to this.
                if (!ok) {
                    if (leaf && !target)
                        why = reason;
                    else if (leaf)
                        why = "o destino do link, " + cur + ", " + reason;
                    else if (reason[0] == 'p')
                        why = "a pasta " + cur + ", que a contém, " + reason;
                    else
                        why = reason + " na pasta " + cur + ", que a contém";
                    return false;
                }
                if (haveHome && S_ISDIR(st.st_mode) && st.st_dev == home.st_dev && st.st_ino == home.st_ino)
                    return true;
            }
        }
        if (cur == "/") return true;
        cur = ParentOf(cur);
        leaf = false;
    }
    return true;
}

}  // namespace

bool SecurePath(const std::string& path, bool rootOk, std::string* why) {
    std::string reason;
    if (SecureWalk(path, rootOk, false, 0, reason)) return true;
    if (why) *why = reason;
    return false;
}

// `why` is filled on each failure, though the report on stderr appears once per path.
bool TrustedFolder(const std::string& folder, bool rootOk, std::string* why) {
    std::string reason;
    if (SecurePath(folder, rootOk, &reason)) return true;
    ReportUntrusted(folder, true, reason);
    if (why) *why = reason;
    return false;
}

}  // namespace platform
