// What every netlink socket of the provider needs.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace platform::netlink {

// Receives one datagram; only the kernel (netlink port 0) is believed, others
// are dropped. The result and errno as recvfrom gives them.
ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags);

}  // namespace platform::netlink
