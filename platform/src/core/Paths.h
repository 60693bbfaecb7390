// Places on disk of the layer (XDG base directories, the machine root) and
// the safe way to write a file there. Internal to the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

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
ReadStatus ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t limit);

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
