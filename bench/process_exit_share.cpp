// How much of the CPU time of short-lived watched processes a process module
// attributes, when their parent reaps them as soon as they end.
//
//   bench_process_exit_share [children per row]   # default 12
//
// Each row runs a system whose general module and process module sample at
// the row's rate (so the module samples on every tick), driven tick by tick
// in the acquisition thread's order: the CPU-time snapshot, the modules'
// Acquire, the process module's Refresh. The module's own accounting is
// summed: the growth of its listed processes' times over each window (what
// its CPU-load percent is made of, before the division and truncation).
//
// The watched processes are copies of the test child under a name of their
// own, three at a time: each idles for 1.5 s (so that the module lists it
// whatever the event source), burns 1 s of its own CPU time and exits; the
// benchmark reaps it at once with wait4. Their CPU time by wait4 is the
// reference.
//
// The rows are run twice: as started (with CAP_NET_ADMIN: exit records and
// the process connector), and in a child of the benchmark whose capability
// bounding set lacks CAP_NET_ADMIN (no exit records, polling once a second).
//
//   bench_process_exit_share --short-lived [seconds]   # default 30
//
// Short-lived processes instead, at 1 Hz and 10 Hz: for `seconds`, three at a
// time, each burning 50 to 500 ms of CPU time from its start and exiting.
// "exec": the benchmark forks and execs each one (burn-exit, no idle);
// "fork": one watched parent (fork-burn) forks them without an exec, so they
// carry its name from their start. The module's counted CPU time (the growth
// that its loads are made of) is compared with wait4's of the children (for
// "fork", of the parent, which includes the children it reaped).
#include <driver/acquisition.h>
#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_process.h>
#include <platform/handle_diagnostics.h>
#include <platform/text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char16_t* kConfigurationType = u"32514E44-0001-14F7-5354-415455532020";
constexpr int kConcurrent = 3;
constexpr int kIdleMs = 1500;
constexpr int kBurnMs = 1000;
constexpr const char* kUnprivilegedFlag = "--without-net-admin";
constexpr const char* kShortLivedFlag = "--short-lived";

ULONGLONG Units(const timeval& t) {
    return static_cast<ULONGLONG>(t.tv_sec) * 10'000'000ULL + static_cast<ULONGLONG>(t.tv_usec) * 10ULL;
}

// A copy of the test child under a name no other process has.
class WatchedProgram {
public:
    WatchedProgram() {
        name_ = "sxs-" + std::to_string(::getpid());
        folder_ = std::filesystem::temp_directory_path() / (name_ + ".d");
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / name_).string();
        std::filesystem::copy_file(std::string(STATUS_BIN_DIR) + "/status_test_child", path_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~WatchedProgram() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

private:
    std::string name_;
    std::filesystem::path folder_;
    std::string path_;
};

// Starts `count` children, `kConcurrent` at a time, reaps each at once and
// sums their CPU time.
// How the children of a row are started.
struct ChurnPlan {
    int count = 0;          // children started, one every (idle + burn) / kConcurrent
    int seconds = 0;        // or, when above 0: short-lived children for this long
    bool forkOnly = false;  // short-lived: one fork-burn parent instead of an exec each
};

class Churn {
public:
    Churn(const WatchedProgram& program, const ChurnPlan& plan)
        : plan_(plan), thread_([this, path = program.Path()] { Run(path); }) {}
    ~Churn() { thread_.join(); }
    bool Done() const { return done_.load(); }
    ULONGLONG UsedUnits() const { return used_.load(); }
    int Failed() const { return failed_.load(); }

private:
    static pid_t Start(const std::string& path, const char* mode, const std::string& first,
                       const std::string& second) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::execl(path.c_str(), path.c_str(), "0", mode, first.c_str(), second.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }

    // Starts one burn-exit child; the caller holds mutex_ and has a free slot.
    void StartLocked(const std::string& path, const std::string& burnMs, const std::string& idleMs) {
        if (Start(path, "burn-exit", burnMs, idleMs) > 0) {
            ++running_;
        } else {
            ++failed_;
            ++reaped_;
        }
    }

    void Run(const std::string& path) {
        if (plan_.seconds <= 0) {
            RunCounted(path, plan_.count);
            return;
        }
        if (plan_.forkOnly) {
            const pid_t pid = Start(path, "fork-burn", std::to_string(plan_.seconds), "7");
            {
                std::lock_guard lock(mutex_);
                ++running_;
            }
            childStarted_.notify_all();
            Reap(pid > 0 ? 1 : 0);
            if (pid <= 0) {
                ++failed_;
            }
            done_ = true;
            return;
        }
        // Short-lived children back to back, kConcurrent at a time.
        unsigned seed = 7;
        int started = 0;
        std::thread reaper([this] { Reap(-1); });
        const auto end = Clock::now() + std::chrono::seconds(plan_.seconds);
        while (Clock::now() < end) {
            std::unique_lock lock(mutex_);
            slotFree_.wait(lock, [this] { return running_ < kConcurrent; });
            StartLocked(path, std::to_string(50 + ::rand_r(&seed) % 451), "0");
            ++started;
            lock.unlock();
            childStarted_.notify_all();
        }
        {
            std::lock_guard lock(mutex_);
            expected_ = started;
        }
        childStarted_.notify_all();
        reaper.join();
        done_ = true;
    }

    // Starts the children on a steady schedule, at most kConcurrent at once;
    // reaping runs on a thread of its own, so that a child is reaped the
    // moment it ends and never read as a zombie.
    void RunCounted(const std::string& path, int count) {
        std::thread reaper([this, count] { Reap(count); });
        for (int started = 0; started < count; ++started) {
            std::unique_lock lock(mutex_);
            slotFree_.wait(lock, [this] { return running_ < kConcurrent; });
            StartLocked(path, std::to_string(kBurnMs), std::to_string(kIdleMs));
            lock.unlock();
            childStarted_.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds((kIdleMs + kBurnMs) / kConcurrent));
        }
        reaper.join();
        done_ = true;
    }

    // Reaps `count` children, or (count -1) as many as expected_ says once it is set.
    void Reap(int count) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                const auto all = [&] { return reaped_ == (count >= 0 ? count : expected_); };
                childStarted_.wait(lock, [&] { return running_ > 0 || all(); });
                if (all()) {
                    return;
                }
            }
            int status = 0;
            rusage usage{};
            const pid_t pid = ::wait4(-1, &status, 0, &usage);
            if (pid < 0) {
                continue;  // EINTR
            }
            {
                std::lock_guard lock(mutex_);
                --running_;
                ++reaped_;
            }
            slotFree_.notify_all();
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                used_ += Units(usage.ru_utime) + Units(usage.ru_stime);
            } else {
                ++failed_;
            }
        }
    }

    const ChurnPlan plan_;
    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::condition_variable childStarted_;
    int running_ = 0;
    int reaped_ = 0;
    int expected_ = -1;  // short-lived children: how many were started, once all were
    std::atomic<bool> done_{false};
    std::atomic<ULONGLONG> used_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

std::string ConfigurationText(const std::string& name, int rateHz) {
    const std::string rate = std::to_string(rateHz);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n"
           "<system type=\"1\" active=\"true\">\n"
           "<module type=\"256\" active=\"true\"><channel type=\"257\" id=\"1\" sampleRate=\"" +
           rate +
           "\" active=\"true\"/></module>\n"
           "<module type=\"512\" active=\"true\" sampleRate=\"" +
           rate + "\"><parameter name=\"processName\">" + name +
           "</parameter>\n<channel type=\"513\" id=\"11\" sampleRate=\"" + rate +
           "\" active=\"true\"/>\n</module>\n</system>\n</configuration>\n";
}

struct RowResult {
    ULONGLONG attributed = 0;
    ULONGLONG used = 0;
    int failed = 0;
};

// One row: the module driven at `rateHz` while `children` children churn.
RowResult RunRow(int rateHz, const ChurnPlan& plan) {
    WatchedProgram program;
    const auto file = std::filesystem::temp_directory_path() / (program.Name() + ".xml");
    std::ofstream(file) << ConfigurationText(program.Name(), rateHz);
    CStatusConfiguration root;
    if (FAILED(root.Load(platform::WideFromUtf8(file.string()).c_str(), kConfigurationType))) {
        throw std::runtime_error("the benchmark configuration was refused");
    }
    std::filesystem::remove(file);
    CStatusSystem& system = *SystemAt(root, 0);
    PrepareSystems(root);
    auto& module = *static_cast<CStatusModuleProcess*>(system.ModuleAt(1));
    const auto period = std::chrono::milliseconds(1000 / rateHz);

    RowResult result;
    system.context->UpdateCpuTimes(system.cpuTimes);
    module.Refresh(FALSE);
    {
        Churn churn(program, plan);
        // Ticks on absolute deadlines until every child has ended, and two
        // more periods so that the last ends are sampled.
        auto next = Clock::now() + period;
        std::optional<Clock::time_point> endedAt;
        for (;;) {
            std::this_thread::sleep_until(next);
            next += period;
            LONGLONG timeStamp = 0;
            CRixNode::GetTimeStamp(&timeStamp);
            system.context->UpdateCpuTimes(system.cpuTimes);
            system.ModuleAt(0)->Acquire(timeStamp);
            module.Acquire(timeStamp);
            result.attributed += module.CountedInLastSample();
            module.Refresh(TRUE);
            if (churn.Done() && !endedAt) {
                endedAt = Clock::now();
            }
            if (endedAt && Clock::now() - *endedAt > 2 * period + 100ms) {
                break;
            }
        }
        result.used = churn.UsedUnits();
        result.failed = churn.Failed();
    }
    StopSystems(root);
    root.Clear();
    return result;
}

void PrintRow(const char* privilege, int rate, const char* children, const RowResult& row) {
    const double share =
        row.used > 0 ? 100.0 * static_cast<double>(row.attributed) / static_cast<double>(row.used) : 0.0;
    std::printf("%-28s %5d Hz %9s %12.1f %12.1f %9.2f %%%s\n", privilege, rate, children,
                static_cast<double>(row.used) / 1e4, static_cast<double>(row.attributed) / 1e4, share,
                row.failed > 0 ? "  (some children failed)" : "");
    std::fflush(stdout);
}

void RunShortLivedRows(const char* privilege, int seconds) {
    for (const int rate : {1, 10}) {
        for (const bool forkOnly : {false, true}) {
            PrintRow(privilege, rate, forkOnly ? "fork" : "exec",
                     RunRow(rate, {.seconds = seconds, .forkOnly = forkOnly}));
        }
    }
}

void RunRows(const char* privilege, int children) {
    for (const int rate : {2, 10}) {
        const RowResult row = RunRow(rate, {.count = children});
        PrintRow(privilege, rate, std::to_string(children).c_str(), row);
    }
}

// Runs this benchmark again in a child whose capability bounding set lacks
// CAP_NET_ADMIN, so that not even root regains it at exec.
int RunWithoutNetAdmin(const char* self, int children, bool shortLived) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0) {
            std::perror("prctl(PR_CAPBSET_DROP)");
            ::_exit(2);
        }
        const std::string count = std::to_string(children);
        if (shortLived) {
            ::execl(self, self, kShortLivedFlag, count.c_str(), kUnprivilegedFlag, nullptr);
        } else {
            ::execl(self, self, count.c_str(), kUnprivilegedFlag, nullptr);
        }
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool shortLived = argc > 1 && std::strcmp(argv[1], kShortLivedFlag) == 0;
    const int first = shortLived ? 2 : 1;
    const int amount = argc > first ? std::max(1, std::atoi(argv[first])) : (shortLived ? 30 : 12);
    const bool unprivileged = argc > first + 1 && std::strcmp(argv[first + 1], kUnprivilegedFlag) == 0;
    if (!unprivileged) {
        std::printf("%-28s %8s %9s %12s %12s %11s\n", "exit records", "rate", "children", "used ms",
                    "counted ms", "share");
    }
    const char* privilege =
        PlatformTaskExitRecordsActive() ? "yes (CAP_NET_ADMIN)" : "no (without CAP_NET_ADMIN)";
    try {
        if (shortLived) {
            RunShortLivedRows(privilege, amount);
        } else {
            RunRows(privilege, amount);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_process_exit_share: %s\n", error.what());
        return 1;
    }
    if (!unprivileged && PlatformTaskExitRecordsActive()) {
        return RunWithoutNetAdmin(argv[0], amount, shortLived);
    }
    return 0;
}
