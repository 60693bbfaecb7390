// Whether a certificate may receive enciphered data.
#include "CertChecks.h"

#include "CertTexts.h"
#include "LogDispatch.h"

#include "marsibel/ResultCodes.h"
#include "platform/codec.h"

#include <cstdlib>
#include <string>

namespace marsibel {

int32_t KeyUsageBits(PCCERT_CONTEXT certificate, BYTE* bits);

int32_t VerifyKeyUsageEnvelope(PCCERT_CONTEXT certificate) {
    char* type = nullptr;
    try {
        if (!certificate || !certificate->pCertInfo) return marsibel::result::BUFFER_SIZE_FAILED;
        BYTE bits = 0;
        int32_t r = KeyUsageBits(certificate, &bits);
        if (r < 0) return r;
        const BYTE both = CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE;
        // Comparing with the whole mask, instead of testing for nonzero, demands both bits: the
        // mask is 0x30, so 0x10 alone fails, while 0x38 passes because other bits are ignored.
        if ((bits & both) != both) return marsibel::result::CHAIN_KEY_USAGE_INVALID;
        r = VerifyICPType(certificate, &type);
        if (r < 0) {
            // Freed on failure too, whether or not a text was set, since free accepts null.
            std::free(type);
            return r;
        }
        std::string t = type ? type : "";
        std::free(type);
        type = nullptr;
        // A null type has become an empty string by now and ends here, as does a single letter;
        // "A3" goes on and is refused by its first letter.
        if (t.size() < 2) return marsibel::result::NULL_POINTER;
        return t[0] == 'S' ? 1 : marsibel::result::A_TYPE_CANNOT_ENCIPHER;
    } catch (...) {
        std::free(type);
        LogException("VerifyKeyUsageEnvelope", marsibel::result::KEY_USAGE_EXCEPTION);
        return marsibel::result::KEY_USAGE_EXCEPTION;
    }
}

}  // namespace marsibel
