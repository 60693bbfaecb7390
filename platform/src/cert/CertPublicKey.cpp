// The public key of a certificate: its OpenSSL key, and its length in bits.
#include "cert/CertObject.h"
#include "core/OpenSsl.h"
#include "platform/der.h"

#include <openssl/evp.h>

#include <cstring>

namespace certstore {

// The SubjectPublicKeyInfo of a CERT_PUBLIC_KEY_INFO, DER.
static std::vector<uint8_t> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO* k, bool& ok) {
    // Stays false until the last End, so each early return hands back an empty vector that the
    // caller tells from a result by this flag.
    ok = false;
    der::Writer w;
    w.Begin(der::kSequence);
    w.Begin(der::kSequence);
    // The OID text back to contents.
    std::vector<uint8_t> oid;
    const char* s = k->Algorithm.pszObjId;
    if (!s) return {};
    std::vector<uint64_t> arcs;
    uint64_t v = 0;
    bool digit = false;
    // The terminating null closes the last arc just as a dot does, so "1..2", "1.2." and an empty
    // text all fail for want of a digit.
    for (const char* c = s;; ++c) {
        if (*c >= '0' && *c <= '9') {
            // Keeps v * 10 + 9 within 64 bits, whatever the next digit is.
            if (v > (UINT64_MAX - 9) / 10) return {};
            v = v * 10 + (uint64_t)(*c - '0');
            digit = true;
        } else if (*c == '.' || *c == 0) {
            if (!digit) return {};
            arcs.push_back(v);
            v = 0;
            digit = false;
            if (*c == 0) break;
        } else {
            return {};
        }
    }
    // The first two arcs share one number, so under roots 0 and 1 the second must stay below 40:
    // 1.40 would otherwise encode as 80, the same as 2.0.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return {};
    // Base 128, most significant group first, with the high bit set on all but the last byte: 840
    // is 6 * 128 + 72 and becomes 86 48. Ten groups of seven bits hold any 64-bit value.
    auto put = [&](uint64_t x) {
        uint8_t tmp[10];
        int n = 0;
        do {
            tmp[n++] = x & 0x7F;
            x >>= 7;
        } while (x);
        while (n > 1) oid.push_back(tmp[--n] | 0x80);
        oid.push_back(tmp[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    w.Add(der::kOid, oid);
    // The parameters are already DER and go in as they stand; with none, the SEQUENCE holds the
    // OID alone.
    if (k->Algorithm.Parameters.cbData) w.Raw(k->Algorithm.Parameters.pbData, k->Algorithm.Parameters.cbData);
    w.End();
    std::vector<uint8_t> bits;
    // The contents of a BIT STRING begin with the number of unused bits in its last byte.
    bits.push_back((uint8_t)k->PublicKey.cUnusedBits);
    if (k->PublicKey.cbData) bits.insert(bits.end(), k->PublicKey.pbData, k->PublicKey.pbData + k->PublicKey.cbData);
    w.Add(der::kBitString, bits);
    w.End();
    ok = true;
    return w.Take();
}

// The caller owns the returned key and must free it. Null means that the OID text was malformed or
// that OpenSSL did not take the encoding; no last error is set here.
EVP_PKEY* PublicKeyOf(const CERT_PUBLIC_KEY_INFO* k) {
    bool ok = false;
    std::vector<uint8_t> spki = EncodePublicKeyInfo(k, ok);
    if (!ok) return nullptr;
    return platform::ossl::ParsePublicKey(spki.data(), spki.size()).release();
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API DWORD CertGetPublicKeyLength(DWORD, PCERT_PUBLIC_KEY_INFO pPublicKey) {
    if (!pPublicKey) {
        SetLastError((DWORD)E_INVALIDARG);
        return 0;
    }
    platform::ossl::PkeyPtr key(PublicKeyOf(pPublicKey));
    if (!key) {
        // An RSA key read directly (RSAPublicKey ::= SEQUENCE { n, e }), for
        // keys that the library does not take as a whole.
        if (pPublicKey->Algorithm.pszObjId && strcmp(pPublicKey->Algorithm.pszObjId, szOID_RSA_RSA) == 0) {
            der::Reader r(pPublicKey->PublicKey.pbData, pPublicKey->PublicKey.cbData);
            der::Reader seq, n;
            if (r.Read(der::kSequence, seq) && seq.Read(der::kInteger, n) && n.size() > 0) {
                const uint8_t* p = n.data();
                size_t len = n.size();
                // DER puts a zero byte before a modulus whose top bit is set, and that byte does
                // not count towards the length.
                while (len > 0 && *p == 0) {
                    ++p;
                    --len;
                }
                if (len == 0) return 0;
                DWORD bits = (DWORD)(len * 8);
                // Takes off the zero bits above the highest one: 256 bytes starting with 0x3F give
                // 2048 - 2 = 2046. The loop ends because the top byte is not zero here.
                for (uint8_t top = *p; !(top & 0x80); top <<= 1) --bits;
                return bits;
            }
        }
        SetLastError((DWORD)NTE_BAD_DATA);
        return 0;
    }
    int bits = EVP_PKEY_get_bits(key.get());
    return bits > 0 ? (DWORD)bits : 0;
}
