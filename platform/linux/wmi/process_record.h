// A process as the event provider knows it: identified by pid and start time,
// named by its executable's file name.
#pragma once

#include <cstdint>
#include <string>

namespace platform::wmi {

struct ProcessRecord {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    uint64_t startTime = 0;     // clock ticks since boot (stat field 22)
    std::string name;           // executable file name, UTF-8
    std::string path;           // executable path; empty when it cannot be read
    bool stampedStart = false;  // startTime came from the connector's time stamp
};

// Whether two records of a pid can be one process by their start times: the
// same, or a tick apart where one was taken from the connector's time stamp,
// which is stamped a moment after the start that stat shows and may fall into
// the next tick. (A pid is taken again only after the kernel has handed out
// every other one, which no machine does within a tick.)
inline bool SameStart(const ProcessRecord& a, const ProcessRecord& b) {
    if (a.startTime == b.startTime) {
        return true;
    }
    const uint64_t apart = a.startTime > b.startTime ? a.startTime - b.startTime : b.startTime - a.startTime;
    return (a.stampedStart || b.stampedStart) && apart == 1;
}

enum class ProcessEventKind { Creation, Deletion };

struct ProcessEvent {
    ProcessEventKind kind;
    ProcessRecord process;
};

}  // namespace platform::wmi
