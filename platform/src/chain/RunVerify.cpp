// The signatures and validity periods of a built chain, within a run.
#include "chain/ChainShared.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <new>

namespace platform::chain {

// Within a run, the chain's signatures and validity periods are checked by
// RunVerify below rather than by OpenSSL's own step, which it follows check
// for check (the same errors at the same depths, through the same callback,
// in the same order), with one difference: a certificate's signature that
// verified under an issuer earlier in the run is not verified again. Lists
// of signers or certificates build many chains through the same issuers,
// and these signatures were most of a chain's cost. Outside a run, and for a
// chain with anything OpenSSL's step treats specially (extensions it could
// not read, proxy certificates, flags this layer does not set), OpenSSL's
// own step does the work.

namespace {

// The key under which a run remembers that `subject`'s signature verified
// with `issuer`'s key: the length of the subject's encoding, then the whole
// encodings of both, so that it names exactly that pair of certificates (a
// digest of them would not). Empty when an encoding cannot be had.
std::string SignatureKey(X509* subject, X509* issuer) {
    unsigned char* s = nullptr;
    unsigned char* i = nullptr;
    const int sn = i2d_X509(subject, &s);
    const int in = sn > 0 ? i2d_X509(issuer, &i) : 0;
    std::string key;
    if (sn > 0 && in > 0) {
        try {
            const auto len = static_cast<uint32_t>(sn);
            key.reserve(sizeof len + static_cast<size_t>(sn) + static_cast<size_t>(in));
            key.append(reinterpret_cast<const char*>(&len), sizeof len);
            key.append(reinterpret_cast<const char*>(s), static_cast<size_t>(sn));
            key.append(reinterpret_cast<const char*>(i), static_cast<size_t>(in));
        } catch (const std::bad_alloc&) {
            key.clear();
        }
    }
    OPENSSL_free(s);
    OPENSSL_free(i);
    ERR_clear_error();
    return key;
}

// Whether `subject`'s signature verifies with `key`, the public key of
// `issuer`: remembered for the run once it has.
bool SignatureVerifies(ChainRun& run, X509* subject, X509* issuer, EVP_PKEY* key) {
    std::string id = SignatureKey(subject, issuer);
    if (!id.empty() && run.verified.count(id)) return true;
    if (X509_verify(subject, key) <= 0) return false;
    if (!id.empty()) {
        try {
            run.verified.insert(std::move(id));
        } catch (const std::bad_alloc&) {
            // Not remembered: a later chain verifies it again.
        }
    }
    return true;
}

// Reports an error on a certificate at a depth to the verification
// callback, as OpenSSL's step does; false when the callback stops the
// verification.
bool Report(X509_STORE_CTX* ctx, X509* x, int depth, int err) {
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, x);
    X509_STORE_CTX_set_error(ctx, err);
    X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(ctx);
    return !cb || cb(0, ctx) != 0;
}

// Whether `x` names itself as its issuer (names and key identifiers), whether
// or not its key usage allows it to sign certificates: OpenSSL's test for
// the top of a chain being self-issued.
bool LikelySelfIssued(X509* x) {
    const int r = X509_check_issued(x, x);
    return r == X509_V_OK || r == X509_V_ERR_KEYUSAGE_NO_CERTSIGN || r == X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
}

// Whether the issuer's key usage allows it to sign the subject: a
// certificate signer for certificates (RFC 5280 4.2.1.3).
int SigningAllowed(X509* issuer) {
    return (X509_get_key_usage(issuer) & KU_KEY_CERT_SIGN) ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
}

// The validity period of `x` at the verification's time, each fault
// reported at `depth`.
bool CheckValidity(X509_STORE_CTX* ctx, X509* x, int depth) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    time_t at = 0;
    time_t* when = nullptr;
    if (flags & X509_V_FLAG_USE_CHECK_TIME) {
        at = X509_VERIFY_PARAM_get_time(param);
        when = &at;
    } else if (flags & X509_V_FLAG_NO_CHECK_TIME) {
        return true;
    }
    int i = X509_cmp_time(X509_get0_notBefore(x), when);
    if (i == 0 && !Report(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD)) return false;
    if (i > 0 && !Report(ctx, x, depth, X509_V_ERR_CERT_NOT_YET_VALID)) return false;
    i = X509_cmp_time(X509_get0_notAfter(x), when);
    if (i == 0 && !Report(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD)) return false;
    if (i < 0 && !Report(ctx, x, depth, X509_V_ERR_CERT_HAS_EXPIRED)) return false;
    return true;
}

}  // namespace

thread_local int (*t_builtinVerify)(X509_STORE_CTX*) = nullptr;

int RunVerify(X509_STORE_CTX* ctx) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    const int count = chain ? sk_X509_num(chain) : 0;
    const unsigned long special = X509_V_FLAG_CHECK_SS_SIGNATURE | X509_V_FLAG_PARTIAL_CHAIN;
    bool usual = t_run && count > 0 && !(X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx)) & special);
    for (int k = 0; usual && k < count; ++k)
        usual = !(X509_get_extension_flags(sk_X509_value(chain, k)) & (EXFLAG_INVALID | EXFLAG_PROXY));
    if (!usual) return t_builtinVerify ? t_builtinVerify(ctx) : 0;

    int n = count - 1;
    X509* xi = sk_X509_value(chain, n);
    X509* xs = xi;
    X509_STORE_CTX_set_error_depth(ctx, n);
    if (!LikelySelfIssued(xi)) {
        // The top is not self-issued: its own signature cannot be checked,
        // the one below it is checked with its key.
        if (n > 0) {
            --n;
            X509_STORE_CTX_set_error_depth(ctx, n);
            xs = sk_X509_value(chain, n);
        } else if (!Report(ctx, xi, 0, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)) {
            return 0;
        }
    }
    while (n >= 0) {
        // A self-issued top's own signature is not checked (it adds nothing).
        if (xs != xi) {
            const int allowed = SigningAllowed(xi);
            if (allowed != X509_V_OK && !Report(ctx, xi, n + 1, allowed)) return 0;
            EVP_PKEY* key = X509_get0_pubkey(xi);
            if (!key) {
                if (!Report(ctx, xi, n + 1, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)) return 0;
            } else if (!SignatureVerifies(*t_run, xs, xi, key) &&
                       !Report(ctx, xs, n, X509_V_ERR_CERT_SIGNATURE_FAILURE)) {
                return 0;
            }
        }
        if (!CheckValidity(ctx, xs, n)) return 0;
        // Success at this depth; an earlier error stays.
        X509_STORE_CTX_set_current_cert(ctx, xs);
        X509_STORE_CTX_set_error_depth(ctx, n);
        X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(ctx);
        if (cb && !cb(1, ctx)) return 0;
        if (--n >= 0) {
            xi = xs;
            xs = sk_X509_value(chain, n);
        }
    }
    return 1;
}

}  // namespace platform::chain
