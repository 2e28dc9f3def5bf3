// An owned BSTR, freed with SysFreeString; null means none.
#pragma once

#include <platform/windows_api.h>

#include <utility>

namespace platform {

class unique_bstr {
public:
    unique_bstr() = default;
    explicit unique_bstr(BSTR owned) : text_(owned) {}
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;
    unique_bstr(unique_bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    unique_bstr& operator=(unique_bstr&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_bstr() { reset(); }

    void reset(BSTR owned = nullptr) {
        if (BSTR old = std::exchange(text_, owned))
            SysFreeString(old);
    }
    BSTR release() { return std::exchange(text_, nullptr); }
    BSTR get() const { return text_; }
    BSTR* put() {
        reset();
        return &text_;
    }
    explicit operator bool() const { return text_ != nullptr; }

private:
    BSTR text_ = nullptr;
};

}  // namespace platform
