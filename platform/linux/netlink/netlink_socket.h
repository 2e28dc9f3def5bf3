// What every netlink socket of the provider needs.
#pragma once

#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Appends the end of a socket filter that keeps the message when the
// accumulator holds one of `values` and drops it otherwise: two instructions
// a value and the drop. Classic BPF loads words in network byte order, so the
// values are compared in it.
void AppendKeepIfOneOf(std::vector<sock_filter>& code, const std::vector<uint32_t>& values);

// Calls `visit(header, payload, payloadLength)` for each netlink message of
// one received datagram of `length` bytes, in order. The walk stops at the
// first message whose length is shorter than its header or reaches past the
// datagram, after the last message (whose padding may be cut off), or when
// `visit` returns false. Nothing outside `data[0, length)` is read.
template <typename Visit>
void ForEachMessage(const void* data, size_t length, Visit visit) {
    const auto* bytes = static_cast<const char*>(data);
    size_t offset = 0;
    while (length - offset >= NLMSG_HDRLEN) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof(header));
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length - offset) {
            return;  // a truncated or malformed message ends the datagram
        }
        if (!visit(header, bytes + offset + NLMSG_HDRLEN, size_t{header.nlmsg_len} - NLMSG_HDRLEN)) {
            return;
        }
        const size_t advance = NLMSG_ALIGN(header.nlmsg_len);
        if (advance > length - offset) {
            return;
        }
        offset += advance;
    }
}

}  // namespace platform::netlink
