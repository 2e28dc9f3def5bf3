// Where the host library's and the plug-in's trace goes while status-host
// runs: standard error, one line per message. While the live view owns the
// terminal, messages are held and printed by the view above its table, so
// they neither tear the table nor get lost.
#pragma once

#include <rix/configuration.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace status_host {

// What the plug-in's warning "Channel <id>: value could not be read: <reason>:
// <subject>" says: the channel id and the reason (a short phrase without
// ": "); nothing for any other text.
struct UnreadableChannel {
    DWORD channelId = 0;
    std::string reason;
};
std::optional<UnreadableChannel> ParseUnreadableWarning(std::string_view text);

// The mark of each channel whose value could not be read: id -> "unreadable: <reason>".
using ChannelMarks = std::map<DWORD, std::string>;

class TraceOutput {
public:
    // Information messages are shown only when `verbose`.
    explicit TraceOutput(bool verbose) : verbose_(verbose) {}
    // Registers with the host library for its lifetime.
    void Install();
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // While held, messages are kept for TakeHeld instead of printed.
    void SetHolding(bool holding);
    std::vector<std::string> TakeHeld();

    // The first error traced since the last ForgetProblems (for the one-line
    // reason of a refusal); "" when none.
    std::string FirstError() const;
    void ForgetProblems();
    // Any thread: errors traced so far (the plug-in traces a system that
    // cannot start, or a tick that failed, as an error).
    uint64_t ErrorCount() const { return errorCount_.load(std::memory_order_acquire); }
    // The version the plug-in traced ("Version: ..."), "" before it did.
    std::string PluginVersion() const;
    // The channels that the plug-in said it could not read, so far.
    ChannelMarks UnreadableChannels() const;
    // The same with the plug-in's reason alone: id -> reason, as traced.
    ChannelMarks UnreadableReasons() const;

private:
    static void Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text);
    void Receive(rix::TraceLevel level, const std::string& source, const std::string& text);

    bool verbose_;
    std::atomic<uint64_t> errorCount_{0};
    bool installed_ = false;
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::vector<std::string> held_;
    std::string firstError_;
    std::string pluginVersion_;
    ChannelMarks unreadable_;  // id -> reason
};

}  // namespace status_host
