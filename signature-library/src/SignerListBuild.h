// What the steps of a signer-list build share: the build's context, the
// status text, the progress lines and the field helpers, and the steps the
// builder calls for each signer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "HolderFields.h"
#include "ListBuildFetches.h"
#include "LibraryWindows.h"
#include "TrustedTime.h"
#include "marsibel/Lists.h"
#include "platform/certstore.h"
#include "platform/message.h"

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

// One signer whose certificate is in the message, all its steps.
void FillSigner(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, SignerInfoItem& r);

// When revocation is checked (not CRL_FLAG_SKIP) and the signer's token gave
// a trusted time: the chain of the authority that signed the token against
// its lists, fetched as the signer's are (a chain that reached a ROOT anchor
// only, within the build's fetches). An authority certificate revoked before
// genTime, a list that is not current, a chain that reached no anchor, or
// (with CRL_FLAG_FATAL) a list that cannot be had takes the trusted time away
// (SignerTimes::RefuseToken, with the reason); a list that cannot be had is
// said in the status text in any case.
void CheckTimeStampAuthority(const BuildContext& b, DWORD index, SignerTimes& times, StatusText& status);

// The revocation step of one signer; `unproven` is set when the verdict
// fails only because the claimed signing time is not proven.
int32_t VerifyCrlStep(const BuildContext& b, PCCERT_CONTEXT cert, SignerInfoItem& r, const SignerTimes& times,
                      StatusText& status, bool* unproven);

}  // namespace marsibel::signerlist
