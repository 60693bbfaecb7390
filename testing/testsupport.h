// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The checkout's root and the public reference data beside it.
std::string SourceRoot();
std::string SharedData();          // ../shared/data; may be absent
bool SharedDataPresent();
std::string PkiDir();              // testing/pki

// A file of the test PKI, e.g. Pki("root.der").
std::string Pki(const std::string& name);

std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// Runs a command (through /bin/sh; tests pass only their own fixed texts and
// temporary paths) and returns its exit status; its standard output and
// standard error are captured together into `output` when given.
int Run(const std::string& command, std::string* output = nullptr);

// Quotes a path or argument for Run().
std::string Quote(const std::string& s);

// A temporary user profile for one test: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR and LUMIDOR_MACHINE_ROOT point into a
// fresh folder, removed (and the previous values restored) on destruction.
class TempProfile {
public:
    TempProfile();
    ~TempProfile();
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::string> unset_;
};

// A fresh temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Bouncy Castle's reading of CMS signed-data files (testing/bc/CmsCheck.java),
// an implementation independent of ours and of OpenSSL's.
struct BcSigner {
    std::string index;        // "0", "1"... or "0.0" for a countersignature
    bool verified = false;
    std::string sorted;       // stored signed attributes in DER order: "yes", "no", "none"
    std::string sid;          // hexadecimal DER of the SignerIdentifier
    std::string serial;       // hexadecimal serial number, or "-"
    std::string ski;          // hexadecimal subject key identifier, or "-"
    std::string reason;       // why it did not verify, or "-"
    std::vector<BcSigner> counters;
};

struct BcResult {
    bool read = false;        // the file was read as signed data
    std::string error;        // why it was not
    int signers = 0, certs = 0, crls = 0;
    bool detached = false;
    std::vector<BcSigner> signerList;
    // True when read and every signer and countersignature verified.
    bool AllVerified() const;
};

struct BcInput {
    std::string message;      // DER, BER or PEM file
    std::string content;      // the content of a detached message, or empty
};

// Checks many files in one run of the JVM (each start costs about a second).
// Throws std::runtime_error when the checker is missing or fails to run.
std::vector<BcResult> BouncyCastleCheck(const std::vector<BcInput>& inputs);
BcResult BouncyCastleCheck(const std::string& message, const std::string& content = "");

// Runs the Bouncy Castle CAdES signer (testing/bc/CadesSign.java) with the
// given arguments (quoted here; "--then" separates several signatures of one
// run) and returns its exit status, its output in `output` when given.
// Throws std::runtime_error when the program is missing.
int BouncyCastleSign(const std::vector<std::string>& args, std::string* output = nullptr);

// Hexadecimal (lower case) of bytes, as the checker prints identifiers.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace testsupport
