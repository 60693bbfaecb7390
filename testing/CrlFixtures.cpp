/*
 * Builds signed revocation lists in memory from a plan, makes the value of one extension for them
 * and writes finished lists to disk. MakeCrl fills the list, adds the extensions and signs last,
 * carrying one success flag through so that a failed step skips the later additions while
 * temporary objects are still freed. WriteCrl takes the resulting DER, and an empty list, the sign
 * of failure, is refused there.
 */
#include "CrlFixtures.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>

#include "SignerFixtures.h"
#include "platform/der.h"

namespace testsupport {

namespace {

// An extension as OpenSSL holds it, or null.
X509_EXTENSION* Extension(const CrlExtension& e) {
    // The 1 accepts dotted numbers only, not OpenSSL's names.
    ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    // The extension gets its own copies of the identifier and the value, so both are freed below
    // on success as well; the free functions accept null.
    if (obj && os && ASN1_OCTET_STRING_set(os, e.value.data(), (int)e.value.size()) == 1)
        ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, os);
    ASN1_OCTET_STRING_free(os);
    ASN1_OBJECT_free(obj);
    return ext;
}

}  // namespace

std::vector<uint8_t> MakeCrl(const CrlPlan& plan) {
    X509Ptr issuer = ReadCert(plan.issuerPem);
    KeyPtr key = ReadKey(plan.keyPem);
    std::vector<uint8_t> out;
    if (!issuer || !key) return out;
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_TIME_new(), ASN1_TIME_free);
    const time_t now = time(nullptr);
    // Version 1 is the encoded value of v2, the version that allows extensions. The one time
    // object serves for all dates because each setter copies it.
    bool ok = crl && t && X509_CRL_set_version(crl.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())) == 1 &&
              ASN1_TIME_set(t.get(), now + plan.thisOffset) && X509_CRL_set1_lastUpdate(crl.get(), t.get()) == 1 &&
              ASN1_TIME_set(t.get(), now + plan.nextOffset) && X509_CRL_set1_nextUpdate(crl.get(), t.get()) == 1;
    for (const CrlEntryPlan& e : plan.entries) {
        X509Ptr listed = ReadCert(e.certPem);
        X509_REVOKED* r = X509_REVOKED_new();
        ok = ok && listed && r && X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(listed.get())) == 1 &&
             ASN1_TIME_set(t.get(), now + e.revokedOffset) && X509_REVOKED_set_revocationDate(r, t.get()) == 1;
        for (const CrlExtension& x : e.extensions) {
            X509_EXTENSION* ext = Extension(x);
            // The entry stores a copy, appended at the end by -1, so the extension is freed here
            // either way.
            ok = ok && ext && X509_REVOKED_add_ext(r, ext, -1) == 1;
            X509_EXTENSION_free(ext);
        }
        // A successful add hands the entry over to the list, which frees it later; only an entry
        // that was not taken may be freed here.
        if (ok && X509_CRL_add0_revoked(crl.get(), r) == 1) continue;
        X509_REVOKED_free(r);
        ok = false;
    }
    X509V3_CTX ctx;
    // The issuer in this context supplies the key identifier. With "always" the extension fails
    // when the issuer certificate has none, and the result is then empty.
    X509V3_set_ctx(&ctx, issuer.get(), nullptr, nullptr, crl.get(), 0);
    X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
    ok = ok && aki && X509_CRL_add_ext(crl.get(), aki, -1) == 1;
    X509_EXTENSION_free(aki);
    for (const CrlExtension& x : plan.extensions) {
        X509_EXTENSION* ext = Extension(x);
        ok = ok && ext && X509_CRL_add_ext(crl.get(), ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    // Sorting changes the order of the entries, so it must come before the signature that covers
    // them. Signing returns the signature's length, not 1.
    ok = ok && X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) > 0;
    unsigned char* der = nullptr;
    const int n = ok ? i2d_X509_CRL(crl.get(), &der) : 0;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    // Errors left in OpenSSL's queue would otherwise show up in a later, unrelated call on this
    // thread.
    ERR_clear_error();
    return out;
}

std::vector<uint8_t> IdpNamingUri(const std::string& uri) {
    der::Writer w;
    w.Begin(der::kSequence);              // IssuingDistributionPoint
    w.Begin(der::ContextTag(0, true));    // distributionPoint
    w.Begin(der::ContextTag(0, true));    // fullName
    w.Add(der::ContextTag(6, false), uri);  // uniformResourceIdentifier
    w.End();
    w.End();
    w.End();
    return w.Take();
}

// The DER file gets the bytes exactly as given; they are parsed only for the PEM copy. Bytes that
// do not parse therefore still reach `path`, but the result is false.
bool WriteCrl(const std::vector<uint8_t>& der, const std::string& path) {
    if (der.empty()) return false;
    const unsigned char* p = der.data();
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, (long)der.size()), X509_CRL_free);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(der.data(), 1, der.size(), f) == der.size();
    // Closing flushes the buffer and can fail, so its result counts. It stands before `ok` so that
    // the file is closed after a failed write too.
    if (f) ok = std::fclose(f) == 0 && ok;
    FILE* pem = std::fopen((path + ".pem").c_str(), "w");
    ok = ok && crl && pem && PEM_write_X509_CRL(pem, crl.get()) == 1;
    if (pem) ok = std::fclose(pem) == 0 && ok;
    return ok;
}

}  // namespace testsupport
