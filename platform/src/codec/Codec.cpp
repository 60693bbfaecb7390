// CryptEncodeObject(Ex) and CryptDecodeObject(Ex).
#include <cstdlib>
#include <new>

#include "codec/CodecInternal.h"

using codec::Arena;
using codec::Error;
using codec::Fail;
using codec::TypeCodec;

namespace {

// Throws instead of returning null, so it must run inside Guarded. One of the two encoding bits is
// enough, and other bits in the value are ignored.
const TypeCodec& Lookup(DWORD encoding, StructType type) {
    if (!(encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING))) Fail(E_INVALIDARG);
    const TypeCodec* tc = codec::FindType(type);
    if (!tc) Fail((HRESULT)ERROR_FILE_NOT_FOUND);  // no codec for this structure type
    return *tc;
}

// Runs the body; a failure thrown inside becomes FALSE and the last error.
template <typename F>
BOOL Guarded(F&& body) {
    // The body's own answer passes through untouched, so a body may set the last error itself and
    // return FALSE, as the ERROR_MORE_DATA paths do.
    try {
        return body();
    } catch (const Error& e) {
        SetLastError((DWORD)e.hr);
    } catch (const std::bad_alloc&) {
        SetLastError((DWORD)E_OUTOFMEMORY);
    } catch (...) {
        SetLastError((DWORD)CRYPT_E_ASN1_INTERNAL);
    }
    return FALSE;
}

BOOL Encode(DWORD encoding, StructType type, const void* info, DWORD flags,
            PCRYPT_ENCODE_PARA para, void* out, DWORD* pcbEncoded) {
    return Guarded([&]() -> BOOL {
        if (!pcbEncoded) Fail(E_INVALIDARG);
        const TypeCodec& tc = Lookup(encoding, type);
        // The whole encoding is built here first, so a failure in the encoder leaves the caller's
        // buffer and count as they were.
        codec::Writer w;
        tc.encode(info, w);
        const std::vector<uint8_t>& bytes = w.bytes();
        if (bytes.size() > UINT32_MAX) Fail(CRYPT_E_ASN1_LARGE);
        DWORD size = (DWORD)bytes.size();
        if (flags & CRYPT_ENCODE_ALLOC_FLAG) {
            if (!out) Fail(E_INVALIDARG);
            // The size test comes before pfnAlloc is read, since a caller's shorter structure may
            // end before that member.
            bool own = para && para->cbSize >= sizeof(CRYPT_ENCODE_PARA) && para->pfnAlloc;
            void* block = own ? para->pfnAlloc(size) : LocalAlloc(LMEM_FIXED, size);
            if (!block) Fail(E_OUTOFMEMORY);
            std::memcpy(block, bytes.data(), size);
            *static_cast<BYTE**>(out) = static_cast<BYTE*>(block);
            *pcbEncoded = size;
            return TRUE;
        }
        if (!out) {
            *pcbEncoded = size;
            return TRUE;
        }
        // With room for 10 bytes and an encoding of 24, the count becomes 24, nothing is copied
        // and the call returns FALSE.
        if (*pcbEncoded < size) {
            *pcbEncoded = size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        std::memcpy(out, bytes.data(), size);
        *pcbEncoded = size;
        return TRUE;
    });
}

// Runs the real decoder on an arena without a block, so the size includes alignment gaps:
// allocations of 5 and then 8 bytes count as 16, the second starting at offset 8. Malformed input
// throws here just as in a real decoding.
size_t Measure(const TypeCodec& tc, const BYTE* p, DWORD n) {
    Arena measure;
    tc.decode(p, n, measure);
    return measure.used();
}

}  // namespace

PLATFORM_API BOOL CryptEncodeObject(DWORD dwCertEncodingType, StructType lpszStructType,
                                    const void* pvStructInfo, BYTE* pbEncoded, DWORD* pcbEncoded) {
    // With flags of 0 the output pointer is taken as a plain buffer, never as a place to store a
    // new block's address.
    return Encode(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, pbEncoded, pcbEncoded);
}

PLATFORM_API BOOL CryptEncodeObjectEx(DWORD dwCertEncodingType, StructType lpszStructType,
                                      const void* pvStructInfo, DWORD dwFlags,
                                      PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded,
                                      DWORD* pcbEncoded) {
    return Encode(dwCertEncodingType, lpszStructType, pvStructInfo, dwFlags, pEncodePara, pvEncoded,
                  pcbEncoded);
}

PLATFORM_API BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, StructType lpszStructType,
                                      const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                      PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                                      DWORD* pcbStructInfo) {
    return Guarded([&]() -> BOOL {
        if (!pcbStructInfo) Fail(E_INVALIDARG);
        const TypeCodec& tc = Lookup(dwCertEncodingType, lpszStructType);
        if (!pbEncoded && cbEncoded) Fail(E_INVALIDARG);
        // Reached for a null input of length zero too, which thus reports the end of data, not a
        // bad argument.
        if (cbEncoded == 0) Fail(CRYPT_E_ASN1_EOD);
        // CRYPT_DECODE_NOCOPY_FLAG is accepted: the decoded block never
        // points into the input, which may be released before the block.
        if (dwFlags & CRYPT_DECODE_ALLOC_FLAG) {
            if (!pvStructInfo) Fail(E_INVALIDARG);
            // This first pass both sizes the block and rejects malformed input before anything is
            // allocated.
            size_t size = Measure(tc, pbEncoded, cbEncoded);
            bool own = pDecodePara && pDecodePara->cbSize >= sizeof(CRYPT_DECODE_PARA) &&
                       pDecodePara->pfnAlloc;
            void* block = own ? pDecodePara->pfnAlloc(size) : LocalAlloc(LMEM_FIXED, size);
            if (!block) Fail(E_OUTOFMEMORY);
            // The caller has not been given the block yet, so a throw from the second pass must
            // release it here, through the counterpart of the allocator that supplied it.
            try {
                Arena fill(static_cast<uint8_t*>(block), size);
                tc.decode(pbEncoded, cbEncoded, fill);
            } catch (...) {
                if (own) {
                    if (pDecodePara->pfnFree) pDecodePara->pfnFree(block);
                } else {
                    LocalFree(block);
                }
                // Passed on so that Guarded turns it into the last error.
                throw;
            }
            *static_cast<void**>(pvStructInfo) = block;
            *pcbStructInfo = (DWORD)size;
            return TRUE;
        }
        if (!pvStructInfo) {
            *pcbStructInfo = (DWORD)Measure(tc, pbEncoded, cbEncoded);
            return TRUE;
        }
        // Decode straight into the caller's block; only when it turns out
        // too small is the size measured for the answer.
        try {
            // The incoming count is the capacity, so it must be read before it is overwritten with
            // the size used. A decoding that fails midway may already have written part of the
            // block.
            Arena fill(static_cast<uint8_t*>(pvStructInfo), *pcbStructInfo);
            tc.decode(pbEncoded, cbEncoded, fill);
            *pcbStructInfo = (DWORD)fill.used();
            return TRUE;
        } catch (const Error& e) {
            // Only a lack of room is handled below. The failed arena stopped at the allocation
            // that did not fit, so its count is no full size: with 40 bytes given and 64 needed,
            // the fresh measurement supplies the 64.
            if (e.hr != (HRESULT)ERROR_MORE_DATA) throw;
        }
        *pcbStructInfo = (DWORD)Measure(tc, pbEncoded, cbEncoded);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    });
}

PLATFORM_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, StructType lpszStructType,
                                    const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                    void* pvStructInfo, DWORD* pcbStructInfo) {
    // The allocation flag is removed because this form takes pvStructInfo as the buffer itself;
    // left in, a block's address would be written there instead of the structure.
    return CryptDecodeObjectEx(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded,
                               dwFlags & ~(DWORD)CRYPT_DECODE_ALLOC_FLAG, nullptr, pvStructInfo,
                               pcbStructInfo);
}
