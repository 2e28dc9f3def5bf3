// Reading processes out of procfs for the event provider.
#pragma once

#include "wmi/process_record.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::wmi {

// The process `pid` under `root`, or nothing when it is gone or has ended (a
// zombie). Named by its executable's file name, or by its stat name when the
// executable cannot be read (kernel threads, other users' processes).
// With `sameExecutableAs` (the parent of a process that has just forked) the
// executable is taken from that record instead of being read: a fork runs its
// parent's program until it execs, which the connector reports.
std::optional<ProcessRecord> ReadProcess(const std::string& root, uint32_t pid,
                                         const ProcessRecord* sameExecutableAs = nullptr);

// Whether `pid` names a running process, as ReadProcess would find it, without
// reading its executable: what an exit needs to know.
bool ProcessRuns(const std::string& root, uint32_t pid);

// Every live process under `root`; `listed` false when the root cannot be listed.
std::vector<ProcessRecord> ScanProcesses(const std::string& root, bool* listed = nullptr);

// The same listing with only the processes read that `known` has no record
// for: a pid it fills `record` for is taken as that record, unread. What a
// resynchronisation beside a connector that reports every change needs, at
// the cost of the listing rather than of reading every process again.
using KnownProcess = std::function<bool(uint32_t pid, ProcessRecord& record)>;
std::vector<ProcessRecord> ScanProcesses(const std::string& root, const KnownProcess& known,
                                         bool* listed = nullptr);

}  // namespace platform::wmi
