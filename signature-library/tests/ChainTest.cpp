// Key usage, chains to the built-in roots and the trust-status codes, over
// the test PKI and certificates made at run time.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChainTrust.h"
#include "IcpRootKeys.h"
#include "KeyUsage.h"
#include "LibraryTestSupport.h"
#include "platform/cert.h"
#include "platform/store.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"
#include "testsupport.h"

using namespace marsibel;
using testsupport::Pki;
using testsupport::Quote;

using namespace libtest;

namespace {

// Runs VerifyChainEx without an array or a reference time, so that a test compares nothing but the
// code. The load is checked with EXPECT_NE because gtest's fatal assertions need a function
// returning void. The context is freed here, so callers own nothing afterwards.
int32_t ChainCode(const std::string& path, HCERTSTORE extra = nullptr) {
    PCCERT_CONTEXT c = Load(path);
    EXPECT_NE(c, nullptr) << path;
    int32_t r = VerifyChainEx(c, false, nullptr, nullptr, nullptr, extra);
    CertFreeCertificateContext(c);
    return r;
}

// The bytes of the public key's bit string as upper-case hexadecimal, leaving out the key's
// algorithm. The result is compared as text with Icp::kRootKeys, so letter case and digit order
// must stay as they are in that table.
std::string KeyHexOf(PCCERT_CONTEXT c) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    const CRYPT_BIT_BLOB& k = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    for (DWORD i = 0; i < k.cbData; ++i) {
        // High nibble first: a byte 0x3A appends d[3] and then d[10], giving "3A".
        s += d[k.pbData[i] >> 4];
        s += d[k.pbData[i] & 15];
    }
    return s;
}

// gtest makes a new fixture object for each test, and its members exist before SetUp runs, so the
// profile is in place when TrustTestPki is called. On destruction tmp goes first, then the
// profile.
class LibraryChain : public ::testing::Test {
protected:
    void SetUp() override {
        TrustTestPki();
    }
    // Issues a certificate over the key in company.key, with the caller's options after the key
    // option, and returns the path of its DER form, ready for ChainCode or Load.
    std::string Issue(const std::string& name, const std::string& options) {
        return IssueCert(tmp, name, "--key " + Quote(Pki("company.key")) + " " + options) + ".der";
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

}  // namespace

TEST(IcpRoots, TableHoldsTheKeysOfThePublishedRoots) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    // The order matters: file i is compared with kRootKeys[i], so a reordered table fails here
    // even when it holds the same keys.
    const char* files[] = {"ac-raiz-2001.der", "ac-raiz-v1.der", "ac-raiz-v2.der", "ac-raiz-v5.der"};
    for (size_t i = 0; i < 4; ++i) {
        std::string path = testsupport::SharedData() + "/icp-brasil/roots/" + files[i];
        PCCERT_CONTEXT c = Load(path);
        ASSERT_NE(c, nullptr) << path;
        EXPECT_EQ(KeyHexOf(c), Icp::kRootKeys[i]) << files[i];
        CertFreeCertificateContext(c);
    }
    // v10 is not among the library's roots.
    PCCERT_CONTEXT v10 = Load(testsupport::SharedData() + "/icp-brasil/roots/ac-raiz-v10.der");
    ASSERT_NE(v10, nullptr);
    // Runs to kRootKeyCount rather than 4, so the extra key of a testing build is compared as
    // well.
    for (size_t i = 0; i < Icp::kRootKeyCount; ++i) EXPECT_NE(KeyHexOf(v10), Icp::kRootKeys[i]);
    CertFreeCertificateContext(v10);
#ifdef LUMIDOR_TESTING
    // A testing build has one key more than the four files compared above.
    EXPECT_EQ(Icp::kRootKeyCount, 5u);
#else
    EXPECT_EQ(Icp::kRootKeyCount, 4u);
#endif
}

TEST_F(LibraryChain, ValidChainFillsTheArray) {
    PCCERT_CONTEXT a1 = Load(Pki("a1.der"));
    PCCERT_CONTEXT slots[kChainSlots] = {};
    // Starts at a value the chain cannot give, so that the check below shows the call wrote it.
    DWORD count = 99;
    // A testing build trusts the test root's key.
    EXPECT_EQ(VerifyChainEx(a1, true, slots, &count, nullptr, nullptr), 0);
    // The count is the index of the last element, not the number of certificates: the leaf, the
    // intermediate and the root fill slots 0 to 2, giving 2. JudgeChain relies on this when it
    // loops while i <= count.
    EXPECT_EQ(count, 2u);
    // Slot 0 is the caller's own context, the same pointer and not another reference to free. That
    // is why the release loop below starts at 1 and a1 is freed once, on its own.
    EXPECT_EQ(slots[0], a1);
    ASSERT_NE(slots[1], nullptr);
    ASSERT_NE(slots[2], nullptr);
    EXPECT_EQ(slots[3], nullptr);
    auto root = testsupport::ReadFile(Pki("root.der"));
    // Compared by encoding, since the root in the slot is a different context from any the test
    // loaded.
    EXPECT_EQ(std::vector<uint8_t>(slots[2]->pbCertEncoded, slots[2]->pbCertEncoded + slots[2]->cbCertEncoded), root);
    for (int i = 1; i < kChainSlots; ++i)
        if (slots[i]) CertFreeCertificateContext(slots[i]);
    CertFreeCertificateContext(a1);
}

TEST_F(LibraryChain, FaultsGiveTheirCodes) {
    std::string future = Issue("future", "--not-before 20990101000000Z --not-after 21000101000000Z");
    std::string self = Issue("self", "--issuer self");
    auto bad = testsupport::ReadFile(Pki("a1.der"));
    // The signature value is the last field of a certificate, so flipping the lowest bit of the
    // last byte damages the signature alone. Names and validity stay intact, and the issuer is
    // still found.
    bad.back() ^= 0x01;
    testsupport::WriteFile(tmp.Path("badsig.der"), bad);
    std::string out;
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.dir()) +
                                   " && openssl req -new -newkey rsa:2048 -nodes -keyout sub.key -subj /CN=Sub -out sub.csr && "
                                   "printf 'keyUsage=digitalSignature\\n' > ext.cnf && openssl x509 -req -in sub.csr -CA " +
                                   Quote(Pki("a1.pem")) + " -CAkey " + Quote(Pki("a1.key")) +
                                   " -set_serial 77 -days 30 -extfile ext.cnf -outform DER -out sub.der",
                               &out),
              0)
        << out;
    // Offers a1 as a candidate issuer, so that sub.der is judged on what a1 may sign and not
    // reported as lacking its issuer.
    HCERTSTORE withA1 = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    auto a1 = testsupport::ReadFile(Pki("a1.der"));
    CertAddEncodedCertificateToStore(withA1, X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);

    // A certificate past its validity and one whose validity has not begun share the same code.
    EXPECT_EQ(ChainCode(Pki("expired.der")), -314);
    EXPECT_EQ(ChainCode(future), -314);
    EXPECT_EQ(ChainCode(tmp.Path("badsig.der")), -313);
    // Self-signed and not in the ROOT store. OtherTrustedRootIsNotIcp adds such a certificate to
    // the store and gets -315 instead.
    EXPECT_EQ(ChainCode(self), -311);
    // An end entity as issuer has no CA basic constraint (0x400) and no
    // keyCertSign (0x10); the table tests the usage bit first.
    EXPECT_EQ(ChainCode(tmp.Path("sub.der"), withA1), -312);
    CertCloseStore(withA1, 0);
}

// A plain TEST with its own profile, because the fixture's SetUp would call TrustTestPki, with
// which a1 chains completely. Here the root is trusted but the intermediate between it and a1 is
// not supplied.
TEST(LibraryChainPartial, MissingIntermediate) {
    testsupport::TempProfile profile;
    AddToSystemStore("ROOT", Pki("root.der"));
    EXPECT_EQ(ChainCode(Pki("a1.der")), -310);
}

// The certificate is its own root, so the chain is complete and trusted through the store, but its
// key is not among the library's root keys. JudgeChain does not count this code as a failed chain.
TEST_F(LibraryChain, OtherTrustedRootIsNotIcp) {
    std::string self = Issue("otherroot", "--issuer self");
    AddToSystemStore("ROOT", self);
    EXPECT_EQ(ChainCode(self), -315);
}

TEST_F(LibraryChain, ChainLongerThanTheArrayFails) {
    // A trusted root, ten intermediates and a leaf: 12 elements.
    std::string script =
        "cd " + Quote(tmp.dir()) + " && set -e && "
        "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.cnf && "
        "openssl ecparam -name prime256v1 -genkey -noout -out k0.key && "
        "openssl req -x509 -new -key k0.key -subj /CN=Longa-0 -days 30 -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=keyCertSign,cRLSign -out c0.pem && "
        "for i in 1 2 3 4 5 6 7 8 9 10 11; do p=$((i-1)); "
        "openssl ecparam -name prime256v1 -genkey -noout -out k$i.key; "
        "openssl req -new -key k$i.key -subj /CN=Longa-$i -out r$i.csr; "
        "if [ $i -lt 11 ]; then ext=ca.cnf; else printf 'keyUsage=digitalSignature\\n' > ee.cnf; ext=ee.cnf; fi; "
        "openssl x509 -req -in r$i.csr -CA c$p.pem -CAkey k$p.key -set_serial $((100+i)) -days 20 -extfile $ext -out c$i.pem; "
        "openssl x509 -in c$i.pem -outform DER -out c$i.der; done && openssl x509 -in c0.pem -outform DER -out c0.der";
    std::string out;
    ASSERT_EQ(testsupport::Run(script, &out), 0) << out;
    AddToSystemStore("ROOT", tmp.Path("c0.der"));
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    // The ten intermediates go in the extra store, while the root c0 comes from the ROOT store and
    // the leaf c11 is passed directly: 1 + 10 + 1 = 12 elements.
    for (int i = 1; i <= 10; ++i) {
        auto der = testsupport::ReadFile(tmp.Path("c" + std::to_string(i) + ".der"));
        CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    PCCERT_CONTEXT leaf = Load(tmp.Path("c11.der"));
    // Guard slots around the array catch any write past it.
    PCCERT_CONTEXT slots[kChainSlots + 2] = {};
    DWORD count = 0;
    EXPECT_EQ(VerifyChainEx(leaf, true, slots + 1, &count, nullptr, extra), -108);
    // Covers the array as well as its guards: on this failure no contexts are handed out, so there
    // is nothing for the caller to free.
    for (auto* s : slots) EXPECT_EQ(s, nullptr);
    // Without an array the verdict is that of the root.
    EXPECT_EQ(VerifyChainEx(leaf, false, nullptr, nullptr, nullptr, extra), -315);
    CertFreeCertificateContext(leaf);
    CertCloseStore(extra, 0);
}

// VerifyKeyUsage answers 1 for success, unlike VerifyChainEx, whose success is 0. A missing key
// usage has its own code, -104, apart from the -312 of a usage that does not allow signing;
// nonRepudiation alone is not enough.
TEST_F(LibraryChain, KeyUsageMaySign) {
    std::string noKu = Issue("noku", "--no-ku");
    std::string nonRep = Issue("nonrep", "--ku nonRepudiation");
    struct Case {
        std::string path;
        int32_t code;
    } cases[] = {{Pki("a1.der"), 1}, {Pki("nosig.der"), -312}, {noKu, -104}, {nonRep, -312}};
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(c.path);
        EXPECT_EQ(VerifyKeyUsage(cert), c.code) << c.path;
        CertFreeCertificateContext(cert);
    }
}

namespace {

// A certificate of the test intermediate whose extension `nid` holds the
// given bytes as its value, malformed or not, signed with the intermediate's
// key.
std::vector<uint8_t> CertWithRawExtension(int nid, const std::vector<uint8_t>& value) {
    // Kept in named strings because BIO_new_mem_buf reads the caller's memory without copying it;
    // each must outlive the BIO made over it.
    std::string caText = testsupport::ReadText(Pki("ca.pem")), keyText = testsupport::ReadText(Pki("ca.key")),
                leafKeyText = testsupport::ReadText(Pki("a1.key"));
    BIO* b = BIO_new_mem_buf(caText.data(), static_cast<int>(caText.size()));
    X509* ca = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
    EVP_PKEY* caKey = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(leafKeyText.data(), static_cast<int>(leafKeyText.size()));
    EVP_PKEY* leafKey = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("MALFORMADO"), -1,
                               -1, 0);
    X509_set_subject_name(x, subject);
    X509_NAME_free(subject);
    // The issuer name must equal the intermediate's subject, as chain building matches the two to
    // find the issuer. The name is copied, so ca keeps its own.
    X509_set_issuer_name(x, X509_get_subject_name(ca));
    // Valid from an hour ago until a day ahead, so the validity period cannot be what fails the
    // chain.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, leafKey);
    // The bytes become the extension's value as they are. Creating the extension from an octet
    // string does not parse them, which lets malformed values through.
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, value.data(), static_cast<int>(value.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, data);
    X509_add_ext(x, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    // Signing comes after every field is set, since the signature covers them; a later change
    // would make it invalid.
    X509_sign(x, caKey, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    // An encoding failure gives n of zero or less and so an empty vector, which the test below
    // checks for.
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(x);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(leafKey);
    return out;
}

}  // namespace

// A malformed subject alternative name or distribution-point extension is an
// invalid extension of the certificate (-320), not an incomplete chain.
TEST_F(LibraryChain, MalformedNameOrDistributionPointExtensionIsAnInvalidExtension) {
    // The first row is the control: its code 0 shows that a certificate built this way chains to
    // the test root, so the -320 of the other rows comes from the extension value.
    const struct {
        const char* what;
        int nid;
        std::vector<uint8_t> value;
        int32_t code;
    } cases[] = {
        {"well-formed names", NID_subject_alt_name, {0x30, 0x06, 0x82, 0x04, 't', 'e', 's', 't'}, 0},
        {"names cut short", NID_subject_alt_name, {0x30, 0x06, 0x82, 0x04, 't', 'e'}, -320},
        {"names of the wrong type", NID_subject_alt_name, {0x04, 0x02, 0x01, 0x02}, -320},
        {"points cut short", NID_crl_distribution_points, {0x30, 0x10, 0x30, 0x0e, 0xa0}, -320},
        {"points of the wrong type", NID_crl_distribution_points, {0x02, 0x01, 0x05}, -320},
    };
    for (const auto& c : cases) {
        const auto der = CertWithRawExtension(c.nid, c.value);
        ASSERT_FALSE(der.empty()) << c.what;
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        // A malformed extension must not stop the context from being created; the fault is to be
        // reported by the chain check.
        ASSERT_NE(cert, nullptr) << c.what;
        EXPECT_EQ(VerifyChainEx(cert, false, nullptr, nullptr, nullptr, nullptr), c.code) << c.what;
        CertFreeCertificateContext(cert);
    }
}
