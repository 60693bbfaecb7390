/*
 * Checks one signature with OpenSSL: the certificate is parsed for its public key, then the data
 * goes either to the plain key check, as a finished digest, or to the check that hashes it first.
 * Failures, malformed input included, come out as false, and keyFound tells a missing key from a
 * bad signature.
 */
#include "cms/SignatureCheck.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace CmsSignatureCheck {

bool Verify(const uint8_t* certificate, size_t certificateLength, const char* digestName, const uint8_t* data,
            size_t dataLength, bool prehashed, const uint8_t* signature, size_t signatureLength, bool* keyFound) {
    if (keyFound) *keyFound = false;
    // d2i_X509 moves the pointer it is given, so it works on a copy.
    const unsigned char* p = certificate;
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, (long)certificateLength), X509_free);
    // The key is borrowed from x509: it must not be freed here or used after x509 is gone.
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (!key) {
        ERR_clear_error();
        return false;
    }
    if (keyFound) *keyFound = true;
    bool ok = false;
    if (prehashed) {
        std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, digestName, nullptr), EVP_MD_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                        EVP_PKEY_CTX_free);
        // Compared with 1 because OpenSSL also reports failures as negative values, which would
        // count as true.
        ok = md && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature, signatureLength, data, dataLength) == 1;
    } else {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ok = ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digestName, nullptr, nullptr, key, nullptr) == 1 &&
             EVP_DigestVerify(ctx.get(), signature, signatureLength, data, dataLength) == 1;
    }
    ERR_clear_error();
    return ok;
}

}  // namespace CmsSignatureCheck
