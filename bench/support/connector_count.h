// Counts the process events of the whole machine (fork, exec and exit of
// processes, not threads) on a process-connector socket of its own, so that a
// benchmark can divide the provider's CPU time by the events it had to handle:
// on a shared machine other users' processes start and end too. Needs
// CAP_NET_ADMIN; without it Count() stays 0.
//
// Its reader is also the floor under the provider's: the same socket (the
// platform's ProcConnector, with its kernel filter and recvmmsg batches), woken
// by the first message and then letting news gather for the same window before
// it takes everything at once, and doing nothing with the news but count it.
#pragma once

#include "wmi/connector_news.h"
#include "wmi/netlink_proc_connector.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

class ConnectorCount {
public:
    // The name of the counting thread, whose CPU time is not the plug-in's.
    static constexpr const char* kThreadName = "bench-counter";

    ConnectorCount() : connector_(platform::wmi::ProcConnector::Open(nullptr)) {
        if (connector_) {
            reader_ = std::thread([this] {
                pthread_setname_np(pthread_self(), kThreadName);
                Read();
            });
        }
    }
    ~ConnectorCount() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    ConnectorCount(const ConnectorCount&) = delete;
    ConnectorCount& operator=(const ConnectorCount&) = delete;

    bool Usable() const { return connector_.has_value(); }
    unsigned long long Count() const { return count_.load(); }
    // The forks of processes among them: the machine's own process start rate.
    unsigned long long Forks() const { return forks_.load(); }

private:
    using Event = platform::wmi::ConnectorEvent;
    using Result = platform::wmi::ProcConnector::ReadResult;

    void Read() {
        std::vector<Event> news;
        while (!stop_) {
            pollfd p{connector_->Fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            ::poll(nullptr, 0, platform::wmi::kGatherWindowMs);  // the provider's window
            for (Result result = Result::Events; result == Result::Events || result == Result::Overrun;) {
                result = connector_->Read(news);
            }
            for (const Event& event : news) {
                if (event.type != Event::Type::ThreadExit) {
                    ++count_;
                }
                if (event.type == Event::Type::NewProcess) {
                    ++forks_;
                }
            }
            news.clear();
        }
    }

    std::optional<platform::wmi::ProcConnector> connector_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> count_{0};
    std::atomic<unsigned long long> forks_{0};
    std::thread reader_;
};

}  // namespace bench
