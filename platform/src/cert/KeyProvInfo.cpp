// The stored form of the key provider information property
// (cert/KeyProvInfo.h).
#include "cert/KeyProvInfo.h"

#include <cstring>

#include "platform/der.h"

namespace certstore {

namespace {

// Turns a CRYPT_KEY_PROV_INFO into a flat DER record and back. Serializing copies everything the
// caller's structure points to, so the record stands on its own; reading parses it into
// KeyProvFields, and materializing lays those fields out as one block whose pointers lead into the
// block itself. The parsed parameters still point into the record, so its bytes must stay
// unchanged until the block is written.
size_t WLen(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Rounds up by integer division, so `a` must not be zero: AlignUp(13, 8) is 20 / 8 * 8 = 16.
size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

std::vector<uint8_t> SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO* k) {
    der::Writer w;
    w.Begin(der::kSequence);
    // A null text and an empty one stay distinct: null becomes the context tag, "" an octet string
    // of length zero.
    auto text = [&](LPCWSTR s, uint32_t nullTag) {
        if (!s) {
            w.Add(nullTag, nullptr, 0);
            return;
        }
        std::vector<uint8_t> b;
        for (size_t i = 0, n = WLen(s); i < n; ++i) {
            b.push_back((uint8_t)(s[i] & 0xFF));
            b.push_back((uint8_t)(s[i] >> 8));
        }
        w.Add(der::kOctetString, b);
    };
    text(k->pwszContainerName, der::ContextTag(0, false));
    text(k->pwszProvName, der::ContextTag(1, false));
    w.Uint(k->dwProvType);
    w.Uint(k->dwFlags);
    w.Uint(k->dwKeySpec);
    w.Begin(der::kSequence);
    // A count given with a null array is taken as no parameters.
    for (DWORD i = 0; i < k->cProvParam && k->rgProvParam; ++i) {
        const CRYPT_KEY_PROV_PARAM& p = k->rgProvParam[i];
        w.Begin(der::kSequence);
        w.Uint(p.dwParam);
        w.Add(der::kOctetString, p.pbData, p.pbData ? p.cbData : 0);
        w.Uint(p.dwFlags);
        w.End();
    }
    w.End();
    w.End();
    return w.Take();
}

// Texts and parameters are appended to `f`, so pass a fresh one; after false it may be partly
// filled.
bool ReadKeyProvInfo(const std::vector<uint8_t>& v, KeyProvFields& f) {
    der::Reader top(v.data(), v.size());
    der::Reader seq;
    if (!top.Read(der::kSequence, seq)) return false;
    auto text = [&](uint32_t nullTag, bool& has, std::u16string& out) {
        der::Reader c;
        if (seq.Read(nullTag, c)) {
            has = false;
            return true;
        }
        // Each UTF-16 unit takes two bytes, so an odd length is refused; the loop below then never
        // reads past the end.
        if (!seq.Read(der::kOctetString, c) || (c.size() & 1)) return false;
        has = true;
        for (size_t i = 0; i < c.size(); i += 2) out += (char16_t)(c.data()[i] | (c.data()[i + 1] << 8));
        return true;
    };
    if (!text(der::ContextTag(0, false), f.hasContainer, f.container)) return false;
    if (!text(der::ContextTag(1, false), f.hasProvider, f.provider)) return false;
    if (!seq.ReadUint64(f.type) || !seq.ReadUint64(f.flags) || !seq.ReadUint64(f.spec)) return false;
    der::Reader params;
    if (!seq.Read(der::kSequence, params)) return false;
    while (!params.empty()) {
        der::Reader p, data;
        KeyProvFields::Param x{};
        if (!params.Read(der::kSequence, p) || !p.ReadUint64(x.id) || !p.Read(der::kOctetString, data) ||
            !p.ReadUint64(x.flags))
            return false;
        x.p = data.data();
        x.n = data.size();
        f.params.push_back(x);
    }
    return true;
}

// Both passes compute the same offsets, so a call with null `out` gives the size the second call
// needs. The order is structure, parameter array, parameter data, container, provider.
size_t MaterializeKeyProvInfo(const KeyProvFields& f, uint8_t* out) {
    size_t off = sizeof(CRYPT_KEY_PROV_INFO);
    off = AlignUp(off, alignof(CRYPT_KEY_PROV_PARAM));
    size_t paramsAt = off;
    off += f.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
    std::vector<size_t> dataAt;
    for (const auto& p : f.params) {
        dataAt.push_back(off);
        off += p.n;
    }
    // Parameter data may have an odd length; the texts need even offsets, so 61 becomes 62.
    off = AlignUp(off, 2);
    size_t containerAt = off;
    if (f.hasContainer) off += (f.container.size() + 1) * 2;
    size_t providerAt = off;
    if (f.hasProvider) off += (f.provider.size() + 1) * 2;
    if (!out) return off;
    // The zeroes also serve as the texts' terminators and as the null pointers of absent names.
    memset(out, 0, off);
    auto* k = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(out);
    k->dwProvType = (DWORD)f.type;
    k->dwFlags = (DWORD)f.flags;
    k->dwKeySpec = (DWORD)f.spec;
    k->cProvParam = (DWORD)f.params.size();
    k->rgProvParam = f.params.empty() ? nullptr : reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(out + paramsAt);
    for (size_t i = 0; i < f.params.size(); ++i) {
        CRYPT_KEY_PROV_PARAM& p = k->rgProvParam[i];
        p.dwParam = (DWORD)f.params[i].id;
        p.dwFlags = (DWORD)f.params[i].flags;
        p.cbData = (DWORD)f.params[i].n;
        p.pbData = f.params[i].n ? out + dataAt[i] : nullptr;
        if (f.params[i].n) memcpy(out + dataAt[i], f.params[i].p, f.params[i].n);
    }
    if (f.hasContainer) {
        k->pwszContainerName = reinterpret_cast<LPWSTR>(out + containerAt);
        memcpy(out + containerAt, f.container.data(), f.container.size() * 2);
    }
    if (f.hasProvider) {
        k->pwszProvName = reinterpret_cast<LPWSTR>(out + providerAt);
        memcpy(out + providerAt, f.provider.data(), f.provider.size() * 2);
    }
    return off;
}

}  // namespace certstore
