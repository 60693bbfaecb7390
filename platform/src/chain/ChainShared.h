// What the pieces of CertGetCertificateChain share: the parsed stores, the
// system's anchors and issuers, this thread's run of chains, and what the
// verification callback finds. Internal to the chain code.
#pragma once

#include "platform/certstore.h"
#include "platform/openssl.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::chain {

using platform::ossl::X509Ptr;

X509Ptr ParseCert(const BYTE* der, DWORD size);

// OpenSSL's parse of a context: the one kept by our own context objects
// (parsed once for all the chains built on it), else a fresh one.
X509Ptr ContextX509(PCCERT_CONTEXT c);

// The certificates of a store, parsed, in the store's order. One read for a
// run, where it serves every chain of the run, also knows where each subject
// name is (by the hash of the name's canonical form, which is what OpenSSL
// compares names by).
struct StoreCertList {
    std::vector<X509Ptr> certs;
    bool indexed = false;
    std::unordered_multimap<unsigned long, size_t> bySubject;
    std::vector<size_t> unindexed;  // subjects whose hash could not be had

    void Index() {
        for (size_t i = 0; i < certs.size(); ++i) {
            int ok = 0;
            const unsigned long key = X509_NAME_hash_ex(X509_get_subject_name(certs[i].get()), nullptr, nullptr, &ok);
            if (ok == 1) bySubject.emplace(key, i);
            else unindexed.push_back(i);
        }
        indexed = true;
    }
};

// The folders a SystemCerts was read from, each with its signature then.
using FolderKey = std::vector<std::string>;

// The system's anchors (as a store and as a list) and issuers.
struct SystemCerts {
    FolderKey key;
    platform::ossl::X509StorePtr anchors;
    std::vector<X509Ptr> roots;    // what `anchors` holds
    std::vector<X509Ptr> issuers;  // the CA stores
};

// What this thread's open run of chains has read, for every chain of the run:
// the stores, each kept with a handle of its own so that its address names
// the same store for the whole run; the system's anchors and issuers as the
// run's first chain found them (the user's engine's, the machine's); and the
// contexts made for the chains' elements, by the certificate each was made
// from (a reference of which is held, so that its address names it for the
// whole run); and the copies made of the leaves, by the digest and length
// of their bytes. Null while no run is open.
//
// A run keeps the first few stores it meets (a list's own store and the
// additional one); a store met after those is read for its chain alone, as
// outside a run, so that a caller that opens a store of its own for each
// chain (one per signer) does not have every one of them kept, with all its
// certificates, to the run's end.
constexpr size_t kRunStores = 8;

struct ChainRun {
    int depth = 0;
    std::vector<std::pair<HCERTSTORE, std::shared_ptr<const StoreCertList>>> stores;
    std::shared_ptr<const SystemCerts> system[2];
    std::unordered_map<X509*, PCCERT_CONTEXT> elements;
    std::unordered_map<std::string, PCCERT_CONTEXT> leaves;
    // The certificate signatures that verified in the run's chains, each by
    // the whole encodings of the certificate and of the issuer whose key
    // verified it (see SignatureKey).
    std::unordered_set<std::string> verified;
    ~ChainRun() {
        for (auto& [x, c] : elements) {
            CertFreeCertificateContext(c);
            X509_free(x);
        }
        for (auto& [key, copy] : leaves) CertFreeCertificateContext(copy);
        for (auto& s : stores) CertCloseStore(s.first, 0);
    }
};
extern thread_local ChainRun* t_run;

// The parsed certificates of a store: what this thread's run read of it
// before, else the store read now (and kept for the run). Null for no store.
std::shared_ptr<const StoreCertList> StoreCerts(HCERTSTORE store);

// The anchors and issuers of a chain: those this thread's run found first
// (the folders are read, and their status checked, once per run), else
// those the folders hold now.
std::shared_ptr<const SystemCerts> SystemChainCerts(bool machineOnly);

// A context of a chain element other than the leaf: one of its own, with the
// certificate's bytes and no store. Within a run the context made for a
// certificate serves every chain of the run that has it (a chain's contexts
// are only read), so the issuers that most chains share are not encoded
// and parsed again for each.
PCCERT_CONTEXT ElementContext(X509* x);

// The leaf's context in a chain: one of the chain's own, with the caller's
// bytes and properties but no store (a chain keeps no store or message
// alive). Within a run a copy made before serves a later chain of the same
// certificate while its properties are still those of the caller's context.
PCCERT_CONTEXT LeafContext(PCCERT_CONTEXT c);

// What the verification callback found, by depth.
struct Findings {
    std::map<int, DWORD> bits;
};
extern thread_local Findings* t_findings;

// Records each fault of the verification in *t_findings and lets it go on.
int VerifyCallback(int ok, X509_STORE_CTX* ctx);

bool SelfIssued(X509* x);

// OpenSSL's own step, which RunVerify hands the unusual chains to; set for
// the chain being verified.
extern thread_local int (*t_builtinVerify)(X509_STORE_CTX*);

// The chain's signatures and validity periods, checked within a run with the
// run's memo of verified signatures (see RunVerify.cpp).
int RunVerify(X509_STORE_CTX* ctx);

// Offers the certificates of the lists as issuers for a chain from `leaf`.
// OpenSSL takes as the issuer of a certificate only one whose subject is that
// certificate's issuer name, so of an indexed list only the certificates
// named so, step by step from the leaf, the system's issuers and anchors (all
// of which can be in the chain), can ever be taken. Only those are offered,
// in their list's order, so the choice among them is the one OpenSSL makes
// among all; a list without the index is offered whole.
void OfferIssuers(STACK_OF(X509)* untrusted, X509* leaf, const SystemCerts& system,
                  const std::vector<const StoreCertList*>& lists);

}  // namespace platform::chain
