// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/hashprov.h"
#include "platform/wincrypt.h"

namespace testsupport {

// The checkout's root and the public reference data beside it.
std::string SourceRoot();
std::string SharedData();          // ../shared/data; may be absent
bool SharedDataPresent();
// The line a test that needs the reference data skips with when it is absent.
inline constexpr const char* kSharedDataAbsent =
    "reference data absent: ../shared/data beside the repository (README.md, \"Reference data\")";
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
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR and LUMIDOR_MACHINE_ROOT point into a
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

// One path for Bouncy Castle's PKIX validator (testing/bc/PkixCheck.java):
// the certificate, the certificates up to the root (nearest first), the
// root as the one trust anchor, the revocation lists (the only source; DER
// or PEM files) and the time of the check (seconds since 1970; 0: now).
struct BcPkixCase {
    std::string cert;
    std::vector<std::string> untrusted;
    std::string root;
    std::vector<std::string> crls;
    long long at = 0;
};
struct BcPkixResult {
    bool valid = false;
    std::string reason;  // the validator's message, words joined by "_"
};
// Every case in one run of the JVM. Throws std::runtime_error when the
// checker is missing or fails to run.
std::vector<BcPkixResult> BouncyCastlePkix(const std::vector<BcPkixCase>& cases);

// Runs the Bouncy Castle CAdES signer (testing/bc/CadesSign.java) with the
// given arguments (quoted here; "--then" separates several signatures of one
// run) and returns its exit status, its output in `output` when given.
// Throws std::runtime_error when the program is missing.
int BouncyCastleSign(const std::vector<std::string>& args, std::string* output = nullptr);

// The command that starts `program` of testing/bc (the class path of the
// compiled checkers and the jars); throws std::runtime_error naming the
// `kind` ("checker", "signer") when they were not built.
std::string BouncyCastleCommand(const std::string& program, const std::string& kind);

// Runs the Bouncy Castle checker `program` of testing/bc with the arguments
// (quoted here) and returns its output. Throws std::runtime_error when the
// checkers were not built or when it fails ("Bouncy Castle <what> failed").
std::string RunBouncyCastleCheck(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& what);

// The words of one checker line, and the value of its "key=value" word.
std::vector<std::string> BcWords(const std::string& line);
std::string BcField(const std::vector<std::string>& words, const std::string& key);

// Hexadecimal (lower case) of bytes, as the checker prints identifiers.
std::string Hex(const std::vector<uint8_t>& bytes);

// The names a shared library exports (`nm -D --defined-only`) into `names`;
// answers nm's exit status, its output in `output` when given.
int DynamicSymbols(const std::string& library, std::set<std::string>* names, std::string* output = nullptr);

// The file version of a module's version resource (dwFileVersionMS and
// dwFileVersionLS), its whole block in `block` when given for further
// queries; false when the module has none.
bool FileVersion(const std::string& module, uint32_t* ms, uint32_t* ls, std::vector<uint8_t>* block = nullptr);

// The unencrypted PKCS #8 DER of a PEM key (empty when it does not read).
std::vector<uint8_t> Pkcs8Der(const std::string& pemPath);

// Points the certificate's key-provider property at a key container of
// `provider` (the software key provider unless named); a provider type of 0
// names a key-storage-provider key.
bool SetKeyProvInfo(PCCERT_CONTEXT cert, const std::string& container, DWORD provType = PROV_RSA_AES,
                    DWORD flags = 0, const char* provider = nullptr);

// The certificate of `certDerPath` with the key of `keyPemPath` in a new
// container of the current profile (protected by `passphrase` when given);
// null when the key, the container or the certificate cannot be made.
PCCERT_CONTEXT CertificateWithKey(const std::string& certDerPath, const std::string& keyPemPath,
                                  const std::string& container, const char* passphrase = nullptr,
                                  DWORD provType = PROV_RSA_AES);

// Adds a DER certificate to the current user's system store `name`
// ("ROOT", "CA", "MY"...), replacing one already there.
bool AddCertificateToSystemStore(const char* name, const std::string& derPath);

// The hexadecimal dump of the last element `openssl asn1parse` shows in a
// DER file (a policy file's signPolicyHash), or empty.
std::string LastHexDump(const std::string& derPath);

// An attached signature of `content` made by the platform's CryptSignMessage
// with the signer's key (through its key property), the signer and `ca` as
// the message's certificates and the given attributes; empty on failure.
std::vector<uint8_t> PlatformSignMessage(PCCERT_CONTEXT signer, PCCERT_CONTEXT ca, const char* hashOid,
                                         std::vector<CRYPT_ATTRIBUTE> signedAttrs,
                                         std::vector<CRYPT_ATTRIBUTE> unsignedAttrs, const std::string& content);

// A signing-time attribute of the current time, as the application passes
// one (a signer without a signing time has no reference time for its
// policy's checks).
struct SigningTimeNow {
    BYTE der[15];
    CRYPT_ATTR_BLOB blob{sizeof der, der};
    CRYPT_ATTRIBUTE attr{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &blob};
    SigningTimeNow() {
        time_t t = time(nullptr);
        struct tm g {};
        gmtime_r(&t, &g);
        char text[16];
        strftime(text, sizeof text, "%y%m%d%H%M%SZ", &g);
        der[0] = 0x17;
        der[1] = 0x0D;
        memcpy(der + 2, text, 13);
    }
};

}  // namespace testsupport
