#include "trace_output.h"

#include "text_escape.h"

#include <platform/text.h>

#include <string_view>

namespace status_host {
namespace {

const char* LevelText(rix::TraceLevel level) {
    switch (level) {
    case rix::TraceLevel::Information: return "info";
    case rix::TraceLevel::Warning: return "warning";
    case rix::TraceLevel::Error: return "error";
    }
    return "?";
}

}  // namespace

void TraceOutput::Install() {
    CRixConfiguration::SetTraceSink(&TraceOutput::Sink, this);
    installed_ = true;
}

TraceOutput::~TraceOutput() {
    if (installed_) {
        CRixConfiguration::SetTraceSink(nullptr, nullptr);
    }
    for (const std::string& line : TakeHeld()) {
        std::fputs(line.c_str(), stderr);
    }
}

void TraceOutput::Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text) {
    static_cast<TraceOutput*>(user)->Receive(level, platform::Utf8FromWide(source),
                                             platform::Utf8FromWide(text));
}

void TraceOutput::Receive(rix::TraceLevel level, const std::string& source, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (constexpr std::string_view kVersion = "Version: ";
        level == rix::TraceLevel::Information && source == "Status" && text.starts_with(kVersion)) {
        pluginVersion_ = text.substr(kVersion.size());
    }
    if (level == rix::TraceLevel::Error && firstError_.empty()) {
        firstError_ = text;
    } else if (level == rix::TraceLevel::Information && !verbose_) {
        return;
    }
    // The plug-in's messages quote configured names and paths: no control
    // character of theirs reaches the terminal.
    std::string line = "status-host: " + std::string(LevelText(level)) + " [" + TerminalText(source) + "] " +
                       TerminalText(text) + "\n";
    if (holding_) {
        held_.push_back(std::move(line));
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

void TraceOutput::SetHolding(bool holding) {
    std::vector<std::string> released;
    {
        std::lock_guard lock(mutex_);
        holding_ = holding;
        if (!holding) {
            released.swap(held_);
        }
    }
    for (const std::string& line : released) {
        std::fputs(line.c_str(), stderr);
    }
}

std::vector<std::string> TraceOutput::TakeHeld() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(held_);
    return taken;
}

std::string TraceOutput::FirstError() const {
    std::lock_guard lock(mutex_);
    return firstError_;
}

std::string TraceOutput::PluginVersion() const {
    std::lock_guard lock(mutex_);
    return pluginVersion_;
}

void TraceOutput::ForgetProblems() {
    std::lock_guard lock(mutex_);
    firstError_.clear();
}

}  // namespace status_host
