/*
 * Parses DER through one shared template that accepts an object only if it used up all the input.
 */
#include "core/OpenSsl.h"

#include <openssl/err.h>

#include <climits>

namespace platform::ossl {

namespace {

// Runs an OpenSSL d2i function over exactly [p, p + n).
template <typename Ptr, typename D2i>
Ptr ParseWhole(const uint8_t* p, size_t n, D2i d2i) {
    // The d2i functions take the length as a long, so larger sizes are refused before the cast.
    if (!p || n == 0 || n > (size_t)LONG_MAX) return nullptr;
    const unsigned char* q = p;
    Ptr out(d2i(nullptr, &q, (long)n));
    // d2i moved q past what it read; stopping short means trailing bytes.
    if (out && q != p + n) out.reset();
    if (!out) ERR_clear_error();
    return out;
}

}  // namespace

X509Ptr ParseX509(const uint8_t* p, size_t n) { return ParseWhole<X509Ptr>(p, n, d2i_X509); }

X509CrlPtr ParseX509Crl(const uint8_t* p, size_t n) { return ParseWhole<X509CrlPtr>(p, n, d2i_X509_CRL); }

PkeyPtr ParsePublicKey(const uint8_t* p, size_t n) { return ParseWhole<PkeyPtr>(p, n, d2i_PUBKEY); }

}  // namespace platform::ossl
