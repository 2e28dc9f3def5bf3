// The built plug-in opened through status-host's loader, with every problem
// (a library that does not open, a missing entry point, a failed close)
// reported as a test failure.
#pragma once

#include <os/tool_os.h>
#include <run/plugin_library.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace hosted {

inline const std::string kPluginPath = std::string(STATUS_BIN_DIR) + "/" + status_host::os::kPluginFileName;

using EntryPoints = status_host::PluginEntryPoints;

// Opens the plug-in for the lifetime of the value and closes it afterwards.
class PluginLibrary {
public:
    PluginLibrary() {
        std::string error;
        library_ = status_host::PluginLibrary::Open(kPluginPath, error);
        if (!library_) {
            ADD_FAILURE() << error;
            return;
        }
        entry = library_->Entry();
        if (!library_->Missing().empty()) {
            ADD_FAILURE() << kPluginPath << " does not export " << library_->Missing();
        }
    }
    ~PluginLibrary() {
        std::string error;
        if (library_) {
            EXPECT_TRUE(library_->Close(error)) << error;
        }
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Complete() const { return library_ && library_->Missing().empty(); }
    void* Symbol(const char* name) const { return library_ ? library_->Symbol(name) : nullptr; }

    EntryPoints entry;

private:
    std::unique_ptr<status_host::PluginLibrary> library_;
};

}  // namespace hosted
