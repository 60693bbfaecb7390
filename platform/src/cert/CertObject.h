// The objects behind certificate and CRL contexts.
//
// A context handed out is the first member of its object, so the object is
// found from the context pointer. Each object owns a copy of the encoded
// bytes; every pointer of its decoded structure points into that copy or into
// the object's own storage, so the object is self-contained.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/certstore.h"

struct evp_pkey_st;
struct x509_st;

namespace certstore {

struct Store;

// Properties by identifier; values in their stored form (see Properties.cpp).
using PropertyMap = std::map<DWORD, std::vector<uint8_t>>;

struct CertObject {
    CERT_CONTEXT ctx{};  // first member
    uint32_t magic = kMagic;
    std::atomic<int> refs{1};
    std::vector<uint8_t> encoded;
    CERT_INFO info{};
    std::vector<uint8_t> serial;                 // least significant byte first
    std::deque<std::string> strings;             // OID texts (stable addresses)
    std::vector<CERT_EXTENSION> extensions;
    uint8_t sha1[20]{};                          // of the encoding

    // Properties and store membership; guarded by mu.
    std::mutex mu;
    PropertyMap props;
    Store* store = nullptr;   // holds a reference of the store while set
    bool inStore = false;     // false once deleted from the store
    uint64_t seq = 0;         // order of addition in a system store

    // OpenSSL's parse of the encoding, made on first use (chains) and kept
    // for the object's life; guarded by mu.
    x509_st* x509 = nullptr;

    CertObject() = default;
    ~CertObject();
    CertObject(const CertObject&) = delete;
    CertObject& operator=(const CertObject&) = delete;

    static constexpr uint32_t kMagic = 0x43455254;  // "CERT"
};

struct CrlObject {
    CRL_CONTEXT ctx{};
    uint32_t magic = kMagic;
    std::atomic<int> refs{1};
    std::vector<uint8_t> encoded;
    CRL_INFO info{};
    std::vector<CRL_ENTRY> entries;
    std::vector<uint8_t> serials;                // all entries' serials, reversed
    std::vector<CERT_EXTENSION> extensions;      // the CRL's own, then every entry's
    std::deque<std::string> strings;
    uint8_t sha1[20]{};

    std::mutex mu;
    Store* store = nullptr;
    bool inStore = false;
    uint64_t seq = 0;

    static constexpr uint32_t kMagic = 0x43524C21;  // "CRL!"
};

// The object of a context, or null when the pointer is not one of ours.
CertObject* CertFromContext(PCCERT_CONTEXT ctx);
CrlObject* CrlFromContext(PCCRL_CONTEXT ctx);

// Parses a certificate; null with the last error set on malformed input.
CertObject* ParseCertificate(const uint8_t* p, size_t n);
CrlObject* ParseCrl(const uint8_t* p, size_t n);

// OpenSSL's parse of the certificate, as a new reference that the caller
// frees with X509_free; parsed once per object. Null when OpenSSL cannot
// parse it (its error queue is cleared).
x509_st* CertX509(CertObject* o);

// A new object with the same bytes and properties, attached to no store.
CertObject* CopyCertObject(CertObject* src);
CrlObject* CopyCrlObject(CrlObject* src);

void ReleaseCert(CertObject* o);
void ReleaseCrl(CrlObject* o);

// Serial numbers (least significant byte first) as integers: leading sign
// bytes that do not change the value are ignored.
bool SerialsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b);
bool BlobsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b);

// The subject key identifier: the extension's value, else the SHA-1 of the
// public key bits.
std::vector<uint8_t> SubjectKeyIdentifier(const CERT_INFO* info);

void Sha1(const uint8_t* p, size_t n, uint8_t out[20]);

// The OpenSSL key of a public key info (caller frees), or null.
evp_pkey_st* PublicKeyOf(const CERT_PUBLIC_KEY_INFO* k);
std::string HexUpper(const uint8_t* p, size_t n);

// The time of now as FILETIME.
FILETIME NowFileTime();
int64_t FileTimeValue(const FILETIME& ft);

// Releases cached key handles held in a property when a context goes away or
// the property is replaced; set by the key provider.
using PropertyReleaseHook = void (*)(DWORD propId, const std::vector<uint8_t>& value);
void SetPropertyReleaseHook(PropertyReleaseHook hook);
void ReleaseProperty(DWORD propId, const std::vector<uint8_t>& value);

// Whether a property is kept in memory only (provider handles).
bool PropertyIsVolatile(DWORD propId);

}  // namespace certstore
