// CRL contexts against OpenSSL, revocation look-ups, a large CRL, malformed
// CRLs, and the message-store provider interface.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/certstore.h"
#include "platform/der.h"
#include "../src/store/StoreProvider.h"
#include "SignerFixtures.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// A FILETIME counts 100-nanosecond ticks from 1601, so dividing by 10,000,000 gives whole seconds
// and the subtraction moves the origin to 1970. For example, 116444736000000000 ticks give
// 11644473600 seconds and so Unix time 0. Fractions of a second are dropped.
int64_t FileTimeToUnix(const FILETIME& ft) {
    uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (int64_t)(v / 10000000ULL) - 11644473600LL;
}

// ASN1_TIME_to_tm reads both UTCTime and GeneralizedTime and yields UTC. timegm keeps it that way,
// where mktime would shift the result by the local time zone.
int64_t Asn1TimeToUnix(const ASN1_TIME* t) {
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    return (int64_t)timegm(&tm);
}

// Only files that exist are returned, so an empty result means there is nothing to compare and the
// caller skips. The error_code overload makes a missing shared directory read as false instead of
// throwing.
std::vector<std::string> CrlFiles() {
    std::vector<std::string> files;
    for (const char* f : {"ca.crl", "root.crl"})
        if (testsupport::FileExists(testsupport::Pki(f))) files.push_back(testsupport::Pki(f));
    std::string dir = testsupport::SharedData() + "/rfc4134";
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".crl") files.push_back(e.path().string());
    return files;
}

// The same bytes are parsed twice, by CertCreateCRLContext and by d2i_X509_CRL, and the two
// results are compared field by field. SCOPED_TRACE names the file in a failure, since one run
// covers several.
TEST(CrlContext, EveryFieldAgreesWithOpenSsl) {
    auto files = CrlFiles();
    if (files.empty()) GTEST_SKIP() << "no CRLs (test PKI and shared data absent)";
    for (auto& file : files) {
        SCOPED_TRACE(file);
        auto bytes = ReadFile(file);
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
        ASSERT_NE(c, nullptr) << std::hex << GetLastError();
        // d2i_X509_CRL advances the pointer it is given, so it gets a separate variable.
        const unsigned char* p = bytes.data();
        std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> x(d2i_X509_CRL(nullptr, &p, (long)bytes.size()),
                                                                X509_CRL_free);
        ASSERT_TRUE(x);
        const CRL_INFO* ci = c->pCrlInfo;
        // Both sides use the encoded version number, in which 1 stands for version 2.
        EXPECT_EQ((long)ci->dwVersion, X509_CRL_get_version(x.get()));
        // With a null output pointer i2d_X509_NAME allocates the buffer itself, which is why it is
        // freed below. Comparing encoded names also catches differences in string type or order
        // that a printed name could hide.
        unsigned char* issuer = nullptr;
        int n = i2d_X509_NAME(X509_CRL_get_issuer(x.get()), &issuer);
        EXPECT_EQ(ci->Issuer.cbData, (DWORD)n);
        EXPECT_EQ(0, memcmp(ci->Issuer.pbData, issuer, (size_t)n));
        OPENSSL_free(issuer);
        EXPECT_EQ(FileTimeToUnix(ci->ThisUpdate), Asn1TimeToUnix(X509_CRL_get0_lastUpdate(x.get())));
        if (X509_CRL_get0_nextUpdate(x.get())) {
            EXPECT_EQ(FileTimeToUnix(ci->NextUpdate), Asn1TimeToUnix(X509_CRL_get0_nextUpdate(x.get())));
        } else {
            // The next update is optional in a list, and its absence must show as an all-zero
            // FILETIME.
            EXPECT_EQ(ci->NextUpdate.dwHighDateTime | ci->NextUpdate.dwLowDateTime, 0u);
        }
        STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(x.get());
        // OpenSSL returns a null stack for a list without entries, which counts as 0. The check is
        // an ASSERT because the loop below uses our count to index OpenSSL's stack.
        ASSERT_EQ((int)ci->cCRLEntry, revoked ? sk_X509_REVOKED_num(revoked) : 0);
        for (DWORD i = 0; i < ci->cCRLEntry; ++i) {
            X509_REVOKED* r = sk_X509_REVOKED_value(revoked, (int)i);
            const ASN1_INTEGER* s = X509_REVOKED_get0_serialNumber(r);
            unsigned char* der = nullptr;
            int len = i2d_ASN1_INTEGER(s, &der);
            // Skipping two bytes drops the tag and a one-byte length, which holds while a serial
            // has fewer than 128 content bytes.
            std::vector<uint8_t> contents(der + 2, der + len);
            OPENSSL_free(der);
            // CryptoAPI keeps integers with the least significant byte first, while DER has the
            // most significant first: contents 01 02 03 must appear as 03 02 01 in SerialNumber.
            std::vector<uint8_t> reversed(contents.rbegin(), contents.rend());
            const CRL_ENTRY& e = ci->rgCRLEntry[i];
            EXPECT_EQ(std::vector<uint8_t>(e.SerialNumber.pbData, e.SerialNumber.pbData + e.SerialNumber.cbData), reversed);
            EXPECT_EQ(FileTimeToUnix(e.RevocationDate), Asn1TimeToUnix(X509_REVOKED_get0_revocationDate(r)));
            EXPECT_EQ((int)e.cExtension, X509_REVOKED_get_ext_count(r));
        }
        EXPECT_EQ((int)ci->cExtension, X509_CRL_get_ext_count(x.get()));
        for (DWORD i = 0; i < ci->cExtension; ++i) {
            char oid[64];
            // The last argument, 1, asks for the dotted numeric form. Without it OpenSSL would
            // give a name for the identifiers it knows, which could not match pszObjId.
            OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(X509_CRL_get_ext(x.get(), (int)i)), 1);
            EXPECT_STREQ(ci->rgExtension[i].pszObjId, oid);
        }
        // Duplicating a context adds a reference and returns the same pointer, so two frees are
        // needed to balance the creation and the duplicate.
        PCCRL_CONTEXT d = CertDuplicateCRLContext(c);
        EXPECT_EQ(d, c);
        CertFreeCRLContext(c);
        CertFreeCRLContext(d);
    }
}

TEST(CrlContext, RevokedCertificateOfTheTestPki) {
    if (!testsupport::FileExists(testsupport::Pki("ca.crl"))) GTEST_SKIP() << "test PKI absent";
    auto crlBytes = ReadFile(testsupport::Pki("ca.crl"));
    PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, crlBytes.data(), (DWORD)crlBytes.size());
    ASSERT_NE(crl, nullptr);
    auto load = [](const char* f) {
        auto b = ReadFile(testsupport::Pki(f));
        return CertCreateCertificateContext(X509_ASN_ENCODING, b.data(), (DWORD)b.size());
    };
    PCCERT_CONTEXT revoked = load("revoked.der"), a1 = load("a1.der"), ca = load("ca.der"), root = load("root.der");
    ASSERT_TRUE(revoked && a1 && ca && root);
    PCRL_INFO infos[] = {crl->pCrlInfo};
    // FALSE is the answer for a listed certificate, not a failure of the call, so the last error
    // has to be read to tell the two apart.
    EXPECT_FALSE(CertVerifyCRLRevocation(X509_ASN_ENCODING, revoked->pCertInfo, 1, infos));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_REVOKED);
    EXPECT_TRUE(CertVerifyCRLRevocation(X509_ASN_ENCODING, a1->pCertInfo, 1, infos));
    PCRL_ENTRY entry = nullptr;
    // The return value only says that the search ran. Whether the certificate is listed is told by
    // entry, which points into the list's own array and must not be used after the list is freed.
    ASSERT_TRUE(CertFindCertificateInCRL(revoked, crl, 0, nullptr, &entry));
    ASSERT_NE(entry, nullptr);
    // keyCompromise reason code extension on the entry.
    PCERT_EXTENSION reason = CertFindExtension(szOID_CRL_REASON_CODE, entry->cExtension, entry->rgExtension);
    ASSERT_NE(reason, nullptr);
    // The value is a DER ENUMERATED with a tag, a length and one content byte, so index 2 holds
    // the reason itself.
    EXPECT_EQ(reason->Value.cbData, 3u);
    EXPECT_EQ(reason->Value.pbData[2], 1u);
    // entry still points at the revoked certificate's entry from the call above, so the null check
    // below also shows that a search without a match clears it.
    ASSERT_TRUE(CertFindCertificateInCRL(a1, crl, 0, nullptr, &entry));
    EXPECT_EQ(entry, nullptr);
    // Signed by the intermediate, not by the root.
    EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)crl,
                                                  CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)ca, 0, nullptr));
    EXPECT_FALSE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)crl,
                                                   CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)root, 0, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
    // The issuer is given here as a bare public key instead of a certificate, so this goes through
    // another issuer type than the two list checks above.
    EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, (void*)ca,
                                                  CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY,
                                                  &root->pCertInfo->SubjectPublicKeyInfo, 0, nullptr));
    // In a store: found by its issuer's certificate, signature checked.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(CertAddCRLContextToStore(s, crl, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    // The flags work both ways: the bits set on input name the checks wanted, and a bit is cleared
    // on return when its check passes. The cleared signature bit below is therefore the proof of a
    // good signature. The time bit is not examined, since its outcome depends on the day of the
    // run.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    PCCRL_CONTEXT found = CertGetCRLFromStore(s, ca, nullptr, &flags);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(flags & CERT_STORE_SIGNATURE_FLAG, 0u);
    CertFreeCRLContext(found);
    // The store holds only the intermediate's list, so a search by the root finds nothing even
    // though the root issued that intermediate.
    EXPECT_EQ(CertGetCRLFromStore(s, root, nullptr, &flags), nullptr);
    CertCloseStore(s, 0);
    for (auto c : {revoked, a1, ca, root}) CertFreeCertificateContext(c);
    CertFreeCRLContext(crl);
}

// A CRL of `count` entries with 16-byte serials and a reason code each,
// signed with garbage (parsing does not check signatures).
std::vector<uint8_t> BigCrl(size_t count) {
    // Each Begin opens a nested element and the matching End closes it, so the order of the calls
    // is the layout of the list. An End too few or too many would move all that follows to another
    // level.
    der::Writer w;
    w.Begin(der::kSequence);
    w.Begin(der::kSequence);
    // The version INTEGER is 1, meaning version 2, which is the version that allows the entry
    // extensions written below.
    w.Uint(1);
    w.Begin(der::kSequence);
    const uint8_t sha256rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    w.Add(der::kOid, sha256rsa, sizeof sha256rsa);
    w.Null();
    w.End();
    // The issuer is a Name with a single common name: a SEQUENCE holding a SET holding a SEQUENCE
    // of type and value, hence three Begin calls and three End calls.
    w.Begin(der::kSequence);
    w.Begin(der::kSet);
    w.Begin(der::kSequence);
    const uint8_t cn[] = {0x55, 0x04, 0x03};
    w.Add(der::kOid, cn, 3);
    w.Add(der::kUtf8String, std::string("Big CA"));
    w.End();
    w.End();
    w.End();
    w.Add(der::kUtcTime, std::string("260101000000Z"));
    w.Add(der::kUtcTime, std::string("270101000000Z"));
    w.Begin(der::kSequence);
    for (size_t i = 0; i < count; ++i) {
        w.Begin(der::kSequence);
        uint8_t serial[16];
        // The first pass only fills the serial with varied bytes, and some of them are overwritten
        // below. The XOR with k keeps the four-byte pattern from simply repeating.
        for (int k = 0; k < 16; ++k) serial[k] = (uint8_t)((i * 2654435761u) >> (k % 4 * 8)) ^ (uint8_t)k;
        // The first byte falls between 0x40 and 0x7F, so the INTEGER is positive and needs no
        // leading zero, and its length stays 16. For entry 99999, which is 0x1869F, it is 0x40 |
        // 0x1F = 0x5F.
        serial[0] = 0x40 | (uint8_t)(i & 0x3F);
        // The last four bytes hold the index, most significant byte first, which makes every
        // serial unique. Entry 99999 ends in 00 01 86 9F, the bytes that the large-list test looks
        // for.
        serial[12] = (uint8_t)(i >> 24);
        serial[13] = (uint8_t)(i >> 16);
        serial[14] = (uint8_t)(i >> 8);
        serial[15] = (uint8_t)i;
        w.Add(der::kInteger, serial, 16);
        w.Add(der::kUtcTime, std::string("250601120000Z"));
        w.Begin(der::kSequence);
        w.Begin(der::kSequence);
        const uint8_t reason[] = {0x55, 0x1D, 0x15};
        w.Add(der::kOid, reason, 3);
        const uint8_t value[] = {0x0A, 0x01, 0x01};
        w.Add(der::kOctetString, value, 3);
        w.End();
        w.End();
        w.End();
    }
    w.End();
    w.End();
    w.Begin(der::kSequence);
    w.Add(der::kOid, sha256rsa, sizeof sha256rsa);
    w.Null();
    w.End();
    // The contents of a BIT STRING begin with the number of unused bits, here 0, followed by 256
    // bytes of filler in place of a signature.
    std::vector<uint8_t> sig(257, 0x5A);
    sig[0] = 0;
    w.Add(der::kBitString, sig);
    w.End();
    return w.Take();
}

TEST(CrlContext, LargeCrlIsParsedInLinearTime) {
    // The writer builds lengths by insertion: build once, reuse.
    static const std::vector<uint8_t> big = BigCrl(100000);
    // Each entry takes 49 bytes: 18 for the serial, 15 for the date, 14 for the extensions and 2
    // for its own header. The 100,000 entries thus come to about 4.9 million bytes, and the check
    // would notice a writer that dropped some.
    EXPECT_GT(big.size(), 4000000u);
    auto start = std::chrono::steady_clock::now();
    // Only this call is timed. The list was built before the clock started, so the cost of writing
    // it does not count.
    PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, big.data(), (DWORD)big.size());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(c, nullptr) << std::hex << GetLastError();
    RecordProperty("parse_ms", std::to_string(ms));
    printf("100,000-entry CRL (%zu bytes) parsed in %.1f ms\n", big.size(), ms);
    // One size is measured against a fixed limit, so growth in the parsing cost shows only once it
    // passes five seconds. The measured time is also recorded as a property, where smaller changes
    // can be seen.
    EXPECT_LT(ms, 5000.0);
    const CRL_INFO* ci = c->pCrlInfo;
    ASSERT_EQ(ci->cCRLEntry, 100000u);
    // The last entry is examined because it is right only if all the entries before it were
    // stepped over correctly.
    const CRL_ENTRY& last = ci->rgCRLEntry[99999];
    EXPECT_EQ(last.SerialNumber.cbData, 16u);
    EXPECT_EQ(last.SerialNumber.pbData[0], (uint8_t)(99999 & 0xFF));  // least significant first
    EXPECT_EQ(last.SerialNumber.pbData[1], (uint8_t)(99999 >> 8));
    ASSERT_EQ(last.cExtension, 1u);
    EXPECT_STREQ(last.rgExtension[0].pszObjId, "2.5.29.21");
    // Look-up of the last entry by serial.
    CERT_INFO id{};
    // Only the serial is filled in, which is enough because this look-up goes by serial number.
    // The blob borrows the list's memory, so the list must stay alive until the look-up is done.
    id.SerialNumber = last.SerialNumber;
    PCRL_INFO infos[] = {const_cast<PCRL_INFO>(ci)};
    EXPECT_FALSE(CertVerifyCRLRevocation(X509_ASN_ENCODING, &id, 1, infos));
    CertFreeCRLContext(c);
}

TEST(CrlContext, TruncatedCrlsAreRejected) {
    auto small = BigCrl(3);
    for (size_t n = 0; n < small.size(); ++n) {
        // Each prefix gets a heap buffer of its exact size, so under a memory checker a read past
        // byte n is caught instead of landing in the rest of the list. Length 0 still gets one
        // allocated byte.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        memcpy(buf.get(), small.data(), n);
        EXPECT_EQ(CertCreateCRLContext(X509_ASN_ENCODING, buf.get(), (DWORD)n), nullptr) << n;
        // The mask ignores the low byte, so any code of the ASN.1 error range that starts at
        // 0x80093100 will do. The exact code may differ with the place of the cut.
        EXPECT_EQ(GetLastError() & 0xFFFFFF00u, 0x80093100u) << n;
    }
    // With the top bit of one byte flipped, a list may still parse, for instance when the byte
    // lies in the filler signature. No verdict is demanded, only that parsing survives and that an
    // accepted list has no serial longer than 20 bytes.
    for (size_t i = 0; i < small.size(); ++i) {
        auto copy = small;
        copy[i] ^= 0x80;
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, copy.data(), (DWORD)copy.size());
        if (c) {
            for (DWORD k = 0; k < c->pCrlInfo->cCRLEntry; ++k) EXPECT_LE(c->pCrlInfo->rgCRLEntry[k].SerialNumber.cbData, 20u);
            CertFreeCRLContext(c);
        }
    }
    // The unchanged bytes must still parse, which shows that the refusals above came from the cuts
    // and not from a faulty sample.
    PCCRL_CONTEXT ok = CertCreateCRLContext(X509_ASN_ENCODING, small.data(), (DWORD)small.size());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->pCrlInfo->cCRLEntry, 3u);
    CertFreeCRLContext(ok);
}

// A source of certificates and CRLs in memory, standing in for a message.
class ListProvider : public certstore::CertStoreProvider {
public:
    // The vectors are public so that the test can change the source directly, without going
    // through the store, and see whether the store notices.
    std::vector<std::vector<uint8_t>> certs, crls;
    // Every call returns a fresh copy, so what the store receives is a snapshot and later changes
    // show only when it asks again.
    std::vector<std::vector<uint8_t>> Certificates() override { return certs; }
    std::vector<std::vector<uint8_t>> Crls() override { return crls; }
    // The bytes are appended as given, without parsing or a search for duplicates, and the answer
    // is always success. The number of elements therefore equals the number of additions that
    // reached the source.
    bool AddCertificate(const uint8_t* p, size_t n) override {
        certs.emplace_back(p, p + n);
        return true;
    }
    bool AddCrl(const uint8_t* p, size_t n) override {
        crls.emplace_back(p, p + n);
        return true;
    }
};

TEST(ProviderStore, IsALiveViewOfItsSource) {
    if (!testsupport::FileExists(testsupport::Pki("a1.der"))) GTEST_SKIP() << "test PKI absent";
    auto provider = std::make_shared<ListProvider>();
    provider->certs.push_back(ReadFile(testsupport::Pki("a1.der")));
    // The store and the test hold the same provider object, and that sharing is what makes a live
    // view observable.
    HCERTSTORE s = certstore::OpenProviderStore(provider, 0);
    ASSERT_NE(s, nullptr);
    // This reference is held until the end of the test, so that later results can be compared with
    // it by pointer.
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(first, nullptr);
    // A certificate added to the source appears at the next enumeration; the
    // context of the one already seen is kept.
    provider->certs.push_back(ReadFile(testsupport::Pki("ca.der")));
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context passed as the previous one, so the loop needs
    // no free of its own. It ends with null, which leaves nothing to release.
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) {
        if (n == 0) {
            // The pointers are compared, not the contents: reading the source again must not
            // replace a context that was already handed out.
            EXPECT_EQ(c, first);
        }
        ++n;
    }
    EXPECT_EQ(n, 2);
    // Adding through the store reaches the source.
    auto root = ReadFile(testsupport::Pki("root.der"));
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, root.data(), (DWORD)root.size(),
                                                 CERT_STORE_ADD_ALWAYS, &added));
    ASSERT_NE(added, nullptr);
    // The three are a1 and ca, pushed directly, and root, added through the store. The comparison
    // below shows that the bytes arrived unchanged and at the end.
    EXPECT_EQ(provider->certs.size(), 3u);
    EXPECT_EQ(provider->certs.back(), root);
    auto crl = ReadFile(testsupport::Pki("ca.crl"));
    ASSERT_TRUE(CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, crl.data(), (DWORD)crl.size(), CERT_STORE_ADD_ALWAYS,
                                         nullptr));
    EXPECT_EQ(provider->crls.size(), 1u);
    PCCRL_CONTEXT l = CertEnumCRLsInStore(s, nullptr);
    ASSERT_NE(l, nullptr);
    CertFreeCRLContext(l);
    // Found by issuer and serial number, as a signer's certificate is.
    PCCERT_CONTEXT f = CertGetSubjectCertificateFromStore(s, X509_ASN_ENCODING, first->pCertInfo);
    EXPECT_EQ(f, first);
    CertFreeCertificateContext(f);
    // The provider does not support deletion: the store says so.
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(added)));
    CertFreeCertificateContext(added);
    CertFreeCertificateContext(first);
    EXPECT_TRUE(CertCloseStore(s, 0));
}

}  // namespace

namespace {

// A list of the test CA listing `serials` (big-endian contents of INTEGERs,
// in this order), signed as `sign` does it.
std::vector<uint8_t> ListOf(const std::vector<std::vector<uint8_t>>& serials,
                            const std::function<bool(X509_CRL*, EVP_PKEY*)>& sign) {
    // The smart pointers are released on purpose: the rest of the function uses plain OpenSSL
    // ownership, and both objects are freed by hand at the end.
    X509* ca = testsupport::ReadCert(testsupport::Pki("ca.pem")).release();
    EVP_PKEY* key = testsupport::ReadKey(testsupport::Pki("ca.key")).release();
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
    ASN1_TIME* t = ASN1_TIME_set(nullptr, time(nullptr));
    // The set1 call copies the time, as does setting each revocation date, so one object serves
    // the whole list and is freed after the loop.
    X509_CRL_set1_lastUpdate(crl, t);
    for (const auto& s : serials) {
        X509_REVOKED* r = X509_REVOKED_new();
        // The INTEGER's contents as given, negative ones included.
        std::vector<uint8_t> der = {0x02, (uint8_t)s.size()};
        der.insert(der.end(), s.begin(), s.end());
        const unsigned char* p = der.data();
        ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &p, (long)der.size());
        // The serial is copied and can be freed at once, whereas add0 below hands the entry itself
        // to the list, so it must not be freed here. Entries are never sorted, so the encoding
        // keeps the caller's order.
        X509_REVOKED_set_serialNumber(r, serial);
        ASN1_INTEGER_free(serial);
        X509_REVOKED_set_revocationDate(r, t);
        X509_CRL_add0_revoked(crl, r);
    }
    ASN1_TIME_free(t);
    std::vector<uint8_t> out;
    // If signing fails, the result stays empty, and the callers check for that before they use the
    // list.
    if (sign(crl, key)) {
        unsigned char* der = nullptr;
        int n = i2d_X509_CRL(crl, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    X509_CRL_free(crl);
    EVP_PKEY_free(key);
    X509_free(ca);
    return out;
}

// Input that does not parse counts as not verified, and the comparison with 1 treats an error from
// X509_CRL_verify like a wrong signature. The error queue is emptied so that an expected failure
// leaves nothing behind for later OpenSSL calls.
bool OpensslVerifies(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, (long)der.size());
    X509* ca = testsupport::ReadCert(testsupport::Pki("ca.pem")).release();
    bool ok = crl && ca && X509_CRL_verify(crl, X509_get0_pubkey(ca)) == 1;
    X509_CRL_free(crl);
    X509_free(ca);
    ERR_clear_error();
    return ok;
}

}  // namespace

// A list's signature is checked over the signed part our parse located; the
// verdict is OpenSSL's for every case: a good list, a changed signature, a
// changed entry, outer and inner algorithms that differ, and a list signed
// with RSASSA-PSS (checked through OpenSSL's parse of the whole list).
TEST(CrlContext, SignatureVerdictsAgreeWithOpenSsl) {
    auto sha256 = [](X509_CRL* c, EVP_PKEY* k) { return X509_CRL_sign(c, k, EVP_sha256()) > 0; };
    // The padding must be set between the initialisation and the signing, and X509_CRL_sign_ctx
    // then writes the PSS parameters into the list's algorithm fields. The key context belongs to
    // md and is freed with it. A salt of 32 bytes equals the length of a SHA-256 digest.
    auto pss = [](X509_CRL* c, EVP_PKEY* k) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        bool ok = EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, k) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && X509_CRL_sign_ctx(c, md) > 0;
        EVP_MD_CTX_free(md);
        return ok;
    };
    const std::vector<std::vector<uint8_t>> serials = {{0x01, 0x02, 0x03}, {0x7F}};
    auto good = ListOf(serials, sha256);
    ASSERT_FALSE(good.empty());
    auto badSignature = good;
    // The seventh byte from the end lies inside the signature, so the list still parses and its
    // signed part is unchanged.
    badSignature[badSignature.size() - 7] ^= 0x01;
    auto badEntry = good;
    // The first entry's serial 01 02 03 becomes 01 02 02 (the signed part).
    for (size_t i = 0; i + 3 < badEntry.size(); ++i)
        if (badEntry[i] == 0x02 && badEntry[i + 1] == 0x03 && badEntry[i + 2] == 0x01 && badEntry[i + 3] == 0x02) {
            // The four matched bytes are the INTEGER tag, the length 3 and the first two serial
            // bytes, so offset 4 is the third one. Its length does not change, and the list stays
            // well formed.
            badEntry[i + 4] = 0x02;
            break;
        }
    ASSERT_NE(badEntry, good);
    // The outer algorithm said as sha1WithRSAEncryption (1.2.840.113549.1.1.5)
    // while the signed part says sha256WithRSAEncryption; and the outer one
    // written without its NULL parameters (the same algorithm, another
    // encoding than the signed part's, which OpenSSL refuses).
    auto otherOuter = good;
    const uint8_t sha256Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
    // The algorithm identifier occurs first in the signed part and again after it, so the last
    // match is the outer one. The offset points at the identifier's contents, past its tag and
    // length.
    size_t last = 0;
    for (size_t i = 0; i + sizeof sha256Oid <= otherOuter.size(); ++i)
        if (std::memcmp(otherOuter.data() + i, sha256Oid, sizeof sha256Oid) == 0) last = i;
    ASSERT_GT(last, 4u);
    // The ninth identifier byte goes from 0x0b to 0x05. Both identifiers have the same length, so
    // no enclosing length needs to change.
    otherOuter[last + 8] = 0x05;
    auto noNull = good;
    // These checks pin down the layout that the edit below depends on: a list with a two-byte
    // length, an algorithm field of 13 bytes, and a NULL right after the 9 identifier bytes.
    ASSERT_EQ(noNull[0], 0x30);
    ASSERT_EQ(noNull[1], 0x82);
    ASSERT_EQ(noNull[last - 3], 0x0d);
    ASSERT_EQ(noNull[last + 9], 0x05);
    // Removing the two bytes of the NULL shortens two enclosing elements: the algorithm field goes
    // from 13 to 11 bytes, and the list's own length drops by 2. The signed part comes earlier and
    // is untouched, so the signature still belongs to its bytes.
    noNull.erase(noNull.begin() + (long)last + 9, noNull.begin() + (long)last + 11);
    noNull[last - 3] = 0x0b;
    const size_t outer = ((size_t)noNull[2] << 8 | noNull[3]) - 2;
    noNull[2] = (uint8_t)(outer >> 8);
    noNull[3] = (uint8_t)outer;
    // Signed with SHA-256 and said so outside, while the signed part says
    // SHA-1: OpenSSL's check of a list uses the outer algorithm and accepts
    // it, and so does ours (as before the signed part was checked alone).
    std::vector<uint8_t> innerDiffers;
    {
        const unsigned char* q = good.data();
        X509_CRL* x = d2i_X509_CRL(nullptr, &q, (long)good.size());
        EVP_PKEY* key = testsupport::ReadKey(testsupport::Pki("ca.key")).release();
        ASSERT_TRUE(x && key);
        ASSERT_GT(X509_CRL_sign(x, key, EVP_sha1()), 0);  // the signed part now says SHA-1
        unsigned char* tbs = nullptr;
        // The signed part is encoded anew, so that it carries the SHA-1 identifier just set. Only
        // these bytes are kept, and the SHA-1 signature made along with them is left out.
        const int tbsLength = i2d_re_X509_CRL_tbs(x, &tbs);
        ASSERT_GT(tbsLength, 0);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t sigLength = 0;
        ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
        // A null output buffer only asks for the largest signature size, and the second call
        // signs. The buffer has one extra leading zero, the unused-bits count of the BIT STRING,
        // and is then cut to the length actually written.
        ASSERT_EQ(EVP_DigestSign(md, nullptr, &sigLength, tbs, (size_t)tbsLength), 1);
        std::vector<uint8_t> sig(sigLength + 1, 0);
        ASSERT_EQ(EVP_DigestSign(md, sig.data() + 1, &sigLength, tbs, (size_t)tbsLength), 1);
        sig.resize(sigLength + 1);
        EVP_MD_CTX_free(md);
        // Bodies under 128 bytes get a one-byte length, and longer ones 0x82 with two length
        // bytes, which reaches up to 65535. A body of 300 bytes gets 82 01 2C.
        auto tlv = [](uint8_t tag, const std::vector<uint8_t>& body) {
            std::vector<uint8_t> out{tag};
            if (body.size() < 0x80) {
                out.push_back((uint8_t)body.size());
            } else {
                out.push_back(0x82);
                out.push_back((uint8_t)(body.size() >> 8));
                out.push_back((uint8_t)body.size());
            }
            out.insert(out.end(), body.begin(), body.end());
            return out;
        };
        std::vector<uint8_t> body(tbs, tbs + tbsLength);
        const std::vector<uint8_t> alg = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                          0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
        // The three parts must follow in this order: signed part, algorithm, signature. The
        // algorithm here names SHA-256, matching the signature made above and contradicting the
        // signed part.
        body.insert(body.end(), alg.begin(), alg.end());
        const auto bits = tlv(0x03, sig);
        body.insert(body.end(), bits.begin(), bits.end());
        innerDiffers = tlv(0x30, body);
        OPENSSL_free(tbs);
        EVP_PKEY_free(key);
        X509_CRL_free(x);
    }
    auto withPss = ListOf(serials, pss);
    ASSERT_FALSE(withPss.empty());

    auto caDer = ReadFile(testsupport::Pki("ca.der"));
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, caDer.data(), (DWORD)caDer.size());
    ASSERT_NE(ca, nullptr);
    // Where OpenSSL's answer changed between its releases (3.0.19 accepts a
    // list whose two algorithm fields differ in encoding or in digest, 3.0.22
    // refuses it), the verdict expected is the one of the OpenSSL this runs
    // with, since that is the one whose checks ours must agree with.
    const struct {
        const char* what;
        const std::vector<uint8_t>& der;
        std::optional<bool> verifies;  // nullopt: as the OpenSSL in use says
    } cases[] = {{"good", good, true},
                 {"signature changed", badSignature, false},
                 {"entry changed", badEntry, false},
                 {"outer algorithm differs", otherOuter, false},
                 {"outer parameters absent, inner NULL", noNull, std::nullopt},
                 {"inner algorithm differs", innerDiffers, std::nullopt},
                 {"RSASSA-PSS", withPss, true}};
    for (const auto& given : cases) {
        SCOPED_TRACE(given.what);
        const bool openssl = OpensslVerifies(given.der);
        if (given.verifies) {
            // Where the verdict is fixed, OpenSSL is held to it first. If the library itself
            // answers differently, that shows as a failure of its own and not only as a mismatch
            // in our code.
            EXPECT_EQ(openssl, *given.verifies);
        }
        // The expected verdict is the fixed one if there is one, otherwise what OpenSSL has just
        // said. For the case without outer parameters, a refusal by the library in use thus makes
        // a refusal the right answer for ours.
        const struct {
            const std::vector<uint8_t>& der;
            bool verifies;
        } c{given.der, given.verifies.value_or(openssl)};
        PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, c.der.data(), (DWORD)c.der.size());
        // Every variant has to parse, since the changes are meant to affect the signature verdict
        // and not the decoding.
        ASSERT_NE(crl, nullptr);
        EXPECT_EQ(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                                    const_cast<CRL_CONTEXT*>(crl), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                    const_cast<CERT_CONTEXT*>(ca), 0, nullptr) != FALSE,
                  c.verifies);
        // The same bytes as a blob (no list of ours behind them): the same verdict.
        CRYPT_DATA_BLOB blob{(DWORD)c.der.size(), const_cast<BYTE*>(c.der.data())};
        EXPECT_EQ(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB, &blob,
                                                    CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(ca),
                                                    0, nullptr) != FALSE,
                  c.verifies);
        CertFreeCRLContext(crl);
    }
    CertFreeCertificateContext(ca);
}

// Looking a serial up many times in one list (the ordered look-up) finds what
// OpenSSL finds and what a scan finds: the first entry of the serial in the
// list's order, serials with sign bytes and negative ones included.
TEST(CrlContext, RepeatedLookupsFindWhatOpenSslFinds) {
    std::vector<std::vector<uint8_t>> serials;
    // All 300 serials differ. The last byte repeats after 256 entries and the middle one with it,
    // but the first byte then differs, because 256 leaves remainder 4 when divided by 7. Entry 2
    // is 12 4A 02, as 2 * 37 = 74 = 0x4A, and it is the one repeated below.
    for (int i = 0; i < 300; ++i) serials.push_back({(uint8_t)(0x10 + i % 7), (uint8_t)(i * 37), (uint8_t)i});
    serials.push_back({0x00, 0x80});        // 128
    serials.push_back({0x80});              // -128
    serials.push_back({0xFF, 0x01});        // -255
    serials.push_back({0x12, 0x4a, 0x02});  // the third entry's serial again
    serials.push_back({0x05});
    auto der = ListOf(serials, [](X509_CRL* c, EVP_PKEY* k) { return X509_CRL_sign(c, k, EVP_sha256()) > 0; });
    ASSERT_FALSE(der.empty());
    PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    ASSERT_NE(crl, nullptr);
    const unsigned char* p = der.data();
    X509_CRL* x = d2i_X509_CRL(nullptr, &p, (long)der.size());
    ASSERT_NE(x, nullptr);

    // Every listed serial is asked for, then a few more. 06 and 81 are not in the list, 00 05 is
    // the value 5 with a needless leading zero and must find the entry 05, and 10 00 00 is the
    // first entry once more.
    std::vector<std::vector<uint8_t>> probes = serials;
    probes.push_back({0x06});
    probes.push_back({0x00, 0x05});  // not DER, and not asked of OpenSSL
    probes.push_back({0x81});
    probes.push_back({0x10, 0x00, 0x00});
    // The second round repeats the same questions, so an answer that depends on which look-ups
    // came before would show.
    for (int round = 0; round < 2; ++round) {
        for (const auto& s : probes) {
            std::vector<uint8_t> le(s.rbegin(), s.rend());  // least significant byte first
            CERT_INFO info{};
            info.SerialNumber = {(DWORD)le.size(), le.data()};
            // Only the serial is set in an otherwise empty certificate, so the look-up has to work
            // from the serial alone.
            CERT_CONTEXT cert{};
            cert.pCertInfo = &info;
            PCRL_ENTRY found = nullptr;
            ASSERT_TRUE(CertFindCertificateInCRL(&cert, crl, 0, nullptr, &found));
            const CRL_ENTRY* scan = nullptr;
            // The scan stops at the first match, which defines the right answer for duplicates: 12
            // 4A 02 must give the entry at index 2 and not the one at index 303.
            for (DWORD i = 0; i < crl->pCrlInfo->cCRLEntry && !scan; ++i) {
                const CRYPT_INTEGER_BLOB& e = crl->pCrlInfo->rgCRLEntry[i].SerialNumber;
                size_t a = e.cbData, b = le.size();
                // Bytes that only repeat the sign are dropped from the top, which is the end of a
                // little-endian value, and at least one byte stays. 05 00 shrinks to 05, while 80
                // 00, which is 128, keeps both bytes because 80 alone would mean -128.
                auto significant = [](const uint8_t* v, size_t n) {
                    while (n > 1 && ((v[n - 1] == 0 && !(v[n - 2] & 0x80)) || (v[n - 1] == 0xFF && (v[n - 2] & 0x80)))) --n;
                    return n;
                };
                a = significant(e.pbData, a);
                b = significant(le.data(), b);
                if (a == b && std::memcmp(e.pbData, le.data(), a) == 0) scan = &crl->pCrlInfo->rgCRLEntry[i];
            }
            // Both pointers refer to the list's own array, so equality means the very same entry
            // and not merely an equal serial.
            EXPECT_EQ(found, scan);
            // d2i_ASN1_INTEGER refuses an INTEGER with a needless leading zero, so OpenSSL cannot
            // be asked about 00 05.
            if (s.size() > 1 && s[0] == 0x00 && !(s[1] & 0x80)) continue;  // no DER INTEGER
            std::vector<uint8_t> intDer = {0x02, (uint8_t)s.size()};
            intDer.insert(intDer.end(), s.begin(), s.end());
            const unsigned char* q = intDer.data();
            ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &q, (long)intDer.size());
            X509_REVOKED* rev = nullptr;
            // Only presence is compared with OpenSSL, while the choice among duplicates is covered
            // by the scan. The function can also return 2 for an entry removed from the list, but
            // these entries carry no reason code, so 1 is the only answer for a match.
            EXPECT_EQ(X509_CRL_get0_by_serial(x, &rev, serial) == 1, found != nullptr);
            ASN1_INTEGER_free(serial);
        }
    }
    X509_CRL_free(x);
    CertFreeCRLContext(crl);
}
