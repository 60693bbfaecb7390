// Growable arrays of owned pointers: the destructor destroys every element
// in order and frees the array.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "utils/Mixins.h"

namespace Utils {

template <typename T>
class Vector : public NonCopyable<Vector<T>> {
public:
    Vector() = default;
    virtual ~Vector() { DestroyAll(); }

    // Takes ownership of the element (a null pointer is not added).
    void Add(T* element) {
        if (!element) return;
        std::unique_ptr<T> owned(element);
        items_.push_back(owned.get());
        owned.release();
    }
    void Add(std::unique_ptr<T> element) { Add(element.release()); }

    // Null when the index is not below the size.
    T* At(uint32_t index) const { return index < items_.size() ? items_[index] : nullptr; }
    T* operator[](uint32_t index) const { return At(index); }
    uint32_t Size() const { return (uint32_t)items_.size(); }
    bool IsEmpty() const { return items_.empty(); }

    // Destroys every element in order and empties the vector.
    void DestroyAll() {
        for (T* item : items_) delete item;
        items_.clear();
    }

    // Hands the element out of the vector without destroying it.
    std::unique_ptr<T> Detach(uint32_t index) {
        if (index >= items_.size()) return nullptr;
        std::unique_ptr<T> out(items_[index]);
        items_.erase(items_.begin() + index);
        return out;
    }

    typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T*>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T*> items_;
};

template <typename T>
class GenericVector : public Vector<T> {
public:
    GenericVector() = default;
    ~GenericVector() override = default;
};

}  // namespace Utils
