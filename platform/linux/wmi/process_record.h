// A process as the event provider knows it: identified by pid and start time,
// named by its executable's file name.
#pragma once

#include <cstdint>
#include <string>

namespace platform::wmi {

struct ProcessRecord {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    uint64_t startTime = 0;  // clock ticks since boot (stat field 22)
    std::string name;        // executable file name, UTF-8
    std::string path;        // executable path; empty when it cannot be read
};

enum class ProcessEventKind { Creation, Deletion };

struct ProcessEvent {
    ProcessEventKind kind;
    ProcessRecord process;
};

}  // namespace platform::wmi
