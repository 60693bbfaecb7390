// System stores on disk.
//
// A system store is a folder: user stores $XDG_DATA_HOME/lumidor/certstores/
// <NAME>/ (default ~/.local/share), machine stores /var/lib/lumidor/
// certstores/<NAME>/ below $LUMIDOR_MACHINE_ROOT when it is set. In it each
// certificate is <SHA1>.cer (DER, the SHA-1 of the encoding in upper-case
// hexadecimal) with its properties in <SHA1>.props; each CRL is <SHA1>.crl
// with <SHA1>.crlprops. A props file is text:
//
//   lumidor-certprops 1
//   seq <decimal>              order of addition
//   prop <id> <hex>            one line per stored property
//
// Every file is written to a temporary file in the folder and renamed into
// place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace certstore {

// A SHA-1 name as the folder's files are named: 40 upper-case hexadecimal digits.
inline bool IsSha1Name(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

inline const char* DataExt(bool crl) { return crl ? ".crl" : ".cer"; }
inline const char* PropsExt(bool crl) { return crl ? ".crlprops" : ".props"; }

// The folder of a system store; false with the last error set for a name
// that is not a plain store name or an unknown location.
bool SystemStoreFolder(DWORD location, const std::string& name, std::string& folder);

// Creates the folder (and its parents) when missing: mode 0700 for user
// stores, 0755 for machine stores. False with the last error set (for a file
// in the way of a folder, ERROR_DIRECTORY).
bool EnsureStoreFolder(const std::string& folder, bool machine);

// Whether a folder is one of the machine's stores (spelled as
// SystemStoreFolder spells them).
bool IsMachineStoreFolder(const std::string& folder);

// Whether a store folder is read at all: it must be the user's own (a
// machine store's may be root's) and writable by no one else. A folder that
// is not is reported once on stderr; `why` says why.
bool TrustedStoreFolder(const std::string& folder, std::string* why = nullptr);

// The writers' lock of a store folder (shared between processes, see
// platform::LockFolder), held while the object lives. error() is 0 when the
// lock is held and the folder may be written: ERROR_ACCESS_DENIED for a folder
// that is not trusted, else what kept the lock from being taken.
class StoreWriteLock {
public:
    explicit StoreWriteLock(const std::string& folder);
    ~StoreWriteLock();
    StoreWriteLock(const StoreWriteLock&) = delete;
    StoreWriteLock& operator=(const StoreWriteLock&) = delete;
    DWORD error() const { return error_; }

private:
    std::string folder_;
    bool locked_ = false;
    DWORD error_ = 0;
};

// Removes what writers killed in the middle left in a store folder: their
// temporary files, and props files whose data file is not there. Only with
// the folder's writers' lock held, through platform::SweepFolder (as
// StoreWriteLock does when it is taken, when a writer may have died). False
// when the folder could not be read.
bool RemoveStaleFiles(const std::string& folder);

struct FolderItem {
    std::string sha1hex;
    std::vector<uint8_t> encoded;
    uint64_t seq = 0;
    std::map<DWORD, std::vector<uint8_t>> props;
};

// The certificates (crl false) or CRLs of a folder, in order of addition.
// Files that cannot be read are skipped. A folder or file that is not the
// user's own or that others may write is not read: it is reported once on
// stderr and, in `skipped` when given, as "<path>: <reason>".
std::vector<FolderItem> LoadFolder(const std::string& folder, bool crl, std::vector<std::string>* skipped = nullptr);

// One item of a folder by its SHA-1 name, read as LoadFolder reads it; false
// when it is not there or is not read.
bool LoadFolderItem(const std::string& folder, bool crl, const std::string& sha1hex, FolderItem& item);
// Whether the folder has a data file of that name (read or not).
bool FolderItemExists(const std::string& folder, bool crl, const std::string& sha1hex);

// The text of a props file, and its reading (a file that is not one leaves
// `seq` and `props` as they were; a line that cannot be read is skipped).
std::string PropsText(uint64_t seq, const std::map<DWORD, std::vector<uint8_t>>& props);
void ParseProps(const std::vector<uint8_t>& data, uint64_t& seq, std::map<DWORD, std::vector<uint8_t>>& props);

// Writes the item's data file and props file. On failure (last error set)
// the folder keeps what it held before.
bool WriteFolderItem(const std::string& folder, bool crl, const std::string& sha1hex,
                     const std::vector<uint8_t>& encoded, uint64_t seq,
                     const std::map<DWORD, std::vector<uint8_t>>& props);
// Rewrites only the props file.
bool WriteFolderProps(const std::string& folder, bool crl, const std::string& sha1hex, uint64_t seq,
                      const std::map<DWORD, std::vector<uint8_t>>& props);
bool RemoveFolderItem(const std::string& folder, bool crl, const std::string& sha1hex);

// A new sequence number, larger than any handed out before in this process
// (nanoseconds of the clock).
uint64_t NextSequence();

// Writes a file atomically (temporary file in the same folder, then rename).
bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, mode_t mode);

}  // namespace certstore
