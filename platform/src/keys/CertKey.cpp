#include "keys/CertKey.h"

#include <vector>

#include "platform/der.h"

#ifndef CRYPT_MACHINE_KEYSET
#define CRYPT_MACHINE_KEYSET 0x00000020
#endif

namespace platform::keys {

bool Utf16ToUtf8(const WCHAR* s, std::string& out) {
    out.clear();
    if (!s) return true;
    for (size_t i = 0; s[i]; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t d = s[i + 1];
            if (d < 0xDC00 || d > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return true;
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else cp = 0xFFFD, n = 1;
        if (i + n > s.size()) {
            cp = 0xFFFD;
            n = 1;
        } else {
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

DWORD ReadKeyProvInfo(PCCERT_CONTEXT cert, CertKeyInfo& info) {
    DWORD cb = 0;
    if (!cert || !CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) || !cb)
        return (DWORD)CRYPT_E_NO_KEY_PROPERTY;
    std::vector<uint64_t> buf((cb + 7) / 8);  // aligned for the record
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb))
        return (DWORD)CRYPT_E_NO_KEY_PROPERTY;
    auto* p = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
    if (!p->pwszContainerName || !Utf16ToUtf8(p->pwszContainerName, info.container) || info.container.empty())
        return (DWORD)NTE_BAD_KEYSET;
    if (!Utf16ToUtf8(p->pwszProvName, info.provider)) return (DWORD)NTE_BAD_KEYSET;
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
