// Digests of certificates: the SHA-1 of an encoding, the subject key
// identifier, and CryptHashCertificate.
#include "cert/CertObject.h"
#include "platform/der.h"

#include <openssl/evp.h>

#include <cstring>

namespace certstore {

void Sha1(const uint8_t* p, size_t n, uint8_t out[20]) {
    // Fetched once: every certificate parsed is hashed, and a fetch per
    // digest costs about as much as hashing a certificate.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned int len = 20;
    // If the fetch failed, EVP_sha1() stands in. The caller must supply room for 20 bytes.
    EVP_Digest(p, n, out, &len, sha1 ? sha1 : EVP_sha1(), nullptr);
}

std::vector<uint8_t> SubjectKeyIdentifier(const CERT_INFO* info) {
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& e = info->rgExtension[i];
        if (strcmp(e.pszObjId, szOID_SUBJECT_KEY_IDENTIFIER) == 0) {
            // The extension's value wraps a second OCTET STRING, and the identifier is the inner
            // contents: 04 14 followed by 20 bytes yields those 20 bytes. If the wrapping is
            // malformed or has trailing data, the search goes on and may end in the hash below.
            der::Reader r(e.Value.pbData, e.Value.cbData);
            der::Reader c;
            if (r.Read(der::kOctetString, c) && r.empty()) return {c.data(), c.data() + c.size()};
        }
    }
    uint8_t h[20];
    const CRYPT_BIT_BLOB& k = info->SubjectPublicKeyInfo.PublicKey;
    // Only the key bits are hashed, without the algorithm or the count of unused bits.
    Sha1(k.pbData, k.cbData, h);
    return {h, h + 20};
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API BOOL CryptHashCertificate(HCRYPTPROV_LEGACY, ALG_ID Algid, DWORD, const BYTE* pbEncoded, DWORD cbEncoded,
                                       BYTE* pbComputedHash, DWORD* pcbComputedHash) {
    if (!pcbComputedHash || (!pbEncoded && cbEncoded)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    const EVP_MD* md = nullptr;
    switch (Algid) {
        // An algorithm of 0 selects SHA-1 as the default.
        case 0:
        case 0x8004: md = EVP_sha1(); break;     // SHA-1
        case 0x8003: md = EVP_md5(); break;      // MD5
        case 0x800c: md = EVP_sha256(); break;   // SHA-256
        case 0x800d: md = EVP_sha384(); break;   // SHA-384
        case 0x800e: md = EVP_sha512(); break;   // SHA-512
        default: SetLastError((DWORD)NTE_BAD_ALGID); return FALSE;
    }
    DWORD size = (DWORD)EVP_MD_get_size(md);
    // Without a buffer the call is a size query and hashes nothing.
    if (!pbComputedHash) {
        *pcbComputedHash = size;
        return TRUE;
    }
    // The needed size is reported so that the caller can retry: SHA-256 into 20 bytes fails with
    // ERROR_MORE_DATA and reports 32.
    if (*pcbComputedHash < size) {
        *pcbComputedHash = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    unsigned int len = 0;
    static const uint8_t kEmpty = 0;
    // Null input gets this far only with a length of zero, and the dummy byte gives it a valid
    // address that is not read.
    if (!EVP_Digest(pbEncoded ? pbEncoded : &kEmpty, cbEncoded, pbComputedHash, &len, md, nullptr)) {
        SetLastError((DWORD)NTE_FAIL);
        return FALSE;
    }
    *pcbComputedHash = len;
    return TRUE;
}
