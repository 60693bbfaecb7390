// The engine's start-up and end, run only in the shared library: the load
// builds the engine's static tables in a fixed order from this one place,
// then does the attach work (the start line, the module lines, the log
// adapter bound with the signature library); the unload logs the end line.
//
// The test programs link the engine's objects without this unit, so none of
// this runs in them.
#include "api/EngineRoads.h"
#include "platform/module.h"
#include "policy/IcpPoliciesContainer.h"
#include "x509/X509Certificate.h"
#include "utils/Constants.h"
#include "utils/CryptoLog.h"
#include "utils/StatusInfo.h"

namespace {

constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

// The modules whose versions the start lines name, in this order: the signer
// application (one program here), the signature library and the engine.
constexpr const char* kVersionedModules[] = {"lumidor", "libmarsibel.so", "libpelorin.so"};

using LogCallback = void (*)(int32_t, const char*, int32_t, const char*, const char*);
using SetLogCallbackFn = LogCallback (*)(LogCallback);

// The library's module and its _SetLogCallback, kept for the life of the
// process once bound.
HMODULE g_libraryModule = nullptr;
SetLogCallbackFn g_setLogCallback = nullptr;

// The static objects of the engine, built in this order: the log, the
// policy names, versions and identifiers, the root thumbprints, the
// container holder (a function-local object that stays empty until the
// first road needs the container), the shared constants. Each is a
// function-local object, so the process destroys them in reverse order.
void BuildStatics() {
    CryptoLog::Instance();
    IcpPoliciesContainer::BuildNameTables();
    IcpRootThumbprints();
    Utils::Constants::NoContent();
    Utils::Constants::NoExternalContent();
    Utils::Constants::EmptyString();
    Utils::Constants::NoTime();
    Utils::Constants::IdData();
    Utils::Constants::IdSignedData();
    Utils::Constants::IdCtTSTInfo();
    Utils::Constants::IdKpClientAuth();
    Utils::Constants::IdKpTimeStamping();
}

BOOL DllMain(HMODULE module, DWORD reason, void* reserved) {
    (void)module;
    (void)reserved;
    CryptoLog& log = CryptoLog::Instance();
    if (reason == kProcessAttach) {
        // Faults do not become C++ exceptions here (EngineRoads::
        // TranslateSeException stays for the handlers that catch SeException).
        log.Write("Início da execução.");
        for (const char* name : kVersionedModules) {
            Utils::SmallString version = GetModuleVersion(name);
            if (!version.IsEmpty()) log.Printf("%s\t%s", name, version.CStr());
        }
        HMODULE library = GetModuleHandleA("libmarsibel.so");
        if (library) {
            auto set = reinterpret_cast<SetLogCallbackFn>(GetProcAddress(library, "_SetLogCallback"));
            if (set) {
                g_libraryModule = library;
                g_setLogCallback = set;
                set(&EngineRoads::LogLibraryEvent);
            } else {
                Utils::TraceApiFailure("GetProcAddress");
            }
        }
    } else if (reason == kProcessDetach) {
        log.Write("Término da execução");
    }
    return TRUE;
}

__attribute__((constructor)) void EngineAttach() {
    try {
        BuildStatics();
        DllMain(nullptr, kProcessAttach, nullptr);
    } catch (...) {
        // A load never fails because of its log.
    }
}

__attribute__((destructor)) void EngineDetach() {
    try {
        DllMain(nullptr, kProcessDetach, nullptr);
        CryptoLog::Instance().Detach();
    } catch (...) {
    }
}

}  // namespace
