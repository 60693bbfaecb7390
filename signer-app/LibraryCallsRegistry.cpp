// The application's settings: values under its key in the registry, read
// from the current user's or the machine's hive, written for the user.
#include "LibraryCalls.h"

#include "platform/registry.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace Lib {

namespace {

// Reads and writes the settings as typed values under one registry key. Both readers go through
// QueryValue, which opens the key in the hive asked for, checks type and size and hands back raw
// bytes that they turn into an int or a QString. Both writers go through SetValue, which writes to
// the current user's hive alone. Failure comes back as false, and the readers then leave the
// caller's output untouched.
HKEY Root(Hive hive) { return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

bool QueryValue(Hive hive, const char* value, DWORD wantType, std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(Root(hive), kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, cb = 0;
    bool ok = RegQueryValueExA(key, value, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == wantType &&
              cb <= 65536;
    if (ok) {
        data->assign(cb + 1, 0);
        // cb still holds the first call's size, so a value that grew in between fails here instead
        // of overrunning the buffer.
        ok = RegQueryValueExA(key, value, nullptr, &type, data->data(), &cb) == ERROR_SUCCESS && type == wantType;
        if (ok) data->resize(cb);
    }
    RegCloseKey(key);
    return ok;
}

bool SetValue(const char* value, DWORD type, const BYTE* data, DWORD cb) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, value, 0, type, data, cb) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace

bool RegReadInt(Hive hive, const char* value, int* out) {
    std::vector<BYTE> data;
    if (!QueryValue(hive, value, REG_DWORD, &data) || data.size() != 4) return false;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    *out = static_cast<int>(v);
    return true;
}

bool RegReadText(Hive hive, const char* value, QString* out) {
    std::vector<BYTE> data;
    if (!QueryValue(hive, value, REG_SZ, &data)) return false;
    // A stored string may lack its NUL, so the end of the data also stops the scan.
    size_t n = 0;
    while (n < data.size() && data[n]) ++n;
    *out = QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(n));
    return true;
}

bool RegWriteInt(const char* value, int data) {
    uint32_t v = static_cast<uint32_t>(data);
    BYTE bytes[4];
    std::memcpy(bytes, &v, 4);
    return SetValue(value, REG_DWORD, bytes, 4);
}

bool RegWriteText(const char* value, const QString& data) {
    QByteArray bytes = data.toUtf8();
    // The size of a REG_SZ counts the NUL: "AD" is stored as 3 bytes.
    return SetValue(value, REG_SZ, reinterpret_cast<const BYTE*>(bytes.constData()),
                    static_cast<DWORD>(bytes.size() + 1));
}

}  // namespace Lib
