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

}  // namespace testsupport
