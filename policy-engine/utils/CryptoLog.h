// The engine's diagnostic log: a text file that a user or a support person
// switches on by creating <application-data folder>/Ovik/Pelorin.txt. When
// the file does not exist at load, every write is a no-op and nothing is
// created. Lines are "[<local time>]<text>", UTF-8 with LF line ends.
//
// The engine's callers and the signature library's download thread write at
// the same time: each Write holds one lock for its whole text, so lines are
// never mixed. The process-wide instance is never destroyed (the library
// may still call into it while the process ends); Detach closes it, and
// writes after that are no-ops.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/wincrypt.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class CryptoProvider;

class CryptoLog : public Utils::NonCopyable<CryptoLog> {
public:
    // A closed log; Open decides once whether it writes.
    CryptoLog() = default;
    virtual ~CryptoLog();

    // The process's log, opened on first use (at load) and never destroyed.
    static CryptoLog& Instance();

    // Finds the file (<application-data folder>/Ovik/Pelorin.txt) and opens
    // it for appending when it exists. Only the first call does anything.
    void Open();
    // Flushes and closes the file; every later write is a no-op.
    void Detach();
    bool IsOpen() const;
    // The path found by Open (empty when the folder could not be found).
    const std::string& GetPath() const { return path_; }

    // Writes a text of one or more lines, each with its time prefix.
    void Write(const char* text);
    // printf rules; the text is never cut; a null "%s" prints "(null)".
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text form of a status chain; an empty holder writes nothing.
    void LogStatus(const StatusHolder* status);
    // The module table of the process: every loaded module with a version.
    void LogModules();
    // A certificate dump and its key provider. Nothing is done while the
    // log is closed; the key is acquired silently, so logging never asks
    // for a passphrase (a protected key logs the silent-context status).
    // A verification logs the dump alone (`withKey` false): it has no
    // business with the signer's private key. The certificate is an
    // X509Certificate (IsEmpty, Print, GetContext), which stands above this
    // folder.
    template <typename Certificate>
    void LogCertificate(const Certificate& certificate, bool withKey = true) {
        if (!IsOpen() || certificate.IsEmpty()) return;
        std::ostringstream dump;
        certificate.Print(dump);
        LogCertificateDump(dump.str(), certificate.GetContext(), withKey);
    }
    // The text form of a provider.
    void LogProvider(const CryptoProvider& provider);

private:
    // The line that frames a table or a dump in the log.
    static constexpr const char* kRule =
        "--------------------------------------------------------------------------------";

    // The dump framed by rules, then the key's provider when `withKey`.
    void LogCertificateDump(const std::string& dump, PCCERT_CONTEXT context, bool withKey);
    void WriteLocked(const char* text);
    void WritePrefix();

    std::FILE* file_ = nullptr;
    bool overwrite_ = false;  // open an existing file from its start instead of appending
    bool create_ = false;     // create the folder and the file when missing
    bool opened_ = false;     // Open has run
    bool detached_ = false;
    std::string path_;
    mutable std::mutex mutex_;
};

// The file version "a.b.c.d" of a loaded module, by name or path; empty when
// the module is not loaded or carries no version.
Utils::SmallString GetModuleVersion(const char* moduleName);
