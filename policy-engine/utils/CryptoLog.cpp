/*
 * Writes time-stamped lines to one text file and turns status chains, the module table,
 * certificates and providers into text for it. The Log functions build their whole text in memory
 * and hand it to Write, which takes the mutex once and lets WriteLocked split it into lines. Open
 * sets file_ at most once and Detach closes it for good. IsOpen and Write lock the same
 * non-recursive mutex, so neither may be called while it is held.
 */
#include "utils/CryptoLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/module.h"
#include "platform/shell.h"
#include "utils/CryptoProvider.h"
#include "utils/DateTime.h"

CryptoLog::~CryptoLog() { Detach(); }

CryptoLog& CryptoLog::Instance() {
    static CryptoLog* log = [] {
        auto* l = new CryptoLog;
        l->Open();
        return l;
    }();
    return *log;
}

void CryptoLog::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened_) return;
    // Set before anything can fail, so a failed attempt also counts and the file is not looked for
    // again.
    opened_ = true;
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, folder) != S_OK) return;
    if (!PathAppendA(folder, "Ovik")) return;
    char file[MAX_PATH];
    std::memcpy(file, folder, sizeof file);
    if (!PathAppendA(file, "Pelorin.txt")) return;
    // Stored before the file is opened, so GetPath names the place even when no file is there.
    path_ = file;
    // Only an existing file is opened: the test and the open are one step.
    int flags = O_WRONLY | O_CLOEXEC | (overwrite_ ? O_TRUNC : O_APPEND);
    int fd = ::open(file, flags);
    // Reached only with create_ set. O_EXCL makes the open fail if another process has created the
    // file in the meantime, and the log then stays closed.
    if (fd < 0 && errno == ENOENT && create_) {
        ::mkdir(folder, 0700);
        fd = ::open(file, flags | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0) return;
    // The mode has to agree with the flags of the descriptor. With "w", fdopen does not truncate;
    // O_TRUNC has already done that.
    file_ = ::fdopen(fd, overwrite_ ? "w" : "a");
    // fdopen takes over the descriptor only when it succeeds, so on failure it is closed here.
    if (!file_) ::close(fd);
}

void CryptoLog::Detach() {
    // Waits for a write in progress, so the file is not closed in the middle of a text.
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ = true;
    if (file_) {
        std::fflush(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool CryptoLog::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr && !detached_;
}

// The caller holds the mutex and has checked that file_ is not null.
void CryptoLog::WritePrefix() {
    Utils::DateTime now;
    now.SetToLocalTime();
    std::ostringstream os;
    os << '[';
    now.Print(os);
    os << ']';
    std::string prefix = os.str();
    std::fwrite(prefix.data(), 1, prefix.size(), file_);
}

// The prefix is written at the first character of a line, so an empty line gets none. "a\r\n\nb"
// becomes a prefixed "a", a bare line feed and a prefixed "b" with an added line feed, then a
// flush.
void CryptoLog::WriteLocked(const char* text) {
    bool lineStarted = false;
    const char* p = text;
    for (; *p; ++p) {
        char c = *p;
        if (c == '\r') continue;
        if (c == '\n') {
            std::fputc('\n', file_);
            lineStarted = false;
            continue;
        }
        if (!lineStarted) {
            WritePrefix();
            lineStarted = true;
        }
        std::fputc(c, file_);
    }
    // A text whose last line is not ended gets its line feed and is flushed;
    // one that ends with a line feed waits in the buffer.
    if (lineStarted) {
        std::fputc('\n', file_);
        std::fflush(file_);
    }
}

void CryptoLog::Write(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: Detach may have run since a caller's own IsOpen test.
    if (!file_ || detached_) return;
    WriteLocked(text);
}

void CryptoLog::Printf(const char* format, ...) {
    // This early test spares the formatting when the log is closed; Write makes the deciding one.
    if (!format || !IsOpen()) return;
    va_list args;
    va_start(args, format);
    Utils::SmallString text;
    text.FormatV(format, args);
    va_end(args);
    Write(text.CStr());
}

void CryptoLog::LogStatus(const StatusHolder* status) {
    if (!status || !*status || !IsOpen()) return;
    std::ostringstream os;
    (*status)->Print(os);
    Write(os.str().c_str());
}

void CryptoLog::LogModules() {
    if (!IsOpen()) return;
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    HANDLE process = GetCurrentProcess();
    if (!EnumProcessModules(process, modules.data(), (DWORD)(modules.size() * sizeof(HMODULE)), &needed)) return;
    // needed is the byte count for all modules and can exceed what the array holds. With 8-byte
    // handles, 9600 bytes mean 1200 modules, of which the first 1024 are listed.
    size_t count = std::min<size_t>(needed / sizeof(HMODULE), modules.size());
    std::string table = std::string(kRule) + "\nFileName\tVersion\n";
    for (size_t i = 0; i < count; ++i) {
        char path[MAX_PATH] = {};
        if (GetModuleFileNameExA(process, modules[i], path, MAX_PATH) == 0) continue;
        Utils::SmallString version = GetModuleVersion(path);
        if (version.IsEmpty()) continue;
        table += std::string(path) + "\t" + version.Str() + "\n";
    }
    table += kRule;
    // One text, so that another thread's lines do not land inside the table.
    Write(table.c_str());
}

void CryptoLog::LogProvider(const CryptoProvider& provider) {
    if (!IsOpen()) return;
    std::ostringstream os;
    provider.Print(os);
    Write(os.str().c_str());
}

Utils::SmallString GetModuleVersion(const char* moduleName) {
    if (!moduleName) return {};
    HMODULE module = GetModuleHandleA(moduleName);
    if (!module) return {};
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    // A result that fills the buffer may be a cut path, which would name another file or none.
    if (n == 0 || n >= MAX_PATH) return {};
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path, handle, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    // The root block "\\" is the fixed version structure. info points into block, so it is valid
    // only while block lives.
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &infoLength) || !info ||
        infoLength < sizeof(VS_FIXEDFILEINFO))
        return {};
    Utils::SmallString text;
    text.Format("%d.%d.%d.%d", (int)(info->dwFileVersionMS >> 16), (int)(info->dwFileVersionMS & 0xFFFF),
                (int)(info->dwFileVersionLS >> 16), (int)(info->dwFileVersionLS & 0xFFFF));
    return text;
}

void CryptoLog::LogCertificateDump(const std::string& dump, PCCERT_CONTEXT context, bool withKey) {
    // A closed log acquires nothing.
    if (!IsOpen() || !context) return;
    std::ostringstream os;
    // No line feed is added after the dump, so the dump has to end with its own for the closing
    // rule to stand on a separate line.
    os << kRule << '\n' << dump << kRule;
    Write(os.str().c_str());
    if (!withKey) return;

    // The key is described, never unlocked: a silent acquisition first. A key
    // that needs a passphrase fails here (NTE_SILENT_CONTEXT) and that status
    // is what the log shows; a key that opens silently opens the same way
    // for the provider below.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE probe = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(context,
                                           CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG, nullptr,
                                           &probe, &keySpec, &callerFree)) {
        StatusHolder status;
        Utils::LastErrorStatus(&status, "CryptAcquireCertificatePrivateKey");
        LogStatus(&status);
        return;
    }
    // The probe has served its purpose. It is freed only when the platform hands over ownership,
    // and keySpec tells which interface the handle belongs to and so which call frees it.
    if (callerFree) {
        if (keySpec == CERT_NCRYPT_KEY_SPEC)
            NCryptFreeObject(probe);
        else
            CryptReleaseContext(probe, 0);
    }
    CryptoProvider provider;
    StatusHolder status;
    provider.AcquirePrivateKey(&status, context);
    if (StatusInfo::IsOk(status))
        LogProvider(provider);
    else
        LogStatus(&status);
    provider.Release();
}
