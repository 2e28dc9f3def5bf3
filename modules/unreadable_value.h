// The warning of a channel whose value could not be read. The channel still
// delivers its value (0 MB, "not running", ...), which would look like a
// measurement; the warning says it is not, once a run for each channel, in
// the host's trace (source "Status"):
//
//   Channel <id>: value could not be read: <reason>: <subject>
//
// <reason> is a short phrase without ": " ("no such path", "access denied",
// "no access to 2 processes"); <subject> names what was read (a path, a
// process name) and runs to the end of the line. A host can mark the row of
// the channel with that id ("unreadable: <reason>").
#pragma once

#include <platform/windows_api.h>

#include <vector>

// Traces the warning for `channelId` at once.
void TraceUnreadableValue(DWORD channelId, LPCWSTR reason, LPCWSTR subject);

// The channels that have warned in this run: each warns once.
class UnreadableValueWarnings {
public:
    // A new run (Prepare): every channel may warn again.
    void NewRun() { warned_.clear(); }
    // Traces the warning for `channelId` unless it did in this run.
    void Warn(DWORD channelId, LPCWSTR reason, LPCWSTR subject);
    // The same with the reason for the Windows error code `error` of the read.
    void WarnOfError(DWORD channelId, DWORD error, LPCWSTR subject);
    bool Warned(DWORD channelId) const;

private:
    std::vector<DWORD> warned_;
};

// The reason text for a Windows error code of a failed read: "no such path",
// "access denied", "too many open files", "out of memory", "no answer in
// time", else the system's text for the code ("the data is invalid"; on
// Linux an errno value's, "transport endpoint is not connected"), cut to
// fit, or "error <code>" when the system has none.
void UnreadableReasonFor(DWORD error, WCHAR (&reason)[64]);
