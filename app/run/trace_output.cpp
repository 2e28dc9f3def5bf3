#include "run/trace_output.h"

#include "os/tool_os.h"
#include "text/text_escape.h"

#include <platform/text.h>

#include <charconv>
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
        os::WriteText(stderr, line);
    }
}

// Called on the plug-in's threads: no exception may go back into them. A
// message that cannot be kept for want of memory is lost, its error counted.
void TraceOutput::Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text) {
    auto* self = static_cast<TraceOutput*>(user);
    try {
        self->Receive(level, platform::Utf8FromWide(source), platform::Utf8FromWide(text));
    } catch (const std::exception&) {
    }
    // Counted after the message is kept, so that a reader of the count finds it.
    if (level == rix::TraceLevel::Error) {
        self->errorCount_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void TraceOutput::Receive(rix::TraceLevel level, const std::string& source, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (constexpr std::string_view kVersion = "Version: ";
        level == rix::TraceLevel::Information && source == "Status" && text.starts_with(kVersion)) {
        pluginVersion_ = text.substr(kVersion.size());
    }
    if (level == rix::TraceLevel::Warning && source == "Status") {
        if (auto channel = ParseUnreadableWarning(text)) {
            unreadable_[channel->channelId] = channel->reason;
        }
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
        os::WriteText(stderr, line);
    }
}

std::optional<UnreadableChannel> ParseUnreadableWarning(std::string_view text) {
    constexpr std::string_view kChannel = "Channel ";
    constexpr std::string_view kUnreadable = ": value could not be read: ";
    if (!text.starts_with(kChannel)) {
        return std::nullopt;
    }
    text.remove_prefix(kChannel.size());
    UnreadableChannel channel;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel.channelId);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!text.starts_with(kUnreadable)) {
        return std::nullopt;
    }
    text.remove_prefix(kUnreadable.size());
    // The reason ends where the subject (a path or a name) begins.
    channel.reason = std::string(text.substr(0, text.find(": ")));
    if (channel.reason.empty()) {
        return std::nullopt;
    }
    return channel;
}

ChannelMarks TraceOutput::UnreadableChannels() const {
    ChannelMarks marks = UnreadableReasons();
    for (auto& [id, mark] : marks) {
        mark = "unreadable: " + TerminalText(mark);
    }
    return marks;
}

ChannelMarks TraceOutput::UnreadableReasons() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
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
        os::WriteText(stderr, line);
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
