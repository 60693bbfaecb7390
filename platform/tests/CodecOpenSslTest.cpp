// The structure codec against OpenSSL: names, extensions, times and serial
// numbers of real certificates and CRLs (the test PKI, the RFC 4134
// examples, the ICP-Brasil roots) decoded by our codec agree with OpenSSL's
// decoding of the same bytes, and encode back to the same bytes.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <dirent.h>
#include <map>
#include <random>

#include "CodecTestSupport.h"
#include "testsupport.h"

using namespace codectest;

namespace {

// One input of a comparison: the raw DER as read from disk, with the bare file name so that a
// SCOPED_TRACE can tell which input failed.
struct Source {
    std::string name;
    std::vector<uint8_t> der;
};

// Returns the paths in dir whose names end in suffix, sorted. A directory that cannot be opened
// gives an empty list and no failure here, so the tests guard themselves with minimum counts such
// as ASSERT_GE on the number of inputs.
std::vector<std::string> ListDir(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The strict size test keeps the subtraction from wrapping and skips a file called just
        // ".der". For "a1.der" and ".der" the comparison starts at 6 - 4 = 2.
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(dir + "/" + n);
    }
    closedir(d);
    // readdir returns entries in no defined order; sorting makes the traces come out the same on
    // each run.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the files in the order given. The name is what follows the last slash; without a slash
// rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
std::vector<Source> Load(const std::vector<std::string>& files) {
    std::vector<Source> out;
    for (const auto& f : files) out.push_back({f.substr(f.rfind('/') + 1), testsupport::ReadFile(f)});
    return out;
}

// The test PKI is listed whether or not the shared data is there; the two shared directories are
// added when it is present. With the shared data absent the tests therefore still run, on fewer
// inputs.
std::vector<Source> Certificates() {
    auto files = ListDir(testsupport::PkiDir(), ".der");
    if (testsupport::SharedDataPresent()) {
        for (auto& f : ListDir(testsupport::SharedData() + "/rfc4134", ".cer")) files.push_back(f);
        for (auto& f : ListDir(testsupport::SharedData() + "/icp-brasil/roots", ".der")) files.push_back(f);
    }
    return Load(files);
}

// Same scheme as Certificates: CRLs of the test PKI first, then those of the shared examples if
// present.
std::vector<Source> Crls() {
    auto files = ListDir(testsupport::PkiDir(), ".crl");
    if (testsupport::SharedDataPresent())
        for (auto& f : ListDir(testsupport::SharedData() + "/rfc4134", ".crl")) files.push_back(f);
    return Load(files);
}

// Gives the dotted form of an object identifier. The last argument 1 asks OpenSSL for numbers even
// where it knows a name, because the codec's identifiers are compared as dotted strings.
std::string Oid(const ASN1_OBJECT* o) {
    char buf[256];
    OBJ_obj2txt(buf, sizeof buf, o, 1);
    return buf;
}

// Serializes an OpenSSL object with its i2d function in the usual two calls: a null output asks
// for the length, the second call writes. A length of zero or less gives an empty vector, which
// then shows up as a mismatch in the caller's comparison.
template <typename T, typename F>
std::vector<uint8_t> I2d(const T* v, F f) {
    // The const_cast is needed because some i2d functions take a pointer to non-const.
    int n = f(const_cast<T*>(v), nullptr);
    std::vector<uint8_t> out(n > 0 ? n : 0);
    // i2d moves the pointer it is given past the written bytes, so it gets a copy and out keeps
    // its own start.
    unsigned char* p = out.data();
    if (n > 0) f(const_cast<T*>(v), &p);
    return out;
}

// Copies the content bytes of an OpenSSL string, without tag and length. Those two are compared
// separately where they matter.
std::vector<uint8_t> Bytes(const ASN1_STRING* s) {
    return {ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s)};
}
std::vector<uint8_t> Bytes(const CRYPT_DATA_BLOB& b) { return {b.pbData, b.pbData + b.cbData}; }
// Narrows a zero-terminated wide string to one byte per character, so that it can be compared with
// the bytes of an IA5String. The upper byte of each unit is dropped, which loses nothing for
// ASCII.
std::vector<uint8_t> Wide(const WCHAR* w) {
    std::vector<uint8_t> out;
    for (; *w; ++w) out.push_back((uint8_t)*w);
    return out;
}

// Maps the dwValueType of a decoded name attribute to the tag number that ASN1_STRING_type
// reports, for example 4 to 19. The two numberings do not run in parallel, hence a table. A type
// that is not listed gives -1, which equals none of the tags here, so the comparison in
// CompareName fails visibly.
int TagOfValueType(DWORD t) {
    static const std::map<DWORD, int> m = {{2, 4}, {3, 18}, {4, 19}, {5, 20}, {6, 21}, {7, 22},
                                           {8, 25}, {9, 26}, {10, 27}, {11, 28}, {12, 30}, {13, 12}};
    auto it = m.find(t);
    return it == m.end() ? -1 : it->second;
}

// The magnitude of a non-negative little-endian blob, big-endian, without
// leading zeros.
std::vector<uint8_t> Magnitude(const CRYPT_INTEGER_BLOB& b) {
    // For the serial number 128 the DER content is 00 80, the zero byte keeping it positive. The
    // blob holds it as 80 00, reversing gives 00 80 and stripping leaves 80, the same as BN_bn2bin
    // writes.
    std::vector<uint8_t> be(b.pbData, b.pbData + b.cbData);
    std::reverse(be.begin(), be.end());
    size_t i = 0;
    while (i < be.size() && be[i] == 0) ++i;
    // A value of zero ends up as an empty vector. The OpenSSL overload agrees, since BN_num_bytes
    // of zero is 0.
    return {be.begin() + (ptrdiff_t)i, be.end()};
}
// The BIGNUM made here belongs to this function and is freed before returning. BN_bn2bin writes
// the absolute value, so a sign is not visible in the result; CheckSerial covers the exact bytes
// with a round trip.
std::vector<uint8_t> Magnitude(const ASN1_INTEGER* v) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(v, nullptr);
    std::vector<uint8_t> out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// Joins the two halves of a FILETIME into one count of 100-nanosecond steps since 1601. The cast
// must come before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& f) { return ((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime; }

// Converts an OpenSSL time to the unit of Ticks, so that both can be compared as integers. timegm
// reads the fields as UTC, independent of the machine's time zone.
uint64_t TicksOf(const ASN1_TIME* t) {
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    // The constant is the distance from 1601 to 1970, 11644473600 seconds, in steps of 100
    // nanoseconds. The Unix time 0 thus gives 116444736000000000. The sum is done signed because
    // timegm is negative for dates before 1970.
    return (uint64_t)((int64_t)timegm(&tm) * 10000000 + 116444736000000000LL);
}

// ---------------------------------------------------------------------------
// Comparisons.

void CompareName(const CERT_NAME_INFO& ours, const X509_NAME* theirs) {
    // Our structure nests attributes in RDNs while OpenSSL keeps one flat list of entries, so k
    // runs on across RDNs and is not reset. With two attributes in the first RDN and one in the
    // second, k takes 0, 1, 2 and the set numbers expected are 0, 0, 1.
    int k = 0;
    for (DWORD r = 0; r < ours.cRDN; ++r) {
        for (DWORD a = 0; a < ours.rgRDN[r].cRDNAttr; ++a, ++k) {
            const CERT_RDN_ATTR& attr = ours.rgRDN[r].rgRDNAttr[a];
            // This has to be fatal: past the end X509_NAME_get_entry returns null, and the lines
            // below use the entry.
            ASSERT_LT(k, X509_NAME_entry_count(theirs));
            const X509_NAME_ENTRY* e = X509_NAME_get_entry(theirs, k);
            EXPECT_EQ(X509_NAME_ENTRY_set(e), (int)r) << "RDN grouping";
            EXPECT_EQ(attr.pszObjId, Oid(X509_NAME_ENTRY_get_object(e)));
            const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
            EXPECT_EQ(TagOfValueType(attr.dwValueType), ASN1_STRING_type(v)) << attr.pszObjId;
            EXPECT_EQ(ToHex(Bytes(attr.Value)), ToHex(Bytes(v)));
        }
    }
    // The loop is driven by our side, so entries that OpenSSL has in addition are noticed only by
    // this count.
    EXPECT_EQ(k, X509_NAME_entry_count(theirs));
}

// Compares one general name. Names inside it are compared as encoded bytes, the text forms
// character by character. The caller may pass a choice that has no case here, which is then
// reported as a failure.
void CompareGeneralName(const CERT_ALT_NAME_ENTRY& ours, const GENERAL_NAME* g) {
    // CERT_ALT_NAME choices count from 1 and OpenSSL's GEN types from 0 in the same order, so
    // GEN_DNS, 2, must meet CERT_ALT_NAME_DNS_NAME, 3. A mismatch is fatal since the switch below
    // would read the wrong union member of our entry.
    ASSERT_EQ(ours.dwAltNameChoice, (DWORD)g->type + 1);
    switch (g->type) {
        case GEN_OTHERNAME:
            EXPECT_EQ(ours.pOtherName->pszObjId, Oid(g->d.otherName->type_id));
            // Our value is the complete element with its tag and length, hence the comparison with
            // the encoding of the ASN1_TYPE and not with its content.
            EXPECT_EQ(ToHex(Bytes(ours.pOtherName->Value)), ToHex(I2d(g->d.otherName->value, i2d_ASN1_TYPE)));
            break;
        case GEN_EMAIL:
        case GEN_DNS:
        // E-mail, DNS and URI names are all wide strings whose pointers share one place in the
        // union, so reading pwszURL serves the three cases.
        case GEN_URI: EXPECT_EQ(ToHex(Wide(ours.pwszURL)), ToHex(Bytes(g->d.ia5))); break;
        case GEN_DIRNAME:
            EXPECT_EQ(ToHex(Bytes(ours.DirectoryName)), ToHex(I2d(g->d.directoryName, i2d_X509_NAME)));
            break;
        case GEN_IPADD: EXPECT_EQ(ToHex(Bytes(ours.IPAddress)), ToHex(Bytes(g->d.iPAddress))); break;
        case GEN_RID: EXPECT_EQ(ours.pszRegisteredID, Oid(g->d.registeredID)); break;
        default: ADD_FAILURE() << "unexpected general name " << g->type;
    }
}

// The count is checked fatally first, so the loop can index both lists with the same i.
void CompareAltNames(const CERT_ALT_NAME_INFO& ours, const GENERAL_NAMES* theirs) {
    ASSERT_EQ((int)ours.cAltEntry, sk_GENERAL_NAME_num(theirs));
    for (DWORD i = 0; i < ours.cAltEntry; ++i) CompareGeneralName(ours.rgAltEntry[i], sk_GENERAL_NAME_value(theirs, i));
}

// Calls the matching OpenSSL free function at the end of the scope, also when a fatal assertion
// returns early. The braces fill f first and p second, so the two members must keep this order. A
// copy would free the object a second time; use it as a local variable and do not pass it by
// value.
template <typename T>
struct Freer {
    void (*f)(T*);
    T* p;
    ~Freer() {
        if (p) f(p);
    }
};

// Decodes one extension value with our codec (under its identifier as the
// structure type) and with OpenSSL, compares, and checks the round trip.
// Returns false for an extension that the codec does not model.
bool CheckExtension(const std::string& oid, const std::vector<uint8_t>& value) {
    SCOPED_TRACE("extension " + oid);
    // The dotted identifier itself selects the structure, so this goes through the codec's lookup
    // by name and not by number.
    StructType type = oid.c_str();
    const unsigned char* p = value.data();
    long n = (long)value.size();
    Decoded d = Decode(type, value);
    // This error is how the codec says that it has no structure for the identifier. It is tested
    // before the success check so that unknown extensions are skipped and not counted as failures.
    if (d.error == (DWORD)ERROR_FILE_NOT_FOUND) return false;
    // The function returns a bool, and gtest's ASSERT macros work in void functions only. Hence
    // the pattern used below: an EXPECT that records the failure, then an explicit return where
    // going on would use a null pointer or an undecoded block.
    EXPECT_TRUE(d.ok) << std::hex << "error 0x" << d.error;
    if (!d.ok) return true;
    EXPECT_EQ(ToHex(Encode(type, d.storage.data())), ToHex(value)) << "round trip";

    // One branch at most runs, so p and n can be shared: the d2i call of that branch moves p, and
    // no one reads it afterwards. An identifier without a branch has still had its decoding and
    // round trip checked above.
    if (oid == "2.5.29.17" || oid == "2.5.29.18") {
        Freer<GENERAL_NAMES> g{GENERAL_NAMES_free, d2i_GENERAL_NAMES(nullptr, &p, n)};
        EXPECT_TRUE(g.p);
        if (g.p) CompareAltNames(*d.as<CERT_ALT_NAME_INFO>(), g.p);
    } else if (oid == "2.5.29.32") {
        Freer<CERTIFICATEPOLICIES> cp{CERTIFICATEPOLICIES_free, d2i_CERTIFICATEPOLICIES(nullptr, &p, n)};
        EXPECT_TRUE(cp.p);
        if (!cp.p) return true;
        auto* ours = d.as<CERT_POLICIES_INFO>();
        EXPECT_EQ((int)ours->cPolicyInfo, sk_POLICYINFO_num(cp.p));
        // The count check above does not stop the function, so the loop is bounded by both lists.
        // If they differ, the common part is still compared.
        for (DWORD i = 0; i < ours->cPolicyInfo && (int)i < sk_POLICYINFO_num(cp.p); ++i) {
            const POLICYINFO* pi = sk_POLICYINFO_value(cp.p, i);
            const CERT_POLICY_INFO& op = ours->rgPolicyInfo[i];
            EXPECT_EQ(op.pszPolicyIdentifier, Oid(pi->policyid));
            // Qualifiers are optional and null when absent. The explicit 0 is needed because the
            // sk_ count functions return -1 for a null stack, which would not match our count of
            // 0.
            int nq = pi->qualifiers ? sk_POLICYQUALINFO_num(pi->qualifiers) : 0;
            EXPECT_EQ((int)op.cPolicyQualifier, nq);
            for (int q = 0; q < nq && q < (int)op.cPolicyQualifier; ++q) {
                const POLICYQUALINFO* qi = sk_POLICYQUALINFO_value(pi->qualifiers, q);
                EXPECT_EQ(op.rgPolicyQualifier[q].pszPolicyQualifierId, Oid(qi->pqualid));
                std::vector<uint8_t> enc;
                // OpenSSL parses a qualifier into a union member chosen by its identifier, whereas
                // ours stays an encoded element. The parsed form is therefore encoded again with
                // the function that fits the member; choosing the wrong one would read another
                // type.
                int nid = OBJ_obj2nid(qi->pqualid);
                if (nid == NID_id_qt_cps) enc = I2d(qi->d.cpsuri, i2d_ASN1_IA5STRING);
                else if (nid == NID_id_qt_unotice) enc = I2d(qi->d.usernotice, i2d_USERNOTICE);
                else enc = I2d(qi->d.other, i2d_ASN1_TYPE);
                EXPECT_EQ(ToHex(Bytes(op.rgPolicyQualifier[q].Qualifier)), ToHex(enc));
            }
        }
    } else if (oid == "2.5.29.31") {
        Freer<CRL_DIST_POINTS> dps{CRL_DIST_POINTS_free, d2i_CRL_DIST_POINTS(nullptr, &p, n)};
        EXPECT_TRUE(dps.p);
        if (!dps.p) return true;
        auto* ours = d.as<CRL_DIST_POINTS_INFO>();
        EXPECT_EQ((int)ours->cDistPoint, sk_DIST_POINT_num(dps.p));
        for (DWORD i = 0; i < ours->cDistPoint && (int)i < sk_DIST_POINT_num(dps.p); ++i) {
            const DIST_POINT* dp = sk_DIST_POINT_value(dps.p, i);
            const CRL_DIST_POINT& od = ours->rgDistPoint[i];
            // The name of a distribution point is optional, and OpenSSL then leaves distpoint
            // null. Type 0 is the list of full names; for the other form, relative to the issuer,
            // the choice alone is compared here and the round trip covers its bytes.
            if (!dp->distpoint) {
                EXPECT_EQ(od.DistPointName.dwDistPointNameChoice, (DWORD)CRL_DIST_POINT_NO_NAME);
            } else if (dp->distpoint->type == 0) {
                EXPECT_EQ(od.DistPointName.dwDistPointNameChoice, (DWORD)CRL_DIST_POINT_FULL_NAME);
                CompareAltNames(od.DistPointName.FullName, dp->distpoint->name.fullname);
            } else {
                EXPECT_EQ(od.DistPointName.dwDistPointNameChoice, (DWORD)CRL_DIST_POINT_ISSUER_RDN_NAME);
            }
            // An absent field is null in OpenSSL and a zero length in ours; the same convention is
            // checked for the CRL issuer below.
            if (dp->reasons) {
                EXPECT_EQ(ToHex(od.ReasonFlags.pbData, od.ReasonFlags.cbData), ToHex(Bytes(dp->reasons)));
            } else {
                EXPECT_EQ(od.ReasonFlags.cbData, 0u);
            }
            if (dp->CRLissuer) CompareAltNames(od.CRLIssuer, dp->CRLissuer);
            else EXPECT_EQ(od.CRLIssuer.cAltEntry, 0u);
        }
    } else if (oid == "2.5.29.35") {
        Freer<AUTHORITY_KEYID> aki{AUTHORITY_KEYID_free, d2i_AUTHORITY_KEYID(nullptr, &p, n)};
        EXPECT_TRUE(aki.p);
        if (!aki.p) return true;
        // The three parts of an authority key identifier are optional independently of each other,
        // so each is compared on its own, absent meaning an empty blob or a zero count on our
        // side.
        auto* ours = d.as<CERT_AUTHORITY_KEY_ID2_INFO>();
        EXPECT_EQ(ToHex(Bytes(ours->KeyId)), aki.p->keyid ? ToHex(Bytes(aki.p->keyid)) : "");
        if (aki.p->issuer) CompareAltNames(ours->AuthorityCertIssuer, aki.p->issuer);
        else EXPECT_EQ(ours->AuthorityCertIssuer.cAltEntry, 0u);
        if (aki.p->serial) {
            // Our blob is little-endian and OpenSSL's integer is big-endian; the two Magnitude
            // overloads bring both to the same form.
            EXPECT_EQ(ToHex(Magnitude(ours->AuthorityCertSerialNumber)), ToHex(Magnitude(aki.p->serial)));
        } else {
            EXPECT_EQ(ours->AuthorityCertSerialNumber.cbData, 0u);
        }
    } else if (oid == "1.3.6.1.5.5.7.1.1") {
        Freer<AUTHORITY_INFO_ACCESS> aia{AUTHORITY_INFO_ACCESS_free, d2i_AUTHORITY_INFO_ACCESS(nullptr, &p, n)};
        EXPECT_TRUE(aia.p);
        if (!aia.p) return true;
        auto* ours = d.as<CERT_AUTHORITY_INFO_ACCESS>();
        EXPECT_EQ((int)ours->cAccDescr, sk_ACCESS_DESCRIPTION_num(aia.p));
        for (DWORD i = 0; i < ours->cAccDescr && (int)i < sk_ACCESS_DESCRIPTION_num(aia.p); ++i) {
            const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia.p, i);
            EXPECT_EQ(ours->rgAccDescr[i].pszAccessMethod, Oid(ad->method));
            CompareGeneralName(ours->rgAccDescr[i].AccessLocation, ad->location);
        }
    } else if (oid == "2.5.29.37") {
        Freer<EXTENDED_KEY_USAGE> eku{EXTENDED_KEY_USAGE_free, d2i_EXTENDED_KEY_USAGE(nullptr, &p, n)};
        EXPECT_TRUE(eku.p);
        if (!eku.p) return true;
        auto* ours = d.as<CTL_USAGE>();
        EXPECT_EQ((int)ours->cUsageIdentifier, sk_ASN1_OBJECT_num(eku.p));
        for (DWORD i = 0; i < ours->cUsageIdentifier && (int)i < sk_ASN1_OBJECT_num(eku.p); ++i)
            EXPECT_EQ(ours->rgpszUsageIdentifier[i], Oid(sk_ASN1_OBJECT_value(eku.p, i)));
    } else if (oid == "2.5.29.19") {
        Freer<BASIC_CONSTRAINTS> bc{BASIC_CONSTRAINTS_free, d2i_BASIC_CONSTRAINTS(nullptr, &p, n)};
        EXPECT_TRUE(bc.p);
        if (!bc.p) return true;
        auto* ours = d.as<CERT_BASIC_CONSTRAINTS2_INFO>();
        // Both sides are reduced to true or false first, since a true value need not be the same
        // non-zero number in both.
        EXPECT_EQ(ours->fCA != 0, bc.p->ca != 0);
        EXPECT_EQ(ours->fPathLenConstraint != 0, bc.p->pathlen != nullptr);
        // The length is meaningful only when present. Our structure has a separate flag for that,
        // checked just above, and OpenSSL a null pointer.
        if (bc.p->pathlen) { EXPECT_EQ((long)ours->dwPathLenConstraint, ASN1_INTEGER_get(bc.p->pathlen)); }
    } else if (oid == "2.5.29.15") {
        Freer<ASN1_BIT_STRING> bits{ASN1_BIT_STRING_free, d2i_ASN1_BIT_STRING(nullptr, &p, n)};
        EXPECT_TRUE(bits.p);
        if (!bits.p) return true;
        auto* ours = d.as<CRYPT_BIT_BLOB>();
        // OpenSSL keeps the bytes as encoded and the unused-bit count in its flags.
        std::vector<uint8_t> mine(ours->pbData, ours->pbData + ours->cbData);
        EXPECT_EQ(ToHex(mine), ToHex(Bytes(bits.p)));
        if (bits.p->flags & ASN1_STRING_FLAG_BITS_LEFT) { EXPECT_EQ(ours->cUnusedBits, (DWORD)(bits.p->flags & 7)); }
        // Bit 0 of an ASN.1 BIT STRING is the top bit of the first byte. With the single byte 06,
        // bits 5 (mask 04) and 6 (mask 02) are set. Bit 8 lies in a second byte, so the size test
        // makes it read as unset when the string has one byte.
        for (int bit = 0; bit < 9; ++bit) {
            bool set = (size_t)bit / 8 < mine.size() && (mine[bit / 8] & (0x80 >> (bit % 8)));
            EXPECT_EQ(set, ASN1_BIT_STRING_get_bit(bits.p, bit) == 1) << "bit " << bit;
        }
    } else if (oid == "2.5.29.14") {
        Freer<ASN1_OCTET_STRING> os{ASN1_OCTET_STRING_free, d2i_ASN1_OCTET_STRING(nullptr, &p, n)};
        EXPECT_TRUE(os.p);
        if (os.p) { EXPECT_EQ(ToHex(Bytes(*d.as<CRYPT_DATA_BLOB>())), ToHex(Bytes(os.p))); }
    } else if (oid == "2.5.29.20") {
        Freer<ASN1_INTEGER> i{ASN1_INTEGER_free, d2i_ASN1_INTEGER(nullptr, &p, n)};
        EXPECT_TRUE(i.p);
        // The CRL number decodes to a single int with no pointers, so it is compared as a number
        // and not as a blob.
        if (i.p) { EXPECT_EQ(*d.as<int>(), ASN1_INTEGER_get(i.p)); }
    } else if (oid == "2.5.29.21") {
        Freer<ASN1_ENUMERATED> e{ASN1_ENUMERATED_free, d2i_ASN1_ENUMERATED(nullptr, &p, n)};
        EXPECT_TRUE(e.p);
        if (e.p) { EXPECT_EQ(*d.as<int>(), ASN1_ENUMERATED_get(e.p)); }
    } else if (oid == "2.5.29.24") {
        Freer<ASN1_GENERALIZEDTIME> t{ASN1_GENERALIZEDTIME_free, d2i_ASN1_GENERALIZEDTIME(nullptr, &p, n)};
        EXPECT_TRUE(t.p);
        // TicksOf can take this pointer because OpenSSL's time types are all the same string
        // structure.
        if (t.p) { EXPECT_EQ(Ticks(*d.as<FILETIME>()), TicksOf(t.p)); }
    }
    return true;
}

// Checks one name in three ways: decoding succeeds, the attributes agree with OpenSSL's, and
// encoding gives back the same bytes. The trace shows the first 80 hex digits, that is 40 bytes,
// which is enough to find the name.
void CheckName(const X509_NAME* name) {
    std::vector<uint8_t> der = I2d(name, i2d_X509_NAME);
    SCOPED_TRACE("name " + ToHex(der).substr(0, 80));
    Decoded d = Decode(structtype::X509_NAME, der);
    ASSERT_TRUE(d.ok) << std::hex << d.error;
    CompareName(*d.as<CERT_NAME_INFO>(), name);
    EXPECT_EQ(ToHex(Encode(structtype::X509_NAME, d.storage.data())), ToHex(der));
}

// Checks a validity or revocation time through the choice type, which accepts UTCTime and
// GeneralizedTime.
void CheckTime(const ASN1_TIME* t) {
    std::vector<uint8_t> der = I2d(t, i2d_ASN1_TIME);
    Decoded d = Decode(X509_CHOICE_OF_TIME, der);
    ASSERT_TRUE(d.ok) << ToHex(der);
    EXPECT_EQ(Ticks(*d.as<FILETIME>()), TicksOf(t));
    // RFC 5280 forms come back unchanged.
    EXPECT_EQ(ToHex(Encode(X509_CHOICE_OF_TIME, d.storage.data())), ToHex(der));
    // 0x17 is the tag of UTCTime. That form also has a structure type of its own, which is tried
    // just for such input.
    if (der[0] == 0x17) ExpectRoundTrip(PKCS_UTC_TIME, der);
}

// The magnitudes are compared without leading zeros, so they alone would not notice a lost or
// added zero byte. The round trip on the DER does.
void CheckSerial(const ASN1_INTEGER* serial) {
    std::vector<uint8_t> der = I2d(serial, i2d_ASN1_INTEGER);
    Decoded d = Decode(X509_MULTI_BYTE_INTEGER, der);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(ToHex(Magnitude(*d.as<CRYPT_INTEGER_BLOB>())), ToHex(Magnitude(serial)));
    ExpectRoundTrip(X509_MULTI_BYTE_INTEGER, der);
}

// Returns the content of the extension's OCTET STRING, which is the DER that CheckExtension
// expects, without the wrapping tag and length.
std::vector<uint8_t> ExtValue(const X509_EXTENSION* e) {
    return Bytes(X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(e)));
}

TEST(CodecOpenSsl, CertificatesAgree) {
    std::vector<Source> certs = Certificates();
    // Guards against passing with nothing tested, since a missing directory merely gives an empty
    // list.
    ASSERT_GE(certs.size(), 5u) << "the test PKI is missing";
    if (!testsupport::SharedDataPresent())
        std::printf("[ NOTE ] shared reference data absent: only the test PKI is checked\n");
    // Counts the compared extensions by identifier; those that CheckExtension does not know are
    // left out.
    std::map<std::string, int> seen;
    for (const Source& s : certs) {
        SCOPED_TRACE(s.name);
        // d2i moves p, so it works on a copy and s.der can be used again below.
        const unsigned char* p = s.der.data();
        Freer<X509> x{X509_free, d2i_X509(nullptr, &p, (long)s.der.size())};
        ASSERT_TRUE(x.p);
        // A fatal assertion inside one of these void helpers ends that helper only. The remaining
        // checks of the certificate still run.
        CheckName(X509_get_subject_name(x.p));
        CheckName(X509_get_issuer_name(x.p));
        CheckTime(X509_get0_notBefore(x.p));
        CheckTime(X509_get0_notAfter(x.p));
        CheckSerial(X509_get0_serialNumber(x.p));
        // The certificate and its to-be-signed part as sequences of any.
        ExpectRoundTrip(X509_SEQUENCE_OF_ANY, s.der);
        Decoded outer = Decode(X509_SEQUENCE_OF_ANY, s.der);
        ASSERT_TRUE(outer.ok);
        auto* seq = outer.as<CRYPT_SEQUENCE_OF_ANY>();
        // A certificate is a sequence of three elements: the part to be signed, the algorithm and
        // the signature. The count is fatal because rgValue[0] is used next.
        ASSERT_EQ(seq->cValue, 3u);
        // An element of such a sequence keeps its own tag and length, so the first one is itself a
        // complete sequence that can be decoded with the same type.
        ExpectRoundTrip(X509_SEQUENCE_OF_ANY, Bytes(seq->rgValue[0]));
        for (int i = 0; i < X509_get_ext_count(x.p); ++i) {
            const X509_EXTENSION* e = X509_get_ext(x.p, i);
            std::string oid = Oid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(e)));
            if (CheckExtension(oid, ExtValue(e))) seen[oid]++;
        }
    }
    // Every extension type of the certificates was met, with the test PKI's
    // ICP-Brasil policies and holder fields among them.
    for (const char* oid : {"2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.19", "2.5.29.31", "2.5.29.32",
                            "2.5.29.35"})
        EXPECT_GT(seen[oid], 0) << oid;
    // The lookups above add an entry with count 0 for a missing identifier, which leaves this sum
    // unchanged.
    int total = 0;
    for (auto& kv : seen) total += kv.second;
    std::printf("[ NOTE ] %zu certificates, %d extensions compared\n", certs.size(), total);
}

TEST(CodecOpenSsl, CrlsAgree) {
    std::vector<Source> crls = Crls();
    ASSERT_GE(crls.size(), 2u);
    // Count the CRL numbers and reason codes met, so that the test cannot pass on CRLs that lack
    // them.
    int reasons = 0, numbers = 0;
    for (const Source& s : crls) {
        SCOPED_TRACE(s.name);
        const unsigned char* p = s.der.data();
        Freer<X509_CRL> crl{X509_CRL_free, d2i_X509_CRL(nullptr, &p, (long)s.der.size())};
        ASSERT_TRUE(crl.p);
        CheckName(X509_CRL_get_issuer(crl.p));
        CheckTime(X509_CRL_get0_lastUpdate(crl.p));
        // nextUpdate is optional in a CRL and null when absent, while CheckTime needs a time.
        if (X509_CRL_get0_nextUpdate(crl.p)) CheckTime(X509_CRL_get0_nextUpdate(crl.p));
        ExpectRoundTrip(X509_SEQUENCE_OF_ANY, s.der);
        for (int i = 0; i < X509_CRL_get_ext_count(crl.p); ++i) {
            const X509_EXTENSION* e = X509_CRL_get_ext(crl.p, i);
            std::string oid = Oid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(e)));
            // The result is ignored on purpose of the count: an extension unknown to the codec is
            // skipped, and the two kinds that matter here are counted by identifier.
            CheckExtension(oid, ExtValue(e));
            numbers += oid == "2.5.29.20";
        }
        STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.p);
        // A CRL without revoked certificates gives a null stack, whose count is -1, so the loop
        // does not run. The same holds for entries without extensions below.
        for (int r = 0; r < sk_X509_REVOKED_num(revoked); ++r) {
            const X509_REVOKED* rv = sk_X509_REVOKED_value(revoked, r);
            CheckSerial(X509_REVOKED_get0_serialNumber(rv));
            CheckTime(X509_REVOKED_get0_revocationDate(rv));
            const STACK_OF(X509_EXTENSION)* exts = X509_REVOKED_get0_extensions(rv);
            for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
                const X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
                std::string oid = Oid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(e)));
                CheckExtension(oid, ExtValue(e));
                reasons += oid == "2.5.29.21";
            }
        }
    }
    EXPECT_GT(numbers, 0);
    EXPECT_GT(reasons, 0);
}

// The ICP-Brasil holder fields of the test PKI's subject alternative names:
// the other names carry the documented values as OCTET STRINGs.
TEST(CodecOpenSsl, HolderFieldsOfTheTestPki) {
    std::vector<uint8_t> der = testsupport::ReadFile(testsupport::Pki("a1.der"));
    const unsigned char* p = der.data();
    Freer<X509> x{X509_free, d2i_X509(nullptr, &p, (long)der.size())};
    ASSERT_TRUE(x.p);
    // The last argument is the position after which to search; -1 starts at the first extension. A
    // negative result means that there is none.
    int idx = X509_get_ext_by_NID(x.p, NID_subject_alt_name, -1);
    ASSERT_GE(idx, 0);
    std::vector<uint8_t> value = ExtValue(X509_get_ext(x.p, idx));
    Decoded d = Decode(X509_ALTERNATE_NAME, value);
    ASSERT_TRUE(d.ok);
    std::map<std::string, std::string> fields;
    auto* alt = d.as<CERT_ALT_NAME_INFO>();
    for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = alt->rgAltEntry[i];
        // Other kinds of names may stand between the holder fields; their union holds no
        // pOtherName, so they are skipped before it is read.
        if (e.dwAltNameChoice != CERT_ALT_NAME_OTHER_NAME) continue;
        const CRYPT_OBJID_BLOB& v = e.pOtherName->Value;
        ASSERT_GE(v.cbData, 2u);
        EXPECT_EQ(v.pbData[0], 0x04);
        // Skips the tag and a one-byte length. This fits values of up to 127 bytes, and the
        // longest one expected below has 43 characters, encoded as 04 2B and the text.
        fields[e.pOtherName->pszObjId] = std::string(v.pbData + 2, v.pbData + v.cbData);
    }
    // A field that was not found reads as an empty string through operator[] and fails here.
    EXPECT_EQ(fields["2.16.76.1.3.1"], "15031980123456789011234567890112345678SSPSP");
    EXPECT_EQ(fields["2.16.76.1.3.6"], "123456789012");
    EXPECT_EQ(fields["2.16.76.1.3.5"], "1234567890121230456SAO PAULO SP");
}

// Times written by our encoder read the same in OpenSSL.
TEST(CodecOpenSsl, EncodedTimesAgree) {
    // The fixed seed gives the same 500 times on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261218);
    for (int i = 0; i < 500; ++i) {
        // Whole seconds from 1601 to 9999.
        uint64_t secs = rng() % 265046774400ull;
        // A FILETIME counts steps of 100 nanoseconds, ten million a second. The largest product,
        // about 2.65e18, fits in 64 bits. Whole seconds are used because the encoded forms must
        // carry the value back exactly.
        uint64_t ticks = secs * 10000000ull;
        FILETIME ft{(DWORD)ticks, (DWORD)(ticks >> 32)};
        std::vector<uint8_t> der = Encode(X509_CHOICE_OF_TIME, &ft);
        const unsigned char* p = der.data();
        Freer<ASN1_TIME> t{ASN1_TIME_free, d2i_ASN1_TIME(nullptr, &p, (long)der.size())};
        ASSERT_TRUE(t.p) << ToHex(der);
        EXPECT_EQ(ASN1_TIME_check(t.p), 1);
        struct tm tm {};
        ASSERT_EQ(ASN1_TIME_to_tm(t.p, &tm), 1);
        // 11644473600 is the number of seconds from 1601 to 1970. Times before 1970 come out
        // negative, hence the signed arithmetic: secs = 0 must give -11644473600.
        EXPECT_EQ((int64_t)timegm(&tm), (int64_t)secs - 11644473600LL) << ToHex(der);
        Decoded d = Decode(X509_CHOICE_OF_TIME, der);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(Ticks(*d.as<FILETIME>()), ticks);
    }
}

TEST(CodecOpenSsl, ContentInfoOfMessages) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    int checked = 0;
    for (const Source& s : Load(ListDir(testsupport::SharedData() + "/rfc4134", ".bin"))) {
        if (s.name == "ExContent.bin") continue;
        SCOPED_TRACE(s.name);
        const unsigned char* p = s.der.data();
        Freer<CMS_ContentInfo> cms{CMS_ContentInfo_free, d2i_CMS_ContentInfo(nullptr, &p, (long)s.der.size())};
        Decoded d = Decode(PKCS_CONTENT_INFO, s.der);
        // A second byte of 0x80 marks an indefinite length. OpenSSL may accept such a message, so
        // its result is not looked at in this case; our codec must refuse it with the specific
        // error.
        if (s.der.size() > 1 && s.der[1] == 0x80) {
            // Indefinite lengths (BER) are not DER.
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.error, (DWORD)CRYPT_E_ASN1_CORRUPT);
            continue;
        }
        ASSERT_TRUE(cms.p);
        ASSERT_TRUE(d.ok) << std::hex << d.error;
        auto* ci = d.as<CRYPT_CONTENT_INFO>();
        EXPECT_EQ(ci->pszObjId, Oid(CMS_get0_type(cms.p)));
        // The content is the element inside [0], which ends the input.
        ASSERT_LE(ci->Content.cbData, s.der.size());
        // Content is the last thing in the message, so it must equal the final cbData bytes of the
        // input. With 100 bytes of input and 81 of content, the comparison starts at offset 19.
        // The length check before it keeps the subtraction from wrapping.
        EXPECT_EQ(0, memcmp(ci->Content.pbData, s.der.data() + s.der.size() - ci->Content.cbData, ci->Content.cbData));
        EXPECT_EQ(ToHex(Encode(PKCS_CONTENT_INFO, ci)), ToHex(s.der));
        ++checked;
    }
    // Messages with indefinite lengths do not count, so at least six DER messages must have been
    // compared.
    EXPECT_GT(checked, 5);
}

TEST(CodecOpenSsl, OcspResponses) {
    std::vector<uint8_t> caDer = testsupport::ReadFile(testsupport::Pki("ca.der"));
    std::vector<uint8_t> eeDer = testsupport::ReadFile(testsupport::Pki("a1.der"));
    const unsigned char* p = caDer.data();
    Freer<X509> ca{X509_free, d2i_X509(nullptr, &p, (long)caDer.size())};
    p = eeDer.data();
    Freer<X509> ee{X509_free, d2i_X509(nullptr, &p, (long)eeDer.size())};
    std::string keyPem = testsupport::ReadText(testsupport::Pki("ca.key"));
    // The memory BIO reads from keyPem's own buffer without copying, so the string must outlive
    // it.
    BIO* bio = BIO_new_mem_buf(keyPem.data(), (int)keyPem.size());
    Freer<EVP_PKEY> key{EVP_PKEY_free, PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)};
    BIO_free(bio);
    ASSERT_TRUE(ca.p && ee.p && key.p);

    Freer<OCSP_BASICRESP> basic{OCSP_BASICRESP_free, OCSP_BASICRESP_new()};
    // The order is subject certificate, then issuer: the identifier holds hashes of the issuer's
    // name and key and the subject's serial number.
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), ee.p, ca.p);
    Freer<ASN1_TIME> now{ASN1_TIME_free, ASN1_TIME_set(nullptr, 1800000000)};
    ASSERT_TRUE(OCSP_basic_add1_status(basic.p, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, now.p, nullptr));
    // The add1 call stored a copy of the identifier, so ours is still to be freed here.
    OCSP_CERTID_free(id);
    // Signing must come before the response is created, because OCSP_response_create encodes the
    // basic response as it stands at that moment. The CA signs the answer itself, without a
    // delegated responder.
    ASSERT_EQ(OCSP_basic_sign(basic.p, ca.p, key.p, EVP_sha256(), nullptr, 0), 1);
    Freer<OCSP_RESPONSE> resp{OCSP_RESPONSE_free, OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.p)};
    std::vector<uint8_t> der = I2d(resp.p, i2d_OCSP_RESPONSE);

    Decoded d = Decode(structtype::OCSP_RESPONSE, der);
    ASSERT_TRUE(d.ok) << std::hex << d.error;
    auto* info = d.as<OCSP_RESPONSE_INFO>();
    EXPECT_EQ(info->dwStatus, (DWORD)OCSP_SUCCESSFUL_RESPONSE);
    ASSERT_TRUE(info->pszObjId);
    EXPECT_STREQ(info->pszObjId, szOID_PKIX_OCSP_BASIC_SIGNED_RESPONSE);
    // The response contains an encoding of the basic response and does not take ownership of the
    // object, so basic can be encoded once more for comparison and is freed separately.
    EXPECT_EQ(ToHex(Bytes(info->Value)), ToHex(I2d(basic.p, i2d_OCSP_BASICRESP)));
    EXPECT_EQ(ToHex(Encode(structtype::OCSP_RESPONSE, info)), ToHex(der));

    // A refusal has a status and no response bytes, so the decoded structure must have a null
    // identifier. This is the case for which CheckContained tests pszObjId before following it.
    Freer<OCSP_RESPONSE> refused{OCSP_RESPONSE_free, OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr)};
    std::vector<uint8_t> der2 = I2d(refused.p, i2d_OCSP_RESPONSE);
    Decoded d2 = Decode(structtype::OCSP_RESPONSE, der2);
    ASSERT_TRUE(d2.ok);
    EXPECT_EQ(d2.as<OCSP_RESPONSE_INFO>()->dwStatus, (DWORD)OCSP_TRY_LATER_RESPONSE);
    EXPECT_EQ(d2.as<OCSP_RESPONSE_INFO>()->pszObjId, nullptr);
    EXPECT_EQ(ToHex(Encode(structtype::OCSP_RESPONSE, d2.storage.data())), ToHex(der2));
}

}  // namespace
