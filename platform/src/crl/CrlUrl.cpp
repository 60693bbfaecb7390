// CryptGetObjectUrl for CRL distribution points and the CRL time check.
#include "platform/codec.h"
#include "platform/crl.h"
#include "platform/winbase.h"

#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Collects the CRL URLs of a certificate into one buffer of the caller's, and places a time
// against the validity window of a list. CryptGetObjectUrl finds the extension, decodes it into a
// local block, gathers pointers to the URL texts, measures the result, and then writes it or
// reports its size. Those pointers lead into the block, so the texts are copied out before it goes
// away. ArraySize and WriteArray compute the same layout and have to change together.
uint64_t Ticks(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

FILETIME Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return platform::UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

// Rounds up to a multiple of 8: 10 becomes 16, and 16 stays 16.
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Counts code units without the terminator. The text must not be null; PointUrls leaves null URLs
// out before they get here.
size_t Length(const WCHAR* w) {
    size_t n = 0;
    while (w[n]) ++n;
    return n;
}

// The certificate's distribution points extension, or null.
PCERT_EXTENSION DistPointsExtension(const CERT_INFO* info) {
    for (DWORD i = 0; i < info->cExtension; ++i)
        if (info->rgExtension[i].pszObjId && std::strcmp(info->rgExtension[i].pszObjId, szOID_CRL_DIST_POINTS) == 0)
            return &info->rgExtension[i];
    return nullptr;
}

// The URLs of the full-name points, in the extension's order; they point
// into `block`. False with the codec's error when the extension does not
// decode.
bool PointUrls(const CERT_EXTENSION& ext, std::vector<uint64_t>& block, std::vector<const WCHAR*>& urls) {
    DWORD size = 0;
    // The first call asks only for the size, the second decodes into the block.
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, ext.Value.pbData, ext.Value.cbData, 0, nullptr,
                           &size))
        return false;
    // 64-bit elements keep the decoded structures aligned for the pointers they hold; a size of 20
    // takes 3 elements. The block must not be resized after the second call, since the URLs point
    // into it.
    block.resize((size + 7) / 8);
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, ext.Value.pbData, ext.Value.cbData, 0,
                           block.data(), &size))
        return false;
    auto* points = reinterpret_cast<PCRL_DIST_POINTS_INFO>(block.data());
    for (DWORD p = 0; p < points->cDistPoint; ++p) {
        const CRL_DIST_POINT& dp = points->rgDistPoint[p];
        // FullName may be read only under this choice, as it shares its storage with the other
        // form of the name.
        if (dp.DistPointName.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME) continue;
        const CERT_ALT_NAME_INFO& names = dp.DistPointName.FullName;
        for (DWORD n = 0; n < names.cAltEntry; ++n) {
            if (names.rgAltEntry[n].dwAltNameChoice == CERT_ALT_NAME_URL && names.rgAltEntry[n].pwszURL)
                urls.push_back(names.rgAltEntry[n].pwszURL);
        }
    }
    return true;
}

// Layout: the array header, the pointer table, then each NUL-terminated text.
size_t ArraySize(const std::vector<const WCHAR*>& urls) {
    // With 8-byte pointers and 2-byte characters, one URL of 10 characters needs 16 for the
    // header, 8 for the table and 24 for the text (22 rounded up), 48 in all.
    size_t need = Align8(sizeof(CRYPT_URL_ARRAY)) + Align8(urls.size() * sizeof(LPWSTR));
    for (const WCHAR* u : urls) need += Align8((Length(u) + 1) * sizeof(WCHAR));
    return need;
}

void WriteArray(const std::vector<const WCHAR*>& urls, size_t need, PCRYPT_URL_ARRAY pUrlArray) {
    auto* base = reinterpret_cast<BYTE*>(pUrlArray);
    // Clears the padding between the parts too, so no stale bytes stay in the block.
    std::memset(base, 0, need);
    auto* table = reinterpret_cast<LPWSTR*>(base + Align8(sizeof(CRYPT_URL_ARRAY)));
    size_t offset = Align8(sizeof(CRYPT_URL_ARRAY)) + Align8(urls.size() * sizeof(LPWSTR));
    for (size_t i = 0; i < urls.size(); ++i) {
        size_t n = Length(urls[i]) + 1;
        auto* dst = reinterpret_cast<WCHAR*>(base + offset);
        std::memcpy(dst, urls[i], n * sizeof(WCHAR));
        table[i] = dst;
        offset += Align8(n * sizeof(WCHAR));
    }
    pUrlArray->cUrl = static_cast<DWORD>(urls.size());
    pUrlArray->rgwszUrl = urls.empty() ? nullptr : table;
}

}  // namespace

PLATFORM_API BOOL CryptGetObjectUrl(LPCSTR pszUrlOid, LPVOID pvPara, DWORD /*dwFlags*/, PCRYPT_URL_ARRAY pUrlArray,
                                    DWORD* pcbUrlArray, PCRYPT_URL_INFO pUrlInfo, DWORD* pcbUrlInfo,
                                    LPVOID /*pvReserved*/) {
    // The predefined URL OIDs are small integers cast to a pointer, so the value is compared and
    // never read as text.
    if (pszUrlOid != URL_OID_CERTIFICATE_CRL_DIST_POINT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto cert = static_cast<PCCERT_CONTEXT>(pvPara);
    if (!cert || !cert->pCertInfo || !pcbUrlArray) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PCERT_EXTENSION ext = DistPointsExtension(cert->pCertInfo);
    if (!ext) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }
    std::vector<uint64_t> block;
    std::vector<const WCHAR*> urls;
    // An extension that decodes but holds no URL is no failure: the caller gets an array with a
    // count of 0.
    if (!PointUrls(*ext, block, urls)) return FALSE;  // the codec's error
    const size_t need = ArraySize(urls);
    // The size goes back in a DWORD, so a larger one could not be reported.
    if (need > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (pcbUrlInfo) {
        if (pUrlInfo && *pcbUrlInfo >= sizeof(CRYPT_URL_INFO)) {
            std::memset(pUrlInfo, 0, sizeof(CRYPT_URL_INFO));
            pUrlInfo->cbSize = sizeof(CRYPT_URL_INFO);
        }
        *pcbUrlInfo = sizeof(CRYPT_URL_INFO);
    }
    // Without an array this is a size query, which succeeds.
    if (!pUrlArray) {
        *pcbUrlArray = static_cast<DWORD>(need);
        return TRUE;
    }
    // The array is left untouched here; the caller learns the size to allocate and can call again.
    if (*pcbUrlArray < need) {
        *pcbUrlArray = static_cast<DWORD>(need);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    WriteArray(urls, need, pUrlArray);
    *pcbUrlArray = static_cast<DWORD>(need);
    return TRUE;
}

// Answers -1 before ThisUpdate, 1 after NextUpdate and 0 between them, both ends included. A null
// time stands for the current one.
PLATFORM_API LONG CertVerifyCRLTimeValidity(LPFILETIME pTimeToVerify, PCRL_INFO pCrlInfo) {
    if (!pCrlInfo) return 0;
    uint64_t t = Ticks(pTimeToVerify ? *pTimeToVerify : Now());
    if (t < Ticks(pCrlInfo->ThisUpdate)) return -1;
    uint64_t next = Ticks(pCrlInfo->NextUpdate);
    // A NextUpdate of zero sets no upper end.
    if (next != 0 && t > next) return 1;
    return 0;
}
