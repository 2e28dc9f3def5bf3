#include <test_support/scoped_env.h>

#include <cstdlib>

namespace test_support {
namespace {

void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");  // "" removes it
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        previous_ = old;
    }
    SetVariable(name, value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
    SetVariable(name_, previous_ ? previous_->c_str() : nullptr);
}

}  // namespace test_support
