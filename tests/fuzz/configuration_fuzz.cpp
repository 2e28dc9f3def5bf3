// Configuration documents through the loader and validator, as status-host's
// check reads them: any bytes give an outline and problems, never a crash.
// Each input is written to a memory file that the loader reads by path.
#include <rix/configuration_outline.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr const char* kType = "32514E44-0001-14F7-5354-415455532020";

int MemoryFile() {
    static const int fd = ::memfd_create("fuzz-configuration.xml", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const rix::Outline outline = rix::ReadOutline("/proc/self/fd/" + std::to_string(fd), kType);
    // A document that Load would accept has no error among its problems.
    if (outline.Loadable()) {
        for (const rix::Problem& problem : outline.problems) {
            if (!problem.warning) {
                std::abort();
            }
        }
    }
    return 0;
}
