// A counted COM reference that releases itself: null means none. Out-parameters
// go through put(), which releases the old reference first.
#pragma once

#include <platform/windows_api.h>

#include <utility>

namespace platform {

template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) {}
    // Takes an additional reference to `raw`.
    explicit com_ptr(T* raw) : ptr_(raw) {
        if (ptr_ != nullptr) {
            ptr_->AddRef();
        }
    }
    com_ptr(const com_ptr& other) : com_ptr(other.ptr_) {}
    com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~com_ptr() { reset(); }

    // Adopts a reference that the caller already owns.
    static com_ptr attach(T* raw) {
        com_ptr result;
        result.ptr_ = raw;
        return result;
    }
    T* detach() { return std::exchange(ptr_, nullptr); }

    void reset() {
        if (T* old = std::exchange(ptr_, nullptr)) {
            old->Release();
        }
    }
    T* get() const { return ptr_; }
    T** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // QueryInterface for U; null when the object does not offer it.
    template <class U>
    com_ptr<U> try_query(REFIID iid) const {
        com_ptr<U> result;
        if (ptr_ != nullptr) {
            ptr_->QueryInterface(iid, result.put_void());
        }
        return result;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace platform
