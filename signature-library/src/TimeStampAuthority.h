// The time-stamp authority of a signer of a signer list: its chain checked
// against its lists before the token's genTime is trusted.
#pragma once

#include "SignerListBuild.h"
#include "TrustedTime.h"
#include "platform/wintypes.h"

namespace marsibel::signerlist {

// When revocation is checked (not CRL_FLAG_SKIP) and the signer's token gave
// a trusted time: the chain of the authority that signed the token against
// its lists, fetched as the signer's are (a chain that reached a ROOT anchor
// only, within the build's fetches). An authority certificate revoked before
// genTime, a list that is not current, a chain that reached no anchor, or
// (with CRL_FLAG_FATAL) a list that cannot be had takes the trusted time away
// (SignerTimes::RefuseToken, with the reason); a list that cannot be had is
// said in the status text in any case.
void CheckTimeStampAuthority(const BuildContext& b, DWORD index, SignerTimes& times, StatusText& status);

}  // namespace marsibel::signerlist
