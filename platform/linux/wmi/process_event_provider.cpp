#include "wmi/process_event_provider.h"

#include "wmi/connector_news.h"
#include "wmi/netlink_proc_connector.h"
#include "wmi/process_scan.h"
#include "wmi/process_table.h"
#include "procfs/procfs.h"
#include "wmi/wbem_class_object.h"

#include <platform/com_diagnostics.h>
#include <platform/com_ptr.h>
#include <platform/unique_fd.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::wmi {
namespace {

constexpr size_t kEventsPerIndicate = 64;
// How long a provider thread waits after a failure before it tries again.
constexpr std::chrono::milliseconds kPauseAfterFailure(100);

// While the connector works, the table is resynchronised at this interval:
// the listing catches a start or end the connector could not tell, and a
// process whose news could not be read is read again. An overrun is
// rescanned for in full at once.
constexpr std::chrono::seconds kResyncInterval{60};

// After the first message of the connector wakes its reader, news gathers for
// kGatherWindowMs before it is taken and handled at once; while news comes
// thick the reader sleeps kSteadyWindowMs between reads instead, so it wakes
// about 80 times a second however many processes start (connector_news.h).
// While windows follow each other closely, a process born in a window that
// still runs is held over to the next if it is younger than a gather window,
// so one that ends within 6 ms of its start costs no read of procfs; a start
// is followed within a steady window and a gather window (18 ms), well inside
// the bound on following it (twice a module's period plus 50 ms) and under
// the 20 ms that a creation event may take.
constexpr std::chrono::milliseconds kGatherWindow(kGatherWindowMs);
constexpr std::chrono::milliseconds kSteadyWindow(kSteadyWindowMs);
constexpr uint64_t kGatherWindowNs = uint64_t{kGatherWindowMs} * 1'000'000;

// News handled at most at once; more waiting is handled in further rounds.
constexpr size_t kMostNewsPerWindow = 8192;

// CLOCK_MONOTONIC, the connector's clock, in nanoseconds.
uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

struct Subscription {
    IWbemObjectSink* handler;  // counted reference, released when cancelled
    ProcessEventKind kind;
    uint32_t withinMs;
    bool sendStatus;
    bool cancelled = false;
    int inflight = 0;  // Indicate calls running now
};

// The subscriptions of one services object, shared with the threads that deliver to them.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // signalled when an Indicate returns
    std::vector<std::shared_ptr<Subscription>> subscriptions;

    uint32_t ShortestIntervalLocked() const {
        uint32_t shortest = UINT32_MAX;
        for (const auto& s : subscriptions) {
            shortest = std::min(shortest, s->withinMs);
        }
        return shortest;
    }
};

// The subscription whose Indicate runs on this thread, if any: a sink may cancel
// itself from inside Indicate, and that call must not wait for itself.
thread_local const Subscription* deliveringNow = nullptr;

bool ConnectorAllowed(const std::string& root) {
    const char* forbid = std::getenv(kNoNetlinkVariable);
    if (forbid != nullptr && std::strcmp(forbid, "1") == 0) {
        return false;
    }
    // The connector reports the machine's pids; a fixture tree has others.
    return procfs::IsLiveRoot(root);
}

// Names show in /proc/<pid>/task/*/comm, top and debuggers.
void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// The threads of a running provider and the state they share. Threads hold a
// reference to their worker, so it outlives a thread that was detached because
// it stopped itself (a cancel from inside Indicate).
class Worker : public std::enable_shared_from_this<Worker> {
public:
    Worker(std::shared_ptr<Registry> registry, std::string root)
        : registry_(std::move(registry)), root_(std::move(root)) {}

    bool Start(bool useConnector, uint32_t intervalMs) {
        intervalMs_ = intervalMs;
        wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wakeFd_) {
            return false;
        }
        // Listen first, then take the baseline: a process that starts in
        // between is reported once (the table knows it by pid and start time).
        if (useConnector) {
            connector_ = ProcConnector::Open(nullptr);
        }
        bool listed = false;
        table_.Reset(ScanProcesses(root_, &listed));
        if (!listed) {
            return false;
        }
        // Set before any thread starts: the poll thread reads it under the mutex.
        connectorAlive_ = static_cast<bool>(connector_);
        try {
            auto self = shared_from_this();
            threads_.emplace_back([self] {
                NameThisThread("wmi-poll");
                self->RunGuarded([&] { self->PollLoop(); });
            });
            if (connector_) {
                threads_.emplace_back([self] {
                    NameThisThread("wmi-netlink");
                    self->RunGuarded([&] { self->ConnectorLoop(); });
                });
            }
        } catch (const std::exception&) {
            RequestStop();
            Join();
            return false;
        }
        return true;
    }

    void SetInterval(uint32_t intervalMs) {
        std::lock_guard lock(mutex_);
        intervalMs_ = intervalMs;
        ++intervalChanges_;
        pollWake_.notify_all();
    }

    void RequestStop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        pollWake_.notify_all();
        if (wakeFd_) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(wakeFd_.get(), &one, sizeof(one));
        }
    }

    // Joins every thread but the caller's own, which is detached and ends on
    // its own once it returns from the call it is in.
    void Join() {
        for (std::thread& thread : threads_) {
            if (!thread.joinable()) {
                continue;
            }
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

private:
    // Runs `loop` until it returns. No exception may leave a thread of the
    // provider: after one (out of memory, most likely) the loop starts again
    // after a pause, with a full scan, unless a stop was asked meanwhile. The
    // loops keep their state in the worker, so nothing but the news in hand
    // is lost, and the rescan finds what that news was.
    template <typename Loop>
    void RunGuarded(Loop loop) {
        for (;;) {
            try {
                loop();
                return;
            } catch (const std::exception&) {
            }
            std::unique_lock lock(mutex_);
            if (pollWake_.wait_for(lock, kPauseAfterFailure, [&] { return stop_; })) {
                return;
            }
            rescan_ = true;
            lock.unlock();
            pollWake_.notify_all();
        }
    }

    // What one thread's deliveries reuse from call to call, so that an event
    // costs no allocation beyond its own two objects.
    struct DeliveryScratch {
        std::vector<com_ptr<IWbemClassObject>> objects;
        std::vector<IWbemClassObject*> raw;
        std::vector<std::shared_ptr<Subscription>> targets;
    };

    // Delivers the events on the thread that found them, in their order, in
    // runs of one kind: handing them to another thread would cost a wake-up
    // per event, more than the event itself.
    void Deliver(std::vector<ProcessEvent>& events, DeliveryScratch& scratch) {
        for (size_t begin = 0; begin < events.size();) {
            const ProcessEventKind kind = events[begin].kind;
            size_t end = begin + 1;
            while (end < events.size() && end - begin < kEventsPerIndicate && events[end].kind == kind) {
                ++end;
            }
            DeliverRun(kind, events.data() + begin, end - begin, scratch);
            begin = end;
        }
        events.clear();
    }

    void RequestRescan() {
        {
            std::lock_guard lock(mutex_);
            rescan_ = true;
        }
        pollWake_.notify_all();
    }

    // News was left to a diff scan (scan mode): the poll thread makes one
    // at the subscription's interval after its last scan.
    void RequestDiffScan() {
        std::lock_guard lock(mutex_);
        if (!diffScanDue_) {
            diffScanDue_ = true;
            ++intervalChanges_;
            pollWake_.notify_all();
        }
    }

    // The socket failed: polling goes on alone at its interval, starting
    // with a rescan.
    void ConnectorLost() {
        {
            std::lock_guard lock(mutex_);
            connectorAlive_ = false;
        }
        RequestRescan();
    }

    // While the connector reports every change, the table is scanned only to
    // resynchronise now and then (and at once after an overrun); without it,
    // and while news waits for a diff scan (scan mode), at the shortest
    // WITHIN interval asked for.
    void PollLoop() {
        std::unique_lock lock(mutex_);
        auto lastScan = std::chrono::steady_clock::now();
        std::vector<ProcessEvent> events;
        DeliveryScratch scratch;
        while (!stop_) {
            const uint64_t seenChanges = intervalChanges_;
            const bool atInterval = !connectorAlive_ || diffScanDue_;
            const auto due =
                lastScan + (atInterval ? std::chrono::milliseconds(intervalMs_) : kResyncInterval);
            pollWake_.wait_until(lock, due,
                                 [&] { return stop_ || rescan_ || intervalChanges_ != seenChanges; });
            if (stop_) {
                break;
            }
            if (!rescan_ && std::chrono::steady_clock::now() < due) {
                continue;  // new interval: wait again
            }
            // Beside a working connector that lost nothing, the records it
            // keeps up to date need no second reading.
            const bool resync = connectorAlive_ && !rescan_;
            rescan_ = false;
            diffScanDue_ = false;
            lock.unlock();
            lastScan = std::chrono::steady_clock::now();
            const uint64_t mark = table_.BeginScan();
            const std::vector<ProcessRecord> scan =
                resync ? ScanProcesses(root_,
                                       [this](uint32_t pid, ProcessRecord& record) {
                                           return table_.FindUpToDate(pid, record);
                                       })
                       : ScanProcesses(root_);
            table_.ApplyScan(mark, scan, events);
            Deliver(events, scratch);
            lock.lock();
        }
    }

    void ConnectorLoop() {
        std::vector<ConnectorEvent> news;
        std::vector<ProcessEvent> events;
        DeliveryScratch scratch;
        auto lastWindow = std::chrono::steady_clock::time_point{};
        // Handles the news in hand as one window and delivers what it made.
        // False when the socket can no longer be trusted to pass the thread
        // exits that are needed.
        const auto handle = [&](bool thick, uint64_t oldEnoughNs) {
            news_.HandleWindow(news, events, thick, oldEnoughNs);
            bool passing = true;
            if (const auto groups = news_.TakeLeaderlessChange()) {
                passing = connector_->PassThreadExitsOf(*groups);
                news_.RecheckLeaderless(events);
            }
            news_.SetScanMode(scanSwitch_.Update(news_.TakeOutlivers(), std::chrono::steady_clock::now()));
            if (news_.TakeScanDue()) {
                RequestDiffScan();
            }
            Deliver(events, scratch);
            return passing;
        };
        // While news comes thick (this window had more than a lone process's
        // fork, exec and exit, and followed the last one closely), the next
        // window is a sleep of kSteadyWindowMs that only a stop ends, then a
        // read of what gathered: one wake-up a window instead of two (its
        // first message and its end), and half as many windows. A window that
        // finds nothing ends it. Thinner news does not start it: the sleep
        // would most likely find nothing and cost a wake-up more.
        constexpr size_t kSteadyFromNews = 4;
        bool steady = false;
        for (;;) {
            pollfd fds[2] = {{connector_->Fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
            int ready = 0;
            if (steady) {
                ready = poll(&fds[1], 1, kSteadyWindowMs);
                if (ready == 0) {
                    fds[0].revents = POLLIN;
                    ready = 1;
                }
            } else {
                // Processes held over from the last window are handled within a
                // window's time, news or not.
                ready = poll(fds, 2, news_.HoldsNews() ? kGatherWindowMs : -1);
                if (ready > 0 && (fds[0].revents & POLLIN) != 0 && (fds[1].revents & POLLIN) == 0) {
                    // Let the window's news gather; a stop ends the wait at once.
                    pollfd stop{wakeFd_.get(), POLLIN, 0};
                    poll(&stop, 1, kGatherWindowMs);
                }
            }
            {
                std::lock_guard lock(mutex_);
                if (stop_) {
                    return;
                }
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (ready == 0) {
                if (!handle(false, 0)) {
                    break;
                }
                continue;
            }
            // An error shown by poll (an overrun the kernel marked on the
            // socket) is read like data: Read tells an overrun from a failure.
            if ((fds[0].revents & POLLNVAL) != 0) {
                break;
            }
            const bool troubled = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
            size_t taken = 0;
            bool thick = false;
            for (bool more = true, first = true; more; first = false) {
                switch (connector_->Read(news)) {
                case ProcConnector::ReadResult::Events: break;
                case ProcConnector::ReadResult::LastEvents: more = false; break;
                case ProcConnector::ReadResult::NothingMore:
                    // An error that reads as nothing would wake poll again at once.
                    if (first && troubled) {
                        ConnectorLost();
                        return;
                    }
                    more = false;
                    break;
                // The kernel dropped messages: only a full scan can tell what happened.
                case ProcConnector::ReadResult::Overrun: RequestRescan(); break;
                case ProcConnector::ReadResult::Failed: ConnectorLost(); return;
                }
                if (!more || news.size() >= kMostNewsPerWindow) {
                    taken += news.size();
                    // Holding a new process over pays only while news comes
                    // thick: then the next window follows at once. A lone
                    // start is read now, without a wake-up more for it. After
                    // a steady window only the processes younger than a
                    // gather window are held, so that a start is followed
                    // within a steady window and a gather window.
                    const auto now = std::chrono::steady_clock::now();
                    thick = now - lastWindow < 2 * (steady ? kSteadyWindow : kGatherWindow);
                    if (!handle(thick, steady ? MonotonicNs() - kGatherWindowNs : 0)) {
                        ConnectorLost();
                        return;
                    }
                    lastWindow = now;
                }
            }
            steady = thick && taken >= (steady ? 1 : kSteadyFromNews);
        }
        ConnectorLost();
    }

    void DeliverRun(ProcessEventKind kind, const ProcessEvent* batch, size_t count,
                    DeliveryScratch& scratch) {
        auto& [objects, raw, targets] = scratch;
        // Released on every way out: the sinks hold their own references.
        struct Clear {
            DeliveryScratch& scratch;
            ~Clear() {
                scratch.targets.clear();
                scratch.raw.clear();
                scratch.objects.clear();
            }
        } clear{scratch};
        for (const ProcessEvent& event : std::span(batch, count)) {
            auto target = MakeProcessInstance(event.process);
            if (!target) {
                continue;
            }
            auto object = MakeInstanceEvent(kind, target.get());
            if (!object) {
                continue;
            }
            raw.push_back(object.get());
            objects.push_back(std::move(object));
        }
        if (raw.empty()) {
            return;
        }

        {
            std::lock_guard lock(registry_->mutex);
            for (const auto& s : registry_->subscriptions) {
                if (s->kind == kind && !s->cancelled) {
                    targets.push_back(s);
                }
            }
        }
        for (const auto& s : targets) {
            {
                std::lock_guard lock(registry_->mutex);
                if (s->cancelled) {
                    continue;
                }
                ++s->inflight;
            }
            // Our own reference for the call: the sink may cancel itself inside it.
            com_ptr<IWbemObjectSink> handler(s->handler);
            deliveringNow = s.get();
            try {
                handler->Indicate(static_cast<LONG>(raw.size()), raw.data());
            } catch (...) {
                // A sink that throws loses this batch; the call still ends,
                // so a cancel waiting for it is not held up.
            }
            deliveringNow = nullptr;
            handler.reset();
            {
                std::lock_guard lock(registry_->mutex);
                --s->inflight;
            }
            registry_->idle.notify_all();
        }
    }

    std::shared_ptr<Registry> registry_;
    const std::string root_;
    ProcessTable table_;
    std::optional<ProcConnector> connector_;
    ProcfsReads reads_{root_};
    // The connector's news, window by window (connector thread only).
    ConnectorNews news_{table_, reads_};
    ScanModeSwitch scanSwitch_;  // connector thread only
    unique_fd wakeFd_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable pollWake_;
    bool stop_ = false;
    bool rescan_ = false;
    bool connectorAlive_ = false;  // the connector reader runs and reports every change
    bool diffScanDue_ = false;     // news was left to a diff scan (scan mode)
    uint32_t intervalMs_ = 1000;
    uint64_t intervalChanges_ = 0;
};

}  // namespace

class ProcessEventProvider::Engine {
public:
    ~Engine() {
        std::vector<IWbemObjectSink*> handlers;
        {
            std::lock_guard lock(registry_->mutex);
            for (const auto& s : registry_->subscriptions) {
                handlers.push_back(s->handler);
            }
        }
        for (IWbemObjectSink* handler : handlers) {
            Cancel(handler);
        }
    }

    HRESULT Subscribe(const EventQuery& query, IWbemObjectSink* handler, bool sendStatus) {
        std::lock_guard lifecycle(lifecycle_);
        if (!worker_) {
            const std::string root = procfs::Root();
            auto worker = std::make_shared<Worker>(registry_, root);
            if (!worker->Start(ConnectorAllowed(root), query.withinMs)) {
                return WBEM_E_FAILED;
            }
            worker_ = std::move(worker);
        }
        uint32_t shortest = 0;
        {
            std::lock_guard lock(registry_->mutex);
            auto subscription =
                std::make_shared<Subscription>(Subscription{handler, query.kind, query.withinMs, sendStatus});
            registry_->subscriptions.push_back(std::move(subscription));
            handler->AddRef();
            shortest = registry_->ShortestIntervalLocked();
        }
        worker_->SetInterval(shortest);
        return WBEM_S_NO_ERROR;
    }

    HRESULT Cancel(IWbemObjectSink* handler) {
        std::vector<std::shared_ptr<Subscription>> cancelled;
        {
            std::unique_lock lock(registry_->mutex);
            auto& list = registry_->subscriptions;
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->handler == handler) {
                    (*it)->cancelled = true;
                    cancelled.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            if (cancelled.empty()) {
                return WBEM_E_NOT_FOUND;
            }
            registry_->idle.wait(lock, [&] {
                return std::all_of(cancelled.begin(), cancelled.end(), [](const auto& s) {
                    return s->inflight == (deliveringNow == s.get() ? 1 : 0);
                });
            });
        }
        for (const auto& s : cancelled) {
            if (s->sendStatus) {
                s->handler->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
            }
            s->handler->Release();
        }
        std::shared_ptr<Worker> stopping;
        {
            std::lock_guard lifecycle(lifecycle_);
            uint32_t shortest = 0;
            bool empty = false;
            {
                std::lock_guard lock(registry_->mutex);
                empty = registry_->subscriptions.empty();
                shortest = registry_->ShortestIntervalLocked();
            }
            if (empty) {
                stopping = std::move(worker_);
            } else if (worker_) {
                worker_->SetInterval(shortest);
            }
        }
        // Joined outside the lock: a thread being joined may be inside an
        // Indicate that subscribes anew.
        if (stopping) {
            stopping->RequestStop();
            stopping->Join();
        }
        return WBEM_S_NO_ERROR;
    }

private:
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
    std::mutex lifecycle_;  // guards worker_; taken before registry_->mutex
    std::shared_ptr<Worker> worker_;
};

ProcessEventProvider::ProcessEventProvider() : engine_(std::make_shared<Engine>()) {}

ProcessEventProvider::~ProcessEventProvider() = default;

HRESULT ProcessEventProvider::Subscribe(const EventQuery& query, IWbemObjectSink* handler, bool sendStatus) {
    return engine_->Subscribe(query, handler, sendStatus);
}

HRESULT ProcessEventProvider::Cancel(IWbemObjectSink* handler) {
    return engine_->Cancel(handler);
}

}  // namespace platform::wmi

namespace platform::diagnostics {

bool ProcessConnectorUsable() {
    if (!wmi::ConnectorAllowed(procfs::Root())) {
        return false;
    }
    return wmi::ProcConnector::Open(nullptr).has_value();
}

}  // namespace platform::diagnostics
