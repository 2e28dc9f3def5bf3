// Owner of a POSIX file descriptor, closed with close(); -1 means none.
#pragma once

#include <platform/unique_any.h>

#include <unistd.h>

namespace platform {

struct fd_traits {
    using type = int;
    static int Invalid() noexcept { return -1; }
    static void Close(int fd) noexcept { ::close(fd); }
};

using unique_fd = unique_any<fd_traits>;

}  // namespace platform
