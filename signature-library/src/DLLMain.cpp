// The library's entry routine and its settings exports.
#include <cstring>
#include <string>

#include "Asn1oid.h"
#include "LibraryWindows.h"
#include "marsibel/Export.h"
#include "marsibel/Settings.h"
#include "pelorin/Exports.h"
#include "platform/module.h"
#include "platform/winbase.h"

namespace {

// The entry routine: runs when the library is loaded, before the client's
// own code (for a program that links the library, before main). The
// library's message boxes are registered here; their Qt dialogs are loaded
// only when one is shown.
__attribute__((constructor)) void LibraryEntry() {
    MessageDialog::Register();
    Asn1oid::StartUp();
}

// When the library is unloaded (a client that loaded it at run time), the
// platform must not keep a hook into its code.
__attribute__((destructor)) void LibraryExit() { MessageDialog::Unregister(); }

size_t CharacterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The longest engine path, in characters, that a buffer of 260 holds.
constexpr size_t kMaxEnginePath = 259;

}  // namespace

MARSIBEL_API int32_t _LoadAdapter(const char* folder) {
    try {
        const std::string path = std::string(folder ? folder : "") + "/" + Asn1oid::kEngineFileName;
        if (!folder || CharacterCount(path) > kMaxEnginePath) {
            // The path would be cut: load nothing rather than a different file.
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        HMODULE module = LoadLibraryA(path.c_str());
        if (!module) return FALSE;
        Asn1oid::SetEngineModule(module);  // never freed
        // The time-stamp check is bound when the engine has it; an engine
        // without it loads as before, and then no token is trusted.
        Asn1oid::SetEngineVerifyTimeStamp(
            reinterpret_cast<OvikVerifyTimeStampFn>(GetProcAddress(module, "OvikVerifyTimeStamp")));
        auto sign = reinterpret_cast<OvikSignMessageFn>(GetProcAddress(module, "OvikSignMessage"));
        Asn1oid::SetEngineSignMessage(sign);
        if (!sign) return FALSE;
        auto verify = reinterpret_cast<OvikVerifyMessageFn>(GetProcAddress(module, "OvikVerifyMessage"));
        Asn1oid::SetEngineVerifyMessage(verify);
        if (!verify) return FALSE;
        auto add = reinterpret_cast<OvikAddSignerFn>(GetProcAddress(module, "OvikAddSigner"));
        Asn1oid::SetEngineAddSigner(add);
        if (!add) return FALSE;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

MARSIBEL_API void _SetPolicyId(const char* name) {
    try {
        Asn1oid::SetPolicyId(name ? name : "");
    } catch (...) {
    }
}

MARSIBEL_API void _SetPolicyVersion(const char* version) {
    try {
        Asn1oid::SetPolicyVersion(version ? version : "");
    } catch (...) {
    }
}

MARSIBEL_API void _SetProxy(int32_t enabled, const char* host, int32_t port) {
    try {
        Asn1oid::SetProxy((static_cast<uint32_t>(enabled) & 0xFFu) != 0, host ? host : "", std::to_string(port));
    } catch (...) {
    }
}
