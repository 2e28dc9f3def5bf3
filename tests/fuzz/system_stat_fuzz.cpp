// /proc/stat: the aggregate cpu line, whose ticks together must convert to
// 100-ns units without wrapping.
#include "procfs/procfs.h"
#include "procfs/system_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto ticks = platform::procfs::ParseStatCpuLine(text, &problem);
    if (!ticks) {
        if (problem.empty()) {
            std::abort();
        }
        return 0;
    }
    const unsigned __int128 total = static_cast<unsigned __int128>(ticks->user) + ticks->nice +
                                    ticks->system + ticks->idle + ticks->iowait + ticks->irq +
                                    ticks->softirq + ticks->steal;
    if (total > platform::procfs::kMaxTicks) {
        std::abort();
    }
    return 0;
}
