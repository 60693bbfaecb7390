// The object identifier table of CryptFindOIDInfo: algorithms, name
// attributes (with the short names that name texts use), extensions and
// attributes, key usages.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "oid/OidTable.h"
#include "platform/certstore.h"

namespace certstore {

namespace {

// Looks up object identifiers by dotted text, name or algorithm number in a fixed table. kEntries
// is the one source: GetTable builds from it, on first use, the CRYPT_OID_INFO records that
// CryptFindOIDInfo hands out and CertAlgIdToOID reads, while RdnShortName reads kEntries itself.
// The records keep the order of kEntries, and searches walk it from the start, so of two matching
// entries in a group the earlier one wins. Results point into shared storage that callers must
// neither free nor change.
struct Entry {
    const char* oid;
    const char16_t* wname;
    const char* name;
    // One of the group constants below. CryptFindOIDInfo filters on it, and RdnShortName accepts
    // only R.
    DWORD group;
    // 0 where the entry has no number, which includes the algorithms ECC and RSASSA-PSS; the
    // searches by number have to keep such entries from matching a key of 0.
    DWORD value;      // ALG_ID for algorithms
    // 0 for the ECDSA entries, which therefore get no ExtraInfo, and for the entries outside the
    // signature group.
    DWORD extraAlg;   // signature algorithms: the public-key ALG_ID
};

// CNG names of the hash algorithms, by ALG_ID.
const char16_t* CngHashName(DWORD alg) {
    // These numbers must stay in step with the constants kMd5 to kSha512 below. kMd2 and the 0 of
    // RSASSA-PSS reach the default, so the md2, md2RSA and RSASSA-PSS records have a null CNG
    // name.
    switch (alg) {
    case 0x8003: return u"MD5";
    case 0x8004: return u"SHA1";
    case 0x800c: return u"SHA256";
    case 0x800d: return u"SHA384";
    case 0x800e: return u"SHA512";
    default: return nullptr;
    }
}

// In the table below, rows of groups R, X and U have the value 0; algorithm numbers appear only in
// rows of H, E, P and S.
constexpr DWORD H = CRYPT_HASH_ALG_OID_GROUP_ID, E = CRYPT_ENCRYPT_ALG_OID_GROUP_ID,
                P = CRYPT_PUBKEY_ALG_OID_GROUP_ID, S = CRYPT_SIGN_ALG_OID_GROUP_ID, R = CRYPT_RDN_ATTR_OID_GROUP_ID,
                X = CRYPT_EXT_OR_ATTR_OID_GROUP_ID, U = CRYPT_ENHKEY_USAGE_OID_GROUP_ID;
// Algorithm numbers.
constexpr DWORD kMd2 = 0x8001, kMd5 = 0x8003, kSha1 = 0x8004, kSha256 = 0x800c, kSha384 = 0x800d,
                kSha512 = 0x800e, kRsaKeyx = 0xa400, kRsaSign = 0x2400, kDss = 0x2200, kDes = 0x6601,
                kRc2 = 0x6602, k3Des = 0x6603, kAes128 = 0x660e, kAes192 = 0x660f, kAes256 = 0x6610;

// Putting u"" before the name joins the two literals into one char16_t literal, so each name is
// written once and serves both forms. This works only when `name` is a string literal, not a
// variable.
#define OID_ENTRY(oid, name, group, value, extra) {oid, u"" name, name, group, value, extra}

// Order matters where rows share a key. "sha1RSA" and "md5RSA" each appear twice with the same
// numbers, so a search by name or by number pair returns the 1.2.840.113549.1.1 row, while the
// 1.3.14.3.2 row is found only by its own OID. The hash rows must also stay ahead of the signature
// rows, because both carry hash numbers.
const Entry kEntries[] = {
    // Name attributes.
    OID_ENTRY("2.5.4.3", "CN", R, 0, 0),
    OID_ENTRY("2.5.4.7", "L", R, 0, 0),
    OID_ENTRY("2.5.4.10", "O", R, 0, 0),
    OID_ENTRY("2.5.4.11", "OU", R, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.1", "E", R, 0, 0),
    OID_ENTRY("2.5.4.6", "C", R, 0, 0),
    OID_ENTRY("2.5.4.8", "S", R, 0, 0),
    OID_ENTRY("2.5.4.9", "STREET", R, 0, 0),
    OID_ENTRY("2.5.4.12", "T", R, 0, 0),
    OID_ENTRY("2.5.4.42", "G", R, 0, 0),
    OID_ENTRY("2.5.4.43", "I", R, 0, 0),
    OID_ENTRY("2.5.4.4", "SN", R, 0, 0),
    OID_ENTRY("0.9.2342.19200300.100.1.25", "DC", R, 0, 0),
    OID_ENTRY("2.5.4.5", "SERIALNUMBER", R, 0, 0),
    OID_ENTRY("2.5.4.13", "Description", R, 0, 0),
    OID_ENTRY("2.5.4.17", "PostalCode", R, 0, 0),
    OID_ENTRY("2.5.4.18", "POBox", R, 0, 0),
    OID_ENTRY("2.5.4.20", "Phone", R, 0, 0),
    OID_ENTRY("2.5.4.46", "dnQualifier", R, 0, 0),
    OID_ENTRY("0.9.2342.19200300.100.1.1", "UID", R, 0, 0),
    // Hash algorithms.
    OID_ENTRY("1.3.14.3.2.26", "sha1", H, kSha1, 0),
    OID_ENTRY("1.2.840.113549.2.5", "md5", H, kMd5, 0),
    OID_ENTRY("1.2.840.113549.2.2", "md2", H, kMd2, 0),
    OID_ENTRY("2.16.840.1.101.3.4.2.1", "sha256", H, kSha256, 0),
    OID_ENTRY("2.16.840.1.101.3.4.2.2", "sha384", H, kSha384, 0),
    OID_ENTRY("2.16.840.1.101.3.4.2.3", "sha512", H, kSha512, 0),
    // Encryption algorithms.
    OID_ENTRY("1.3.14.3.2.7", "des", E, kDes, 0),
    OID_ENTRY("1.2.840.113549.3.7", "3des", E, k3Des, 0),
    OID_ENTRY("1.2.840.113549.3.2", "rc2", E, kRc2, 0),
    OID_ENTRY("2.16.840.1.101.3.4.1.2", "aes128", E, kAes128, 0),
    OID_ENTRY("2.16.840.1.101.3.4.1.22", "aes192", E, kAes192, 0),
    OID_ENTRY("2.16.840.1.101.3.4.1.42", "aes256", E, kAes256, 0),
    // Public-key algorithms.
    OID_ENTRY("1.2.840.113549.1.1.1", "RSA", P, kRsaKeyx, 0),
    OID_ENTRY("1.2.840.10040.4.1", "DSA", P, kDss, 0),
    OID_ENTRY("1.2.840.10045.2.1", "ECC", P, 0, 0),
    // Signature algorithms (hash ALG_ID, public-key ALG_ID).
    OID_ENTRY("1.2.840.113549.1.1.5", "sha1RSA", S, kSha1, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.4", "md5RSA", S, kMd5, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.2", "md2RSA", S, kMd2, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.11", "sha256RSA", S, kSha256, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.12", "sha384RSA", S, kSha384, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.13", "sha512RSA", S, kSha512, kRsaSign),
    OID_ENTRY("1.2.840.113549.1.1.10", "RSASSA-PSS", S, 0, kRsaSign),
    OID_ENTRY("1.3.14.3.2.29", "sha1RSA", S, kSha1, kRsaSign),
    OID_ENTRY("1.3.14.3.2.25", "md5RSA", S, kMd5, kRsaSign),
    OID_ENTRY("1.2.840.10040.4.3", "sha1DSA", S, kSha1, kDss),
    OID_ENTRY("2.16.840.1.101.3.4.3.2", "sha256DSA", S, kSha256, kDss),
    OID_ENTRY("1.2.840.10045.4.1", "sha1ECDSA", S, kSha1, 0),
    OID_ENTRY("1.2.840.10045.4.3.2", "sha256ECDSA", S, kSha256, 0),
    OID_ENTRY("1.2.840.10045.4.3.3", "sha384ECDSA", S, kSha384, 0),
    OID_ENTRY("1.2.840.10045.4.3.4", "sha512ECDSA", S, kSha512, 0),
    // Extensions.
    OID_ENTRY("2.5.29.14", "Subject Key Identifier", X, 0, 0),
    OID_ENTRY("2.5.29.15", "Key Usage", X, 0, 0),
    OID_ENTRY("2.5.29.16", "Private Key Usage Period", X, 0, 0),
    OID_ENTRY("2.5.29.17", "Subject Alternative Name", X, 0, 0),
    OID_ENTRY("2.5.29.18", "Issuer Alternative Name", X, 0, 0),
    OID_ENTRY("2.5.29.19", "Basic Constraints", X, 0, 0),
    OID_ENTRY("2.5.29.20", "CRL Number", X, 0, 0),
    OID_ENTRY("2.5.29.21", "CRL Reason Code", X, 0, 0),
    OID_ENTRY("2.5.29.24", "Invalidity Date", X, 0, 0),
    OID_ENTRY("2.5.29.27", "Delta CRL Indicator", X, 0, 0),
    OID_ENTRY("2.5.29.28", "Issuing Distribution Point", X, 0, 0),
    OID_ENTRY("2.5.29.30", "Name Constraints", X, 0, 0),
    OID_ENTRY("2.5.29.31", "CRL Distribution Points", X, 0, 0),
    OID_ENTRY("2.5.29.32", "Certificate Policies", X, 0, 0),
    OID_ENTRY("2.5.29.33", "Policy Mappings", X, 0, 0),
    OID_ENTRY("2.5.29.35", "Authority Key Identifier", X, 0, 0),
    OID_ENTRY("2.5.29.36", "Policy Constraints", X, 0, 0),
    OID_ENTRY("2.5.29.37", "Enhanced Key Usage", X, 0, 0),
    OID_ENTRY("2.5.29.46", "Freshest CRL", X, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.1.1", "Authority Information Access", X, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.1.11", "Subject Information Access", X, 0, 0),
    // Attributes.
    OID_ENTRY("1.2.840.113549.1.9.3", "Content Type", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.4", "Message Digest", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.5", "Signing Time", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.6", "Counter Signature", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.15", "SMIME Capabilities", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.16.2.12", "Signing Certificate", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.16.2.47", "Signing Certificate V2", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.16.2.15", "Signature Policy Identifier", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.16.2.14", "Time Stamp Token", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.9.16.2.1", "Receipt Request", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.7.1", "Data", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.7.2", "Signed Data", X, 0, 0),
    OID_ENTRY("1.2.840.113549.1.7.3", "Enveloped Data", X, 0, 0),
    // Key usages.
    OID_ENTRY("1.3.6.1.5.5.7.3.1", "Server Authentication", U, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.3.2", "Client Authentication", U, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.3.3", "Code Signing", U, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.3.4", "Secure Email", U, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.3.8", "Time Stamping", U, 0, 0),
    OID_ENTRY("1.3.6.1.5.5.7.3.9", "OCSP Signing", U, 0, 0),
};

#undef OID_ENTRY

// Taken from the array itself, so a new row resizes Table and lengthens the loops with no other
// edit.
constexpr size_t kCount = sizeof(kEntries) / sizeof(kEntries[0]);

// Both arrays are indexed like kEntries. ExtraInfo.pbData in info[i] points at extra[i] of the
// same object, so a copied Table would still point into the first one.
struct Table {
    CRYPT_OID_INFO info[kCount];
    DWORD extra[kCount];
};

const Table& GetTable() {
    // The language runs this initializer once, even when several threads make the first call
    // together. The table is not deleted, so record pointers already handed out stay good until
    // the process ends.
    static Table* t = [] {
        // The parentheses zero the whole table, so the fields not set below read as null or 0.
        auto* table = new Table();
        for (size_t i = 0; i < kCount; ++i) {
            CRYPT_OID_INFO& o = table->info[i];
            o.cbSize = sizeof(CRYPT_OID_INFO);
            o.pszOID = kEntries[i].oid;
            o.pwszName = reinterpret_cast<LPCWSTR>(kEntries[i].wname);
            o.dwGroupId = kEntries[i].group;
            // The searches read this back as Algid, which shares its storage with dwValue in
            // CRYPT_OID_INFO.
            o.dwValue = kEntries[i].value;
            table->extra[i] = kEntries[i].extraAlg;
            // Hash algorithms carry their CNG name; signature algorithms the
            // CNG name of their hash and, for RSA, of their key algorithm.
            if (kEntries[i].group == H || kEntries[i].group == S)
                o.pwszCNGAlgid = reinterpret_cast<LPCWSTR>(CngHashName(kEntries[i].value));
            // Only RSA signatures get a key algorithm name here; for DSA and ECDSA rows the field
            // stays null.
            if (kEntries[i].group == S && kEntries[i].extraAlg == kRsaSign)
                o.pwszCNGExtraAlgid = reinterpret_cast<LPCWSTR>(u"RSA");
            // The extra bytes are the public-key number itself: sha256RSA gets four bytes that
            // hold kRsaSign. Rows with 0 keep cbData 0 and a null pointer.
            if (kEntries[i].group == S && kEntries[i].extraAlg) {
                o.ExtraInfo.cbData = sizeof(DWORD);
                o.ExtraInfo.pbData = reinterpret_cast<BYTE*>(&table->extra[i]);
            }
        }
        return table;
    }();
    return *t;
}

// Compares two NUL-terminated names, folding only ASCII A to Z, so "sha1rsa" matches "sha1RSA"
// while other characters must be equal as they stand.
bool SameWide(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (WCHAR)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (WCHAR)(y + 32);
        // A shorter string differs here, its NUL against a character, so neither pointer runs past
        // its end. At the next line x equals y, and a zero means that both ended together.
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

const char* RdnShortName(const std::string& oid) {
    for (size_t i = 0; i < kCount; ++i)
        if (kEntries[i].group == R && oid == kEntries[i].oid) return kEntries[i].name;
    return nullptr;
}

}  // namespace certstore

using namespace certstore;

// The key type decides what pvKey points to: a char string for an OID, a wide string for a name,
// one ALG_ID for a number, or two in a row for a signature. Nothing checks this, so a wrong
// pairing reads the wrong kind of memory. Null comes back when nothing matches.
PLATFORM_API PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
    const Table& t = GetTable();
    // Drops the directory search flag and keeps the low 16 bits as the group. A result of 0 means
    // that every group is searched.
    DWORD group = dwGroupId & ~CRYPT_OID_DISABLE_SEARCH_DS_FLAG & 0xFFFF;
    if (!pvKey) return nullptr;
    for (size_t i = 0; i < kCount; ++i) {
        const CRYPT_OID_INFO& o = t.info[i];
        if (group && o.dwGroupId != group) continue;
        switch (dwKeyType) {
            case CRYPT_OID_INFO_OID_KEY:
                if (strcmp(static_cast<const char*>(pvKey), o.pszOID) == 0) return &o;
                break;
            case CRYPT_OID_INFO_NAME_KEY:
                if (SameWide(static_cast<LPCWSTR>(pvKey), o.pwszName)) return &o;
                break;
            case CRYPT_OID_INFO_ALGID_KEY:
                // The non-zero test keeps a key of 0 from matching ECC or RSASSA-PSS. Signature
                // rows do take part: kSha1 with no group finds the "sha1" hash row, which comes
                // first, while with the signature group it finds "sha1RSA".
                if (o.dwGroupId != R && o.dwGroupId != X && o.dwGroupId != U && o.Algid &&
                    o.Algid == *static_cast<const ALG_ID*>(pvKey))
                    return &o;
                break;
            case CRYPT_OID_INFO_SIGN_KEY: {
                // The hash number comes first and the public-key number second: {kSha256,
                // kRsaSign} finds "sha256RSA". ECDSA rows hold 0 as the second, so {kSha256, 0}
                // finds "sha256ECDSA".
                auto* pair = static_cast<const ALG_ID*>(pvKey);
                if (o.dwGroupId == S && o.Algid == pair[0] && t.extra[i] == pair[1]) return &o;
                break;
            }
            default:
                // An unknown key type cannot match a later row either, so the search ends at once.
                return nullptr;
        }
    }
    return nullptr;
}

// Turns an algorithm number into its dotted OID: kSha256 gives "2.16.840.1.101.3.4.2.1". Groups
// are tried in turn, hash, encryption, then public key, and null means that none of them has the
// number.
PLATFORM_API LPCSTR CertAlgIdToOID(DWORD dwAlgId) {
    // Without this test, 0 would match the ECC row, whose number is 0, and return its OID.
    if (!dwAlgId) return nullptr;
    const Table& t = GetTable();
    // Signature entries carry their hash's number, so they are not searched:
    // a hash number names the hash algorithm.
    for (DWORD group : {H, E, P})
        for (size_t i = 0; i < kCount; ++i)
            if (t.info[i].dwGroupId == group && t.info[i].Algid == dwAlgId) return t.info[i].pszOID;
    return nullptr;
}
