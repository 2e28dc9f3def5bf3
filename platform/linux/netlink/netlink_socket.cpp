#include "netlink/netlink_socket.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace platform::netlink {

ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags) {
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got =
            recvfrom(fd, buffer, size, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            return got;
        }
        if (fromLength == sizeof(from) && from.nl_family == AF_NETLINK && from.nl_pid == 0) {
            return got;
        }
    }
}

int ReceiveWaitingFromKernel(int fd, char* slots, size_t size, size_t count, size_t* lengths) {
    constexpr size_t kMostAtOnce = 32;
    count = count < kMostAtOnce ? count : kMostAtOnce;
    iovec vectors[kMostAtOnce];
    sockaddr_nl senders[kMostAtOnce];
    mmsghdr messages[kMostAtOnce] = {};
    for (size_t i = 0; i < count; ++i) {
        vectors[i] = {slots + i * size, size};
        senders[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got = 0;
    do {
        got = recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
    for (int i = 0; i < got; ++i) {
        const msghdr& header = messages[i].msg_hdr;
        const bool fromKernel = header.msg_namelen == sizeof(sockaddr_nl) &&
                                senders[i].nl_family == AF_NETLINK && senders[i].nl_pid == 0;
        lengths[i] = fromKernel && (header.msg_flags & MSG_TRUNC) == 0 ? messages[i].msg_len : 0;
    }
    return got;
}

void AppendKeepIfOneOf(std::vector<sock_filter>& code, const std::vector<uint32_t>& values) {
    // Each value: equal keeps (the return right after), else on to the next.
    for (const uint32_t value : values) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(value), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
}

}  // namespace platform::netlink
