// The engine's object-identifier codec and the platform's on arbitrary input,
// both ways: a DER identifier that reads as text must encode back to the same
// bytes, and a text that encodes must read back as the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asn1/OidCodec.h"
#include "platform/dervalues.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

unsigned Arcs(const char* text) {
    unsigned n = 1;
    for (const char* p = text; *p; ++p) n += *p == '.';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> input(data, data + size);

    // DER to text with a few capacities, the smallest first.
    for (DWORD capacity : {1u, 8u, 20u, 129u, 1024u}) {
        std::vector<char> text(capacity + 16, 'X');
        int rc = OidDerToText(input.empty() ? nullptr : input.data(), (DWORD)input.size(), text.data(), capacity);
        Check(text[capacity] == 'X');  // nothing written past the capacity
        if (rc != 0) {
            Check(text[0] == '\0');
            continue;
        }
        size_t len = std::strlen(text.data());
        Check(len < capacity);
        if (len == 0 || Arcs(text.data()) < 3) continue;
        std::vector<uint8_t> der(256, 0xEE);
        int back = OidTextToDer(text.data(), (DWORD)der.size(), der.data());
        Check(back == 0);
        Check(input.size() == 2u + der[1] && std::memcmp(der.data(), input.data(), input.size()) == 0);
    }

    // Text to DER.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    for (DWORD capacity : {3u, 16u, 128u, 300u}) {
        std::vector<uint8_t> der(capacity + 16, 0xEE);
        int rc = OidTextToDer(text.c_str(), capacity, der.data());
        Check(der[capacity] == 0xEE);
        if (rc != 0) continue;
        DWORD length = 2u + der[1];
        Check(length <= capacity);
        std::vector<char> back(4096);
        Check(OidDerToText(der.data(), length, back.data(), (DWORD)back.size()) == 0);
        Check(text == back.data());
    }

    // The platform's identifiers (arcs of any width): contents that read as
    // text write back to the same contents, and a text that writes reads back
    // as the same text.
    std::string platformText;
    if (der::OidToText(input.data(), input.size(), platformText) == der::Error::None) {
        std::vector<uint8_t> back;
        Check(der::OidFromText(platformText, back) == der::Error::None && back == input);
    }
    std::string_view asText(reinterpret_cast<const char*>(input.data()), input.size());
    std::vector<uint8_t> contents;
    if (der::OidFromText(asText, contents) == der::Error::None) {
        std::string again;
        Check(der::OidToText(contents.data(), contents.size(), again) == der::Error::None && again == asText);
    }
    return 0;
}
