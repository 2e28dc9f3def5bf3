// Every channel kind that status-host knows, in one table indexed by the kind:
// what the plug-in's type codes are, how big the delivered value is, how it is
// shown and how it is served to Prometheus. A new kind is one enumerator and
// one row; the checks below the table refuse to compile a missing or
// misplaced row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace status_host {

// In the order the exposition serves the families.
enum class ChannelKind : uint8_t {
    CpuLoad,         // system CPU load, %
    UsedMemory,      // MB
    FreeDiskSpace,   // MB
    ProcessCpuLoad,  // %, 255 = no process running
    WorkingSet,      // MB
    ThreadCount,     // threads
    KindCount,       // not a kind: the number of kinds, which sizes the table
};
inline constexpr size_t kChannelKindCount = static_cast<size_t>(ChannelKind::KindCount);

// How the plug-in's number becomes the metric's base unit.
enum class ValueScale : uint8_t {
    PercentToRatio,    // 37 -> 0.37
    MegabytesToBytes,  // whole MiB -> bytes
    Count,             // as delivered
};

// What a process channel's latest sample tells of whether a process of the
// name runs; the lower rank decides when several channels watch the name.
enum class RunningEvidence : uint8_t {
    ThreadsAboveZero,  // a thread count is 0 from the tick after the last process ended
    NotRunningMark,    // the CPU load's 255 shows only once the list is rebuilt
    ValueAboveZero,    // a working set above 0
    None,              // system channels
};
inline constexpr size_t kRunningEvidenceRanks = 3;

// A metric family served for every channel of a kind; name null for none.
struct KindMetric {
    const char* name;
    const char* unit;  // OpenMetrics UNIT, "" for none
    const char* help;
};

struct ChannelKindInfo {
    ChannelKind kind;       // the row's own index, checked below
    uint16_t typeCodes[2];  // the plug-in's codes of the kind; 0 for none
    const char* name;       // as the tool shows a channel without a name
    const char* unit;       // of the delivered value
    unsigned valueSize;     // bytes the data callback passes
    bool process;           // a process module's channel
    bool notRunningMark;    // a 1-byte 255 means no process of the name runs
    RunningEvidence running;
    ValueScale scale;
    KindMetric gauge;    // the latest value
    KindMetric counter;  // the value integrated over each sample's interval, for rate()
};

inline constexpr KindMetric kNoMetric{nullptr, "", ""};

inline constexpr ChannelKindInfo kChannelKinds[kChannelKindCount] = {
    {ChannelKind::CpuLoad,
     {257, 0},
     "CPU load",
     "%",
     1,
     false,
     false,
     RunningEvidence::None,
     ValueScale::PercentToRatio,
     {"status_cpu_load_ratio", "ratio",
      "CPU load of the whole machine over the latest sample interval (0 to 1)."},
     {"status_cpu_busy_seconds", "seconds",
      "Seconds the whole machine was busy: each sample's load times its interval, summed; rate() is the "
      "load over any window (0 to 1)."}},
    {ChannelKind::UsedMemory,
     {259, 0},
     "used memory",
     "MB",
     4,
     false,
     false,
     RunningEvidence::None,
     ValueScale::MegabytesToBytes,
     {"status_memory_used_bytes", "bytes", "Used physical memory (total minus available), in whole MiB."},
     kNoMetric},
    {ChannelKind::FreeDiskSpace,
     {258, 260},
     "free disk space",
     "MB",
     4,
     false,
     false,
     RunningEvidence::None,
     ValueScale::MegabytesToBytes,
     {"status_disk_free_bytes", "bytes",
      "Disk space free for status-host's user on the file system that holds path, in whole MiB."},
     kNoMetric},
    {ChannelKind::ProcessCpuLoad,
     {513, 0},
     "process CPU load",
     "%",
     1,
     true,
     true,
     RunningEvidence::NotRunningMark,
     ValueScale::PercentToRatio,
     {"status_process_cpu_load_ratio", "ratio",
      "CPU load of all processes of the name as a share of all processors (0 to 1); 0 while none runs."},
     {"status_process_cpu_seconds", "seconds",
      "Seconds of all processors that the processes of the name used: each sample's load times its "
      "interval, summed; rate() is their share over any window (0 to 1)."}},
    {ChannelKind::WorkingSet,
     {514, 0},
     "working set",
     "MB",
     4,
     true,
     false,
     RunningEvidence::ValueAboveZero,
     ValueScale::MegabytesToBytes,
     {"status_process_resident_bytes", "bytes",
      "Resident memory (working set) of all processes of the name, in whole MiB; 0 while none runs."},
     kNoMetric},
    {ChannelKind::ThreadCount,
     {515, 0},
     "thread count",
     "threads",
     4,
     true,
     false,
     RunningEvidence::ThreadsAboveZero,
     ValueScale::Count,
     {"status_process_threads", "", "Threads of all processes of the name; 0 while none runs."},
     kNoMetric},
};

constexpr const ChannelKindInfo& KindInfo(ChannelKind kind) {
    return kChannelKinds[static_cast<size_t>(kind)];
}

namespace channel_kinds_check {

// Each row sits at its kind's index and is filled in; a kind without a row
// (the array's zero-filled tail) fails here.
constexpr bool RowsComplete() {
    for (size_t i = 0; i < kChannelKindCount; ++i) {
        const ChannelKindInfo& row = kChannelKinds[i];
        if (static_cast<size_t>(row.kind) != i || row.typeCodes[0] == 0 || row.name == nullptr ||
            row.unit == nullptr || row.gauge.name == nullptr || (row.valueSize != 1 && row.valueSize != 4) ||
            row.process != (row.running != RunningEvidence::None) ||
            (row.notRunningMark && row.valueSize != 1)) {
            return false;
        }
    }
    return true;
}

// No type code names two kinds (or one kind twice).
constexpr bool TypeCodesUnique() {
    constexpr size_t kCodes = kChannelKindCount * 2;
    auto code = [](size_t at) { return kChannelKinds[at / 2].typeCodes[at % 2]; };
    for (size_t a = 0; a < kCodes; ++a) {
        for (size_t b = a + 1; b < kCodes; ++b) {
            if (code(a) != 0 && code(a) == code(b)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace channel_kinds_check

static_assert(channel_kinds_check::RowsComplete(),
              "every ChannelKind needs its row in kChannelKinds, in order");
static_assert(channel_kinds_check::TypeCodesUnique(), "a type code names one channel kind");

}  // namespace status_host
