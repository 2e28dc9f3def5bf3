// Parsers of the system-wide procfs files behind GetSystemTimes and
// GlobalMemoryStatusEx, kept apart from the reads so they can be tested on
// strings. On failure `problem` names the line and value that was wrong.
#pragma once

#include <platform/linux/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::procfs {

// The aggregate "cpu" line of <root>/stat, in clock ticks; refused when the
// ticks together exceed kMaxTicks (procfs.h).
struct CpuTicks {
    ULONGLONG user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};
std::optional<CpuTicks> ParseStatCpuLine(std::string_view content, std::string* problem);

// The lines of <root>/meminfo that the provider uses, in bytes; refused when
// a size in bytes, or memory and swap together, exceed 64 bits.
struct MemInfo {
    ULONGLONG total = 0;
    ULONGLONG available = 0;
    ULONGLONG swapTotal = 0;
    ULONGLONG swapFree = 0;
};
std::optional<MemInfo> ParseMeminfo(std::string_view content, std::string* problem);

}  // namespace platform::procfs
