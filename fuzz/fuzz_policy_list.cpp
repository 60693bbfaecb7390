// Decodes arbitrary bytes as a list of signature policies and as Base64
// text. A list that decodes has entries whose texts are whole; the Base64
// size query and the conversion must agree, and nothing is written past the
// buffer given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/strings.h"
#include "policy/Lpa.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    {
        LPA list;
        StatusHolder status;
        list.DecodeBuffer(&status, input.data(), (DWORD)input.size());
        // Every field of every entry decoded so far is readable to its length.
        size_t sum = 0;
        for (const PolicyInfoV2* e : list.GetEntries()) {
            for (uint32_t i = 0; i < e->policyOID.Length(); ++i) sum += (uint8_t)e->policyOID.CStr()[i];
            for (uint32_t i = 0; i < e->policyURI.Length(); ++i) sum += (uint8_t)e->policyURI.CStr()[i];
            for (uint32_t i = 0; i < e->policyDigest.hashValue.Length(); ++i) sum += e->policyDigest.hashValue.Data()[i];
        }
        Check(sum != SIZE_MAX);
    }
    {
        const char* text = reinterpret_cast<const char*>(input.data());
        DWORD length = (DWORD)input.size();
        if (length == 0) return 0;  // 0 means a NUL-terminated text
        for (DWORD flags : {0x0u, 0x1u, 0x6u}) {
            DWORD needed = 0;
            if (!CryptStringToBinaryA(text, length, flags, nullptr, &needed, nullptr, nullptr)) continue;
            std::vector<uint8_t> out(needed + 8, 0xA5);
            DWORD got = needed;
            Check(CryptStringToBinaryA(text, length, flags, out.data(), &got, nullptr, nullptr) != 0);
            Check(got == needed);
            for (size_t i = needed; i < out.size(); ++i) Check(out[i] == 0xA5);
            if (needed > 0) {
                DWORD small = needed - 1;
                Check(CryptStringToBinaryA(text, length, flags, out.data(), &small, nullptr, nullptr) == 0);
                Check(GetLastError() == ERROR_MORE_DATA && small == needed);
            }
        }
    }
    return 0;
}
