// The suite's stand-ins for the platform's EnumProcesses and
// CreateToolhelp32Snapshot: they count the reads of the process table and the
// snapshots, and can run a hook inside the next read.
#pragma once

#include <atomic>
#include <functional>

namespace rescantest {

// Runs once, inside the next EnumProcesses call, before the table is read.
extern std::function<void()> duringNextScan;
// EnumProcesses calls so far.
extern std::atomic<int> tableReads;
// CreateToolhelp32Snapshot calls so far.
extern std::atomic<int> snapshots;

}  // namespace rescantest
