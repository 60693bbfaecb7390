#include "Asn1oid.h"

#include <atomic>
#include <mutex>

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
};

State& S() {
    static State state;
    return state;
}

std::atomic<void*> g_engineModule{nullptr};
std::atomic<OvikSignMessageFn> g_signMessage{nullptr};
std::atomic<OvikVerifyMessageFn> g_verifyMessage{nullptr};
std::atomic<OvikAddSignerFn> g_addSigner{nullptr};
std::atomic<bool> g_startUpDone{false};

}  // namespace

ProxySettings Proxy() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().proxy;
}

void SetProxy(bool enabled, const std::string& host, const std::string& port) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().proxy = ProxySettings{enabled, host, port};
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

OvikSignMessageFn EngineSignMessage() { return g_signMessage.load(); }
OvikVerifyMessageFn EngineVerifyMessage() { return g_verifyMessage.load(); }
OvikAddSignerFn EngineAddSigner() { return g_addSigner.load(); }
void SetEngineModule(void* module) { g_engineModule.store(module); }
void SetEngineSignMessage(OvikSignMessageFn f) { g_signMessage.store(f); }
void SetEngineVerifyMessage(OvikVerifyMessageFn f) { g_verifyMessage.store(f); }
void SetEngineAddSigner(OvikAddSignerFn f) { g_addSigner.store(f); }

void ReadProxySettings() noexcept {
    ProxySettings proxy;
    try {
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        // The key is created when missing; a failed open simply finds no values.
        reg.OpenKey(kSettingsKey, true);
        int iecheck = 0;
        try {
            if (reg.ValueExists("IECHECK")) iecheck = reg.ReadInteger("IECHECK");
        } catch (const ERegistryException&) {
            iecheck = 0;  // not an integer: as if missing
        }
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
    try {
        SetProxy(proxy.enabled, proxy.host, proxy.port);
    } catch (...) {
    }
}

void StartUp() noexcept {
    bool expected = false;
    if (!g_startUpDone.compare_exchange_strong(expected, true)) return;
    ReadProxySettings();
}

}  // namespace Asn1oid
