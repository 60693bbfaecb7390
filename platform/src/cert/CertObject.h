// The objects behind certificate and CRL contexts.
//
// A context handed out is the first member of its object. Every object is in
// the layer's handle table (core/HandleRegistry.h) under its context's
// address, which also counts its references (a duplicate or a store holding
// the context is one); the object is found from a context pointer only
// through that table, so a context built by a caller is never read past its
// end. Each object owns a copy of the encoded bytes; every pointer of its
// decoded structure points into that copy or into the object's own storage,
// so the object is self-contained.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cert/ContextOwner.h"
#include "cert/CrlSerialIndex.h"
#include "platform/strings.h"

struct evp_pkey_st;
struct x509_st;

namespace certstore {

using platform::HexUpper;

// Properties by identifier; values in their stored form (see Properties.cpp).
using PropertyMap = std::map<DWORD, std::vector<uint8_t>>;

struct CertObject {
    CERT_CONTEXT ctx{};  // first member
    std::vector<uint8_t> encoded;
    CERT_INFO info{};
    std::vector<uint8_t> serial;                 // least significant byte first
    std::deque<std::string> strings;             // OID texts (stable addresses)
    std::vector<CERT_EXTENSION> extensions;
    uint8_t sha1[20]{};                          // of the encoding

    // Properties and store membership; guarded by mu.
    std::mutex mu;
    PropertyMap props;
    ContextOwner* store = nullptr;  // holds a reference of the store while set
    bool inStore = false;     // false once deleted from the store
    uint64_t seq = 0;         // order of addition in a system store

    // OpenSSL's parse of the encoding, made on first use (chains) and kept
    // for the object's life; guarded by mu.
    x509_st* x509 = nullptr;

    CertObject() = default;
    // Releases what the properties hold and the store's reference.
    ~CertObject();
    CertObject(const CertObject&) = delete;
    CertObject& operator=(const CertObject&) = delete;
};

struct CrlObject {
    CRL_CONTEXT ctx{};  // first member
    std::vector<uint8_t> encoded;
    CRL_INFO info{};
    std::vector<CRL_ENTRY> entries;
    std::vector<uint8_t> serials;                // all entries' serials, reversed
    std::vector<CERT_EXTENSION> extensions;      // the CRL's own, then every entry's
    std::deque<std::string> strings;
    uint8_t sha1[20]{};

    // Where the signed part, the outer signature algorithm and the signature
    // value lie in `encoded`, so that the signature is checked over the bytes
    // this parse found, without a second parse of the whole list.
    size_t tbsOffset = 0, tbsSize = 0;
    size_t sigAlgOffset = 0, sigAlgSize = 0;
    size_t sigOffset = 0, sigSize = 0;
    uint8_t sigUnusedBits = 0;

    std::mutex mu;
    ContextOwner* store = nullptr;
    bool inStore = false;
    uint64_t seq = 0;

    // The entries ordered by serial number, made on the second look-up of a
    // list (one look-up is cheaper as a scan) and kept for the list's life;
    // guarded by mu.
    CrlSerialIndex serialIndex;
    unsigned lookups = 0;

    CrlObject() = default;
    ~CrlObject();
    CrlObject(const CrlObject&) = delete;
    CrlObject& operator=(const CrlObject&) = delete;
};

// The object of a context, or null when the pointer is not a live context of
// ours (nothing is read through it then).
CertObject* CertFromContext(PCCERT_CONTEXT ctx);
CrlObject* CrlFromContext(PCCRL_CONTEXT ctx);

// Parses a certificate; null with the last error set on malformed input.
// The new object is in the handle table with one reference.
CertObject* ParseCertificate(const uint8_t* p, size_t n);
CrlObject* ParseCrl(const uint8_t* p, size_t n);

// Enters a freshly parsed object in the handle table (one reference).
CertObject* Registered(CertObject* o);
CrlObject* Registered(CrlObject* o);

// OpenSSL's parse of the certificate, as a new reference that the caller
// frees with X509_free; parsed once per object. Null when OpenSSL cannot
// parse it (its error queue is cleared).
x509_st* CertX509(CertObject* o);
// Lets go of the object's parse (its destructor's part).
void ReleaseCertX509(CertObject* o);

// A new object with the same bytes and properties, attached to no store.
CertObject* CopyCertObject(CertObject* src);
CrlObject* CopyCrlObject(CrlObject* src);

// Whether the CRL's signature verifies with the issuer's public key.
bool VerifyCrlSignature(CrlObject* crl, CertObject* issuer);

// One more reference (the context pointer is handed out again), and one less.
void AddCertRef(CertObject* o);
void AddCrlRef(CrlObject* o);
void ReleaseCert(CertObject* o);
void ReleaseCrl(CrlObject* o);

// Serial numbers (least significant byte first) as integers: leading sign
// bytes that do not change the value are ignored.
bool SerialsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b);
// The number of a serial's bytes that SerialsEqual compares (0 for none).
size_t SignificantSerialLength(const CRYPT_INTEGER_BLOB& b);
bool BlobsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b);

// The subject key identifier: the extension's value, else the SHA-1 of the
// public key bits.
std::vector<uint8_t> SubjectKeyIdentifier(const CERT_INFO* info);

void Sha1(const uint8_t* p, size_t n, uint8_t out[20]);

// The OpenSSL key of a public key info (caller frees), or null.
evp_pkey_st* PublicKeyOf(const CERT_PUBLIC_KEY_INFO* k);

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
