/*
 * Opens a certificate store over a cryptographic message and closes it again. Open first calls
 * Close, then acquires a provider context and passes its handle to CertOpenStore. The destructor
 * also calls Close and discards the status, since it has no caller to report to.
 */
#include "x509/X509Store.h"

#include "platform/hashprov.h"
#include "platform/store.h"

X509Store::~X509Store() {
    StatusHolder ignored;
    Close(&ignored);
}

void X509Store::Open(StatusHolder* status, HCRYPTMSG message) {
    StatusHolder inner;
    Close(&inner);
    provider.AcquireContext(&inner, CRYPT_VERIFYCONTEXT);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509Store::Open")) return;
    HCERTSTORE handle =
        CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, provider.GetHandle(), 0, message);
    if (!handle) {
        Utils::ApiFailure(status, -106, __LINE__, "X509Store::Open", "CertOpenStore(CERT_STORE_PROV_MSG)", nullptr);
        return;
    }
    store = handle;
    StatusInfo::Create(status, 1, __LINE__, "X509Store::Open");
}

void X509Store::Close(StatusHolder* status) {
    provider.Release();
    if (store) {
        if (!CertCloseStore(store, 0)) {
            Utils::ApiFailure(status, -159, __LINE__, "X509Store::Close", "CertCloseStore", nullptr);
            return;
        }
        // Cleared only after a successful close, so a repeated Close skips CertCloseStore and
        // reports success.
        store = nullptr;
    }
    StatusInfo::Create(status, 1, __LINE__, "X509Store::Close");
}
