// The library's global state: the policy name and version, the proxy, and the
// bound engine entry points; and the start-up that fills them.
//
// Other library files read the state only through these accessors:
//   const ProxySettings proxy = Asn1oid::Proxy();          // a copy
//   auto sign = Asn1oid::EngineSignMessage();
//   if (!sign) return marsibel::result::ENGINE_NOT_BOUND;   // do not call it
//   int32_t r = sign(Asn1oid::PolicyId().c_str(), ...);
//
// Every operation that needs an engine entry point that is not bound returns
// ENGINE_NOT_BOUND (the result-code table's own code for it, which has no
// text of its own) at that step, without calling anything, and leaves its
// outputs unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/wincrypt.h"

// The engine's entry points and the result pair of OvikSignMessage, as the
// engine itself defines them (the buffer of the pair is released with free).
#include "pelorin/Exports.h"

namespace Asn1oid {

// The engine's file name in the folder given to _LoadAdapter.
constexpr const char kEngineFileName[] = "libpelorin.so";
// The application's settings key under HKEY_CURRENT_USER.
constexpr const char kSettingsKey[] = "SOFTWARE\\Davro\\LUMIDOR DAVRO QORT";

struct ProxySettings {
    bool enabled = false;
    std::string host;
    std::string port;  // decimal text
    // "http://" host ":" port when enabled; empty otherwise.
    std::string Text() const { return enabled ? "http://" + host + ":" + port : std::string(); }
};

ProxySettings Proxy();
void SetProxy(bool enabled, const std::string& host, const std::string& port);

std::string PolicyId();
std::string PolicyVersion();
void SetPolicyId(const std::string& name);
void SetPolicyVersion(const std::string& version);

OvikSignMessageFn EngineSignMessage();
OvikVerifyMessageFn EngineVerifyMessage();
OvikAddSignerFn EngineAddSigner();
// Null when the engine is not bound or has no such entry point: then no
// time-stamp token gives a signer a trusted time.
OvikVerifyTimeStampFn EngineVerifyTimeStamp();
void SetEngineModule(void* module);
void SetEngineSignMessage(OvikSignMessageFn f);
void SetEngineVerifyMessage(OvikVerifyMessageFn f);
void SetEngineAddSigner(OvikAddSignerFn f);
void SetEngineVerifyTimeStamp(OvikVerifyTimeStampFn f);

// Holds one provider handle. Hold() makes sure a provider is held: the first
// caller runs `acquire` under the holder's lock, so that threads asking at
// once share one provider and none is leaked; a failed acquisition is tried
// again by the next caller. 0 when a provider is held, otherwise the code
// `acquire` returned (-111 when it gave no handle).
class ProviderHolder {
public:
    HCRYPTPROV Get() const { return prov_.load(std::memory_order_acquire); }
    int32_t Hold(int32_t (*acquire)(HCRYPTPROV* out));

private:
    std::mutex mutex_;
    std::atomic<HCRYPTPROV> prov_{0};
};

// The library's cryptographic provider, held for the life of the process;
// 0 while none is held.
HCRYPTPROV Provider();
int32_t HoldProvider(int32_t (*acquire)(HCRYPTPROV* out));

// The URL of the last revocation list whose fetch failed during a
// co-signature (at most 259 characters, cut on a character boundary).
void SetLastCrlUrl(const char* url);
// The calling thread's copy of that URL, taken under the state's lock: the
// text stays as it is until the same thread asks again, whatever other
// threads write meanwhile.
const char* LastCrlUrlForThisThread();

// Reads IECHECK, PROXYHOST and PROXYPORT from the settings key of the current
// user (creating the key when it is missing) into the proxy settings. A value
// of another type counts as missing. Never fails.
void ReadProxySettings() noexcept;

// The entry routine's work: reads the proxy settings on its first call only.
void StartUp() noexcept;

}  // namespace Asn1oid
