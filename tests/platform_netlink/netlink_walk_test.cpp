// The walk over the netlink messages of one datagram, on short and hostile buffers.
#include "netlink/netlink_socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using platform::netlink::ForEachMessage;

// A message header claiming `claimedLength` bytes, followed by `payload` bytes
// of its own (zeros), padded to alignment unless `padded` is false.
void AppendMessage(std::vector<char>& datagram, uint32_t claimedLength, uint16_t type, size_t payload,
                   bool padded = true) {
    nlmsghdr header{};
    header.nlmsg_len = claimedLength;
    header.nlmsg_type = type;
    const size_t start = datagram.size();
    const size_t body = NLMSG_HDRLEN + payload;
    datagram.resize(start + (padded ? NLMSG_ALIGN(body) : body));
    std::memcpy(datagram.data() + start, &header, sizeof(header));
}

// The types of the messages the walk visits, over an exact-size heap copy of
// `datagram` (so that a read past its end shows under AddressSanitizer), with
// each payload checked to lie inside it.
std::vector<uint16_t> VisitedTypes(const std::vector<char>& datagram) {
    const size_t length = datagram.size();
    auto copy = std::make_unique<char[]>(length == 0 ? 1 : length);
    if (length > 0) {
        std::memcpy(copy.get(), datagram.data(), length);
    }
    std::vector<uint16_t> types;
    ForEachMessage(
        copy.get(), length, [&](const nlmsghdr& header, const char* payload, size_t payloadLength) {
            EXPECT_GE(payload, copy.get() + NLMSG_HDRLEN);
            EXPECT_LE(payload + payloadLength, copy.get() + length) << "payload reaches past the datagram";
            EXPECT_EQ(payloadLength + NLMSG_HDRLEN, header.nlmsg_len);
            types.push_back(header.nlmsg_type);
            return true;
        });
    return types;
}

TEST(NetlinkWalkTest, VisitsWholeMessagesAndStopsAtTheFirstBadLength) {
    struct Case {
        const char* what;
        std::vector<char> datagram;
        std::vector<uint16_t> visited;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, {}});
    cases.push_back({"shorter than a header", std::vector<char>(NLMSG_HDRLEN - 1, 0), {}});
    {
        Case c{"two whole messages", {}, {1, 2}};
        AppendMessage(c.datagram, NLMSG_LENGTH(8), 1, 8);
        AppendMessage(c.datagram, NLMSG_LENGTH(4), 2, 4);
        cases.push_back(c);
    }
    {
        // The last message's padding cut off: the aligned advance passes the
        // end; a walk that took it would read a header beyond the datagram.
        Case c{"unpadded last message", {}, {1, 2}};
        AppendMessage(c.datagram, NLMSG_LENGTH(8), 1, 8);
        AppendMessage(c.datagram, NLMSG_LENGTH(5), 2, 5, false);
        cases.push_back(c);
    }
    {
        Case c{"a length shorter than its header", {}, {1}};
        AppendMessage(c.datagram, NLMSG_LENGTH(0), 1, 0);
        AppendMessage(c.datagram, NLMSG_HDRLEN - 1, 2, 8);
        AppendMessage(c.datagram, NLMSG_LENGTH(0), 3, 0);
        cases.push_back(c);
    }
    {
        Case c{"a length of zero (would never advance)", {}, {}};
        AppendMessage(c.datagram, 0, 1, 8);
        cases.push_back(c);
    }
    {
        Case c{"a length past the datagram", {}, {1}};
        AppendMessage(c.datagram, NLMSG_LENGTH(0), 1, 0);
        AppendMessage(c.datagram, NLMSG_LENGTH(64), 2, 8);
        cases.push_back(c);
    }
    {
        // Aligning this length wraps a 32-bit sum to a small number.
        Case c{"the largest length", {}, {1}};
        AppendMessage(c.datagram, NLMSG_LENGTH(4), 1, 4);
        AppendMessage(c.datagram, UINT32_MAX, 2, 8);
        cases.push_back(c);
    }
    {
        Case c{"a trailing fragment shorter than a header", {}, {1}};
        AppendMessage(c.datagram, NLMSG_LENGTH(4), 1, 4);
        c.datagram.resize(c.datagram.size() + NLMSG_HDRLEN - 2, 0x7f);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(VisitedTypes(c.datagram), c.visited) << c.what;
    }
}

TEST(NetlinkWalkTest, StopsWhenTheVisitorSaysSo) {
    std::vector<char> datagram;
    for (uint16_t type = 1; type <= 3; ++type) {
        AppendMessage(datagram, NLMSG_LENGTH(4), type, 4);
    }
    std::vector<uint16_t> seen;
    ForEachMessage(datagram.data(), datagram.size(), [&](const nlmsghdr& header, const char*, size_t) {
        seen.push_back(header.nlmsg_type);
        return header.nlmsg_type != 2;
    });
    EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2}));
}

}  // namespace
