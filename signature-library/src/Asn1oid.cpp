/*
 * Keeps the state that the exported functions share, in two groups with different locking. Texts,
 * proxy settings and the failed list's URL live in one State object behind its mutex, and the
 * readers hand out copies, so no caller holds a reference into it. The engine's entry points are
 * separate atomics, each loaded and stored on its own without that mutex. At start-up StartUp runs
 * ReadProxySettings, which passes what it found to SetProxy, the one place that writes the proxy
 * and tells the chain code about it.
 */
#include "Asn1oid.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "marsibel/ResultCodes.h"
#include "platform/chain.h"
#include "platform/registry.h"

namespace Asn1oid {

namespace {

// Built on first use, so the entry routine may run before this unit's
// initialisers; released when the library is unloaded.
struct State {
    std::mutex mutex;
    std::string policyId;
    std::string policyVersion;
    ProxySettings proxy;
    // Has its own mutex, so a slow acquisition does not hold up threads that only read the policy
    // or the proxy.
    ProviderHolder provider;
    char lastCrlUrl[260] = {};
};

State& S() {
    static State state;
    return state;
}

// These have constant initialisers, so they are null before any code of the library runs and can
// be read without going through S().
std::atomic<void*> g_engineModule{nullptr};
std::atomic<OvikSignMessageFn> g_signMessage{nullptr};
std::atomic<OvikVerifyMessageFn> g_verifyMessage{nullptr};
std::atomic<OvikAddSignerFn> g_addSigner{nullptr};
std::atomic<OvikVerifyTimeStampFn> g_verifyTimeStamp{nullptr};
std::atomic<bool> g_startUpDone{false};

}  // namespace

ProxySettings Proxy() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().proxy;
}

void SetProxy(bool enabled, const std::string& host, const std::string& port) {
    // Held to the end of the function, so two callers at once cannot leave the stored settings and
    // the chains' proxy with different values.
    std::lock_guard<std::mutex> lock(S().mutex);
    S().proxy = ProxySettings{enabled, host, port};
    // The chains fetch a missing issuer through the same proxy as the
    // revocation downloads.
    const std::string text = enabled ? "http://" + host + ":" + port : std::string();
    CertChainSetRetrievalProxy(text.empty() ? nullptr : text.c_str());
}

std::string PolicyId() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().policyId;
}

std::string PolicyVersion() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().policyVersion;
}

void SetPolicyId(const std::string& name) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().policyId = name;
}

void SetPolicyVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().policyVersion = version;
}

int32_t ProviderHolder::Hold(int32_t (*acquire)(HCRYPTPROV* out)) {
    // Once a handle is held, callers leave here without touching the mutex.
    if (Get()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Get()) return 0;  // another thread acquired it meanwhile
    HCRYPTPROV prov = 0;
    const int32_t r = acquire(&prov);
    if (r < 0) return r;
    // An acquisition that reports success but yields no handle counts as failed, since 0 in prov_
    // means that none is held.
    if (!prov) return marsibel::result::PROVIDER_FAILED;
    prov_.store(prov, std::memory_order_release);
    return 0;
}

HCRYPTPROV Provider() { return S().provider.Get(); }
int32_t HoldProvider(int32_t (*acquire)(HCRYPTPROV* out)) { return S().provider.Hold(acquire); }

void SetLastCrlUrl(const char* url) {
    size_t n = url ? std::strlen(url) : 0;
    // The cut tests the first byte that would be dropped. If a two-byte character sits at offsets
    // 258 and 259, url[259] is a continuation byte, so n goes from 259 to 258 and the whole
    // character is left out.
    if (n > sizeof S().lastCrlUrl - 1) {
        n = sizeof S().lastCrlUrl - 1;
        while (n > 0 && (static_cast<unsigned char>(url[n]) & 0xC0) == 0x80) --n;  // keep whole characters
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    // Clearing the buffer supplies the terminator: at most 259 of the 260 bytes are copied
    // afterwards. A null url leaves it empty.
    std::memset(S().lastCrlUrl, 0, sizeof S().lastCrlUrl);
    if (n) std::memcpy(S().lastCrlUrl, url, n);
}

const char* LastCrlUrlForThisThread() {
    thread_local char copy[sizeof S().lastCrlUrl];
    std::lock_guard<std::mutex> lock(S().mutex);
    std::memcpy(copy, S().lastCrlUrl, sizeof copy);
    return copy;
}

OvikSignMessageFn EngineSignMessage() { return g_signMessage.load(); }
OvikVerifyMessageFn EngineVerifyMessage() { return g_verifyMessage.load(); }
OvikAddSignerFn EngineAddSigner() { return g_addSigner.load(); }
OvikVerifyTimeStampFn EngineVerifyTimeStamp() { return g_verifyTimeStamp.load(); }
void SetEngineModule(void* module) { g_engineModule.store(module); }
void SetEngineSignMessage(OvikSignMessageFn f) { g_signMessage.store(f); }
void SetEngineVerifyMessage(OvikVerifyMessageFn f) { g_verifyMessage.store(f); }
void SetEngineAddSigner(OvikAddSignerFn f) { g_addSigner.store(f); }
void SetEngineVerifyTimeStamp(OvikVerifyTimeStampFn f) { g_verifyTimeStamp.store(f); }

void ReadProxySettings() noexcept {
    ProxySettings proxy;
    try {
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        // The key is created when missing; a failed open simply finds no values.
        reg.OpenKey(kSettingsKey, true);
        int iecheck = 0;
        // Each value has its own handler, so a port of the wrong type does not lose a host that
        // was read correctly.
        try {
            if (reg.ValueExists("IECHECK")) iecheck = reg.ReadInteger("IECHECK");
        } catch (const ERegistryException&) {
            iecheck = 0;  // not an integer: as if missing
        }
        // With any other IECHECK the host and port are not even read, and the proxy stays off.
        if (iecheck == 1) {
            try {
                if (reg.ValueExists("PROXYHOST")) proxy.host = reg.ReadString("PROXYHOST");
            } catch (const ERegistryException&) {
                proxy.host.clear();
            }
            try {
                if (reg.ValueExists("PROXYPORT")) proxy.port = reg.ReadString("PROXYPORT");
            } catch (const ERegistryException&) {
                proxy.port.clear();
            }
            proxy.enabled = !proxy.host.empty() || !proxy.port.empty();
        }
        reg.CloseKey();
    } catch (...) {
        proxy = ProxySettings{};  // loading never fails on the settings
    }
    // SetProxy copies strings and may throw; an exception leaving this noexcept function would end
    // the process.
    try {
        SetProxy(proxy.enabled, proxy.host, proxy.port);
    } catch (...) {
    }
}

void StartUp() noexcept {
    bool expected = false;
    // The exchange lets one caller through. Others return at once, without waiting for the read to
    // finish, and a later call cannot overwrite what SetProxy has stored since.
    if (!g_startUpDone.compare_exchange_strong(expected, true)) return;
    ReadProxySettings();
}

}  // namespace Asn1oid
