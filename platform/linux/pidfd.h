// Process file descriptors: a pidfd names one process for its whole life, so
// a pid that the kernel hands to a newer process is never mistaken for it.
#pragma once

#include "unique_fd.h"

#include <platform/linux/types.h>

namespace platform {

// A pidfd for `pid`; invalid with errno set when the kernel refuses (ESRCH:
// no such process; ENOSYS or EPERM where pidfds are not available).
UniqueFd OpenPidfd(DWORD pid);

// True once the process of `pidfd` has exited.
bool PidfdExited(const UniqueFd& pidfd);

}  // namespace platform
