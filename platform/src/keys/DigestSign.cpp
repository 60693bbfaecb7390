// Using a container's key pair: whether it belongs to a certificate, and
// signing a digest with it (see KeyContainer.h).
#include "keys/KeyContainer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "core/OpenSsl.h"
#include "platform/hashprov.h"
#include "platform/openssl.h"
#include "platform/wintypes.h"

namespace platform::keys {

bool KeyMatchesSpki(EVP_PKEY* key, const unsigned char* spki, size_t spkiLen) {
    platform::ossl::PkeyPtr pub = platform::ossl::ParsePublicKey(spki, spkiLen);
    if (!pub) return false;
    // EVP_PKEY_eq also returns negative values, for instance for keys of different types, so only
    // exactly 1 counts as a match.
    bool same = EVP_PKEY_eq(key, pub.get()) == 1;
    ERR_clear_error();
    return same;
}

// The digest is signed as it is given and not hashed again. With a null mdName no digest algorithm
// is set on the context, and the length is not checked here.
DWORD SignDigest(EVP_PKEY* key, const char* mdName, const unsigned char* digest, size_t digestLen,
                 std::vector<unsigned char>& signature) {
    platform::ossl::PkeyCtxPtr held(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX* ctx = held.get();
    if (!ctx) return (DWORD)NTE_NO_MEMORY;
    DWORD err = 0;
    size_t len = 0;
    if (EVP_PKEY_sign_init(ctx) != 1) {
        err = (DWORD)NTE_BAD_KEY_STATE;
    } else {
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
            if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) err = (DWORD)NTE_FAIL;
        }
        if (!err && mdName) {
            platform::ossl::MdPtr md(EVP_MD_fetch(nullptr, mdName, nullptr));
            // The length must fit the named digest: SHA-256 needs 32 bytes, so 20 bytes end in
            // NTE_BAD_HASH.
            if (!md || (size_t)EVP_MD_get_size(md.get()) != digestLen ||
                EVP_PKEY_CTX_set_signature_md(ctx, md.get()) != 1)
                err = (DWORD)NTE_BAD_HASH;
        }
        // With a null output this call only reports the largest size the signature may have. The
        // second call sets len to the bytes really written and the vector is cut to that, because
        // a DER-encoded ECDSA signature can come out shorter than its maximum.
        if (!err && EVP_PKEY_sign(ctx, nullptr, &len, digest, digestLen) != 1) err = (DWORD)NTE_FAIL;
        if (!err) {
            signature.resize(len);
            if (EVP_PKEY_sign(ctx, signature.data(), &len, digest, digestLen) != 1) err = (DWORD)NTE_FAIL;
            else signature.resize(len);
        }
    }
    if (err) {
        signature.clear();
        ERR_clear_error();
    }
    return err;
}

size_t SignatureSize(EVP_PKEY* key) { return (size_t)EVP_PKEY_get_size(key); }

}  // namespace platform::keys
