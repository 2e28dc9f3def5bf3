// Counts the process events of the whole machine (fork, exec and exit of
// processes, not threads) on a process-connector socket of its own, so that a
// benchmark can divide the provider's CPU time by the events it had to handle:
// on a shared machine other users' processes start and end too. Needs
// CAP_NET_ADMIN; without it Count() stays 0.
#pragma once

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace bench {

class ConnectorCount {
public:
    // The name of the counting thread, whose CPU time is not the plug-in's.
    static constexpr const char* kThreadName = "bench-counter";

    ConnectorCount() {
        fd_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
        if (fd_ < 0) {
            return;
        }
        const int bufferBytes = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            !Control(PROC_CN_MCAST_LISTEN)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] {
            pthread_setname_np(pthread_self(), kThreadName);
            Read();
        });
    }
    ~ConnectorCount() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            Control(PROC_CN_MCAST_IGNORE);
            ::close(fd_);
        }
    }
    ConnectorCount(const ConnectorCount&) = delete;
    ConnectorCount& operator=(const ConnectorCount&) = delete;

    bool Usable() const { return fd_ >= 0; }
    unsigned long long Count() const { return count_.load(); }
    // The forks of processes among them: the machine's own process start rate.
    unsigned long long Forks() const { return forks_.load(); }

private:
    bool Control(proc_cn_mcast_op op) {
        alignas(NLMSG_ALIGNTO) char message[NLMSG_SPACE(sizeof(cn_msg) + sizeof(op))] = {};
        auto* header = reinterpret_cast<nlmsghdr*>(message);
        header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(op));
        header->nlmsg_type = NLMSG_DONE;
        header->nlmsg_pid = static_cast<uint32_t>(::getpid());
        auto* connector = static_cast<cn_msg*>(NLMSG_DATA(header));
        connector->id.idx = CN_IDX_PROC;
        connector->id.val = CN_VAL_PROC;
        connector->len = sizeof(op);
        std::memcpy(connector->data, &op, sizeof(op));
        return ::send(fd_, message, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
    }

    void Read() {
        alignas(NLMSG_ALIGNTO) char buffer[16384];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))) {
                continue;
            }
            const auto* connector =
                static_cast<const cn_msg*>(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(buffer)));
            proc_event event;
            std::memcpy(&event, connector->data, sizeof(event));
            const bool fork = event.what == proc_event::PROC_EVENT_FORK &&
                              event.event_data.fork.child_pid == event.event_data.fork.child_tgid;
            const bool process = fork || event.what == proc_event::PROC_EVENT_EXEC ||
                                 (event.what == proc_event::PROC_EVENT_EXIT &&
                                  event.event_data.exit.process_pid == event.event_data.exit.process_tgid);
            if (process) {
                ++count_;
            }
            if (fork) {
                ++forks_;
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> count_{0};
    std::atomic<unsigned long long> forks_{0};
    std::thread reader_;
};

}  // namespace bench
