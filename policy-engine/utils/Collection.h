// An owning map from the object-identifier text of an element (its
// Utils::Identifiable identity) to the element. Walks follow the order in
// which the elements were added, so that every walk over a collection
// follows the order of the encoding it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/Mixins.h"

namespace Utils {

template <typename T>
class Collection : public NonCopyable<Collection<T>> {
public:
    Collection() = default;
    virtual ~Collection() { Clear(); }

    // Takes ownership. An element whose identifier is already present
    // replaces the earlier one, which is destroyed; the new element takes its
    // place in the order.
    void Add(T* element) {
        if (!element) return;
        std::unique_ptr<T> owned(element);
        std::string key(owned->GetOid().View());
        auto it = index_.find(key);
        if (it != index_.end()) {
            delete items_[it->second];
            items_[it->second] = owned.release();
            return;
        }
        items_.push_back(owned.get());
        try {
            index_.emplace(std::move(key), items_.size() - 1);
        } catch (...) {
            items_.pop_back();
            throw;
        }
        owned.release();
    }
    void Add(std::unique_ptr<T> element) { Add(element.release()); }

    // The element with this identifier, or null.
    T* Find(std::string_view oid) const {
        auto it = index_.find(std::string(oid));
        return it == index_.end() ? nullptr : items_[it->second];
    }
    bool Contains(std::string_view oid) const { return Find(oid) != nullptr; }

    // Destroys the element with this identifier; false when there is none.
    bool Remove(std::string_view oid) {
        auto it = index_.find(std::string(oid));
        if (it == index_.end()) return false;
        size_t pos = it->second;
        delete items_[pos];
        items_.erase(items_.begin() + (ptrdiff_t)pos);
        index_.erase(it);
        for (auto& entry : index_)
            if (entry.second > pos) --entry.second;
        return true;
    }

    // Elements in the order of addition; null past the end.
    T* At(uint32_t index) const { return index < items_.size() ? items_[index] : nullptr; }
    uint32_t Size() const { return (uint32_t)items_.size(); }
    bool IsEmpty() const { return items_.empty(); }

    void Clear() {
        for (T* item : items_) delete item;
        items_.clear();
        index_.clear();
    }

    typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T*>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T*> items_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace Utils
