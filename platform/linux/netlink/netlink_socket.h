// What every netlink socket of the provider needs.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace platform::netlink {

// Receives one datagram; only the kernel (netlink port 0) is believed, others
// are dropped. The result and errno as recvfrom gives them.
ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags);

// Receives, without blocking, up to `count` datagrams that are waiting, one
// into each `size`-byte slot of `slots`; `lengths[i]` is the length of the
// i-th, or 0 when it was not the kernel's or did not fit its slot. One call
// for what a reader woken once finds. The number received (fewer than `count`
// when nothing more was waiting), or -1 with errno as recvmmsg gives it
// (EAGAIN when nothing was).
int ReceiveWaitingFromKernel(int fd, char* slots, size_t size, size_t count, size_t* lengths);

}  // namespace platform::netlink
