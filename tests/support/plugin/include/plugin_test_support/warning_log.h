// Records the warnings that reach the host's trace while the object exists.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace plugin_test_support {

class WarningLog {
public:
    WarningLog();
    ~WarningLog();
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    // The warning texts so far, in order (UTF-8).
    std::vector<std::string> Texts();

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace plugin_test_support
