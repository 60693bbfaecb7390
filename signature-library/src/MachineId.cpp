// The machine description and its fingerprint.
#include <cstdio>
#include <cstring>
#include <string>

#include "Holders.h"
#include "marsibel/Codecs.h"
#include "marsibel/Export.h"
#include "marsibel/SharedString.h"
#include "platform/machineid.h"
#include "platform/strings.h"

namespace {

std::string Hex8(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

void Assign(SharedString* out, const std::string& text) {
    if (!out) return;
    *out = HeapText(text);
}

// Leaf 1 EBX bits 24-31 hold the initial APIC ID of the core that happened
// to run the instruction; they are left out so the description is the same on
// every core.
constexpr DWORD kStableEbxBits = 0x00FFFFFFu;

std::string MachineDescription() {
    std::string text;
    DWORD regs[4];
    if (MachineCpuId(1, regs)) {
        regs[1] &= kStableEbxBits;
        for (DWORD r : regs) text += Hex8(r) + "; ";
    }
    DWORD serial = 0;
    if (!GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
    text += "\nVolume:  " + Hex8(serial);
    BYTE macs[32][6];
    const DWORD count = MachineGetAdapterAddresses(macs, 32);
    for (DWORD i = 0; i < count && i < 32; ++i) {
        text += "\neth" + std::to_string(i) + ": " + platform::HexUpper(macs[i], 6, ':');
    }
    return text;
}

}  // namespace

MARSIBEL_API void _GetCpuInfo(SharedString* out) {
    try {
        Assign(out, MachineDescription());
    } catch (...) {
        Assign(out, "");
    }
}

MARSIBEL_API void _GetCpuID(SharedString* out) {
    try {
        const std::string info = MachineDescription();
        uint8_t digest[20] = {};
        if (_HashData(reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint32_t>(info.size()), digest) != 1)
            std::memset(digest, 0, sizeof digest);
        Assign(out, platform::HexUpper(digest, sizeof digest));
    } catch (...) {
        Assign(out, "");
    }
}
