// Comparing certificates' fields (serial numbers, names, public keys, times)
// and finding an extension among them.
#include "cert/CertObject.h"
#include "platform/winbase.h"

#include <chrono>
#include <cstring>

namespace certstore {

// Gives the length of the shortest form of the number. The bytes 05 00 00 shrink to 1, while 80 00
// stays at 2, because dropping its 00 would turn 128 into a negative number.
size_t SignificantSerialLength(const CRYPT_INTEGER_BLOB& b) {
    // Least significant byte first: drop high-order bytes that only repeat
    // the sign (00 before a byte below 0x80, FF before a byte from 0x80).
    size_t n = b.cbData;
    // At least one byte stays, so a zero serial written 00 00 counts as 1 and remains distinct
    // from an empty blob.
    while (n > 1) {
        uint8_t top = b.pbData[n - 1], next = b.pbData[n - 2];
        if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80))) --n;
        else break;
    }
    return n;
}

// Compares by value, so 05 equals 05 00. An empty serial equals only another empty one.
bool SerialsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    size_t na = a.cbData ? SignificantSerialLength(a) : 0;
    size_t nb = b.cbData ? SignificantSerialLength(b) : 0;
    return na == nb && (na == 0 || memcmp(a.pbData, b.pbData, na) == 0);
}

// Compares byte for byte. The lengths are tested first so that memcmp stays inside both blobs, and
// an empty pair is equal without its pointers being used.
bool BlobsEqual(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
    return a.cbData == b.cbData && (a.cbData == 0 || memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

FILETIME NowFileTime() {
    using namespace std::chrono;
    int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return platform::UnixTimeToFileTime(ns / 1000000000, ns % 1000000000);
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined in
// C++.
int64_t FileTimeValue(const FILETIME& ft) { return (int64_t)(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime); }

}  // namespace certstore

using namespace certstore;

PLATFORM_API BOOL CertCompareCertificate(DWORD, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
    if (!pCertId1 || !pCertId2) return FALSE;
    // The issuer must match in its exact encoding, whereas the serial is compared as a number.
    return BlobsEqual(pCertId1->Issuer, pCertId2->Issuer) && SerialsEqual(pCertId1->SerialNumber, pCertId2->SerialNumber);
}

PLATFORM_API BOOL CertCompareCertificateName(DWORD, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2) {
    if (!pCertName1 || !pCertName2) return FALSE;
    return BlobsEqual(*pCertName1, *pCertName2);
}

PLATFORM_API BOOL CertComparePublicKeyInfo(DWORD, PCERT_PUBLIC_KEY_INFO pPublicKey1, PCERT_PUBLIC_KEY_INFO pPublicKey2) {
    if (!pPublicKey1 || !pPublicKey2) return FALSE;
    // Only the key bits and the count of unused bits decide the result. The algorithm identifiers
    // are not compared.
    const CRYPT_BIT_BLOB& a = pPublicKey1->PublicKey;
    const CRYPT_BIT_BLOB& b = pPublicKey2->PublicKey;
    return a.cbData == b.cbData && a.cUnusedBits == b.cUnusedBits &&
           (a.cbData == 0 || memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

PLATFORM_API PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
    // A null array is accepted when the count is zero; the search then ends in CRYPT_E_NOT_FOUND.
    if (!pszObjId || (cExtensions && !rgExtensions)) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    // The first match wins. The result points into the caller's array, so it lives only as long as
    // that array.
    for (DWORD i = 0; i < cExtensions; ++i)
        if (rgExtensions[i].pszObjId && strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) return &rgExtensions[i];
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}
