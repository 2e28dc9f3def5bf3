// /proc/<pid>/statm: the resident size in bytes is pages times the page size,
// exactly, or refused; it never wraps.
#include "procfs/procfs.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pages = platform::procfs::ParseStatmResidentBytes(text, 1);
    for (const ULONGLONG pageSize : {4096ULL, 65536ULL}) {
        const auto bytes = platform::procfs::ParseStatmResidentBytes(text, pageSize);
        if (bytes.has_value() && !pages.has_value()) {
            std::abort();
        }
        if (pages && static_cast<unsigned __int128>(*pages) * pageSize <= ~0ULL) {
            if (bytes != *pages * pageSize) {
                std::abort();  // a product that fits must be given
            }
        } else if (bytes) {
            std::abort();  // a product that wraps must be refused
        }
    }
    return 0;
}
