// Certificate and CRL context objects: their life in the handle table, their
// references and copies, and the creation, duplication and release of
// certificate contexts.
#include "cert/CertObject.h"
#include "core/HandleRegistry.h"
#include "platform/cert.h"

namespace certstore {

// Properties are released while their values still exist, then the OpenSSL parse, then the store's
// reference. An object that belongs to no store has a null store pointer and skips the last step.
CertObject::~CertObject() {
    for (auto& [id, value] : props) ReleaseProperty(id, value);
    ReleaseCertX509(this);
    if (store) store->ReleaseContextRef();
}

CrlObject::~CrlObject() {
    if (store) store->ReleaseContextRef();
}

CertObject* CertFromContext(PCCERT_CONTEXT ctx) {
    // The raw pointer carries no reference of its own. It stays valid only while some reference in
    // the table keeps the object alive.
    return platform::handles::Acquire<CertObject>(ctx, platform::handles::Kind::CertContext).get();
}

CrlObject* CrlFromContext(PCCRL_CONTEXT ctx) {
    return platform::handles::Acquire<CrlObject>(ctx, platform::handles::Kind::CrlContext).get();
}

CertObject* Registered(CertObject* o) {
    // The table's shared pointer takes ownership here. From now on the object must be let go
    // through ReleaseCert and not deleted directly.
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
    // Null is ignored. The caller must not use o afterwards, because this may have been the last
    // reference.
    if (o) platform::handles::Close(&o->ctx, platform::handles::Kind::CertContext);
}

void ReleaseCrl(CrlObject* o) {
    if (o) platform::handles::Close(&o->ctx, platform::handles::Kind::CrlContext);
}

CertObject* CopyCertObject(CertObject* src) {
    // The bytes are parsed again instead of copying the decoded structure, whose pointers would
    // still lead into the storage of src.
    CertObject* o = ParseCertificate(src->encoded.data(), src->encoded.size());
    if (!o) return nullptr;
    std::lock_guard<std::mutex> lock(src->mu);
    // Only src needs its lock, as no other code has been given the new object yet. Volatile
    // properties are left behind.
    for (auto& [id, value] : src->props)
        if (!PropertyIsVolatile(id)) o->props[id] = value;
    return o;
}

// CRL objects hold no properties, so the encoded bytes are all there is to carry over.
CrlObject* CopyCrlObject(CrlObject* src) { return ParseCrl(src->encoded.data(), src->encoded.size()); }

}  // namespace certstore

using namespace certstore;

PLATFORM_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                         DWORD cbCertEncoded) {
    // The mask leaves only the certificate part of the type, so X509_ASN_ENCODING combined with
    // PKCS_7_ASN_ENCODING passes too.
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
    // The same pointer is handed out again with one more reference, so each duplicate needs its
    // own CertFreeCertificateContext.
    AddCertRef(o);
    return pCertContext;
}

PLATFORM_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Freeing null counts as success and leaves the last error alone.
    if (!pCertContext) return TRUE;
    CertObject* o = CertFromContext(pCertContext);
    if (!o) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    ReleaseCert(o);
    return TRUE;
}
