// Sets an environment variable for the life of the object and restores the
// previous value (or its absence) afterwards.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
public:
    // std::nullopt unsets the variable.
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace test_support
