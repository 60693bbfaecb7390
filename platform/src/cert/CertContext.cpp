// Certificate contexts: creation, references, comparisons, key length,
// digests.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>

#include "platform/dervalues.h"
#include "platform/winbase.h"
#include "cert/CertObject.h"
#include "cert/X509Cache.h"
#include "core/HandleRegistry.h"
#include "core/OpenSsl.h"

#include <openssl/err.h>

namespace certstore {

CertObject::~CertObject() {
    for (auto& [id, value] : props) ReleaseProperty(id, value);
    X509_free(x509);
    if (store) store->ReleaseContextRef();
}

CrlObject::~CrlObject() {
    if (store) store->ReleaseContextRef();
}

namespace {

// The parses of certificates, shared by the objects of one encoding (see
// cert/X509Cache.h). 64 MiB holds the parses of some five thousand
// certificates of the usual size, well above what a user's stores hold: a
// list of a store opened anew reads every certificate through here, and a
// bound below the store's size would have each list parse them all again.
constexpr size_t kSharedParsesBudget = size_t{64} << 20;

X509Cache& SharedParses() {
    static X509Cache* cache = new X509Cache(kSharedParsesBudget);  // lives to the end of the process
    return *cache;
}

std::string ParseName(const CertObject* o) {
    return std::string(reinterpret_cast<const char*>(o->sha1), sizeof o->sha1) + std::to_string(o->encoded.size());
}

}  // namespace

X509* CertX509(CertObject* o) {
    std::lock_guard<std::mutex> lock(o->mu);
    if (!o->x509) {
        const std::string name = ParseName(o);
        o->x509 = SharedParses().Find(name, o->encoded.data(), o->encoded.size());
        if (!o->x509) {
            X509* x = platform::ossl::ParseX509(o->encoded.data(), o->encoded.size()).release();
            if (!x) return nullptr;
            o->x509 = x;
            SharedParses().Add(name, o->encoded.data(), o->encoded.size(), x);
        }
    }
    X509_up_ref(o->x509);
    return o->x509;
}

CertObject* CertFromContext(PCCERT_CONTEXT ctx) {
    return platform::handles::Acquire<CertObject>(ctx, platform::handles::Kind::CertContext).get();
}

CrlObject* CrlFromContext(PCCRL_CONTEXT ctx) {
    return platform::handles::Acquire<CrlObject>(ctx, platform::handles::Kind::CrlContext).get();
}

CertObject* Registered(CertObject* o) {
    platform::handles::Add(&o->ctx, platform::handles::Kind::CertContext, std::shared_ptr<CertObject>(o));
    return o;
}

CrlObject* Registered(CrlObject* o) {
    platform::handles::Add(&o->ctx, platform::handles::Kind::CrlContext, std::shared_ptr<CrlObject>(o));
    return o;
}

void AddCertRef(CertObject* o) { platform::handles::Reopen(&o->ctx, platform::handles::Kind::CertContext); }
void AddCrlRef(CrlObject* o) { platform::handles::Reopen(&o->ctx, platform::handles::Kind::CrlContext); }

// The last reference destroys the object (its destructor gives back what it
// holds).
void ReleaseCert(CertObject* o) {
    if (o) platform::handles::Close(&o->ctx, platform::handles::Kind::CertContext);
}

void ReleaseCrl(CrlObject* o) {
    if (o) platform::handles::Close(&o->ctx, platform::handles::Kind::CrlContext);
}

CertObject* CopyCertObject(CertObject* src) {
    CertObject* o = ParseCertificate(src->encoded.data(), src->encoded.size());
    if (!o) return nullptr;
    std::lock_guard<std::mutex> lock(src->mu);
    for (auto& [id, value] : src->props)
        if (!PropertyIsVolatile(id)) o->props[id] = value;
    return o;
}

CrlObject* CopyCrlObject(CrlObject* src) { return ParseCrl(src->encoded.data(), src->encoded.size()); }

size_t SignificantSerialLength(const CRYPT_INTEGER_BLOB& b) {
    // Least significant byte first: drop high-order bytes that only repeat
    // the sign (00 before a byte below 0x80, FF before a byte from 0x80).
    size_t n = b.cbData;
    while (n > 1) {
        uint8_t top = b.pbData[n - 1], next = b.pbData[n - 2];
        if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80))) --n;
        else break;
    }
    return n;
}

bool SerialsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    size_t na = a.cbData ? SignificantSerialLength(a) : 0;
    size_t nb = b.cbData ? SignificantSerialLength(b) : 0;
    return na == nb && (na == 0 || memcmp(a.pbData, b.pbData, na) == 0);
}

bool BlobsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    return a.cbData == b.cbData && (a.cbData == 0 || memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

void Sha1(const uint8_t* p, size_t n, uint8_t out[20]) {
    // Fetched once: every certificate parsed is hashed, and a fetch per
    // digest costs about as much as hashing a certificate.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned int len = 20;
    EVP_Digest(p, n, out, &len, sha1 ? sha1 : EVP_sha1(), nullptr);
}

std::vector<uint8_t> SubjectKeyIdentifier(const CERT_INFO* info) {
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& e = info->rgExtension[i];
        if (strcmp(e.pszObjId, szOID_SUBJECT_KEY_IDENTIFIER) == 0) {
            der::Reader r(e.Value.pbData, e.Value.cbData);
            der::Reader c;
            if (r.Read(der::kOctetString, c) && r.empty()) return {c.data(), c.data() + c.size()};
        }
    }
    uint8_t h[20];
    const CRYPT_BIT_BLOB& k = info->SubjectPublicKeyInfo.PublicKey;
    Sha1(k.pbData, k.cbData, h);
    return {h, h + 20};
}

FILETIME NowFileTime() {
    using namespace std::chrono;
    int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return platform::UnixTimeToFileTime(ns / 1000000000, ns % 1000000000);
}

int64_t FileTimeValue(const FILETIME& ft) { return (int64_t)(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime); }

// The SubjectPublicKeyInfo of a CERT_PUBLIC_KEY_INFO, DER.
static std::vector<uint8_t> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO* k, bool& ok) {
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
    for (const char* c = s;; ++c) {
        if (*c >= '0' && *c <= '9') {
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
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return {};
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
    if (k->Algorithm.Parameters.cbData) w.Raw(k->Algorithm.Parameters.pbData, k->Algorithm.Parameters.cbData);
    w.End();
    std::vector<uint8_t> bits;
    bits.push_back((uint8_t)k->PublicKey.cUnusedBits);
    if (k->PublicKey.cbData) bits.insert(bits.end(), k->PublicKey.pbData, k->PublicKey.pbData + k->PublicKey.cbData);
    w.Add(der::kBitString, bits);
    w.End();
    ok = true;
    return w.Take();
}

EVP_PKEY* PublicKeyOf(const CERT_PUBLIC_KEY_INFO* k) {
    bool ok = false;
    std::vector<uint8_t> spki = EncodePublicKeyInfo(k, ok);
    if (!ok) return nullptr;
    return platform::ossl::ParsePublicKey(spki.data(), spki.size()).release();
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                         DWORD cbCertEncoded) {
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    CertObject* o = ParseCertificate(pbCertEncoded, cbCertEncoded);
    return o ? &o->ctx : nullptr;
}

PLATFORM_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    CertObject* o = CertFromContext(pCertContext);
    if (!o) return nullptr;
    AddCertRef(o);
    return pCertContext;
}

PLATFORM_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext) return TRUE;
    CertObject* o = CertFromContext(pCertContext);
    if (!o) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    ReleaseCert(o);
    return TRUE;
}

PLATFORM_API BOOL CertCompareCertificate(DWORD, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
    if (!pCertId1 || !pCertId2) return FALSE;
    return BlobsEqual(pCertId1->Issuer, pCertId2->Issuer) && SerialsEqual(pCertId1->SerialNumber, pCertId2->SerialNumber);
}

PLATFORM_API BOOL CertCompareCertificateName(DWORD, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2) {
    if (!pCertName1 || !pCertName2) return FALSE;
    return BlobsEqual(*pCertName1, *pCertName2);
}

PLATFORM_API BOOL CertComparePublicKeyInfo(DWORD, PCERT_PUBLIC_KEY_INFO pPublicKey1, PCERT_PUBLIC_KEY_INFO pPublicKey2) {
    if (!pPublicKey1 || !pPublicKey2) return FALSE;
    const CRYPT_BIT_BLOB& a = pPublicKey1->PublicKey;
    const CRYPT_BIT_BLOB& b = pPublicKey2->PublicKey;
    return a.cbData == b.cbData && a.cUnusedBits == b.cUnusedBits &&
           (a.cbData == 0 || memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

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
                while (len > 0 && *p == 0) {
                    ++p;
                    --len;
                }
                if (len == 0) return 0;
                DWORD bits = (DWORD)(len * 8);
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

PLATFORM_API PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
    if (!pszObjId || (cExtensions && !rgExtensions)) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    for (DWORD i = 0; i < cExtensions; ++i)
        if (rgExtensions[i].pszObjId && strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) return &rgExtensions[i];
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}

PLATFORM_API BOOL CryptHashCertificate(HCRYPTPROV_LEGACY, ALG_ID Algid, DWORD, const BYTE* pbEncoded, DWORD cbEncoded,
                                       BYTE* pbComputedHash, DWORD* pcbComputedHash) {
    if (!pcbComputedHash || (!pbEncoded && cbEncoded)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    const EVP_MD* md = nullptr;
    switch (Algid) {
        case 0:
        case 0x8004: md = EVP_sha1(); break;     // SHA-1
        case 0x8003: md = EVP_md5(); break;      // MD5
        case 0x800c: md = EVP_sha256(); break;   // SHA-256
        case 0x800d: md = EVP_sha384(); break;   // SHA-384
        case 0x800e: md = EVP_sha512(); break;   // SHA-512
        default: SetLastError((DWORD)NTE_BAD_ALGID); return FALSE;
    }
    DWORD size = (DWORD)EVP_MD_get_size(md);
    if (!pbComputedHash) {
        *pcbComputedHash = size;
        return TRUE;
    }
    if (*pcbComputedHash < size) {
        *pcbComputedHash = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    unsigned int len = 0;
    static const uint8_t kEmpty = 0;
    if (!EVP_Digest(pbEncoded ? pbEncoded : &kEmpty, cbEncoded, pbComputedHash, &len, md, nullptr)) {
        SetLastError((DWORD)NTE_FAIL);
        return FALSE;
    }
    *pcbComputedHash = len;
    return TRUE;
}
