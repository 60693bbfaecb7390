/*
 * Turns a certificate's key-provider property into an open private key. ReadKeyProvInfo copies the
 * property's record into a CertKeyInfo, and OpenCertificateKey uses the container name and machine
 * flag from it to take the key from the cache or from the container. The key is handed out only
 * after its public half has been compared with the one in the certificate's encoded body.
 */
#include "keys/CertKey.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Utf16.h"
#include "platform/cert.h"
#include "platform/der.h"
#include "platform/dertags.h"
#include "platform/hashprov.h"
#include "platform/keys.h"

#ifndef CRYPT_MACHINE_KEYSET
#define CRYPT_MACHINE_KEYSET 0x00000020
#endif

namespace platform::keys {

namespace {

// A name of the key-provider record: a surrogate outside a pair makes the
// record unusable.
bool NameToUtf8(const WCHAR* s, std::string& out) {
    out.clear();
    return !s || Utf16ToUtf8(std::u16string_view(s), out, true);
}

}  // namespace

DWORD ReadKeyProvInfo(PCCERT_CONTEXT cert, CertKeyInfo& info) {
    DWORD cb = 0;
    if (!cert || !CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) || !cb)
        return (DWORD)CRYPT_E_NO_KEY_PROPERTY;
    // The first call reported the size and the second fills the buffer. The size is rounded up to
    // whole 8-byte words, so 50 bytes take 7 words, or 56 bytes.
    std::vector<uint64_t> buf((cb + 7) / 8);  // aligned for the record
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb))
        return (DWORD)CRYPT_E_NO_KEY_PROPERTY;
    auto* p = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
    if (!p->pwszContainerName || !NameToUtf8(p->pwszContainerName, info.container) || info.container.empty())
        return (DWORD)NTE_BAD_KEYSET;
    // Unlike the container name, a null provider name is accepted and leaves info.provider empty.
    if (!NameToUtf8(p->pwszProvName, info.provider)) return (DWORD)NTE_BAD_KEYSET;
    info.provType = p->dwProvType;
    info.flags = p->dwFlags;
    info.keySpec = p->dwKeySpec;
    info.machine = (p->dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    return 0;
}

DWORD OpenCertificateKey(PCCERT_CONTEXT cert, bool cache, bool silent, Pkey& key, CertKeyInfo& info) {
    key.reset();
    DWORD err = ReadKeyProvInfo(cert, info);
    if (err) return err;
    if (!cache && (info.flags & CERT_SET_KEY_CONTEXT_PROP_ID)) cache = true;
    err = cache ? CachedContainerKey(info.container, info.machine, silent, key)
                : LoadContainerKey(info.container, info.machine, silent, key);
    if (err) return err;
    // The key must be the one of the certificate.
    der::Reader top(cert->pbCertEncoded, cert->cbCertEncoded);
    der::Reader c, tbs;
    der::Reader::Element e, spki;
    bool ok = top.Read(der::kSequence, c) && c.Read(der::kSequence, tbs);
    // The version is optional, as a v1 certificate omits it, so it is skipped only when its [0]
    // tag is there. Skipping it blindly would put the loop below one field off.
    if (ok && tbs.NextIs(der::ContextTag(0, true))) ok = tbs.Next(e);
    for (int i = 0; ok && i < 5; ++i) ok = tbs.Next(e);  // serial, signature, issuer, validity, subject
    ok = ok && tbs.ReadElement(der::kSequence, spki);
    if (!ok || !KeyMatchesSpki(key.get(), spki.whole, spki.wholeSize)) {
        key.reset();
        return (DWORD)NTE_BAD_PUBLIC_KEY;
    }
    return 0;
}

}  // namespace platform::keys
