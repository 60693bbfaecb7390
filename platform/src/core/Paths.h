// Places on disk of the layer (XDG base directories, the machine root) and
// the safe way to write a file there. Internal to the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// $HOME when it is absolute, else "/".
std::string Home();
// $XDG_CONFIG_HOME, else $HOME/.config (absolute values only).
std::string UserConfigHome();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataHome();
// $LUMIDOR_MACHINE_ROOT (tests) or "" : the prefix of /etc and /var/lib paths.
std::string MachineRoot();

// Creates the folder and its missing parents; new folders get `mode`.
// False (errno set) when it cannot be made or is not a folder.
bool MakeDirs(const std::string& path, unsigned mode);

// Writes the bytes to a new temporary file beside `path` (created
// exclusively, never through a link), flushes it to disk and renames it over
// `path`. The file gets `mode`. False (errno set) on any failure, in which
// case `path` is unchanged.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode);

// Reads a whole file. False with errno set (ENOENT when it does not exist;
// see ReadRegularFile for what is not a regular file).
bool ReadWholeFile(const std::string& path, std::string& out);

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Failed };

// Reads a regular file of at most `limit` bytes. The file is opened without
// blocking and never through a link, so a named pipe, a device or a link
// planted under a file's name is not waited on or followed: it is reported
// once on stderr and skipped (NotRegular). errno is set on every failure
// (ENOENT Missing, EINVAL NotRegular, EFBIG TooLarge).
// `info`, when given, receives the file's status as it was opened.
ReadStatus ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t limit,
                           struct stat* info = nullptr);

// Whether a folder or file of the stores or keys may be believed: it is the
// user's own (or root's, where `rootOk`: the machine's folders) and no one
// else can write it (group and others have no write bit), as OpenSSH asks of
// its keys. Otherwise a short Portuguese reason (in `why` when given).
bool OwnedAndPrivate(const struct stat& st, bool rootOk, std::string* why = nullptr);

// Whether a key file may be believed: as OwnedAndPrivate, and no one else
// may read it either (group and others have no permission at all), as
// OpenSSH asks of private keys.
bool OwnedAndSecret(const struct stat& st, bool rootOk, std::string* why = nullptr);

// Checks a path as OpenSSH checks the path of a key: the path itself with
// OwnedAndPrivate, then every folder above it up to the user's home folder
// (included), or up to "/" for a path outside it. A folder above must be the
// user's own or root's, and no one else may write it, except a folder of
// root's with the sticky bit (/tmp), where no one else can rename or remove
// what is inside. A symbolic link on the way counts as its owner's (it must
// be the user's own, or root's) and is followed: its target is checked the
// same way. Missing parts pass (there is nothing to read). False with the
// reason in `why`, which names the part at fault when it is not `path`.
bool SecurePath(const std::string& path, bool rootOk, std::string* why = nullptr);

// Checks a folder with SecurePath. A folder that fails is reported once per
// process on stderr. True for a missing folder (there is nothing to read);
// false, with the reason in `why`, otherwise.
bool TrustedFolder(const std::string& folder, bool rootOk, std::string* why = nullptr);

// Reports once per process on stderr that a file or folder is not read, and why.
void ReportUntrusted(const std::string& path, bool folder, const std::string& why);

// The lines saying what was not read, as a block of the C heap for the
// caller to free; null when there are none, or (last error
// ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.
char* SkippedText(const std::string& lines);

// Removes the temporary files and folders of ours that a writer killed in
// the middle left in `folder`: the entries whose name `isOurs` recognises.
// Call it only while holding the folder's writers' lock (LockFolder): every
// writer of the folder holds it while its temporary files exist, so those
// seen then belong to no live process. Entries that are not the user's own
// are left alone. `names`, when given, receives every name the folder held
// (for a caller that looks for more than temporaries in the same reading).
// Returns how many were removed; -1 (errno set) when the folder could not be
// read, 0 when it does not exist.
int RemoveStaleTemporaries(const std::string& folder, bool (*isOurs)(const std::string& name),
                           std::vector<std::string>* names = nullptr);

// Whether a name is one that WriteFileAtomic gives its temporary files
// ("<name>.tmp-XXXXXX").
bool IsAtomicWriteTemporary(const std::string& name);

// The platform's error number for a failed file or folder operation's errno.
uint32_t ErrnoToError(int e);

// The lock that writers of a folder (a store, the key folder) take, shared
// between processes: flock on the file "<folder>.lock" beside it (0600; beside,
// so that the folder holds only what it is for). A thread that
// holds it may take it again, so the layer's own writers nest inside a
// caller's longer hold; other threads of the process wait for it as other
// processes do. Each LockFolder that succeeds is undone by one UnlockFolder
// on the same thread. False with errno set when it cannot be taken (EDEADLK
// when this thread holds it for reading).
//
// The lock file also says whether the folder may hold what a writer killed in
// the middle left: "dirty" from the moment a writer takes the lock until it
// gives it back with the folder as clean as it found it, "clean" then.
// SweepFolder acts on that, so that the clearing costs nothing while no
// writer has died.
bool LockFolder(const std::string& folder);
void UnlockFolder(const std::string& folder);

// The lock that readers of a folder take, shared with other readers and
// excluding writers (flock LOCK_SH on the same file), so that a reader sees
// no writer's work half done. Within a thread it nests inside a hold of
// either kind; undone by UnlockFolder. A thread holding it cannot take the
// writers' lock. The lock file is made when missing (so that writers and
// readers lock one file), the folder is not.
bool LockFolderForReading(const std::string& folder);

// With the folder's writers' lock held by this thread: runs `sweep` (which
// removes what killed writers left in the folder, and says whether it read
// the folder through) unless the folder is known to hold nothing of the
// kind: the lock file said "clean" when the lock was taken, and this process
// has swept the folder before (a process's first sweep of a folder also
// clears what a crash of the whole machine left, which no lock file records).
// A hold that ends without a sweep when one was due leaves the folder
// "dirty" for the next writer.
void SweepFolder(const std::string& folder, bool (*sweep)(const std::string& folder));
// With the folder's writers' lock held by this thread: this writer leaves
// something of its own for the next writer's sweep (a temporary it could not
// remove), so the lock file stays "dirty".
void LeaveForSweep(const std::string& folder);

class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : folder_(folder), locked_(LockFolder(folder)) {}
    ~FolderLock() {
        if (locked_) UnlockFolder(folder_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return locked_; }

private:
    std::string folder_;
    bool locked_;
};

// An exclusive advisory lock (flock) on a lock file, held while the object lives.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace platform
