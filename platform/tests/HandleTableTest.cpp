// Handles of every kind the layer hands out: a closed handle, a live handle
// of another kind and a made-up value are refused with the layer's error for
// that kind, and nothing is read through them (the sanitizer build shows
// any read of freed memory or past a small block). A context that a caller
// built is never read past its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeySignSupport.h"
#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/wininet.h"
#include "testsupport.h"

namespace {

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// One kind of handle: how to make one, use it (0 when the use worked, else
// the error seen) and close it (likewise), and the errors a handle that is
// not a live one of this kind gives.
struct HandleKind {
    // Shown in the failure trace, as the tests run all kinds through the same loops.
    std::string name;
    std::function<void*()> make;
    std::function<DWORD(void*)> use;    // null: the kind has no call that checks
    std::function<DWORD(void*)> close;  // null: closing returns nothing
    // Not looked at when use is null.
    DWORD useError;
    // For a kind whose close returns nothing this is 0, the value its close function gives for
    // every handle.
    DWORD closeError;
};

// The error is read only after a failure, since a call that works need not reset it.
DWORD LastErrorOr(BOOL ok) { return ok ? 0 : GetLastError(); }

// Holds the certificates and the provider that some kinds are made from, and the table of kinds
// that the tests loop over. The functions in the table read these members when they run, so the
// table is usable only while the fixture lives.
class HandleTable : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = keytest::LoadCert(testsupport::Pki("a1.der"));
        ASSERT_NE(cert_, nullptr);
        ASSERT_TRUE(CryptAcquireContextA(&prov_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        keyCert_ = keytest::CertWithKey("a1", "handle-table");
        ASSERT_NE(keyCert_, nullptr);
        kinds_ = Kinds();
    }
    // This also runs when an assertion in SetUp failed, so some members may still be null or 0
    // here.
    void TearDown() override {
        CertFreeCertificateContext(cert_);
        CertFreeCertificateContext(keyCert_);
        CryptReleaseContext(prov_, 0);
    }

    // The position in this list matters: the cross-kind test keeps its live handles in a second
    // vector under the same index. Functions that capture this take cert_, keyCert_ or prov_ from
    // the fixture; the others make all they need themselves.
    std::vector<HandleKind> Kinds() {
        std::vector<HandleKind> k;
        k.push_back({"message",
                     [] { return (void*)CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr); },
                     [](void* h) -> DWORD {
                         // Duplicating makes the layer check the handle without changing the
                         // message. Closing the duplicate gives back the added reference, so h
                         // stays open for the caller.
                         HCRYPTMSG d = CryptMsgDuplicate(h);
                         if (!d) return GetLastError();
                         CryptMsgClose(d);
                         return 0;
                     },
                     [](void* h) { return LastErrorOr(CryptMsgClose(h)); }, ERROR_INVALID_HANDLE,
                     ERROR_INVALID_HANDLE});
        k.push_back({"store",
                     [] { return (void*)CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); },
                     [](void* h) -> DWORD {
                         // As for messages, the duplicate is closed at once so that the reference
                         // count of h ends where it began.
                         HCERTSTORE d = CertDuplicateStore(h);
                         if (!d) return GetLastError();
                         CertCloseStore(d, 0);
                         return 0;
                     },
                     [](void* h) { return LastErrorOr(CertCloseStore(h, 0)); }, (DWORD)E_INVALIDARG,
                     (DWORD)E_INVALIDARG});
        k.push_back({"certificate context",
                     [] { return (void*)keytest::LoadCert(testsupport::Pki("a1.der")); },
                     [](void* h) -> DWORD {
                         // A SHA-1 value is 20 bytes, so a live context never fails here for lack
                         // of room.
                         BYTE sha1[20];
                         DWORD cb = sizeof sha1;
                         return LastErrorOr(CertGetCertificateContextProperty(static_cast<PCCERT_CONTEXT>(h),
                                                                              CERT_SHA1_HASH_PROP_ID, sha1, &cb));
                     },
                     [](void* h) { return LastErrorOr(CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(h))); },
                     (DWORD)E_INVALIDARG, (DWORD)E_INVALIDARG});
        k.push_back({"CRL context",
                     [] { return (void*)keytest::LoadCrl(testsupport::Pki("ca.crl")); },
                     [](void* h) -> DWORD {
                         // The CRL is checked by adding it to a store that lives only for this
                         // call.
                         HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
                         // The error is saved before the store is closed, because closing could
                         // change the last error.
                         DWORD e = LastErrorOr(CertAddCRLContextToStore(s, static_cast<PCCRL_CONTEXT>(h),
                                                                        CERT_STORE_ADD_ALWAYS, nullptr));
                         CertCloseStore(s, 0);
                         return e;
                     },
                     [](void* h) { return LastErrorOr(CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(h))); },
                     (DWORD)E_INVALIDARG, (DWORD)E_INVALIDARG});
        // Freeing a chain returns nothing, so neither a refusal nor a success can be seen. For
        // this kind the tests show only that freeing a closed, foreign or made-up value does no
        // harm.
        k.push_back({"chain",
                     [this]() -> void* {
                         CERT_CHAIN_PARA para{};
                         para.cbSize = sizeof para;
                         PCCERT_CHAIN_CONTEXT chain = nullptr;
                         CertGetCertificateChain(nullptr, cert_, nullptr, nullptr, &para, 0, nullptr, &chain);
                         return (void*)chain;
                     },
                     nullptr,
                     [](void* h) -> DWORD {
                         CertFreeCertificateChain(static_cast<PCCERT_CHAIN_CONTEXT>(h));
                         return 0;
                     },
                     0, 0});
        // The one kind with two different errors: creating a hash on a bad provider gives
        // NTE_BAD_UID, while releasing it gives ERROR_INVALID_HANDLE.
        k.push_back({"key provider",
                     []() -> void* {
                         HCRYPTPROV p = 0;
                         CryptAcquireContextA(&p, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
                         return (void*)p;
                     },
                     [](void* h) -> DWORD {
                         HCRYPTHASH hash = 0;
                         DWORD e = LastErrorOr(CryptCreateHash((HCRYPTPROV)h, CALG_SHA1, 0, 0, &hash));
                         // The hash stays 0 when the provider is refused, and then there is
                         // nothing to destroy.
                         if (hash) CryptDestroyHash(hash);
                         return e;
                     },
                     [](void* h) { return LastErrorOr(CryptReleaseContext((HCRYPTPROV)h, 0)); }, (DWORD)NTE_BAD_UID,
                     ERROR_INVALID_HANDLE});
        k.push_back({"hash",
                     [this]() -> void* {
                         HCRYPTHASH hash = 0;
                         CryptCreateHash(prov_, CALG_SHA_256, 0, 0, &hash);
                         return (void*)hash;
                     },
                     [](void* h) { return LastErrorOr(CryptHashData((HCRYPTHASH)h, (const BYTE*)"x", 1, 0)); },
                     [](void* h) { return LastErrorOr(CryptDestroyHash((HCRYPTHASH)h)); }, (DWORD)NTE_BAD_HASH,
                     (DWORD)NTE_BAD_HASH});
        k.push_back({"key",
                     [this]() -> void* {
                         HCRYPTKEY key = 0;
                         // Only the public key of the certificate is imported, which is why the
                         // use below verifies and does not sign.
                         CryptImportPublicKeyInfo(prov_, kEnc, &cert_->pCertInfo->SubjectPublicKeyInfo, &key);
                         return (void*)key;
                     },
                     [this](void* h) -> DWORD {
                         // A live key with a wrong signature gives NTE_BAD_SIGNATURE.
                         HCRYPTHASH hash = 0;
                         // The hash comes from the fixture's live provider, so an error about a
                         // handle can only concern the key.
                         CryptCreateHash(prov_, CALG_SHA_256, 0, 0, &hash);
                         // 256 bytes is the signature length of a 2048-bit RSA key. The filler is
                         // no real signature, so verification is expected to fail.
                         std::vector<BYTE> sig(256, 1);
                         DWORD e = LastErrorOr(
                             CryptVerifySignatureA(hash, sig.data(), (DWORD)sig.size(), (HCRYPTKEY)h, nullptr, 0));
                         CryptDestroyHash(hash);
                         // Getting as far as a signature mismatch proves the key was accepted, so
                         // that error counts as 0. Anything else, such as NTE_BAD_KEY, is passed
                         // on.
                         return e == (DWORD)NTE_BAD_SIGNATURE ? 0 : e;
                     },
                     [](void* h) { return LastErrorOr(CryptDestroyKey((HCRYPTKEY)h)); }, (DWORD)NTE_BAD_KEY,
                     (DWORD)NTE_BAD_KEY});
        k.push_back({"CNG key",
                     [this]() -> void* {
                         HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
                         DWORD spec = 0;
                         BOOL callerFree = FALSE;
                         // The flag rules out an older provider handle, so h can be used with the
                         // NCrypt calls below. The tests close the handle themselves.
                         CryptAcquireCertificatePrivateKey(keyCert_, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &h,
                                                           &spec, &callerFree);
                         return (void*)h;
                     },
                     [](void* h) -> DWORD {
                         BCRYPT_PKCS1_PADDING_INFO pad{BCRYPT_SHA256_ALGORITHM};
                         BYTE digest[32] = {1};
                         DWORD len = 0;
                         // With no output buffer the call only reports the signature length, so
                         // the handle is checked without signing. NCrypt calls return their status
                         // directly, so the last error is not read here.
                         return (DWORD)NCryptSignHash((NCRYPT_KEY_HANDLE)h, &pad, digest, sizeof digest, nullptr, 0,
                                                      &len, BCRYPT_PAD_PKCS1);
                     },
                     [](void* h) { return (DWORD)NCryptFreeObject((NCRYPT_HANDLE)h); }, (DWORD)NTE_INVALID_HANDLE,
                     (DWORD)NTE_INVALID_HANDLE});
        k.push_back({"HTTP",
                     [] { return (void*)InternetOpenA("handle-table", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0); },
                     [](void* h) -> DWORD {
                         DWORD v = 0, cb = sizeof v;
                         // Reads a setting of the session, which needs no connection to any
                         // server.
                         return LastErrorOr(InternetQueryOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &v, &cb));
                     },
                     [](void* h) { return LastErrorOr(InternetCloseHandle(h)); }, ERROR_INVALID_HANDLE,
                     ERROR_INVALID_HANDLE});
        k.push_back({"registry key",
                     []() -> void* {
                         HKEY key = nullptr;
                         // An existing key is opened and not refused, so every test can make this
                         // handle again under the same name.
                         RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HandleTable", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
                         return (void*)key;
                     },
                     [](void* h) -> DWORD {
                         DWORD v = 1;
                         // Registry calls return the error code itself and do not go through the
                         // last error.
                         return (DWORD)RegSetValueExA((HKEY)h, "v", 0, REG_DWORD, (const BYTE*)&v, sizeof v);
                     },
                     [](void* h) { return (DWORD)RegCloseKey((HKEY)h); }, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE});
        return k;
    }

    PCCERT_CONTEXT cert_ = nullptr;
    PCCERT_CONTEXT keyCert_ = nullptr;
    HCRYPTPROV prov_ = 0;
    std::vector<HandleKind> kinds_;
};

// Takes each kind through its whole life alone: make, use, close, then use and close again with
// the stale value.
TEST_F(HandleTable, LiveHandlesWorkAndClosedOnesAreRefused) {
    for (const HandleKind& k : kinds_) {
        SCOPED_TRACE(k.name);
        void* h = k.make();
        ASSERT_NE(h, nullptr);
        if (k.use) {
            EXPECT_EQ(k.use(h), 0u);
        }
        EXPECT_EQ(k.close(h), 0u);
        // The same value once closed: refused, and a second close too.
        if (k.use) {
            EXPECT_EQ(k.use(h), k.useError);
        }
        // For chains both sides are 0, so the point is that a second free survives.
        EXPECT_EQ(k.close(h), k.closeError);
    }
}

// Gives each kind's functions a live handle of every other kind: with 11 kinds that is 110 pairs,
// such as a hash passed to the calls for keys. A refusal must also leave the handle as it was,
// which the last loop checks.
TEST_F(HandleTable, ALiveHandleOfAnotherKindOrAMadeUpValueIsRefused) {
    std::vector<void*> live;
    // All handles are made before the first wrong call, so live[j] belongs to kinds_[j]
    // throughout.
    for (const HandleKind& k : kinds_) live.push_back(k.make());
    // A block of one byte: reading any structure through it would run past
    // its end (the sanitizer build reports that).
    auto tiny = std::make_unique<uint8_t[]>(1);
    for (size_t i = 0; i < kinds_.size(); ++i) {
        const HandleKind& k = kinds_[i];
        for (size_t j = 0; j < kinds_.size(); ++j) {
            // A kind's own handle is skipped, since closing it here would end it before the final
            // loop.
            if (i == j) continue;
            SCOPED_TRACE(k.name + " given a " + kinds_[j].name);
            if (k.use) {
                EXPECT_EQ(k.use(live[j]), k.useError);
            }
            // If a close wrongly accepted this handle, its own kind would find it dead in the
            // final loop.
            EXPECT_EQ(k.close(live[j]), k.closeError);
        }
        SCOPED_TRACE(k.name + " given a made-up value");
        if (k.use) {
            EXPECT_EQ(k.use(tiny.get()), k.useError);
        }
        EXPECT_EQ(k.close(tiny.get()), k.closeError);
    }
    // Every handle is still live and closes once.
    for (size_t i = 0; i < kinds_.size(); ++i) {
        SCOPED_TRACE(kinds_[i].name);
        if (kinds_[i].use) {
            EXPECT_EQ(kinds_[i].use(live[i]), 0u);
        }
        EXPECT_EQ(kinds_[i].close(live[i]), 0u);
    }
}

TEST_F(HandleTable, ACallerBuiltCertificateContextIsNotReadPastItsEnd) {
    // Exactly a CERT_CONTEXT on the heap, with the fields of a real one: the
    // layer must not take it for one of its own.
    auto fake = std::make_unique<CERT_CONTEXT>(*cert_);
    // The copy is shallow: its pointers still lead to the encoded bytes and the info of cert_, so
    // cert_ must outlive it. Every field looks right, and only the address tells the two apart.
    PCCERT_CONTEXT c = fake.get();

    EXPECT_EQ(CertDuplicateCertificateContext(c), nullptr);
    // Clears what the refused duplicate may have left, so the error checked next must come from
    // the free call.
    SetLastError(0);
    EXPECT_FALSE(CertFreeCertificateContext(c));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    // Starts as a non-empty text so that the empty result proves the call wrote to the buffer. The
    // returned 1 counts just the terminating zero.
    char name[256] = "x";
    EXPECT_EQ(CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name), 1u);
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    EXPECT_STREQ(name, "");
    DWORD cb = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, nullptr, &cb));
    EXPECT_EQ(CertEnumCertificateContextProperties(c, 0), 0u);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    EXPECT_FALSE(CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    // The real certificate goes in so that a search by the copy would have a match. The null
    // result below then means the copy was refused, not that the store was empty.
    ASSERT_TRUE(CertAddCertificateContextToStore(store, cert_, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(CertFindCertificateInStore(store, kEnc, 0, CERT_FIND_EXISTING, c, nullptr), nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(c));
    CertCloseStore(store, 0);

    // A chain is built from its bytes, as for any certificate the caller has.
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain));
    ASSERT_GE(chain->rgpChain[0]->cElement, 1u);
    const CERT_CONTEXT* leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    // The chain must hold a context of its own and not point to the caller's block, while the
    // encoded length shows it stands for the same certificate.
    EXPECT_NE(leaf, c);
    EXPECT_EQ(leaf->cbCertEncoded, cert_->cbCertEncoded);
    CertFreeCertificateChain(chain);
}

// Runs four threads against one handle while the main thread closes it, for messages and for
// stores. A sanitizer build would report a call that touches the object after it is freed.
TEST_F(HandleTable, ACallInProgressKeepsItsObjectWhileAnotherThreadClosesTheHandle) {
    // Threads use one handle until it is closed under them: each call either
    // works on the live object or is refused, and none touches a freed one.
    struct Case {
        const char* name;
        std::function<void*()> open;
        // Must return true for every other failure, or a thread would leave its loop before the
        // close and the race would not be tested.
        std::function<bool(void*)> use;  // false once the handle is refused
        std::function<BOOL(void*)> close;
    };
    const Case cases[] = {
        {"message", [] { return (void*)CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr); },
         [](void* h) {
             // The start of a SEQUENCE of indefinite length, sent as a part that is not the last.
             // Repeating it may make the decoder fail, but only ERROR_INVALID_HANDLE ends the
             // loop.
             BYTE chunk[2] = {0x30, 0x80};
             return CryptMsgUpdate(h, chunk, sizeof chunk, FALSE) || GetLastError() != ERROR_INVALID_HANDLE;
         },
         [](void* h) { return CryptMsgClose(h); }},
        {"store",
         [this] {
             HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
             CertAddCertificateContextToStore(s, cert_, CERT_STORE_ADD_ALWAYS, nullptr);
             return (void*)s;
         },
         [](void* h) {
             // The store holds one certificate, so a live store gives a context, which is freed at
             // once. A null with E_INVALIDARG means the store handle was refused.
             PCCERT_CONTEXT c = CertEnumCertificatesInStore(h, nullptr);
             if (c) return CertFreeCertificateContext(c) != FALSE;
             return GetLastError() != (DWORD)E_INVALIDARG;
         },
         [](void* h) { return CertCloseStore(h, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome depends on timing, so the race is run 20 times with a new handle each round.
        for (int round = 0; round < 20; ++round) {
            void* h = c.open();
            ASSERT_NE(h, nullptr);
            // Counts the threads that are running, so that the close does not happen before all
            // four have begun.
            std::atomic<int> started{0};
            std::vector<std::thread> users;
            for (int t = 0; t < 4; ++t) {
                // The threads borrow h, started and c by reference, which holds because they are
                // joined before the round ends.
                users.emplace_back([&] {
                    ++started;
                    while (c.use(h)) {
                    }
                });
            }
            while (started < 4) std::this_thread::yield();
            // Gives the threads time to be inside calls when the close comes. This makes an
            // overlap likely but does not force it.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_TRUE(c.close(h));
            // If a closed handle were still accepted, a thread would loop on and this join would
            // not return.
            for (auto& th : users) th.join();  // every thread saw the handle refused
        }
    }
}

}  // namespace
