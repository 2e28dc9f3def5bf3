// How soon a process module's channels follow a watched process that starts
// and ends during a run: a system with a CPU-load channel and a process module
// at 10 Hz is run through PrepareSystems, StartSystems and StopSystems, and in
// each run a copy of /bin/sleep under the watched name is started and killed.
//
//   bench_process_follow_latency [connector runs] [polling runs]
//
// For each event source (the kernel's process connector, then polling alone)
// it prints p50, p99 (nearest rank) and the maximum of:
//   start        posix_spawn to the first thread count >= 1,
//   end          kill() to the first thread count 0,
//   list emptied kill() to the first CPU load 255 (no process listed),
// measured on a monotonic clock when the data callback receives the value.
#include <driver/acquisition.h>
#include <modules/data_delivery.h>
#include <driver/status_configuration.h>
#include <platform/com_diagnostics.h>
#include <platform/text.h>
#include "support/loaded_configuration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kNoNetlinkVariable = "STATUS_WMI_NO_NETLINK";
constexpr int kModulePeriodMs = 100;
constexpr DWORD kLoad = 11;
constexpr DWORD kThreads = 13;
constexpr BYTE kEmptyListLoad = 255;
// A generous wait for each step; a sample that takes longer counts as missed.
constexpr auto kLimit = 15s;

// ---- what the data callback receives -------------------------------------------

struct Arrival {
    DWORD channelId;
    DWORD value;
    Clock::time_point at;
};

class Recorder {
public:
    void Add(const Arrival& arrival) {
        {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(arrival);
        }
        changed_.notify_all();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        arrivals_.clear();
    }
    // The first arrival after `since` that satisfies `wanted`, waiting up to kLimit.
    std::optional<Clock::time_point> WaitFirst(Clock::time_point since,
                                               const std::function<bool(const Arrival&)>& wanted) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        changed_.wait_for(lock, kLimit, [&] {
            for (const Arrival& arrival : arrivals_) {
                if (arrival.at > since && wanted(arrival)) {
                    found = arrival.at;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<DWORD> LastOf(DWORD channelId) {
        std::lock_guard lock(mutex_);
        for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
            if (it->channelId == channelId) {
                return it->value;
            }
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrival> arrivals_;
};

Recorder recorder;

LONG Record(DWORD channelId, DWORD, const LONGLONG*, DWORD, const void* value) {
    const Clock::time_point now = Clock::now();
    DWORD number = 0;
    if (channelId == kLoad) {
        number = *static_cast<const BYTE*>(value);
    } else if (channelId == kThreads) {
        std::memcpy(&number, value, sizeof(number));
    } else {
        return 0;
    }
    recorder.Add({channelId, number, now});
    return 0;
}

// ---- the run ----------------------------------------------------------------

// The configuration of the run, written into `folder`: the system CPU load and
// the three channels of a process module watching `processName`.
std::filesystem::path WrittenConfiguration(const std::filesystem::path& folder,
                                           const std::string& processName) {
    const auto file = folder / "configuration.xml";
    const std::string rate = std::to_string(1000 / kModulePeriodMs);
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n"
                           "<system type=\"1\" active=\"true\">\n"
                           "<module type=\"256\" active=\"true\"><channel type=\"257\" id=\"1\" sampleRate=\""
                        << rate
                        << "\" active=\"true\"/></module>\n"
                           "<module type=\"512\" active=\"true\" sampleRate=\""
                        << rate << "\"><parameter name=\"processName\">" << processName
                        << "</parameter>\n"
                           "<channel type=\"513\" id=\"11\" sampleRate=\""
                        << rate << "\" active=\"true\"/>\n<channel type=\"514\" id=\"12\" sampleRate=\""
                        << rate << "\" active=\"true\"/>\n<channel type=\"515\" id=\"13\" sampleRate=\""
                        << rate << "\" active=\"true\"/>\n</module>\n</system>\n</configuration>\n";
    return file;
}

// A started run, stopped with the object.
class RunningSystems {
public:
    explicit RunningSystems(CStatusConfiguration& root) : root_(root) {
        PrepareSystems(root_);
        StartSystems(root_);
    }
    ~RunningSystems() { StopSystems(root_); }
    RunningSystems(const RunningSystems&) = delete;
    RunningSystems& operator=(const RunningSystems&) = delete;

private:
    CStatusConfiguration& root_;
};

// The watched child; killed and reaped with the object at the latest.
class Child {
public:
    explicit Child(const std::string& program) {
        std::string path = program;
        std::string seconds = "300";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Started() const { return pid_ > 0; }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Sample {
    std::optional<double> start, end, emptied;
};

// One run: the lead second and the first empty tick, then the child's start
// and its kill, each after a pause of a period plus a random part of
// `phaseMs`, so that the steps fall at every point of the tick period and of
// the polling interval.
Sample MeasureOneRun(CStatusConfiguration& root, const std::string& program, std::mt19937& random,
                     int phaseMs) {
    std::uniform_int_distribution<int> phase(0, phaseMs);
    recorder.Clear();
    RunningSystems run(root);
    Sample sample;
    const Clock::time_point started = Clock::now();
    if (!recorder.WaitFirst(started, [](const Arrival& a) { return a.channelId == kThreads; }) ||
        recorder.LastOf(kThreads) != 0u) {
        return sample;  // no tick, or the name was already running
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kModulePeriodMs + phase(random)));

    const Clock::time_point spawned = Clock::now();
    Child child(program);
    if (!child.Started()) {
        return sample;
    }
    if (const auto at = recorder.WaitFirst(
            spawned, [](const Arrival& a) { return a.channelId == kThreads && a.value >= 1; })) {
        sample.start = MsBetween(spawned, *at);
    } else {
        return sample;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kModulePeriodMs + phase(random)));

    const Clock::time_point killed = Clock::now();
    child.Kill();
    if (const auto at = recorder.WaitFirst(
            killed, [](const Arrival& a) { return a.channelId == kThreads && a.value == 0; })) {
        sample.end = MsBetween(killed, *at);
    }
    if (const auto at = recorder.WaitFirst(
            killed, [](const Arrival& a) { return a.channelId == kLoad && a.value == kEmptyListLoad; })) {
        sample.emptied = MsBetween(killed, *at);
    }
    return sample;
}

// ---- figures ----------------------------------------------------------------

struct Figures {
    size_t samples = 0;
    size_t missed = 0;
    double p50 = 0, p99 = 0, max = 0;
};

double NearestRank(const std::vector<double>& sorted, double fraction) {
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

Figures FiguresOf(const std::vector<Sample>& samples, std::optional<double> Sample::*field) {
    std::vector<double> values;
    Figures figures;
    for (const Sample& sample : samples) {
        if (sample.*field) {
            values.push_back(*(sample.*field));
        } else {
            ++figures.missed;
        }
    }
    std::sort(values.begin(), values.end());
    figures.samples = values.size();
    if (!values.empty()) {
        figures.p50 = NearestRank(values, 0.50);
        figures.p99 = NearestRank(values, 0.99);
        figures.max = values.back();
    }
    return figures;
}

// The documented bound: an event marks the module, the list is brought up to
// date at the end of the next tick and its first values come a tick later, so
// a start or an emptied list shows within the event's time plus two module
// periods. An end needs no event (an ended process has no threads): within
// two periods.
void PrintRow(const std::string& row, const Figures& f, int eventMs) {
    const int targetMs = eventMs + 2 * kModulePeriodMs;
    std::printf("%-26s %7zu %6zu %9.1f %9.1f %9.1f   %4d ms + 2 x %d ms period = %4d ms: %s\n", row.c_str(),
                f.samples, f.missed, f.p50, f.p99, f.max, eventMs, kModulePeriodMs, targetMs,
                f.samples > 0 && f.missed == 0 && f.p99 <= targetMs ? "p99 within" : "p99 NOT within");
}

// Sets the variable while the object exists; no thread of a run may be
// running while it changes.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

struct Row {
    std::string name;
    Figures figures;
    int eventMs;
};

// `runs` runs with the event source that the variable chooses; three rows.
std::vector<Row> MeasureSource(const std::string& source, const char* noNetlink, int runs, int eventMs,
                               CStatusConfiguration& root, const std::string& program) {
    const ScopedVariable variable(kNoNetlinkVariable, noNetlink);
    std::mt19937 random(12345);
    // Polling scans once a second: the steps are spread over that interval too.
    const int phaseMs = noNetlink != nullptr ? 1000 : kModulePeriodMs;
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        samples.push_back(MeasureOneRun(root, program, random, phaseMs));
    }
    return {{source + " start", FiguresOf(samples, &Sample::start), eventMs},
            {source + " end", FiguresOf(samples, &Sample::end), 0},
            {source + " end, list emptied", FiguresOf(samples, &Sample::emptied), eventMs}};
}

}  // namespace

int main(int argc, char** argv) {
    const int connectorRuns = argc > 1 ? std::atoi(argv[1]) : 20;
    const int pollingRuns = argc > 2 ? std::atoi(argv[2]) : 8;

    const std::string name = "statusfollow" + std::to_string(::getpid());
    const auto folder = std::filesystem::temp_directory_path() / (name + ".d");
    std::filesystem::create_directories(folder);
    const std::string program = (folder / name).string();
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);

    std::vector<Row> rows;
    bool connectorUsable = false;
    {
        bench::LoadedConfiguration configuration(WrittenConfiguration(folder, name));
        SetDataCallback(&Record);
        {
            // The probe must not see a variable that forbids the connector.
            const ScopedVariable allowed(kNoNetlinkVariable, nullptr);
            connectorUsable = platform::diagnostics::ProcessConnectorUsable();
        }
        if (connectorUsable) {
            for (Row& row :
                 MeasureSource("netlink", nullptr, connectorRuns, 50, configuration.Root(), program)) {
                rows.push_back(std::move(row));
            }
        }
        for (Row& row : MeasureSource("polling", "1", pollingRuns, 1000, configuration.Root(), program)) {
            rows.push_back(std::move(row));
        }
        SetDataCallback(nullptr);
    }

    // The table comes after the runs' own output (the subscription's status lines).
    std::fflush(stdout);
    std::printf("\nwatched child followed through a run, module period %d ms; times in ms\n",
                kModulePeriodMs);
    std::printf(
        "start: posix_spawn to thread count >= 1; end: kill() to thread count 0;\n"
        "end, list emptied: kill() to CPU load 255\n");
    std::printf("%-26s %7s %6s %9s %9s %9s   %s\n", "row", "samples", "missed", "p50", "p99", "max",
                "compared with");
    if (!connectorUsable) {
        std::printf("%-26s not usable here (needs CAP_NET_ADMIN)\n", "netlink");
    }
    bool complete = true;
    for (const Row& row : rows) {
        PrintRow(row.name, row.figures, row.eventMs);
        complete &= row.figures.missed == 0;
    }
    std::filesystem::remove_all(folder);
    return complete ? 0 : 1;
}
