// The certificates of a chain's stores offered to OpenSSL as issuers.
#include "chain/ChainShared.h"

#include <algorithm>

namespace platform::chain {

void OfferIssuers(STACK_OF(X509)* untrusted, X509* leaf, const SystemCerts& system,
                  const std::vector<const StoreCertList*>& lists) {
    // Of each indexed list, the positions of the certificates that can be in
    // the chain: those whose subject could not be hashed, then those found by
    // name from the leaf up. Each subject's hash is looked up once, and each
    // certificate is under the hash of its own subject only, so no position
    // is taken twice. The work is that of the candidates, not of the list.
    std::vector<std::vector<size_t>> taken(lists.size());
    bool indexed = false, everything = false;
    for (size_t l = 0; l < lists.size(); ++l) {
        if (!lists[l]->indexed) continue;
        indexed = true;
        taken[l] = lists[l]->unindexed;
    }
    if (indexed) {
        std::vector<const X509_NAME*> todo{X509_get_issuer_name(leaf)};
        for (const auto* set : {&system.issuers, &system.roots})
            for (auto& x : *set) todo.push_back(X509_get_issuer_name(x.get()));
        std::unordered_set<unsigned long> seen;
        while (!todo.empty() && !everything) {
            const X509_NAME* name = todo.back();
            todo.pop_back();
            int ok = 0;
            const unsigned long key = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
            if (ok != 1) {
                // A name that cannot be hashed: everything is offered.
                everything = true;
                break;
            }
            if (!seen.insert(key).second) continue;
            for (size_t l = 0; l < lists.size(); ++l) {
                if (!lists[l]->indexed) continue;
                auto [from, to] = lists[l]->bySubject.equal_range(key);
                for (auto it = from; it != to; ++it) {
                    taken[l].push_back(it->second);
                    todo.push_back(X509_get_issuer_name(lists[l]->certs[it->second].get()));
                }
            }
        }
    }
    for (size_t l = 0; l < lists.size(); ++l) {
        const auto& certs = lists[l]->certs;
        if (!lists[l]->indexed || everything) {
            for (auto& x : certs) sk_X509_push(untrusted, x.get());
            continue;
        }
        // In the list's order, as the whole list would have offered them.
        std::sort(taken[l].begin(), taken[l].end());
        for (size_t i : taken[l]) sk_X509_push(untrusted, certs[i].get());
    }
}

}  // namespace platform::chain
