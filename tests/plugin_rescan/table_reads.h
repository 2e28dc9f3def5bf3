// The suite's stand-in for the platform's EnumProcesses: it counts the reads
// of the process table and can run a hook inside the next one.
#pragma once

#include <atomic>
#include <functional>

namespace rescantest {

// Runs once, inside the next EnumProcesses call, before the table is read.
extern std::function<void()> duringNextScan;
// EnumProcesses calls so far.
extern std::atomic<int> tableReads;

}  // namespace rescantest
