// A bundle of same-named CA certificates with one very large key (see
// LargeKeyBundle.h).
#include "LargeKeyBundle.h"

#include "SignerFixtures.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <memory>

namespace testsupport {

namespace {

// An RSA public key whose modulus is a random odd number of `bits` bits and
// whose exponent is 65537.
KeyPtr LargePublicKey(int bits) {
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> n(BN_new(), BN_free), e(BN_new(), BN_free);
    // BN_RAND_TOP_ONE sets the highest bit, so the modulus has exactly the length asked for.
    if (!n || !e || !BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) || !BN_set_word(e.get(), 65537))
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    // The key is assembled from its two numbers through OpenSSL's parameter interface, with only
    // the public part selected below, so no primes or private exponent are needed.
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    platform::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return KeyPtr(key);
}

// The certificate stands as its own issuer and subject in the context, and no configuration
// database is set, so `value` must be complete in itself. X509_add_ext stores a copy, which is why
// the extension is freed here.
bool AddExtension(X509* x, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

// Subject and issuer are both the name of `namePem`, so each certificate looks self-issued and
// fits as issuer of any other. They carry the large key but are signed with `signerKey`, so the
// large key's private half is never needed. Any failed step returns the still empty result, not a
// shorter bundle.
std::vector<uint8_t> LargeKeyCaBundle(const std::string& namePem, const std::string& signerKey, size_t count,
                                      int bits, const std::vector<uint8_t>& first) {
    std::vector<uint8_t> out;
    X509Ptr named = ReadCert(namePem);
    KeyPtr signer = ReadKey(signerKey);
    KeyPtr large = LargePublicKey(bits);
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> p7(PKCS7_new(), PKCS7_free);
    // The bundle is a signed-data structure to which no signer is added; it serves only to carry
    // certificates.
    if (!named || !signer || !large || !p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) ||
        !PKCS7_content_new(p7.get(), NID_pkcs7_data))
        return out;
    // Added before the loop so that it comes ahead of the generated certificates.
    if (!first.empty()) {
        const unsigned char* p = first.data();
        X509Ptr head(d2i_X509(nullptr, &p, static_cast<long>(first.size())));
        if (!head || !PKCS7_add_certificate(p7.get(), head.get())) return out;
    }
    for (size_t i = 0; i < count; ++i) {
        X509Ptr x(X509_new());
        // Version 2 is the encoded value of v3, which extensions need. The serial numbers run
        // 65536, 65537 and so on, so certificates with the same name and key still differ.
        // Validity runs from one day ago to 365 days ahead, and signing comes after all fields are
        // set because the signature covers them.
        if (!x || !X509_set_version(x.get(), 2) ||
            !ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(0x10000 + i)) ||
            !X509_set_subject_name(x.get(), X509_get_subject_name(named.get())) ||
            !X509_set_issuer_name(x.get(), X509_get_subject_name(named.get())) ||
            !X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400) ||
            !X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 86400) || !X509_set_pubkey(x.get(), large.get()) ||
            !AddExtension(x.get(), NID_basic_constraints, "critical,CA:TRUE") ||
            !AddExtension(x.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
            X509_sign(x.get(), signer.get(), EVP_sha256()) <= 0 || !PKCS7_add_certificate(p7.get(), x.get()))
            return out;
    }
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7.get(), &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// With 2048 bits the value takes 256 bytes but the random number has at most 2047 bits. It
// therefore lies below any modulus whose top bit is set, and a check cannot refuse it early for
// its size.
std::vector<uint8_t> WithLargeSignature(const std::vector<uint8_t>& der, int bits) {
    std::vector<uint8_t> out;
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x || bits < 16) return out;
    std::vector<unsigned char> value(static_cast<size_t>(bits) / 8);
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> r(BN_new(), BN_free);
    if (!r || !BN_rand(r.get(), bits - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        BN_bn2binpad(r.get(), value.data(), static_cast<int>(value.size())) < 0)
        return out;
    const ASN1_BIT_STRING* sig = nullptr;
    // This pointer leads into the certificate itself, so setting the bit string below replaces the
    // signature in place. The signed part is not touched: name, key and extensions stay as they
    // were.
    X509_get0_signature(&sig, nullptr, x.get());
    if (!sig || !ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(sig), value.data(), static_cast<int>(value.size())))
        return out;
    unsigned char* enc = nullptr;
    const int n = i2d_X509(x.get(), &enc);
    if (n > 0) out.assign(enc, enc + n);
    OPENSSL_free(enc);
    return out;
}

}  // namespace testsupport
