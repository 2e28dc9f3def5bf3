// What the metrics server needs of the system beyond its sockets.
#include "os/tool_os.h"

#include <pthread.h>
#include <sys/statvfs.h>

namespace status_host::os {

std::optional<uint64_t> FileSystemSize(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
}

void NameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace status_host::os
