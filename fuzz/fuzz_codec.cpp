// libFuzzer target for the structure codec. The first input byte selects
// the structure type, the rest is decoded. A value that decodes must decode
// to exactly the size that the size query gave, refuse a buffer one byte
// too small, stay inside its block, and encode back to the input (the time
// types: to a value that decodes to the same time).
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codec.h"

namespace {

const StructType kTypes[] = {
    X509_ANY_STRING,           structtype::X509_NAME,    X509_ALTERNATE_NAME,
    X509_KEY_USAGE,            X509_BASIC_CONSTRAINTS2,  X509_CERT_POLICIES,
    PKCS_UTC_TIME,             X509_OCTET_STRING,        X509_MULTI_BYTE_INTEGER,
    X509_CRL_REASON_CODE,      X509_CHOICE_OF_TIME,      X509_AUTHORITY_KEY_ID2,
    X509_AUTHORITY_INFO_ACCESS, PKCS_CONTENT_INFO,       X509_SEQUENCE_OF_ANY,
    X509_CRL_DIST_POINTS,      X509_ENHANCED_KEY_USAGE,  structtype::OCSP_RESPONSE,
    szOID_SUBJECT_KEY_IDENTIFIER, szOID_CRL_NUMBER,      szOID_KEY_USAGE,
    szOID_SUBJECT_ALT_NAME2,   szOID_INVALIDITY_DATE,    szOID_RSA_signingTime,
    X509_BITS,
};
constexpr size_t kCount = sizeof kTypes / sizeof kTypes[0];

bool IsTime(size_t i) { return i == 6 || i == 10 || i == 22 || i == 23; }

[[noreturn]] void Bug() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t which = data[0] % kCount;
    StructType type = kTypes[which];
    // A copy of exactly the input, so that any over-read is caught.
    std::vector<uint8_t> in(data + 1, data + size);
    const BYTE* p = in.empty() ? nullptr : in.data();
    DWORD n = (DWORD)in.size();

    DWORD cb = 0;
    if (!CryptDecodeObject(X509_ASN_ENCODING, type, p, n, 0, nullptr, &cb)) return 0;
    std::vector<uint64_t> block(cb / 8 + 1);
    if (cb > 0) {
        DWORD small = cb - 1;
        if (CryptDecodeObject(X509_ASN_ENCODING, type, p, n, 0, block.data(), &small)) Bug();
        if (GetLastError() != (DWORD)ERROR_MORE_DATA || small != cb) Bug();
    }
    DWORD got = cb;
    if (!CryptDecodeObject(X509_ASN_ENCODING, type, p, n, 0, block.data(), &got) || got != cb) Bug();

    if (data[0] & 0x80) {
        void* alloc = nullptr;
        DWORD allocSize = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, type, p, n, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alloc,
                                 &allocSize) ||
            allocSize != cb)
            Bug();
        LocalFree(alloc);
    }

    // The decoded block must not depend on the input any more.
    std::memset(in.data(), 0xA5, in.size());

    DWORD el = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, block.data(), nullptr, &el)) Bug();
    std::vector<uint8_t> out(el);
    DWORD el2 = el;
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, block.data(), out.data(), &el2) || el2 != el) Bug();

    if (!IsTime(which)) {
        if (out.size() != size - 1 || std::memcmp(out.data(), data + 1, size - 1) != 0) Bug();
        return 0;
    }
    FILETIME again{};
    DWORD ftSize = sizeof again;
    if (!CryptDecodeObject(X509_ASN_ENCODING, type, out.data(), (DWORD)out.size(), 0, &again, &ftSize)) Bug();
    const FILETIME* first = reinterpret_cast<const FILETIME*>(block.data());
    if (again.dwLowDateTime != first->dwLowDateTime || again.dwHighDateTime != first->dwHighDateTime) Bug();
    return 0;
}
