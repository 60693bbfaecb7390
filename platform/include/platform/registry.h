// The registry of the platform interface: the current user's and the
// machine's hives, with typed values (strings, 32-bit integers, bytes).
//
// Each hive is one text file:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/lumidor/registry/HKEY_CURRENT_USER (default ~/.config)
//   HKEY_LOCAL_MACHINE  $LUMIDOR_MACHINE_ROOT/etc/lumidor/registry/HKEY_LOCAL_MACHINE
// Every call reads the file afresh, so several processes see each other's
// writes. Writes happen under an exclusive lock (flock on "<hive>.lock"), into
// a temporary file that is then renamed over the hive. A hive that cannot be
// parsed is renamed aside ("<hive>.damaged-<time>-<pid>"), a line naming both
// files goes to standard error, and the call that found it fails with
// ERROR_REGISTRY_CORRUPT; the next call starts from an empty hive.
//
// Key and value names compare without regard to ASCII case. Strings keep
// every byte (embedded NULs included); a REG_SZ value is stored without its
// terminating NUL and always read back with one.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define ERROR_KEY_DELETED 1018L

// All return ERROR_SUCCESS or an error number (they do not set the last error).
// A missing key or value gives ERROR_FILE_NOT_FOUND; a write through a key
// opened without KEY_SET_VALUE gives ERROR_ACCESS_DENIED.
PLATFORM_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PLATFORM_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                  REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                                  LPDWORD lpdwDisposition);
// lpData null: only the size (and type) is returned. A buffer that is too
// small gives ERROR_MORE_DATA with the size needed in *lpcbData.
PLATFORM_API LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData);
// REG_DWORD needs exactly 4 bytes; REG_SZ and REG_BINARY take any bytes.
PLATFORM_API LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData);
PLATFORM_API LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
PLATFORM_API LONG RegCloseKey(HKEY hKey);

// The file that holds a hive (for tools and tests).
PLATFORM_API BOOL RegGetHivePathA(HKEY hive, LPSTR lpPath, DWORD cchPath);

// ---------------------------------------------------------------------------
// TRegistry: the small registry class that the system's settings code uses,
// over the functions above. Reading a value that is missing or of another type
// throws ERegistryException, except ReadString, which gives "" for a missing
// value; a failed write throws too.
class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& what) : std::runtime_error(what) {}
};

class TRegistry {
public:
    explicit TRegistry(REGSAM access = KEY_ALL_ACCESS) : access_(access) {}
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return root_; }
    void SetRootKey(HKEY root) {
        CloseKey();
        root_ = root;
    }
    HKEY CurrentKey() const { return current_; }
    // The result of the last registry call.
    LONG LastError() const { return lastError_; }

    // Opens (or, when canCreate, creates) the key below the root; the previous
    // key is closed. True when the key is open.
    bool OpenKey(const std::string& key, bool canCreate) {
        CloseKey();
        HKEY h = nullptr;
        if (canCreate)
            lastError_ = RegCreateKeyExA(root_, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr, &h,
                                         nullptr);
        else
            lastError_ = RegOpenKeyExA(root_, key.c_str(), 0, access_, &h);
        if (lastError_ != ERROR_SUCCESS) return false;
        current_ = h;
        return true;
    }
    bool OpenKeyReadOnly(const std::string& key) {
        CloseKey();
        HKEY h = nullptr;
        lastError_ = RegOpenKeyExA(root_, key.c_str(), 0, KEY_READ, &h);
        if (lastError_ != ERROR_SUCCESS) return false;
        current_ = h;
        return true;
    }
    void CloseKey() {
        if (current_) RegCloseKey(current_);
        current_ = nullptr;
    }
    bool KeyExists(const std::string& key) {
        HKEY h = nullptr;
        lastError_ = RegOpenKeyExA(root_, key.c_str(), 0, KEY_READ, &h);
        if (lastError_ != ERROR_SUCCESS) return false;
        RegCloseKey(h);
        return true;
    }
    bool ValueExists(const std::string& name) {
        DWORD type = 0, size = 0;
        return current_ && (lastError_ = RegQueryValueExA(current_, name.c_str(), nullptr, &type, nullptr, &size)) ==
                               ERROR_SUCCESS;
    }
    // The type of a value, REG_NONE when it is missing.
    DWORD GetDataType(const std::string& name) {
        DWORD type = REG_NONE, size = 0;
        if (!current_ || RegQueryValueExA(current_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }
    int ReadInteger(const std::string& name) {
        DWORD type = 0, value = 0, size = sizeof value;
        lastError_ = current_ ? RegQueryValueExA(current_, name.c_str(), nullptr, &type,
                                                 reinterpret_cast<BYTE*>(&value), &size)
                              : ERROR_INVALID_HANDLE;
        if (lastError_ == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) return static_cast<int>(value);
        if (lastError_ == ERROR_SUCCESS || lastError_ == ERROR_MORE_DATA)
            throw ERegistryException("Tipo de dado inválido para '" + name + "'");
        throw ERegistryException("Falha ao obter dados de '" + name + "'");
    }
    bool ReadBool(const std::string& name) { return ReadInteger(name) != 0; }
    std::string ReadString(const std::string& name) {
        if (!current_) throw ERegistryException("Falha ao obter dados de '" + name + "'");
        DWORD type = 0, size = 0;
        lastError_ = RegQueryValueExA(current_, name.c_str(), nullptr, &type, nullptr, &size);
        if (lastError_ == ERROR_FILE_NOT_FOUND) return std::string();
        if (lastError_ != ERROR_SUCCESS) throw ERegistryException("Falha ao obter dados de '" + name + "'");
        if (type != REG_SZ) throw ERegistryException("Tipo de dado inválido para '" + name + "'");
        std::string data(size, '\0');
        lastError_ = RegQueryValueExA(current_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                      &size);
        if (lastError_ != ERROR_SUCCESS || type != REG_SZ)
            throw ERegistryException("Falha ao obter dados de '" + name + "'");
        data.resize(size);
        if (!data.empty() && data.back() == '\0') data.pop_back();
        return data;
    }
    void WriteInteger(const std::string& name, int value) {
        const DWORD v = static_cast<DWORD>(value);
        Write(name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
    void WriteString(const std::string& name, const std::string& value) {
        Write(name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    }
    bool DeleteValue(const std::string& name) {
        lastError_ = current_ ? RegDeleteValueA(current_, name.c_str()) : ERROR_INVALID_HANDLE;
        return lastError_ == ERROR_SUCCESS;
    }

private:
    void Write(const std::string& name, DWORD type, const BYTE* data, DWORD size) {
        lastError_ = current_ ? RegSetValueExA(current_, name.c_str(), 0, type, data, size) : ERROR_INVALID_HANDLE;
        if (lastError_ != ERROR_SUCCESS) throw ERegistryException("Falha ao gravar dados de '" + name + "'");
    }

    HKEY root_ = HKEY_CURRENT_USER;
    HKEY current_ = nullptr;
    REGSAM access_;
    LONG lastError_ = ERROR_SUCCESS;
};
