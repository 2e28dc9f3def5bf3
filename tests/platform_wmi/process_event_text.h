// The provider's records and events in the tests of the table and of the
// connector's news: a record made in one call, and events as short text.
#pragma once

#include "wmi/process_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::wmi::testing {

inline ProcessRecord Process(uint32_t pid, uint64_t start, const std::string& name) {
    return {pid, 1, start, name, "/usr/bin/" + name};
}

// "+name:pid " for a creation, "-name:pid " for a deletion, in order.
inline std::string Describe(const std::vector<ProcessEvent>& events) {
    std::string text;
    for (const ProcessEvent& e : events) {
        text += (e.kind == ProcessEventKind::Creation ? "+" : "-") + e.process.name + ":" +
                std::to_string(e.process.pid) + " ";
    }
    return text;
}

}  // namespace platform::wmi::testing
