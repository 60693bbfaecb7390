// The chain to a built-in trusted root.
#include "ChainTrust.h"

#include <string>

#include "IcpRootKeys.h"
#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "platform/cert.h"
#include "platform/chain.h"
#include "platform/strings.h"

namespace marsibel {

namespace {

// The form in which Icp::IsRootKey is asked about a key; a root is recognised by its key bytes
// alone, not by its name.
std::string KeyHex(const CRYPT_BIT_BLOB& key) {
    return platform::HexUpper(key.pbData, key.cbData);
}

}  // namespace

// The platform builds the chain and its trust status is turned into a code; only a status that is
// not negative leads on to the comparison of the last element's key with the built-in roots. Every
// way out after a successful build frees the chain.
int32_t VerifyChainEx(PCCERT_CONTEXT certificate, bool wantChain, PCCERT_CONTEXT* chainArray, DWORD* outCount,
                      const FILETIME* refTime, HCERTSTORE additionalStore, bool* issuerNotRetrieved) {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (issuerNotRetrieved) *issuerNotRetrieved = false;
    try {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        if (!CertGetCertificateChain(nullptr, certificate, const_cast<FILETIME*>(refTime), additionalStore, &para, 0,
                                     nullptr, &chain)) {
            LogSystemError(0, "CertGetCertificateChain");
            return marsibel::result::CHAIN_FAILED;
        }
        int32_t result = ChainTrustStatusToResult(chain->TrustStatus.dwErrorStatus);
        // Has to be read here, while the chain still exists; any other code leaves the flag false.
        if (issuerNotRetrieved && result == result::CERT_PARTIAL_CHAIN)
            *issuerNotRetrieved = (chain->TrustStatus.dwInfoStatus & CERT_TRUST_ISSUER_NOT_RETRIEVED) != 0;
        // Returning before the array is touched means a caller has nothing to release after these
        // codes.
        if (result < 0) {
            CertFreeCertificateChain(chain);
            return result;
        }
        for (DWORD c = 0; c < chain->cChain; ++c) {
            PCCERT_SIMPLE_CHAIN simple = chain->rgpChain[c];
            if (simple->cElement == 0) continue;
            if (wantChain && chainArray) {
                // The array has 10 slots; a longer chain is not cut short
                // silently but fails.
                if (simple->cElement > static_cast<DWORD>(kChainSlots)) {
                    LogEvent(0, "VerifyChainEx", marsibel::result::CHAIN_FAILED, _ErrorDescription(marsibel::result::CHAIN_FAILED),
                             "Cadeia com " + std::to_string(simple->cElement) + " certificados");
                    CertFreeCertificateChain(chain);
                    return marsibel::result::CHAIN_FAILED;
                }
                // The chain's own contexts go away with it, so the issuers need references of
                // their own, while the caller already holds the leaf. For leaf, CA and root, slots
                // 0 to 2 are filled and outCount is 2, which is also the root's slot.
                chainArray[0] = certificate;
                for (DWORD i = 1; i < simple->cElement; ++i)
                    chainArray[i] = CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext);
                if (outCount) *outCount = simple->cElement - 1;
            }
            // With a single element this is the certificate itself.
            PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
            if (Icp::IsRootKey(KeyHex(root->pCertInfo->SubjectPublicKeyInfo.PublicKey))) {
                result = 0;
            } else {
                // The array, if asked for, is already filled at this point, so the caller must
                // release slots 1 and up despite the negative code.
                result = marsibel::result::ROOT_NOT_ICP;
                break;
            }
        }
        CertFreeCertificateChain(chain);
        return result;
    } catch (...) {
        // `chain` is declared outside the try block so that it can still be freed here.
        if (chain) CertFreeCertificateChain(chain);
        LogException("VerifyChainEx", marsibel::result::CHAIN_EXCEPTION);
        return marsibel::result::CHAIN_EXCEPTION;
    }
}

}  // namespace marsibel
