// Helpers of the structure codec's tests: decoding with every size check,
// encoding with every size check, and a walk over a decoded block that checks
// that every pointer in it points inside it, 8-byte aligned.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/codec.h"

namespace codectest {

// Reads hex digits of either case and skips other characters, so test input may contain spaces or
// line breaks, even between the two digits of a byte. "30 0a" gives the bytes 0x30 and 0x0A. A
// single digit left at the end is dropped.
inline std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Holds the pending high digit; -1 means that the next digit starts a new byte. Zero could not
    // serve as the marker because it is a digit.
    int hi = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back((uint8_t)(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Comparing hex strings instead of byte vectors makes a failed EXPECT_EQ print readable DER. A
// length of zero gives an empty string without touching p.
inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// A structure type is given either by identifier or by number; a non-null oid decides which, here
// and in CheckContained.
inline std::string TypeName(StructType t) {
    return t.oid ? std::string(t.oid) : std::to_string(t.number);
}

// Checks that pointers of a decoded block stay inside it.
class Bounds {
public:
    // The block is the half-open range from lo_ to hi_, so hi_ itself is not readable.
    Bounds(const void* block, size_t size)
        : lo_(static_cast<const uint8_t*>(block)), hi_(lo_ + size) {}

    // The basic check on which the others are built. Null is accepted with length 0, for absent
    // fields. The length is compared with the space left, not by adding it to the pointer, so a
    // huge length cannot wrap. Alignment is measured from the start of the block: offset 16
    // passes, 20 fails.
    void Ptr(const void* p, size_t len) {
        if (!p) {
            EXPECT_EQ(len, 0u) << "null pointer with a length";
            return;
        }
        auto* b = static_cast<const uint8_t*>(p);
        EXPECT_TRUE(b >= lo_ && b <= hi_ && len <= (size_t)(hi_ - b)) << "pointer outside the block";
        EXPECT_EQ((size_t)(b - lo_) % 8, 0u) << "allocation not aligned";
    }
    void Blob(const CRYPT_DATA_BLOB& b) { Ptr(b.pbData, b.cbData); }
    void Bits(const CRYPT_BIT_BLOB& b) {
        Ptr(b.pbData, b.cbData);
        // A last byte can have 0 to 7 unused bits; 8 would mean a whole byte too many.
        EXPECT_LE(b.cUnusedBits, 7u);
    }
    // Checks a required string including its terminator. The start must lie in the block before
    // anything is read, and strnlen stops at the end. Without a terminator n equals the space
    // left, so n + 1 is one too long and Ptr reports it.
    void Str(const char* s) {
        ASSERT_NE(s, nullptr);
        auto* b = reinterpret_cast<const uint8_t*>(s);
        ASSERT_TRUE(b >= lo_ && b < hi_);
        size_t n = strnlen(s, (size_t)(hi_ - b));
        Ptr(s, n + 1);
    }
    // The wide counterpart of Str, with two bytes per character. A unit is read only if it lies in
    // the block completely. With 10 bytes left and no terminator n stops at 5, and the 12 bytes
    // then asked of Ptr do not fit.
    void WStr(const WCHAR* s) {
        ASSERT_NE(s, nullptr);
        auto* b = reinterpret_cast<const uint8_t*>(s);
        ASSERT_TRUE(b >= lo_ && b < hi_);
        size_t n = 0;
        while (b + 2 * (n + 1) <= hi_ && s[n]) ++n;
        Ptr(s, 2 * (n + 1));
    }
    // Checks the memory of the array itself. Pointers inside its elements are left to the caller,
    // which has to walk them.
    template <typename T>
    void Array(const T* p, size_t count) {
        Ptr(p, count * sizeof(T));
    }

    // Follows the union member that the choice selects; the other members are not valid then. An
    // other name is one more structure in the block, so its own memory, its identifier and its
    // value are checked in turn.
    void AltEntry(const CERT_ALT_NAME_ENTRY& e) {
        switch (e.dwAltNameChoice) {
            case CERT_ALT_NAME_OTHER_NAME:
                Ptr(e.pOtherName, sizeof(CERT_OTHER_NAME));
                Str(e.pOtherName->pszObjId);
                Blob(e.pOtherName->Value);
                break;
            case CERT_ALT_NAME_RFC822_NAME:
            case CERT_ALT_NAME_DNS_NAME:
            case CERT_ALT_NAME_URL: WStr(e.pwszURL); break;
            case CERT_ALT_NAME_DIRECTORY_NAME: Blob(e.DirectoryName); break;
            case CERT_ALT_NAME_IP_ADDRESS: Blob(e.IPAddress); break;
            case CERT_ALT_NAME_REGISTERED_ID: Str(e.pszRegisteredID); break;
            default: ADD_FAILURE() << "choice " << e.dwAltNameChoice;
        }
    }
    void AltInfo(const CERT_ALT_NAME_INFO& i) {
        Array(i.rgAltEntry, i.cAltEntry);
        for (DWORD k = 0; k < i.cAltEntry; ++k) AltEntry(i.rgAltEntry[k]);
    }

private:
    const uint8_t* lo_;
    const uint8_t* hi_;
};

// Walks a decoded block of the given type.
inline void CheckContained(StructType t, const void* block, size_t size) {
    Bounds b(block, size);
    uintptr_t n = t.number;
    if (t.oid) {
        std::string o = t.oid;
        // Turns an extension's identifier into the number of the structure it decodes to, so that
        // one switch serves both ways of naming a type. The subject and issuer alternative names,
        // for instance, both become 12. An identifier not listed becomes 30, which has no case and
        // ends in the default.
        n = o == "2.5.29.14" ? 25 : o == "2.5.29.15" ? 14 : o == "2.5.29.17" || o == "2.5.29.18" ? 12
          : o == "2.5.29.19" ? 15 : o == "2.5.29.20" || o == "2.5.29.21" ? 29 : o == "2.5.29.31" ? 35
          : o == "2.5.29.32" ? 16 : o == "2.5.29.35" ? 31 : o == "2.5.29.37" ? 36
          : o == "1.3.6.1.5.5.7.1.1" ? 32 : 30;
    }
    switch (n) {
        case 6: b.Blob(static_cast<const CERT_NAME_VALUE*>(block)->Value); break;
        case 7: {
            auto* i = static_cast<const CERT_NAME_INFO*>(block);
            b.Array(i->rgRDN, i->cRDN);
            for (DWORD r = 0; r < i->cRDN; ++r) {
                b.Array(i->rgRDN[r].rgRDNAttr, i->rgRDN[r].cRDNAttr);
                for (DWORD a = 0; a < i->rgRDN[r].cRDNAttr; ++a) {
                    b.Str(i->rgRDN[r].rgRDNAttr[a].pszObjId);
                    b.Blob(i->rgRDN[r].rgRDNAttr[a].Value);
                }
            }
            break;
        }
        case 12: b.AltInfo(*static_cast<const CERT_ALT_NAME_INFO*>(block)); break;
        case 26:
        case 14: b.Bits(*static_cast<const CRYPT_BIT_BLOB*>(block)); break;
        case 16: {
            auto* i = static_cast<const CERT_POLICIES_INFO*>(block);
            b.Array(i->rgPolicyInfo, i->cPolicyInfo);
            for (DWORD k = 0; k < i->cPolicyInfo; ++k) {
                const CERT_POLICY_INFO& p = i->rgPolicyInfo[k];
                b.Str(p.pszPolicyIdentifier);
                b.Array(p.rgPolicyQualifier, p.cPolicyQualifier);
                for (DWORD q = 0; q < p.cPolicyQualifier; ++q) {
                    b.Str(p.rgPolicyQualifier[q].pszPolicyQualifierId);
                    b.Blob(p.rgPolicyQualifier[q].Qualifier);
                }
            }
            break;
        }
        case 25:
        case 28: b.Blob(*static_cast<const CRYPT_DATA_BLOB*>(block)); break;
        case 31: {
            auto* i = static_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(block);
            b.Blob(i->KeyId);
            b.AltInfo(i->AuthorityCertIssuer);
            b.Blob(i->AuthorityCertSerialNumber);
            break;
        }
        case 32: {
            auto* i = static_cast<const CERT_AUTHORITY_INFO_ACCESS*>(block);
            b.Array(i->rgAccDescr, i->cAccDescr);
            for (DWORD k = 0; k < i->cAccDescr; ++k) {
                b.Str(i->rgAccDescr[k].pszAccessMethod);
                b.AltEntry(i->rgAccDescr[k].AccessLocation);
            }
            break;
        }
        case 33: {
            auto* i = static_cast<const CRYPT_CONTENT_INFO*>(block);
            b.Str(i->pszObjId);
            b.Blob(i->Content);
            break;
        }
        case 34: {
            auto* i = static_cast<const CRYPT_SEQUENCE_OF_ANY*>(block);
            b.Array(i->rgValue, i->cValue);
            for (DWORD k = 0; k < i->cValue; ++k) b.Blob(i->rgValue[k]);
            break;
        }
        case 35: {
            auto* i = static_cast<const CRL_DIST_POINTS_INFO*>(block);
            b.Array(i->rgDistPoint, i->cDistPoint);
            for (DWORD k = 0; k < i->cDistPoint; ++k) {
                const CRL_DIST_POINT& dp = i->rgDistPoint[k];
                // Full names and the relative name share storage, so the choice must be tested
                // before either is followed. A point without a name has neither.
                if (dp.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME)
                    b.AltInfo(dp.DistPointName.FullName);
                if (dp.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_ISSUER_RDN_NAME)
                    b.Blob(dp.DistPointName.IssuerRDN);
                b.Bits(dp.ReasonFlags);
                b.AltInfo(dp.CRLIssuer);
            }
            break;
        }
        case 36: {
            auto* i = static_cast<const CTL_USAGE*>(block);
            b.Array(i->rgpszUsageIdentifier, i->cUsageIdentifier);
            for (DWORD k = 0; k < i->cUsageIdentifier; ++k) b.Str(i->rgpszUsageIdentifier[k]);
            break;
        }
        case 67: {
            auto* i = static_cast<const OCSP_RESPONSE_INFO*>(block);
            // A response that carries just a status has no identifier, and Str would report null
            // as a failure.
            if (i->pszObjId) b.Str(i->pszObjId);
            b.Blob(i->Value);
            break;
        }
        default: break;  // no pointers
    }
}

// A decoded block, 8-byte aligned.
struct Decoded {
    // 64-bit elements give the alignment that the structures need. The vector is longer than the
    // decoded data; size has the exact number of bytes.
    std::vector<uint64_t> storage;
    DWORD size = 0;
    // Set when the size query fails, with ok left false. Later disagreements are reported as test
    // failures instead.
    DWORD error = 0;
    bool ok = false;
    template <typename T>
    const T* as() const {
        return reinterpret_cast<const T*>(storage.data());
    }
};

// Decodes with a size query, checks that the size is exact (one byte less
// gives ERROR_MORE_DATA and the same size), that the same decoding into an
// allocated block agrees, and that the block is self-contained.
inline Decoded Decode(StructType t, const std::vector<uint8_t>& in) {
    Decoded d;
    DWORD size = 0;
    SetLastError(0);
    // Bad input is a legitimate result here: no failure is recorded, so tests of rejected input
    // can look at ok and error themselves.
    if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, t, in.data(), (DWORD)in.size(), 0,
                           nullptr, &size)) {
        d.error = GetLastError();
        return d;
    }
    // Two extra words leave at least 9 bytes beyond size, enough for the size + 5 offered below. A
    // size of 20 gives 4 words, 32 bytes, against 25 offered.
    d.storage.assign(size / 8 + 2, 0);
    auto* block = reinterpret_cast<BYTE*>(d.storage.data());
    // With a size of 0, size - 1 would wrap to a huge buffer length.
    if (size > 0) {
        DWORD small = size - 1;
        EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, t, in.data(), (DWORD)in.size(), 0, block,
                                       &small));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
        EXPECT_EQ(small, size) << "size after ERROR_MORE_DATA";
        // Clears whatever the refused call may have written, so the next decoding starts from
        // zeros. The length is unchanged, so the vector does not reallocate and block stays valid.
        d.storage.assign(size / 8 + 2, 0);
    }
    DWORD got = size + 5;  // a larger buffer: the answer is the size used
    EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, t, in.data(), (DWORD)in.size(), 0, block, &got));
    EXPECT_EQ(got, size) << "size query not exact";
    void* alloc = nullptr;
    DWORD allocSize = 0;
    // The no-copy flag would allow pointers into the input. The walk below nevertheless requires
    // them to stay in the allocated block. With null parameters the block comes from the default
    // allocator and is released with LocalFree.
    EXPECT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, t, in.data(), (DWORD)in.size(),
                                    CRYPT_DECODE_ALLOC_FLAG | CRYPT_DECODE_NOCOPY_FLAG, nullptr,
                                    &alloc, &allocSize));
    EXPECT_EQ(allocSize, size);
    if (alloc) {
        CheckContained(t, alloc, allocSize);
        LocalFree(alloc);
    }
    CheckContained(t, block, size);
    d.size = size;
    d.ok = true;
    return d;
}

// Encodes with a size query and checks the size and the ERROR_MORE_DATA path.
inline std::vector<uint8_t> Encode(StructType t, const void* info, DWORD* error = nullptr) {
    DWORD size = 0;
    SetLastError(0);
    if (!CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, t, info, nullptr, &size)) {
        if (error) *error = GetLastError();
        return {};
    }
    // Three extra bytes are filled with 0xEE; the first of them is checked after encoding to see
    // that the encoder stopped at size.
    std::vector<uint8_t> out(size + 3, 0xEE);
    DWORD small = size - 1;
    EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, t, info, out.data(), &small));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    // Offers the whole buffer including the extra bytes, so the encoder must report the size it
    // used and not the size it was given.
    DWORD got = (DWORD)out.size();
    EXPECT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, t, info, out.data(), &got));
    EXPECT_EQ(got, size);
    EXPECT_EQ(out[size], 0xEE) << "wrote past the size";
    // Removes the marker bytes, so the caller gets the encoding alone.
    out.resize(size);
    if (error) *error = 0;
    return out;
}

// Decodes and encodes again; the bytes must come back unchanged.
inline void ExpectRoundTrip(StructType t, const std::vector<uint8_t>& in) {
    SCOPED_TRACE("type " + TypeName(t) + " input " + ToHex(in).substr(0, 200));
    Decoded d = Decode(t, in);
    ASSERT_TRUE(d.ok) << "decoding failed, error 0x" << std::hex << d.error;
    EXPECT_EQ(ToHex(Encode(t, d.storage.data())), ToHex(in));
}

}  // namespace codectest
