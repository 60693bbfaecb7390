/*
 * Verifies a signature with OpenSSL, using the public key of a DER certificate; nothing else in
 * the certificate affects the result. The caller passes either a finished digest or the full data
 * to be hashed here, and both routes apply the RSASSA-PSS parameters when the signature identifier
 * asks for them. False covers a mismatch as well as any failure on the way, and `keyFound` tells
 * whether a key was obtained at all.
 */
#include "cms/records/SignatureCheck.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace CmsSignatureCheck {

namespace {

using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;

// The digest named by an AlgorithmIdentifier, SHA-1 when absent (the
// defaults of RSASSA-PSS-params).
MdPtr DigestOf(const X509_ALGOR* alg) {
    char name[80] = "SHA1";
    // An identifier that cannot be turned into text empties the name, so the fetch finds no digest
    // and the callers refuse it.
    if (alg && OBJ_obj2txt(name, sizeof name, alg->algorithm, 0) <= 0) name[0] = '\0';
    return MdPtr(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
}

// The RSASSA-PSS parameters (RFC 4056) set on `ctx`: their digest must be
// `digestName`, the one the signed bytes are hashed with.
bool SetPss(EVP_PKEY_CTX* ctx, const char* digestName, const uint8_t* params, size_t paramsLength) {
    if (!params || !paramsLength) return false;
    const unsigned char* p = params;
    std::unique_ptr<RSA_PSS_PARAMS, decltype(&RSA_PSS_PARAMS_free)> pss(
        d2i_RSA_PSS_PARAMS(nullptr, &p, (long)paramsLength), RSA_PSS_PARAMS_free);
    // The parser moves `p` past what it read, so bytes left after the parameters are refused.
    if (!pss || p != params + paramsLength) return false;
    MdPtr md = DigestOf(pss->hashAlgorithm);
    // Compares by algorithm, not spelling: SHA256 and SHA2-256 match.
    if (!md || !EVP_MD_is_a(md.get(), digestName)) return false;
    // The mask digest has its own default: parameters that name only SHA-256 as their hash still
    // mean MGF1 with SHA-1.
    MdPtr mgf1 = DigestOf(nullptr);
    if (pss->maskGenAlgorithm) {
        if (OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1) return false;
        const ASN1_TYPE* t = pss->maskGenAlgorithm->parameter;
        if (!t || t->type != V_ASN1_SEQUENCE) return false;
        const unsigned char* q = t->value.sequence->data;
        std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> hash(
            d2i_X509_ALGOR(nullptr, &q, t->value.sequence->length), X509_ALGOR_free);
        if (!hash) return false;
        mgf1 = DigestOf(hash.get());
    }
    long salt = 20;
    // Negative lengths must stop here, since OpenSSL reads some of them as special modes, such as
    // detecting the salt length.
    if (pss->saltLength && (salt = ASN1_INTEGER_get(pss->saltLength)) < 0) return false;
    if (pss->trailerField && ASN1_INTEGER_get(pss->trailerField) != 1) return false;
    // The padding goes first, as the mask digest and salt length settings are refused under PKCS
    // #1 v1.5 padding.
    return mgf1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf1.get()) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, (int)salt) > 0;
}

}  // namespace

bool Verify(const uint8_t* certificate, size_t certificateLength, const char* digestName, const uint8_t* data,
            size_t dataLength, bool prehashed, const uint8_t* signature, size_t signatureLength, bool* keyFound,
            const char* signatureOid, const uint8_t* params, size_t paramsLength) {
    if (keyFound) *keyFound = false;
    const unsigned char* p = certificate;
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, (long)certificateLength), X509_free);
    // Borrowed from `x509`, which must stay alive until the verification is done.
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (!key) {
        // Empties the thread's OpenSSL error queue, so a failure here is not mistaken for one of a
        // later call.
        ERR_clear_error();
        return false;
    }
    if (keyFound) *keyFound = true;
    const bool pss = signatureOid && std::strcmp(signatureOid, kRsaPssOid) == 0;
    bool ok = false;
    if (prehashed) {
        MdPtr md(EVP_MD_fetch(nullptr, digestName, nullptr), EVP_MD_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                        EVP_PKEY_CTX_free);
        // Here `data` is the digest itself, 32 bytes for SHA-256. Initialization precedes the
        // settings, which need a context prepared for verifying. The final call gives 0 for a
        // mismatch and may give a negative value for an error, hence the comparison with 1.
        ok = md && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             (!pss || SetPss(ctx.get(), digestName, params, paramsLength)) &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature, signatureLength, data, dataLength) == 1;
    } else {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Set by the init call and owned by `ctx`, so it is not freed here; the PSS settings must
        // reach it before the data is verified.
        EVP_PKEY_CTX* pctx = nullptr;
        ok = ctx && EVP_DigestVerifyInit_ex(ctx.get(), &pctx, digestName, nullptr, nullptr, key, nullptr) == 1 &&
             (!pss || SetPss(pctx, digestName, params, paramsLength)) &&
             EVP_DigestVerify(ctx.get(), signature, signatureLength, data, dataLength) == 1;
    }
    ERR_clear_error();
    return ok;
}

}  // namespace CmsSignatureCheck
