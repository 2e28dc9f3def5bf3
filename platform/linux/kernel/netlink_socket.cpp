#include "kernel/netlink_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>

namespace platform::netlink {

ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags) {
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got =
            recvfrom(fd, buffer, size, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            return got;
        if (fromLength == sizeof(from) && from.nl_family == AF_NETLINK && from.nl_pid == 0)
            return got;
    }
}

}  // namespace platform::netlink
