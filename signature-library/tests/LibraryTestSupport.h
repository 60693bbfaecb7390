// Set-up helpers that the library's tests share (beside testsupport): shell
// commands that must succeed, the out parameters of a call, certificates put
// into the profile's system stores, certificates and lists read from files,
// and a shortened download clock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "DownloadClock.h"
#include "HttpServer.h"
#include "platform/wincrypt.h"
#include "testsupport.h"

namespace libtest {

using testsupport::Hex;

// Runs a shell command that must succeed (a test failure otherwise, with the
// command and its output); its output goes to `out` when given.
int Sh(const std::string& cmd, std::string* out = nullptr);

// The out parameters of a call that hands out a block, starting as
// sentinels so that a failed call is seen to leave them alone.
struct Output {
    BYTE* data = reinterpret_cast<BYTE*>(0x1);
    int32_t length = -77;
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (data != reinterpret_cast<BYTE*>(0x1)) std::free(data);
    }
    bool Untouched() const { return data == reinterpret_cast<BYTE*>(0x1) && length == -77; }
    std::vector<uint8_t> Bytes() const { return {data, data + length}; }
};

// Adds the DER certificate file to a system store of the current user
// ("ROOT", "CA", ...) of the test's profile.
void AddToSystemStore(const char* name, const std::string& derPath);

// The test root in the profile's "ROOT" and the test CA in its "CA".
void TrustTestPki();

// A new certificate of the test CA (testing/pki/issue-cert.sh with the
// options): name.pem, name.der and name.key in the folder; a test failure
// when the script fails. The folder's path of the name, without an ending.
std::string IssueCert(const testsupport::TempDir& tmp, const std::string& name, const std::string& options);

// A list made with OpenSSL: issued by `issuerPem` with `keyPath`, valid from
// now + thisOffset to now + nextOffset (seconds), listing the certificates
// given, revoked at now + revokedOffset, with the reason code `reason`
// (RFC 5280 CRLReason; none when negative).
std::vector<uint8_t> MakeList(const std::string& issuerPem, const std::string& keyPath, long thisOffset,
                              long nextOffset, const std::vector<std::string>& revokedPems, long revokedOffset = -3600,
                              int reason = -1);

// A current, empty list of the test root, made now: its path in the folder,
// for a script's "body_file" (the committed intermediate names it as
// /root.crl).
std::string IssueRootList(const testsupport::TempDir& tmp);

// The library's downloads go through `proxy`, a test server started in proxy
// mode, while this lives (the settings before it come back at its end): a
// list at any address is answered from that server's script by its path,
// among them the root's list that the committed intermediate names at
// http://127.0.0.1:1/root.crl, where nothing listens.
class DownloadsThrough {
public:
    explicit DownloadsThrough(const testsupport::HttpServer& proxy);
    ~DownloadsThrough();
    DownloadsThrough(const DownloadsThrough&) = delete;
    DownloadsThrough& operator=(const DownloadsThrough&) = delete;

private:
    Asn1oid::ProxySettings saved_;
};

// The certificate manager program of the build.
std::string CertStoreTool();

// The engine's log file in the profile (its data folder's Ovik/Pelorin.txt).
std::string EngineLogFile(const testsupport::TempProfile& profile);
// Makes the engine's log file in the profile before a test binds the
// engine: the engine writes its log when the file is there at its load.
// True when the engine of the build is not loaded in this process yet, so
// that the log of its load is in this profile.
bool PrepareEngineLog(const testsupport::TempProfile& profile);
// The test root into the profile's "ROOT" with the certificate manager
// (import-root), as a user does: its exit status, its output in `out`.
int ImportTestRoot(std::string* out);

// A signer of a signer list: its verdicts, status text and holder name.
struct ListedSigner {
    int32_t signature = 0;
    int32_t chain = 0;
    int32_t crl = 0;
    std::string text;
    std::string holder;
};
// The signers of a signed message as the signer list gives them: the message
// loaded (a test failure when it does not load), then the attached list, or
// with `content` the detached list over it, built with the flags; `result`
// (when given) receives the build's own result.
std::vector<ListedSigner> ListSigners(const std::vector<uint8_t>& message, uint32_t verifyFlags, uint32_t crlFlags,
                                      const std::vector<uint8_t>* content = nullptr, int32_t* result = nullptr);
// The one signer of such a list: a test failure when the list does not hold
// exactly one, and an empty record then.
ListedSigner ListOneSigner(const std::vector<uint8_t>& message, uint32_t verifyFlags, uint32_t crlFlags,
                           const std::vector<uint8_t>* content = nullptr, int32_t* result = nullptr);

// The first certificate of the user's "MY" whose subject contains the text.
PCCERT_CONTEXT FromMy(const std::string& subjectText);

// A certificate and its key (PEM files) exported to PKCS #12 by OpenSSL and
// imported into "MY" with the certificate manager, as a new user would; the
// context found by its name, or null.
PCCERT_CONTEXT ImportToMy(const testsupport::TempDir& tmp, const std::string& name, const std::string& keyFile,
                          const std::string& pem);

// A certificate context of a DER file; null when it does not parse.
PCCERT_CONTEXT Load(const std::string& path);
// A revocation-list context of DER bytes; null when they do not parse.
PCCRL_CONTEXT LoadCrl(const std::vector<uint8_t>& der);

// The download's clock for a test: every wait is recorded and takes `realMs`.
struct FastClock {
    explicit FastClock(int realMs = 2);
    ~FastClock();
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;
    std::vector<long long> Waits();
    // The waiter's polls, and the other waits (the retries' pauses).
    size_t Polls();
    std::vector<long long> LongWaits();

private:
    marsibel::SleepFunction old;
    std::mutex m;
    std::vector<long long> waits;
};

}  // namespace libtest
