// Memory and system stores: order, find types, dispositions, properties on
// disk, several stores on one folder, failed writes, locations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// Reads the sample files in a fixed order that the tests rely on as indexes: 0 is Carl's RSA
// certificate, 1 Alice, 2 Bob, 3 Diane, 4 Carl's DSS certificate. A file that is absent is left
// out, which would shift the indexes after it; NEED_CERTS therefore demands all five before a test
// uses them.
std::vector<std::vector<uint8_t>> Certificates() {
    std::vector<std::vector<uint8_t>> out;
    std::string dir = testsupport::SharedData() + "/rfc4134";
    for (const char* f : {"CarlRSASelf.cer", "AliceRSASignByCarl.cer", "BobRSASignByCarl.cer", "DianeRSASignByCarl.cer",
                          "CarlDSSSelf.cer"})
        if (fs::exists(dir + "/" + f)) out.push_back(ReadFile(dir + "/" + f));
    return out;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself. It also declares `v` in the test's scope, so it needs to stand as a
// statement of its own in the test body.
#define NEED_CERTS(v)                                                         \
    auto v = Certificates();                                                  \
    if (v.size() < 5) GTEST_SKIP() << testsupport::kSharedDataAbsent

// Makes one context per encoding outside any store, at the same index as its input. The caller
// owns one reference to each and gives them up through FreeAll.
std::vector<PCCERT_CONTEXT> Contexts(const std::vector<std::vector<uint8_t>>& certs) {
    std::vector<PCCERT_CONTEXT> v;
    for (auto& c : certs) v.push_back(CertCreateCertificateContext(X509_ASN_ENCODING, c.data(), (DWORD)c.size()));
    return v;
}

// Emptying the vector afterwards means that a second call frees nothing twice.
void FreeAll(std::vector<PCCERT_CONTEXT>& v) {
    for (auto c : v) CertFreeCertificateContext(c);
    v.clear();
}

// The encodings of a store in enumeration order.
std::vector<std::vector<uint8_t>> Enumerate(HCERTSTORE s) {
    std::vector<std::vector<uint8_t>> out;
    PCCERT_CONTEXT c = nullptr;
    // The call releases the context passed in and returns the next one, so the loop frees nothing
    // itself. The encoding has to be copied within the loop body, while `c` still holds its
    // reference.
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) {
        EXPECT_EQ(c->hCertStore, s);
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    // The end of a walk is reported as an error code, for an empty store too. It is read before
    // another store call can change it.
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);
    return out;
}

TEST(MemoryStore, EnumeratesInOrderOfAddition) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Enumerate(s).empty());
    // The indexes are neither rising nor falling, so a store that sorted its contents, or put new
    // ones in front, would fail the comparison below.
    for (int i : {3, 0, 4, 1})
        ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[i].data(), (DWORD)certs[i].size(),
                                                     CERT_STORE_ADD_NEW, nullptr));
    auto got = Enumerate(s);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], certs[3]);
    EXPECT_EQ(got[1], certs[0]);
    EXPECT_EQ(got[2], certs[4]);
    EXPECT_EQ(got[3], certs[1]);
    EXPECT_TRUE(CertCloseStore(s, 0));
}

TEST(MemoryStore, AddDispositions) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    auto ctx = Contexts(certs);
    PCCERT_CONTEXT inStore = nullptr;
    // The out parameter hands over a reference of its own, which the test keeps until after the
    // replacement further down.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, ctx[0], CERT_STORE_ADD_NEW, &inStore));
    ASSERT_NE(inStore, nullptr);
    EXPECT_NE(inStore, ctx[0]);  // the store holds its own context
    EXPECT_EQ(inStore->hCertStore, s);
    // NEW refuses a duplicate.
    PCCERT_CONTEXT again = nullptr;
    // `again` begins as null and has to stay so: a refused addition gives out no context that
    // would need freeing.
    EXPECT_FALSE(CertAddCertificateContextToStore(s, ctx[0], CERT_STORE_ADD_NEW, &again));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_EXISTS);
    EXPECT_EQ(again, nullptr);
    // USE_EXISTING gives the existing one and takes over missing properties.
    std::u16string fname = u"nome";
    // The blob counts bytes and includes the terminating null: "nome" has 4 characters, so (4 + 1)
    // * 2 = 10 bytes.
    CRYPT_DATA_BLOB fb{(DWORD)((fname.size() + 1) * 2), (BYTE*)fname.c_str()};
    ASSERT_TRUE(CertSetCertificateContextProperty(ctx[0], CERT_FRIENDLY_NAME_PROP_ID, 0, &fb));
    // The name was set on the outside context after its copy had gone into the store, so the copy
    // lacks it until this call. The result is the same pointer as `inStore`, but with one more
    // reference, which is freed on its own below.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, ctx[0], CERT_STORE_ADD_USE_EXISTING, &again));
    EXPECT_EQ(again, inStore);
    DWORD cb = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(inStore, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb));
    CertFreeCertificateContext(again);
    // REPLACE_EXISTING keeps one copy in the same place.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, ctx[1], CERT_STORE_ADD_ALWAYS, nullptr));
    // The second certificate was added just before so that the place can be checked: the
    // replacement has to appear at index 0, ahead of it, and not at the end. The pointer differs
    // from `inStore` because the store now holds a new context.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, ctx[0], CERT_STORE_ADD_REPLACE_EXISTING, &again));
    EXPECT_NE(again, inStore);
    auto got = Enumerate(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], certs[0]);
    // The replaced context stays valid for its holder.
    EXPECT_EQ(inStore->cbCertEncoded, certs[0].size());
    CertFreeCertificateContext(again);
    CertFreeCertificateContext(inStore);
    // ALWAYS adds a second copy.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, ctx[1], CERT_STORE_ADD_ALWAYS, nullptr));
    // Two from before plus the second copy of certs[1] make three; unlike NEW, ALWAYS does not
    // look for a duplicate.
    EXPECT_EQ(Enumerate(s).size(), 3u);
    // 99 is none of the defined dispositions, so the addition has to fail and not fall back to one
    // of them.
    EXPECT_FALSE(CertAddCertificateContextToStore(s, ctx[1], 99, nullptr));
    FreeAll(ctx);
    CertCloseStore(s, 0);
}

TEST(MemoryStore, FindTypes) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (auto& c : certs)
        ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, c.data(), (DWORD)c.size(),
                                                     CERT_STORE_ADD_NEW, nullptr));
    auto ctx = Contexts(certs);
    PCCERT_CONTEXT alice = ctx[1];
    // Counts matches by handing each one back as the previous context, which releases it and
    // resumes the search behind it. At the null that ends the loop no reference is left over.
    auto count = [&](DWORD type, const void* para) {
        int n = 0;
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, type, para, c)) != nullptr) ++n;
        return n;
    };
    EXPECT_EQ(count(CERT_FIND_ANY, nullptr), 5);
    EXPECT_EQ(count(CERT_FIND_SUBJECT_NAME, &alice->pCertInfo->Subject), 1);
    // Carl issued Alice, Bob, Diane and himself (RSA); the DSS Carl has another name.
    EXPECT_EQ(count(CERT_FIND_ISSUER_NAME, &alice->pCertInfo->Issuer), 4);
    EXPECT_EQ(count(CERT_FIND_PUBLIC_KEY, &alice->pCertInfo->SubjectPublicKeyInfo), 1);
    EXPECT_EQ(count(CERT_FIND_SUBJECT_CERT, alice->pCertInfo), 1);
    EXPECT_EQ(count(CERT_FIND_EXISTING, alice), 1);
    // The search text is only part of the subject name and is written in lower case: this find
    // type looks for a substring and ignores case.
    EXPECT_EQ(count(CERT_FIND_SUBJECT_STR_A, "alice"), 1);
    EXPECT_EQ(count(CERT_FIND_SUBJECT_STR_A, "nobody"), 0);
    BYTE sha1[20];
    // `cb` goes in as the size of the buffer and comes back as the length written, so it has to be
    // set again before a buffer of another size is used.
    DWORD cb = sizeof sha1;
    ASSERT_TRUE(CertGetCertificateContextProperty(alice, CERT_SHA1_HASH_PROP_ID, sha1, &cb));
    CRYPT_HASH_BLOB hb{20, sha1};
    EXPECT_EQ(count(CERT_FIND_SHA1_HASH, &hb), 1);
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_SHA1_HASH;
    id.HashId = hb;
    EXPECT_EQ(count(CERT_FIND_CERT_ID, &id), 1);
    // The members of CERT_ID share one union, so filling the issuer and serial number overwrites
    // the hash. The choice and its member have to change together before each search.
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = alice->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = alice->pCertInfo->SerialNumber;
    EXPECT_EQ(count(CERT_FIND_CERT_ID, &id), 1);
    BYTE kid[64];
    // Without this the call would see the 20 left by the hash. Afterwards `cb` is the length of
    // the key identifier, on which both the CERT_ID and the hand-built name below depend.
    cb = sizeof kid;
    ASSERT_TRUE(CertGetCertificateContextProperty(alice, CERT_KEY_IDENTIFIER_PROP_ID, kid, &cb));
    id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
    id.KeyId = {cb, kid};
    EXPECT_EQ(count(CERT_FIND_CERT_ID, &id), 1);

    // By issuer and serial number, and by key identifier in the issuer form.
    PCCERT_CONTEXT f = CertGetSubjectCertificateFromStore(s, X509_ASN_ENCODING, alice->pCertInfo);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cbCertEncoded, alice->cbCertEncoded);
    CertFreeCertificateContext(f);
    // Name { SET { SEQUENCE { 1.3.6.1.4.1.311.10.7.1, OCTET STRING kid } } }
    std::vector<BYTE> name = {0x30, 0, 0x31, 0, 0x30, 0, 0x06, 10, 0x2B, 6, 1, 4, 1, 0x82, 0x37, 10, 7, 1, 0x04,
                              (BYTE)cb};
    name.insert(name.end(), kid, kid + cb);
    // The three lengths can be filled in only once the identifier is appended; each is the total
    // less the bytes up to and including itself. With a 20-byte identifier the name has 40 bytes,
    // giving 34, 36 and 38. One length byte is enough, since `kid` holds at most 64 bytes and the
    // lengths so stay below 128.
    name[5] = (BYTE)(name.size() - 6);
    name[3] = (BYTE)(name.size() - 4);
    name[1] = (BYTE)(name.size() - 2);
    // The serial number stays empty, so a match can only come from the key identifier inside the
    // issuer name.
    CERT_INFO keyIdInfo{};
    keyIdInfo.Issuer = {(DWORD)name.size(), name.data()};
    f = CertGetSubjectCertificateFromStore(s, X509_ASN_ENCODING, &keyIdInfo);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, f->pCertInfo, alice->pCertInfo));
    CertFreeCertificateContext(f);
    // The same CERT_INFO has to work through the general search as well, not just through
    // CertGetSubjectCertificateFromStore.
    f = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &keyIdInfo, nullptr);
    ASSERT_NE(f, nullptr);
    CertFreeCertificateContext(f);

    // A shallow copy: the issuer and the other blobs still point into Alice's context, which
    // therefore has to live until the last use of `missing`. Only the serial number changes, so
    // the search has to compare both issuer and serial number to find nothing.
    CERT_INFO missing = *alice->pCertInfo;
    BYTE serial[] = {0x42};
    missing.SerialNumber = {1, serial};
    EXPECT_EQ(CertGetSubjectCertificateFromStore(s, X509_ASN_ENCODING, &missing), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);
    // An unknown find type has to give null and must not match everything.
    EXPECT_EQ(CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, 0x12345, &missing, nullptr), nullptr);
    FreeAll(ctx);
    CertCloseStore(s, 0);
}

// Walks of one store that step in turn, and a walk that goes on after the
// store changed under it, each go on from their own place: every walk sees
// what the store holds after its previous context, in order.
TEST(MemoryStore, WalksGoOnFromTheirOwnPlace) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[i].data(), (DWORD)certs[i].size(),
                                                     CERT_STORE_ADD_NEW, nullptr));
    // Copies the encoding out, because the next step of a walk releases the context it came from.
    auto bytes = [](PCCERT_CONTEXT c) { return std::vector<uint8_t>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); };
    // One walk steps once for every two steps of the other.
    std::vector<std::vector<uint8_t>> slow, fast;
    PCCERT_CONTEXT a = nullptr, b = nullptr;
    bool aDone = false, bDone = false;
    // With four certificates, `a` has read one and `b` two after the first round; after the second
    // it is two and four. `b` meets its end in the third round, `a` in the fifth. A finished walk
    // has to be stopped by its flag: its context is null by then, and passing null would start
    // again from the first certificate.
    while (!aDone || !bDone) {
        if (!aDone && (a = CertEnumCertificatesInStore(s, a)) != nullptr) slow.push_back(bytes(a));
        else aDone = true;
        for (int k = 0; k < 2 && !bDone; ++k) {
            if ((b = CertEnumCertificatesInStore(s, b)) != nullptr) fast.push_back(bytes(b));
            else bDone = true;
        }
    }
    // Only the first four certificates were added; the fifth is kept for the change of the store
    // below.
    const std::vector<std::vector<uint8_t>> all(certs.begin(), certs.begin() + 4);
    EXPECT_EQ(slow, all);
    EXPECT_EQ(fast, all);
    // A walk at the second certificate; the first leaves the store and a
    // fifth joins it: the walk goes on with the third, fourth and fifth.
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, CertEnumCertificatesInStore(s, nullptr));
    ASSERT_NE(c, nullptr);
    // Deleting gives up the reference it is passed, so the context from this separate enumeration
    // needs no free. `c` belongs to the other walk and is not touched.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertEnumCertificatesInStore(s, nullptr)));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[4].data(), (DWORD)certs[4].size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    std::vector<std::vector<uint8_t>> rest;
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) rest.push_back(bytes(c));
    // Indexes 2, 3 and 4: nothing is skipped because an earlier certificate has gone, and the
    // newcomer is met because it was added before the walk reached the end.
    EXPECT_EQ(rest, std::vector<std::vector<uint8_t>>(certs.begin() + 2, certs.begin() + 5));
    CertCloseStore(s, 0);
}

TEST(MemoryStore, DeleteAndContextLifetimes) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (int i = 0; i < 3; ++i)
        CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[i].data(), (DWORD)certs[i].size(),
                                         CERT_STORE_ADD_NEW, nullptr);
    // The inner call's context goes straight into the outer call, which releases it, so only the
    // reference to the second certificate remains.
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(s, CertEnumCertificatesInStore(s, nullptr));
    ASSERT_NE(second, nullptr);
    // The deletion consumes `second`, so a reference of its own is needed to show that the
    // encoding can still be read once the certificate has left the store.
    PCCERT_CONTEXT keep = CertDuplicateCertificateContext(second);
    EXPECT_TRUE(CertDeleteCertificateFromStore(second));  // frees `second`
    auto got = Enumerate(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], certs[0]);
    EXPECT_EQ(got[1], certs[2]);
    EXPECT_EQ(keep->cbCertEncoded, certs[1].size());
    // A context outlives the store it came from.
    HCERTSTORE dup = CertDuplicateStore(s);
    // Duplicating returns the same handle with one more reference, so every duplicate needs its
    // own close.
    EXPECT_EQ(dup, s);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
    EXPECT_TRUE(CertCloseStore(s, 0));
    EXPECT_EQ(Enumerate(dup).size(), 2u);  // still open through the duplicate
    EXPECT_TRUE(CertCloseStore(dup, 0));
    // Read after both references to the store are closed: the context's memory does not depend on
    // the open store.
    EXPECT_EQ(first->cbCertEncoded, certs[0].size());
    char name[64];
    // The returned length counts the terminating null, so 1 would mean an empty name; anything
    // above 1 is real text.
    EXPECT_GT(CertGetNameStringA(first, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name), 1u);
    CertFreeCertificateContext(first);
    CertFreeCertificateContext(keep);
}

// The test framework builds a new fixture object for each test, so each has its own TempProfile.
// The tests count files and certificates exactly and so need stores that start out empty.
class SystemStore : public ::testing::Test {
protected:
    testsupport::TempProfile profile;
};

// The folder is worked out from the environment at the time of the call, so XDG_DATA_HOME has to
// be set by then. "MY" gives lumidor/certstores/MY below it.
std::string UserFolder(const testsupport::TempProfile& p, const char* name) {
    return std::string(getenv("XDG_DATA_HOME")) + "/lumidor/certstores/" + name;
    (void)p;
}

TEST_F(SystemStore, FolderLayoutAndPersistence) {
    NEED_CERTS(certs);
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr) << GetLastError();
    std::string folder = UserFolder(profile, "MY");
    struct stat st;
    // Nothing has been added yet: opening the store is enough to create its folder. The mask drops
    // the file type bits, leaving 0700, which gives access to the owner alone.
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PCCERT_CONTEXT added = nullptr;
    // The order 2, 0, 1 is not that of the array, so the check after reopening shows that the
    // order of addition itself was stored. Only certs[0] is handed back, as its properties are set
    // next.
    for (int i : {2, 0, 1}) {
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, certs[i].data(), (DWORD)certs[i].size(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, i == 0 ? &added : nullptr));
    }
    ASSERT_NE(added, nullptr);
    // Properties are written beside the certificate.
    std::u16string container = u"container-0", provider = u"Lumidor Software Provider";
    CRYPT_KEY_PROV_INFO kpi{};
    kpi.pwszContainerName = (LPWSTR)container.c_str();
    kpi.pwszProvName = (LPWSTR)provider.c_str();
    kpi.dwProvType = 24;
    kpi.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &kpi));
    // This is just a number and no real provider. The flag below says that the handle is not to be
    // released along with the context, so it is never passed to a provider.
    HCRYPTPROV handle = 1234;
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_HANDLE_PROP_ID, CERT_STORE_NO_CRYPT_RELEASE_FLAG,
                                                  &handle));
    BYTE sha1[20];
    DWORD cb = 20;
    CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, sha1, &cb);
    char hex[41];
    // The file name is the SHA-1 hash as 40 upper case hex digits. Each step writes two digits and
    // a null that the next step overwrites; the last null takes byte 41.
    for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02X", sha1[i]);
    EXPECT_EQ(ReadFile(folder + "/" + hex + ".cer"), certs[0]);
    std::string props = testsupport::ReadText(folder + "/" + hex + ".props");
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(props.rfind("lumidor-certprops 1\n", 0), 0u) << props;
    // The number is the property identifier: 2 is the key provider information, 1 the provider
    // handle. The newline and the blank around it keep "prop 2 " from matching inside a longer
    // number such as 20.
    EXPECT_NE(props.find("\nprop 2 "), std::string::npos) << props;
    EXPECT_EQ(props.find("\nprop 1 "), std::string::npos) << "provider handles stay in memory";
    stat((folder + "/" + hex + ".cer").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The context and the store are both given up before reopening, so what is checked next has to
    // come from the files.
    CertFreeCertificateContext(added);
    EXPECT_TRUE(CertCloseStore(my, 0));

    // Reopened: same order, properties back.
    my = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "my");
    ASSERT_NE(my, nullptr);
    auto got = Enumerate(my);
    // The store was opened as "my" this time and still shows what was added through "MY": the case
    // of the name makes no difference here.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], certs[2]);
    EXPECT_EQ(got[1], certs[0]);
    EXPECT_EQ(got[2], certs[1]);
    CRYPT_HASH_BLOB hb{20, sha1};
    PCCERT_CONTEXT c = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hb, nullptr);
    ASSERT_NE(c, nullptr);
    cb = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
    // The structure holds pointers and needs 8-byte alignment, so the size is rounded up to whole
    // 64-bit units: 100 bytes would take 13 units, or 104 bytes. The strings lie in the same
    // block, which has to outlive `k`.
    std::vector<uint64_t> block((cb + 7) / 8);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &cb));
    auto* k = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data());
    EXPECT_EQ(std::u16string((char16_t*)k->pwszContainerName), container);
    EXPECT_EQ(k->dwProvType, 24u);
    EXPECT_EQ(k->dwKeySpec, (DWORD)AT_KEYEXCHANGE);
    cb = 0;
    // The handle was kept in memory only, so a context read from disk does not have it.
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_HANDLE_PROP_ID, nullptr, &cb));
    // Deleting removes both files.
    EXPECT_TRUE(CertDeleteCertificateFromStore(c));
    EXPECT_FALSE(fs::exists(folder + "/" + hex + ".cer"));
    EXPECT_FALSE(fs::exists(folder + "/" + hex + ".props"));
    EXPECT_EQ(Enumerate(my).size(), 2u);
    CertCloseStore(my, 0);
    // Wide names and the SYSTEM_W provider reach the same folder.
    HCERTSTORE w = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Enumerate(w).size(), 2u);
    CertCloseStore(w, 0);
}

TEST_F(SystemStore, TwoStoresOnOneFolderSeeEachOthersAdditions) {
    NEED_CERTS(certs);
    HCERTSTORE a = CertOpenSystemStoreA(0, "CA");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(a, X509_ASN_ENCODING, certs[0].data(), (DWORD)certs[0].size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    HCERTSTORE b = CertOpenSystemStoreA(0, "CA");
    // `b` was opened after the first addition and has read it from the folder.
    EXPECT_EQ(Enumerate(b).size(), 1u);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(b, X509_ASN_ENCODING, certs[1].data(), (DWORD)certs[1].size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    HCERTSTORE c = CertOpenSystemStoreA(0, "CA");
    auto got = Enumerate(c);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], certs[0]);
    EXPECT_EQ(got[1], certs[1]);
    // A duplicate added through another store stays one file.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(a, X509_ASN_ENCODING, certs[1].data(), (DWORD)certs[1].size(),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    // Only .cer files are counted, as property files may lie beside them. In a memory store ALWAYS
    // makes a second copy, but here the file name is the hash of the certificate, so a repeated
    // certificate leads to the same file.
    int files = 0;
    for (auto& e : fs::directory_iterator(UserFolder(profile, "CA"))) files += e.path().extension() == ".cer";
    EXPECT_EQ(files, 2);
    for (HCERTSTORE s : {a, b, c}) CertCloseStore(s, 0);
}

namespace {

// The certificate of a store whose encoding is `der`, or null.
PCCERT_CONTEXT FindEncoded(HCERTSTORE s, const std::vector<uint8_t>& der) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr)
        if (std::vector<uint8_t>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == der)
            return CertDuplicateCertificateContext(c);
    return nullptr;
}

// Writes the whole key provider information with a fixed provider, type and key specification, so
// that two calls differ only in the container name.
bool SetContainer(PCCERT_CONTEXT c, const std::u16string& container) {
    std::u16string provider = u"Lumidor Software Provider";
    CRYPT_KEY_PROV_INFO kpi{};
    kpi.pwszContainerName = (LPWSTR)container.c_str();
    kpi.pwszProvName = (LPWSTR)provider.c_str();
    kpi.dwProvType = 24;
    kpi.dwKeySpec = AT_SIGNATURE;
    return CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &kpi) != FALSE;
}

// The container that the key provider information names; "" without one.
std::u16string Container(PCCERT_CONTEXT c) {
    // The first call has no buffer and only asks for the size; it fails if the property is absent,
    // which becomes the empty string.
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb)) return u"";
    std::vector<uint64_t> block((cb + 7) / 8);
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &cb)) return u"";
    // The name lies inside `block`; turning it into the returned string copies it before the block
    // is destroyed.
    return (const char16_t*)reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data())->pwszContainerName;
}

bool SetFriendlyName(PCCERT_CONTEXT c, const std::u16string& name) {
    CRYPT_DATA_BLOB b{(DWORD)((name.size() + 1) * 2), (BYTE*)name.c_str()};
    return CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &b) != FALSE;
}

std::u16string FriendlyName(PCCERT_CONTEXT c) {
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb)) return u"";
    // One unit more than the value needs, set to zero, so the text ends even if the stored value
    // has no null: 10 bytes give 6 units.
    std::vector<char16_t> text(cb / 2 + 1);
    if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &cb)) return u"";
    return text.data();
}

// Runs `write` in a child process; whether it ended well.
bool InAnotherProcess(const std::function<bool()>& write) {
    // The child has copies of the parent's memory, and its changes there never reach the parent;
    // the folder on disk and the exit status are what come back. It leaves through _exit so that
    // the parent's exit handlers and buffered output are not run a second time.
    const pid_t pid = fork();
    if (pid == 0) _exit(write() ? 0 : 1);
    int status = 0;
    // The order of the conditions matters: a failed fork is not waited for, and the exit status is
    // read only if the child ended normally. A child killed by a signal counts as failure.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A process whose view of a store is older than the folder sets one property
// of a certificate: the properties that another process changed meanwhile
// stay as that process wrote them, and so does the certificate's place in
// the order of addition; this process's context then reads them too.
TEST_F(SystemStore, ASetPropertyKeepsWhatAnotherProcessChangedMeanwhile) {
    const auto a1 = ReadFile(testsupport::Pki("a1.der")), a3 = ReadFile(testsupport::Pki("a3.der"));
    ASSERT_FALSE(a1.empty());
    ASSERT_FALSE(a3.empty());
    struct Case {
        const char* what;
        const char* store;
        bool importedAgain;  // the other process removes the certificate and adds it again
    } cases[] = {
        {"another process named a new key container", "MY", false},
        {"another process removed the certificate and imported it again", "ADDRESSBOOK", true},
    };
    // The cases use different stores because they share one profile: in a store that still held a1
    // from the case before, adding it as NEW would be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HCERTSTORE stale = CertOpenSystemStoreA(0, c.store);
        ASSERT_NE(stale, nullptr);
        PCCERT_CONTEXT mine = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(stale, X509_ASN_ENCODING, a1.data(), (DWORD)a1.size(),
                                                     CERT_STORE_ADD_NEW, &mine));
        ASSERT_TRUE(SetContainer(mine, u"{antigo}"));
        // A second certificate behind a1 makes its place visible: it stays first unless it is
        // removed and added again.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(stale, X509_ASN_ENCODING, a3.data(), (DWORD)a3.size(),
                                                     CERT_STORE_ADD_NEW, nullptr));

        // The child opens the store anew to read the folder as it is now, and reports through its
        // return value, since a test failure recorded in the child would be lost to the parent.
        ASSERT_TRUE(InAnotherProcess([&] {
            HCERTSTORE s = CertOpenSystemStoreA(0, c.store);
            PCCERT_CONTEXT there = s ? FindEncoded(s, a1) : nullptr;
            bool ok = there != nullptr;
            if (ok && c.importedAgain) {
                ok = CertDeleteCertificateFromStore(there);  // frees `there`
                // The deletion has used up this reference. Clearing the pointer keeps the free
                // below from releasing it again if the new addition is not reached.
                there = nullptr;
                ok = ok && CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, a1.data(), (DWORD)a1.size(),
                                                            CERT_STORE_ADD_NEW, &there);
            }
            ok = ok && SetContainer(there, u"{novo}");
            if (there) CertFreeCertificateContext(there);
            if (s) CertCloseStore(s, 0);
            return ok;
        }));

        // This process, with what it read before.
        EXPECT_EQ(Container(mine), u"{antigo}");
        // Only the friendly name is set. Writing back everything this context remembers would
        // restore {antigo} on disk.
        ASSERT_TRUE(SetFriendlyName(mine, u"Meu certificado"));
        EXPECT_EQ(Container(mine), u"{novo}") << "the context reads what the folder holds";

        // A newly opened store reads the folder, so these checks do not depend on what `stale`
        // holds in memory.
        HCERTSTORE fresh = CertOpenSystemStoreA(0, c.store);
        ASSERT_NE(fresh, nullptr);
        PCCERT_CONTEXT now = FindEncoded(fresh, a1);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(Container(now), u"{novo}") << "the other process's key container was overwritten";
        EXPECT_EQ(FriendlyName(now), u"Meu certificado");
        using Order = std::vector<std::vector<uint8_t>>;
        // Importing again moves a1 behind a3. Setting the name through the older context must not
        // move it back to its former place, nor move it when it was never removed.
        const Order expected = c.importedAgain ? Order{a3, a1} : Order{a1, a3};
        EXPECT_TRUE(Enumerate(fresh) == expected) << "not in the order of addition on disk";
        CertFreeCertificateContext(now);
        CertFreeCertificateContext(mine);
        CertCloseStore(fresh, 0);
        CertCloseStore(stale, 0);
    }
}

TEST_F(SystemStore, AFailedWriteLeavesTheFolderIntact) {
    NEED_CERTS(certs);
    HCERTSTORE s = CertOpenSystemStoreA(0, "ADDRESSBOOK");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[0].data(), (DWORD)certs[0].size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    std::string folder = UserFolder(profile, "ADDRESSBOOK");
    // Compares complete sets of names, so a half-written certificate, a property file without its
    // certificate or a leftover temporary file would each show up as a difference.
    auto listing = [&] {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    };
    auto before = listing();
    // Files may grow no larger than 100 bytes: the certificate's file fails
    // midway (after its props file was written).
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the store can handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    BOOL ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, certs[1].data(), (DWORD)certs[1].size(),
                                               CERT_STORE_ADD_NEW, nullptr);
    // The error is saved before further calls can change it, and the limit is lifted before the
    // checks, whose own output may go to a file that the limit would cut off.
    DWORD err = GetLastError();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(ok);
    EXPECT_NE(err, 0u);
    EXPECT_EQ(listing(), before);
    // The open store must not list the certificate either, so that memory and folder agree after
    // the failure.
    EXPECT_EQ(Enumerate(s).size(), 1u);
    CertCloseStore(s, 0);
    HCERTSTORE again = CertOpenSystemStoreA(0, "ADDRESSBOOK");
    auto got = Enumerate(again);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], certs[0]);
    CertCloseStore(again, 0);
}

TEST_F(SystemStore, MachineAndUserLocations) {
    NEED_CERTS(certs);
    HCERTSTORE machine = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
    ASSERT_NE(machine, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(machine, X509_ASN_ENCODING, certs[0].data(), (DWORD)certs[0].size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(machine, 0);
    // Machine stores lie below LUMIDOR_MACHINE_ROOT and not in the user's data folder; the
    // variable has to be set for this path to be built.
    std::string machineFolder = std::string(getenv("LUMIDOR_MACHINE_ROOT")) + "/var/lib/lumidor/certstores/ROOT";
    int n = 0;
    for (auto& e : fs::directory_iterator(machineFolder)) n += e.path().extension() == ".cer";
    EXPECT_EQ(n, 1);
    HCERTSTORE user = CertOpenSystemStoreA(0, "ROOT");
    // The same name in the user location is a separate store, so the certificate added for the
    // machine does not appear in it.
    EXPECT_TRUE(Enumerate(user).empty());
    CertCloseStore(user, 0);
    // Names that are not plain store names are refused.
    for (const char* bad : {"", "..", "../MY", "A/B", ".hidden"}) {
        // The name becomes part of a path: "../MY" would climb out of the location's folder and
        // "A/B" would reach into a nested one, so such names have to fail at opening.
        EXPECT_EQ(CertOpenSystemStoreA(0, bad), nullptr) << bad;
    }
    // OPEN_EXISTING does not create.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                            "NEVER"),
              nullptr);
    // The null result alone would not show whether a folder was made on the way.
    EXPECT_FALSE(fs::exists(UserFolder(profile, "NEVER")));
}

TEST(MemoryStore, CrlsByIssuerWithSignatureAndTimeChecks) {
    std::string dir = testsupport::SharedData() + "/rfc4134";
    if (!fs::exists(dir + "/CarlRSACRLForAll.crl")) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    auto carl = ReadFile(dir + "/CarlRSASelf.cer");
    auto dss = ReadFile(dir + "/CarlDSSSelf.cer");
    auto crlAll = ReadFile(dir + "/CarlRSACRLForAll.crl");
    auto crlEmpty = ReadFile(dir + "/CarlRSACRLEmpty.crl");
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, crlAll.data(), (DWORD)crlAll.size(),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    // Same issuer: NEW refuses, REPLACE takes its place.
    EXPECT_FALSE(CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, crlEmpty.data(), (DWORD)crlEmpty.size(),
                                          CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_EXISTS);
    PCCERT_CONTEXT issuer = CertCreateCertificateContext(X509_ASN_ENCODING, carl.data(), (DWORD)carl.size());
    PCCERT_CONTEXT other = CertCreateCertificateContext(X509_ASN_ENCODING, dss.data(), (DWORD)dss.size());
    // The flags work both ways: they go in naming the checks wanted and come back with those that
    // failed, so 0 means that they passed. They are set again before each lookup that is to check
    // something.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    PCCRL_CONTEXT crl = CertGetCRLFromStore(s, issuer, nullptr, &flags);
    ASSERT_NE(crl, nullptr);
    EXPECT_EQ(flags, 0u) << "the signature verifies with Carl's key";
    // The size tells which CRL is held: the refused one has not taken the place of the first.
    EXPECT_EQ(crl->cbCrlEncoded, crlAll.size());
    // Passing crl as the previous context gives up the reference to it.
    EXPECT_EQ(CertGetCRLFromStore(s, issuer, crl, &flags), nullptr);
    // The call has released this context, so the pointer must not be used or freed again. Its null
    // result also shows that the store holds just one CRL of this issuer.
    crl = nullptr;
    // Another issuer's name finds nothing.
    flags = CERT_STORE_SIGNATURE_FLAG;
    EXPECT_EQ(CertGetCRLFromStore(s, other, nullptr, &flags), nullptr);
    // A CRL checked against a key that did not sign it keeps the flag set.
    HCERTSTORE m = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, crlAll.data(), (DWORD)crlAll.size());
    ASSERT_TRUE(CertAddCRLContextToStore(m, c, CERT_STORE_ADD_ALWAYS, nullptr));
    // The signature check is called directly here, because a lookup with `other` as issuer finds
    // no CRL by name, as shown above.
    EXPECT_FALSE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)c,
                                                   CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)other, 0, nullptr));
    // The same CRL passes with Carl's RSA key, so the refusal before it comes from the wrong key
    // and not from a damaged CRL.
    EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL, (void*)c,
                                                  CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)issuer, 0, nullptr));
    // The RFC 4134 CRLs have no nextUpdate: valid from thisUpdate on.
    flags = CERT_STORE_TIME_VALIDITY_FLAG;
    // Without an issuer the lookup takes a CRL of any issuer. That suits the time check, which
    // needs no issuer key.
    PCCRL_CONTEXT t = CertGetCRLFromStore(m, nullptr, nullptr, &flags);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(flags, 0u);
    CertFreeCRLContext(t);
    CertFreeCRLContext(c);
    CertFreeCertificateContext(issuer);
    CertFreeCertificateContext(other);
    CertCloseStore(m, 0);
    CertCloseStore(s, 0);
}

}  // namespace
