// /proc/meminfo: sizes in bytes that never wrap, and a problem named on refusal.
#include "procfs/system_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto info = platform::procfs::ParseMeminfo(text, &problem);
    if (!info && problem.empty()) {
        std::abort();  // a refusal must say why
    }
    if (info && (info->swapTotal > ~0ULL - info->total || info->swapFree > ~0ULL - info->available)) {
        std::abort();  // the page file sums would wrap
    }
    return 0;
}
