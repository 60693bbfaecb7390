// The checks that come before a signature, shared by the signing functions
// and by signing and enveloping, run by one runner (RunChecks) that each
// function configures where its checks differ; and the pieces every
// signature is made of: the signing parameters, the signing-time attribute,
// the result block.
//
//   Chain chain;
//   CrlHolder crl;
//   int32_t r = 0;
//   if (!RunChecks(kCoSignChecks, cert, chainFlags, crlFlags, interactive, chain, crl, r)) return r;
#pragma once

#include <cstdint>
#include <string>

#include "Holders.h"
#include "marsibel/Signing.h"
#include "platform/sign.h"
#include "platform/wincrypt.h"

namespace marsibel::signing {

inline constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
inline constexpr const char* kSha1 = "1.3.14.3.2.26";

// A message box of the library (information icon), only when interactive.
void Box(BOOL interactive, const char* text, const char* caption);

// The chain array of a call: slot 0 borrowed, slots 1 to 9 owned.
struct Chain {
    PCCERT_CONTEXT slot[SIGNING_CHAIN_SLOTS] = {};
    DWORD count = 0;
    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() { Release(); }
    void Release();
};

// Where the checks of the signing functions differ.
struct CheckPlan {
    const char* logName;  // the revocation-list fetch's log name
    bool keyUsage;        // VerifyKeyUsage first
    bool retries;         // FetchCrlWithRetries; false: one GetCRL without retries
    bool revokedBox;      // a revoked certificate is shown in interactive mode
    bool checkIssuer;     // CRL_FLAG_CHECK_ISSUER is honoured
    bool keepFailedUrl;   // the URL of a failed fetch is kept for _GetLastCrlUrl
};

inline constexpr CheckPlan kSignChecks{"Sign", true, true, true, false, false};
inline constexpr CheckPlan kSignExChecks{"SignEx", true, false, false, true, false};
inline constexpr CheckPlan kCoSignChecks{"CoSign", false, true, true, false, false};
inline constexpr CheckPlan kCoSignExChecks{"CoSignEx", false, true, true, true, true};
inline constexpr CheckPlan kSignAndEnvelopeChecks{"SignAndEnvelope", true, true, true, false, false};

// The checks, in their order:
// - key usage (when the plan has it): a negative result stops, after
//   "Key usage inválido do certificado selecionado" in interactive mode;
// - the chain, unless CHAIN_FLAG_SKIP: VerifyChainEx at the current time into
//   the chain array; a negative result other than a tolerated -315 (without
//   CHAIN_FLAG_NON_ICP_FATAL) stops; the count is the chain without the root
//   with CHAIN_FLAG_ALL_CERTS, else 1 (0 with CHAIN_FLAG_SKIP);
// - the revocation list, unless CRL_FLAG_SKIP: a list that could not be had
//   (-110, -819, -820 and the other download failures of the revocation
//   unit) is tolerated unless CRL_FLAG_FATAL is set, any other failure stops;
// - with a list: VerifyRevocation (a -302 shows "Certificado revogado.\n"
//   and the date when the plan and the call are interactive), then
//   CheckCrlIssuer when the plan honours CRL_FLAG_CHECK_ISSUER and it is set.
// True: go on, `result` holding the last step's code (a tolerated -315
// included) and `crl` the list when one was obtained. False: stop with
// `result`.
bool RunChecks(const CheckPlan& plan, PCCERT_CONTEXT cert, DWORD chainFlags, DWORD crlFlags, BOOL interactive,
               Chain& chain, CrlHolder& crl, int32_t& result);

// The caller's attribute arrays: counts not negative, an array for a count.
bool AttributesOk(PCRYPT_ATTRIBUTE auth, int32_t cAuth, PCRYPT_ATTRIBUTE unauth, int32_t cUnauth);

// The platform's signing parameters of a signature: SHA-1, the certificate as
// signer, the chain array's first count certificates, the list when there is
// one and CRL_FLAG_EMBED asks for it, and the attributes.
class SignPara {
public:
    SignPara(PCCERT_CONTEXT cert, Chain& chain, PCCRL_CONTEXT crl, DWORD crlFlags, PCRYPT_ATTRIBUTE auth,
             DWORD cAuth, PCRYPT_ATTRIBUTE unauth, DWORD cUnauth);
    SignPara(const SignPara&) = delete;
    SignPara& operator=(const SignPara&) = delete;
    CRYPT_SIGN_MESSAGE_PARA* get() { return &para_; }

private:
    CRYPT_SIGN_MESSAGE_PARA para_{};
    PCCRL_CONTEXT crls_[1] = {};
};

// The signing-time attribute of a call (_CreateSigningTimeAttr), destroyed
// with it.
class SigningTime {
public:
    SigningTime() = default;
    SigningTime(const SigningTime&) = delete;
    SigningTime& operator=(const SigningTime&) = delete;
    ~SigningTime();
    // 0 built from the 12 digits (empty: now); -203 not a calendar time; -401.
    int32_t Build(const char* digits);
    CRYPT_ATTRIBUTE* get() { return &attr_; }

private:
    CRYPT_ATTRIBUTE attr_{};
};

// A compact signing time: 12 digits of a calendar time, or empty for now.
bool SigningTimeText(const char* given, std::string& out);

// Hands data out as a new zeroed block one byte longer: 1, or -401.
int32_t HandOut(const BYTE* data, DWORD size, BYTE** out, int32_t* outLength);

// Reads CMSG_ENCODED_MESSAGE into a new block one byte longer for the
// caller: 1; -104 size not read, -120 message not read (both logged under
// "CryptMsgGetParam"); -401.
int32_t EncodedMessage(HCRYPTMSG msg, BYTE** out, int32_t* outLength);
// The same for a message its caller is done with: the handle is closed, and
// when nothing else holds the message its own bytes become the block
// instead of being copied. 1; -120 message not read (logged under
// "CryptMsgGetParam"); -401.
int32_t TakeEncodedMessage(HCRYPTMSG msg, BYTE** out, int32_t* outLength);

// Puts the list into the message (CMSG_CTRL_ADD_CRL) unless it already
// carries it: 1, or -115 logged under "CryptMsgControl".
int32_t AddCrl(HCRYPTMSG msg, PCCRL_CONTEXT crl);

}  // namespace marsibel::signing
