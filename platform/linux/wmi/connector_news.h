// Turns the process connector's news of one gather window into the table's
// changes and the provider's events, with as few reads of procfs as the news
// allows.
//
// The reader of the connector waits for a first message and then lets more
// gather for a short window before it handles them all at once. Within a
// window the news of one process is folded together: a process that was born
// and has ended inside the window is never read and gives no event (as a
// process that lived between two scans gives none by polling); while news
// comes thick, one that its parent has not reaped yet is looked at again with
// the next window, when most parents have; so is the end of a known process
// whose parent has not reaped it yet. One that was born in the window and
// still runs is held over to the next window while news comes thick, so that
// it has at least a window's time to end unread; then it is read once, however
// many forks and execs of it the windows held. News of processes that were
// known before the window is handled in the order it came.
//
// In scan mode (see ScanModeSwitch) a new process that outlives its window is
// not read at all: a diff scan of procfs at the subscription's interval finds
// it if it still runs. Ends, execs of known processes and taken-again pids are
// handled as before, so the table stays right between the scans.
#pragma once

#include "wmi/netlink_proc_connector.h"
#include "wmi/process_record.h"
#include "wmi/process_table.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::wmi {

// How long the connector's reader lets news gather after a window's first
// message, in milliseconds (process_event_provider.cpp says why this long).
inline constexpr int kGatherWindowMs = 6;
// While news comes thick, the reader sleeps this long between its reads
// instead: wake-ups are fewer, and a start is still followed within one of
// these windows and a gather window.
inline constexpr int kSteadyWindowMs = 12;

// What handling the news reads of a process: procfs under a root, or a test's fake.
class ProcessReads {
public:
    virtual ~ProcessReads() = default;
    // As ReadProcess.
    virtual std::optional<ProcessRecord> Read(uint32_t pid, const ProcessRecord* sameExecutableAs) = 0;
    // As ProcessRuns.
    virtual bool Runs(uint32_t pid) = 0;
    // True when no process has the pid any more: its process has been reaped.
    // Costs one system call and no procfs read.
    virtual bool Reaped(uint32_t pid) = 0;
    // The group's executable path, or nothing when it cannot be read.
    virtual std::optional<std::string> ExePath(uint32_t pid) = 0;
    // False when the process of the pid has certainly ended: every thread of
    // its group has exited (reaped or not). Costs no procfs read, but more
    // than Reaped, which callers ask first.
    virtual bool GroupMayRun(uint32_t pid) = 0;
};

// ProcessReads of the procfs under `root`.
class ProcfsReads final : public ProcessReads {
public:
    explicit ProcfsReads(std::string root) : root_(std::move(root)) {}
    std::optional<ProcessRecord> Read(uint32_t pid, const ProcessRecord* sameExecutableAs) override;
    bool Runs(uint32_t pid) override;
    bool Reaped(uint32_t pid) override;
    std::optional<std::string> ExePath(uint32_t pid) override;
    bool GroupMayRun(uint32_t pid) override;

private:
    const std::string root_;
};

class ConnectorNews {
public:
    // One new process in this many is read from stat, to check the start
    // times taken from the connector's time stamps.
    static constexpr unsigned kCheckStartEvery = 64;

    ConnectorNews(ProcessTable& table, ProcessReads& reads) : table_(table), reads_(reads) {}

    // Applies the news of one window, in the order it came, to the table and
    // appends the events it makes. While news comes `thick` (the next window
    // follows at once), processes born in the window that still run are held
    // over to the next one (those held over before are handled now in any
    // case), but for those whose fork was stamped at or before `oldEnoughNs`
    // (CLOCK_MONOTONIC): they have had their time to end, and holding them
    // would only make them late; so are ends whose parent has not reaped them
    // yet. `news` is left empty.
    void HandleWindow(std::vector<ConnectorEvent>& news, std::vector<ProcessEvent>& events, bool thick,
                      uint64_t oldEnoughNs = 0);

    // Whether processes are held over: then the next window must be handled
    // within a window's time even if no news comes.
    bool HoldsNews() const { return !held_.empty(); }

    // In scan mode new processes that outlive their window are left to the
    // next diff scan instead of being read.
    void SetScanMode(bool scanning) { scanMode_ = scanning; }

    // New processes that outlived their windows since the last call: read, or
    // left to the scan. What the per-event reads cost is counted in these.
    size_t TakeOutlivers() { return std::exchange(outlivers_, 0); }
    // Whether news has been left to a scan since the last call: a scan is due.
    bool TakeScanDue() { return std::exchange(scanDue_, false); }

    // The connector passes the exits of threads other than a leader only for
    // the groups that need them: those whose leader has ended while threads
    // run on, which end with their last thread. When that set has changed
    // since the last call, the groups that the connector must now pass.
    std::optional<std::vector<uint32_t>> TakeLeaderlessChange();
    // Once those pass: a group that became leaderless since the last call may
    // have lost its last thread before, its exit dropped; each that no longer
    // runs is ended.
    void RecheckLeaderless(std::vector<ProcessEvent>& events);

private:
    // One item of a window: news of a process known before the window, or a
    // process born in it with what else the window told of it.
    struct Item {
        ConnectorEvent event;
        bool bornHere = false;   // event is the fork of a process born in this window
        bool execed = false;     // born here and ran exec since
        bool ended = false;      // born here and its leader has exited
        bool pidReused = false;  // ended, and the pid was taken by a newer process in the window
        bool heldOver = false;   // came in the window before, and was held over to this one
    };

    void Fold(const std::vector<ConnectorEvent>& news, size_t heldOver);
    // `reaped`: an exit whose process is known to be reaped, or whose pid was taken again.
    void HandleKnown(const ConnectorEvent& item, bool reaped, std::vector<ProcessEvent>& events);
    // `gone`: an ended process known to be reaped, or whose pid was taken again.
    void HandleBorn(const Item& item, bool gone, std::vector<ProcessEvent>& events);
    std::optional<ProcessRecord> ReadBorn(const Item& item);
    void AddLeaderless(uint32_t pid);
    void ForgetLeaderless(uint32_t pid);

    ProcessTable& table_;
    ProcessReads& reads_;
    // Groups whose leader has exited while threads run on.
    std::unordered_set<uint32_t> leaderless_;
    bool leaderlessChanged_ = false;  // since TakeLeaderlessChange
    bool leaderlessAdded_ = false;    // since RecheckLeaderless
    // The news of processes held over to the next window.
    std::vector<ConnectorEvent> held_;
    // Reused from window to window.
    std::vector<Item> items_;
    std::unordered_map<uint32_t, size_t> bornItems_;       // pid -> item of its process born in the window
    std::unordered_map<uint32_t, size_t> knownExitItems_;  // pid -> item of a known process's exit
    std::vector<ConnectorEvent> window_;
    bool scanMode_ = false;
    bool scanDue_ = false;
    size_t outlivers_ = 0;
    unsigned bornSinceCheck_ = 0;
    bool startsAgree_ = true;  // no check has found stat's start elsewhere
};

// Chooses between the two ways of following new processes, second by second.
// Reading each new process that outlives its window costs a stat and an exe
// link; above a crossover rate of such processes a diff scan of procfs at the
// subscription's interval (listing the root, reading only the pids the table
// does not know) costs less, so scan mode pauses those reads until the rate
// falls below half the crossover again. The price is polling's: a process
// that starts and ends between two scans is not reported.
class ScanModeSwitch {
public:
    using Clock = std::chrono::steady_clock;
    // New processes a second that outlive their windows, at and above which
    // the scan carries the table; see docs/acquisition.md for how it was set.
    static constexpr size_t kScanFromOutliversPerSecond = 2000;

    // Counts `outlivers` (TakeOutlivers of a window handled at `now`) and
    // gives whether scan mode holds from now on.
    bool Update(size_t outlivers, Clock::time_point now);

private:
    Clock::time_point secondStart_{};
    size_t thisSecond_ = 0;
    bool scanning_ = false;
};

}  // namespace platform::wmi
