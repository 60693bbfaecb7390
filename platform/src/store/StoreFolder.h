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

// The folder of a system store; false with the last error set for a name
// that is not a plain store name or an unknown location.
bool SystemStoreFolder(DWORD location, const std::string& name, std::string& folder);

// Creates the folder (and its parents) when missing: mode 0700 for user
// stores, 0755 for machine stores.
bool EnsureStoreFolder(const std::string& folder, bool machine);

struct FolderItem {
    std::string sha1hex;
    std::vector<uint8_t> encoded;
    uint64_t seq = 0;
    std::map<DWORD, std::vector<uint8_t>> props;
};

// The certificates (crl false) or CRLs of a folder, in order of addition.
// Files that cannot be read are skipped.
std::vector<FolderItem> LoadFolder(const std::string& folder, bool crl);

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
