// A VARIANT that is initialised on construction and cleared on destruction.
#pragma once

#include <platform/windows_api.h>

namespace platform {

class unique_variant {
public:
    unique_variant() { VariantInit(&value_); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { VariantClear(&value_); }

    VARIANT* get() { return &value_; }
    const VARIANT* get() const { return &value_; }
    // Clears the old value first, for use as an out-parameter.
    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }
    VARIANT* operator->() { return &value_; }
    const VARIANT* operator->() const { return &value_; }

private:
    VARIANT value_;
};

}  // namespace platform
