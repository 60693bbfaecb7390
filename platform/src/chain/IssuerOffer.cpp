// The certificates of a chain's stores offered to OpenSSL as issuers.
#include "chain/ChainShared.h"

#include <algorithm>

namespace platform::chain {

void OfferIssuers(STACK_OF(X509)* untrusted, X509* leaf, const SystemCerts& system,
                  const std::vector<const StoreCertList*>& lists) {
    std::vector<std::vector<char>> taken(lists.size());
    bool indexed = false;
    for (size_t l = 0; l < lists.size(); ++l) {
        if (!lists[l]->indexed) continue;
        indexed = true;
        taken[l].assign(lists[l]->certs.size(), 0);
        for (size_t i : lists[l]->unindexed) taken[l][i] = 1;
    }
    if (indexed) {
        std::vector<const X509_NAME*> todo{X509_get_issuer_name(leaf)};
        for (const auto* set : {&system.issuers, &system.roots})
            for (auto& x : *set) todo.push_back(X509_get_issuer_name(x.get()));
        std::unordered_set<unsigned long> seen;
        while (!todo.empty()) {
            const X509_NAME* name = todo.back();
            todo.pop_back();
            int ok = 0;
            const unsigned long key = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
            if (ok != 1) {
                // A name that cannot be hashed: everything is offered.
                for (size_t l = 0; l < lists.size(); ++l) std::fill(taken[l].begin(), taken[l].end(), 1);
                break;
            }
            if (!seen.insert(key).second) continue;
            for (size_t l = 0; l < lists.size(); ++l) {
                if (!lists[l]->indexed) continue;
                auto [from, to] = lists[l]->bySubject.equal_range(key);
                for (auto it = from; it != to; ++it) {
                    if (taken[l][it->second]) continue;
                    taken[l][it->second] = 1;
                    todo.push_back(X509_get_issuer_name(lists[l]->certs[it->second].get()));
                }
            }
        }
    }
    for (size_t l = 0; l < lists.size(); ++l)
        for (size_t i = 0; i < lists[l]->certs.size(); ++i)
            if (!lists[l]->indexed || taken[l][i]) sk_X509_push(untrusted, lists[l]->certs[i].get());
}

}  // namespace platform::chain
