#include <plugin_test_support/warning_log.h>

#include <platform/text.h>
#include <rix/configuration.h>

namespace plugin_test_support {

WarningLog::WarningLog() {
    CRixConfiguration::SetTraceSink(
        [](void* user, rix::TraceLevel level, LPCWSTR, LPCWSTR text) {
            if (level != rix::TraceLevel::Warning) {
                return;
            }
            auto* log = static_cast<WarningLog*>(user);
            std::lock_guard lock(log->mutex_);
            log->texts_.push_back(platform::Utf8FromWide(text));
        },
        this);
}

WarningLog::~WarningLog() {
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
}

std::vector<std::string> WarningLog::Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
}

}  // namespace plugin_test_support
