// /proc/<pid>/stat records: whatever the bytes, the parser returns a record
// whose counts are within the limits it promises, or nothing.
#include "procfs/procfs.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stat = platform::procfs::ParsePidStat(text);
    if (stat &&
        (stat->utimeTicks > platform::procfs::kMaxTicks || stat->stimeTicks > platform::procfs::kMaxTicks ||
         stat->startTimeTicks > platform::procfs::kMaxTicks ||
         stat->numThreads > platform::procfs::kMaxThreadsPerProcess || stat->comm.size() >= size)) {
        std::abort();
    }
    return 0;
}
