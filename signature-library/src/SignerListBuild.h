// A signer-list build's context, as the builder (SignerLists.cpp) makes it
// and its steps (SignerSteps.h, SignerRevocationStep.h, TimeStampAuthority.h)
// read it: the message and flags, the list's fetches, the status text and
// the progress lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LibraryWindows.h"
#include "ListBuildFetches.h"
#include "platform/wincrypt.h"

namespace marsibel::signerlist {

inline constexpr size_t kStatusTextMax = 1023;  // characters kept of a status text

// A status text: each entry is CR LF and the entry's text; cut at 1,023
// characters (never inside a character).
struct StatusText {
    std::string text;
    void Add(const std::string& entry) { Append("\r\n" + entry); }
    void Append(const std::string& s) {
        text += s;
        if (text.size() > kStatusTextMax) {
            size_t cut = kStatusTextMax;
            while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
            text.resize(cut);
        }
    }
};

inline void MemoDone(const std::string& line) { VerifyProgressReplaceLastLine(line + "  Feito"); }

enum class Kind { Attached, Detached };

// Everything a build needs besides the message.
struct BuildContext {
    HCRYPTMSG message;
    Kind kind;
    uint32_t verifyFlags;
    uint32_t crlFlags;
    HCERTSTORE messageStore;
    const BYTE* content;
    DWORD contentLength;
    // The message the engine judges: the caller's own in the attached list;
    // in the detached list the same signed data carrying the caller's
    // content (null when it could not be made).
    HCRYPTMSG verdictMessage;
    // The list's fetches: one deadline and one download per URL.
    ListBuildFetches* fetches = nullptr;
};

}  // namespace marsibel::signerlist
