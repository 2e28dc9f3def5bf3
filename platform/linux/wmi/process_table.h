// The processes that the event provider has seen, keyed by pid and start time,
// turned into creation and deletion events as it learns of changes. Two kinds
// of news arrive: a full scan (polling) and a single process seen or ended
// (the kernel's process connector). A scan takes time; news about a process
// that arrived while the scan ran is newer than the scan and wins.
#pragma once

#include "wmi/process_record.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::wmi {

class ProcessTable {
public:
    // Takes `processes` as the known state without reporting them.
    void Reset(const std::vector<ProcessRecord>& processes);

    // Marks the start of a scan; pass the result to ApplyScan. Ends are
    // recorded for the scan only between the two.
    uint64_t BeginScan();

    // Compares a scan begun at `scanMark` with the table and appends the
    // events: new processes, ended ones (with the name seen at their start),
    // and an ended and a new process when a pid's executable name changed.
    void ApplyScan(uint64_t scanMark, const std::vector<ProcessRecord>& scan,
                   std::vector<ProcessEvent>& events);

    // A process read just now (after a fork or an exec).
    void Seen(const ProcessRecord& process, std::vector<ProcessEvent>& events);

    // The process with this pid has ended.
    void Ended(uint32_t pid, std::vector<ProcessEvent>& events);

    // News of `pid` came but the process could not be read (an exec whose new
    // program could not be read): its record may be out of date until a scan
    // or later news reads it again.
    void Doubt(uint32_t pid);

    // A copy of the record of `pid`; false when the table does not know it.
    bool Find(uint32_t pid, ProcessRecord& process) const;

    // As Find, but false too while the record is in doubt.
    bool FindUpToDate(uint32_t pid, ProcessRecord& process) const;

    size_t Size() const;

private:
    struct Entry {
        ProcessRecord process;
        uint64_t mark;  // when the entry was last changed by single-process news
        bool doubted = false;
    };

    void Replace(Entry& entry, const ProcessRecord& process, std::vector<ProcessEvent>& events);

    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, Entry> entries_;
    std::unordered_map<uint32_t, uint64_t> endedSinceScan_;  // pid -> mark of its end, while a scan is open
    bool scanOpen_ = false;                                  // BeginScan was called, ApplyScan not yet
    uint64_t mark_ = 0;
};

}  // namespace platform::wmi
