// What the metrics server needs of the system beyond its sockets.
#include "os/tool_os.h"

#include <platform/text.h>
#include <platform/windows_api.h>

namespace status_host::os {

std::optional<uint64_t> FileSystemSize(const std::string& path) {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(platform::WideFromUtf8(path).c_str(), nullptr, &total, nullptr)) {
        return std::nullopt;
    }
    return total.QuadPart;
}

// Thread descriptions need Windows 10 and the debugger to show them; the
// names serve the Linux tools and the benchmark.
void NameThisThread(const char*) {}

}  // namespace status_host::os
