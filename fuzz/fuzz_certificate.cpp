// libFuzzer target for certificate and CRL contexts and name texts. The first
// input byte selects what the rest is read as: a certificate (then every
// name, property and format function runs over it), a CRL, or a name. A
// context that is made must point only into its own encoded copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/certstore.h"
#include "platform/format.h"

namespace {

// Aborting ends the process, so libFuzzer reports a broken rule as a crash and keeps the input
// that caused it.
void Check(bool condition) {
    if (!condition) std::abort();
}

// True when the n bytes at p lie wholly within the size bytes at base. A range may end exactly at
// the end: with size 10, an offset of 6 and n of 4 passes, n of 5 does not. An empty range passes
// whatever p is, because an absent field may carry a null pointer.
bool Inside(const BYTE* base, DWORD size, const BYTE* p, DWORD n) {
    return n == 0 || (p >= base && p + n <= base + size);
}

void Certificate(const uint8_t* data, size_t size) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, data, (DWORD)size);
    if (!c) {
        // Rejecting the input is a normal outcome, but it must leave an error code behind.
        Check(GetLastError() != 0);
        return;
    }
    const CERT_INFO* ci = c->pCertInfo;
    // The context has to hold the whole input, so bytes trailing a valid certificate may not be
    // dropped silently.
    Check(c->cbCertEncoded == size && memcmp(c->pbCertEncoded, data, size) == 0);
    Check(Inside(c->pbCertEncoded, c->cbCertEncoded, ci->Issuer.pbData, ci->Issuer.cbData));
    Check(Inside(c->pbCertEncoded, c->cbCertEncoded, ci->Subject.pbData, ci->Subject.cbData));
    for (DWORD i = 0; i < ci->cExtension; ++i) {
        const CERT_EXTENSION& e = ci->rgExtension[i];
        Check(Inside(c->pbCertEncoded, c->cbCertEncoded, e.Value.pbData, e.Value.cbData));
        DWORD cb = 0;
        // A null output pointer only asks for the size. An extension that cannot be formatted is
        // accepted here, but once a size has been given, the second call must succeed with a
        // buffer of just that size.
        if (CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, e.pszObjId, e.Value.pbData, e.Value.cbData, nullptr,
                              &cb)) {
            std::vector<BYTE> out(cb);
            Check(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, e.pszObjId, e.Value.pbData, e.Value.cbData,
                                    out.data(), &cb) != FALSE);
        }
    }
    static const DWORD kTypes[] = {CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_EMAIL_TYPE, CERT_NAME_DNS_TYPE,
                                   CERT_NAME_URL_TYPE, CERT_NAME_FRIENDLY_DISPLAY_TYPE};
    char buf[300];
    for (DWORD t : kTypes)
        for (DWORD flags : {0u, (DWORD)CERT_NAME_ISSUER_FLAG}) {
            // The query returns the full length while the second call is limited to 300 bytes, so
            // n and m may differ for a long name and are not compared. Both counts include the
            // terminating null: an empty name gives 1, and buf[m - 1] is the terminator.
            DWORD n = CertGetNameStringA(c, t, flags, nullptr, nullptr, 0);
            DWORD m = CertGetNameStringA(c, t, flags, nullptr, buf, sizeof buf);
            Check(n >= 1 && m >= 1 && m <= sizeof buf && buf[m - 1] == 0);
        }
    CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&ci->SubjectPublicKeyInfo));
    BYTE id[64];
    DWORD cb = sizeof id;
    // The result is ignored, since no particular outcome is required; cb carries the capacity in
    // and the length out.
    CertGetCertificateContextProperty(c, CERT_KEY_IDENTIFIER_PROP_ID, id, &cb);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT inStore = nullptr;
    // The store was just created and is empty, so CERT_STORE_ADD_NEW cannot meet an existing
    // certificate and the add must succeed.
    Check(CertAddCertificateContextToStore(s, c, CERT_STORE_ADD_NEW, &inStore) != FALSE);
    // The lookup matches on issuer and serial number, both read from ci. That structure belongs to
    // c, so c must outlive this call and is released last.
    PCCERT_CONTEXT found = CertGetSubjectCertificateFromStore(s, X509_ASN_ENCODING, const_cast<CERT_INFO*>(ci));
    Check(found != nullptr);
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(inStore);
    CertCloseStore(s, 0);
    CertFreeCertificateContext(c);
}

void Crl(const uint8_t* data, size_t size) {
    PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, data, (DWORD)size);
    if (!c) return;
    const CRL_INFO* ci = c->pCrlInfo;
    for (DWORD i = 0; i < ci->cCRLEntry; ++i)
        for (DWORD k = 0; k < ci->rgCRLEntry[i].cExtension; ++k)
            Check(Inside(c->pbCrlEncoded, c->cbCrlEncoded, ci->rgCRLEntry[i].rgExtension[k].Value.pbData,
                         ci->rgCRLEntry[i].rgExtension[k].Value.cbData));
    CertFreeCRLContext(c);
}

void Name(const uint8_t* data, size_t size) {
    CERT_NAME_BLOB b{(DWORD)size, const_cast<BYTE*>(data)};
    static const DWORD kTypes[] = {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR,
                                   CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG};
    for (DWORD t : kTypes) {
        // The returned length counts the terminating null, which is why the second call must
        // report the same n and leave a null at n - 1.
        DWORD n = CertNameToStrA(X509_ASN_ENCODING, &b, t, nullptr, 0);
        std::vector<char> out(n);
        Check(CertNameToStrA(X509_ASN_ENCODING, &b, t, out.data(), n) == n && out[n - 1] == 0);
    }
    for (DWORD vt = 0; vt <= CERT_RDN_UTF8_STRING; ++vt) {
        CERT_RDN_VALUE_BLOB v{(DWORD)size, const_cast<BYTE*>(data)};
        // Seven bytes leave room for six characters and the null, so longer values take the
        // truncation path and must still end in a null.
        char small[7];
        DWORD m = CertRDNValueToStrA(vt, &v, small, sizeof small);
        Check(m >= 1 && m <= sizeof small && small[m - 1] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The selector is a remainder, so every byte value picks a reader: 0x04 gives 1, a CRL. A
    // one-byte input passes an empty buffer on.
    switch (data[0] % 3) {
        case 0: Certificate(data + 1, size - 1); break;
        case 1: Crl(data + 1, size - 1); break;
        default: Name(data + 1, size - 1); break;
    }
    return 0;
}
