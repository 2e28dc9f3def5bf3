// One owner for every resource of the platform layer that is a single value:
// `Traits` names the value's type, the value that means "none" and the call
// that closes it. Move-only; put() closes the old value before handing out
// its place to a function that writes a new one.
#pragma once

#include <utility>

namespace platform {

template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() = default;
    explicit unique_any(pointer owned) noexcept : value_(owned) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_any() { reset(); }

    void reset(pointer owned = Traits::Invalid()) noexcept {
        const pointer old = std::exchange(value_, owned);
        if (old != Traits::Invalid()) {
            Traits::Close(old);
        }
    }
    pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }
    pointer get() const noexcept { return value_; }
    pointer* put() noexcept {
        reset();
        return &value_;
    }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

private:
    pointer value_ = Traits::Invalid();
};

}  // namespace platform
