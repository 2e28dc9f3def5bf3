#include "pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace platform {

UniqueFd OpenPidfd(DWORD pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

bool PidfdExited(const UniqueFd& pidfd) {
    // A pidfd becomes readable when its process has exited.
    pollfd entry{pidfd.Get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace platform
