// Netlink datagrams are believed only when the kernel sent them: another
// program may send to the provider's socket too.
#include "netlink/netlink_socket.h"

#include <platform/unique_fd.h>

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

using platform::unique_fd;

// A bound user netlink socket and its port.
struct UserSocket {
    // Any process may open this protocol and send to it, so the pair needs no privileges.
    unique_fd fd{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_USERSOCK)};
    // Stays 0 when the socket or the bind failed, which is why each test asserts a nonzero port
    // before relying on it.
    uint32_t port = 0;

    UserSocket() {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return;
        }
        // The bind left nl_pid at 0, which lets the kernel choose a free port, so the number has
        // to be read back from the socket.
        socklen_t length = sizeof(address);
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = address.nl_pid;
    }

    bool SendTo(uint32_t to, const void* data, size_t size) const {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = to;
        return sendto(fd.get(), data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
               static_cast<ssize_t>(size);
    }
};

TEST(NetlinkSender, DatagramsFromAnotherSocketAreNotBelieved) {
    UserSocket reader;
    UserSocket sender;
    ASSERT_NE(reader.port, 0u);
    ASSERT_NE(sender.port, 0u);
    const char message[64] = "not the kernel";
    ASSERT_TRUE(sender.SendTo(reader.port, message, sizeof(message)));
    // Two datagrams are queued so that one batch call has several to take.
    ASSERT_TRUE(sender.SendTo(reader.port, message, sizeof(message)));

    char slots[4 * 128];
    // Starting at 1 shows that a later 0 was written by the call and was not there before.
    size_t lengths[4] = {1, 1, 1, 1};
    // Both datagrams count in the result although neither is believed; a length of 0 marks the
    // slot of each.
    EXPECT_EQ(platform::netlink::ReceiveWaitingFromKernel(reader.fd.get(), slots, 128, 4, lengths), 2);
    EXPECT_EQ(lengths[0], 0u);
    EXPECT_EQ(lengths[1], 0u);

    // The single reader drops them and reports that nothing came.
    ASSERT_TRUE(sender.SendTo(reader.port, message, sizeof(message)));
    char buffer[128];
    errno = 0;
    EXPECT_EQ(platform::netlink::ReceiveFromKernel(reader.fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT),
              -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(NetlinkSender, NothingWaitingIsEagain) {
    UserSocket reader;
    ASSERT_NE(reader.port, 0u);
    char slots[2 * 128];
    size_t lengths[2];
    errno = 0;
    // An empty queue gives -1 with EAGAIN, unlike a batch of disbelieved datagrams, which still
    // returns its count.
    EXPECT_EQ(platform::netlink::ReceiveWaitingFromKernel(reader.fd.get(), slots, 128, 2, lengths), -1);
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
