// What following processes costs the whole plug-in: systems with 1, 10 or 50
// process modules run through PrepareSystems, StartSystems and StopSystems
// while other processes start and end around them, and the process's CPU time
// is read per thread (procfs schedstat) over a window of the run.
//
//   bench_process_churn [--benchmark_filter=...]
//
// Rows (one iteration each, the time column is the measured window):
//   Modules/<m>/extra:<n>/churn:<kind>  one system: a CPU-load channel and m
//       process modules (CPU load, memory, thread count), all at 10 Hz; n idle
//       extra processes; churn none, watched (19 starts a second of each
//       module's name) or unwatched (the same number of other names).
//   Systems/<m>/...                      the same modules, one per system.
//   ThreadExits/2000_per_s               one module while another process starts
//       2,000 threads a second that end at once.
//   Crossover/<r>_per_s                  one module while r unwatched processes a
//       second start that live 50 ms each: below and above the rate from which
//       the provider leaves new processes to a diff scan.
//   ForkExec/<kind>                      one module watching a shell that idles
//       or starts a child about 40 times a second (fork, then exec of sleep).
//   Soak1kHz/module:<r>Hz/churn:<kind>   a CPU-load channel at 1000 Hz and a
//       process module at 10 or 1000 Hz in the same system, with 41 watched
//       starts a second or none; cpu_hz is the rate the CPU load achieved.
//   Psutil_Follow/<m>/...                a psutil loop doing the modules' work:
//       cpu_times() and, for every process of a watched name, cpu_times(),
//       memory_info() and num_threads(), at 10 Hz (bench/psutil_readings.py).
//
// Counters: cpu_ms_per_s (whole process), provider_ms_per_s (the WMI provider's
// threads, wmi-*; poll_thread_ms_per_s the scans among it), acquisition_ms_per_s (QNDStatusCalc threads),
// task_exits_ms_per_s (the platform's reader of the kernel's task exits) and
// task_exits_wakes_per_s (the times that thread was put on a CPU), worst_gap_ms
// and cpu_hz of the first system's CPU-load channel, starts_per_s of the churn,
// machine_events_per_s (forks, execs and exits of processes on the whole
// machine, counted on a connector socket of the benchmark's own: on a shared
// machine others start processes too), provider_us_per_event (provider CPU
// per such event) and counter_us_per_event (the CPU per event of that counting
// socket's reader, which gathers and receives as the provider does and only
// counts: the floor under the provider's reader on this machine).
#include <driver/acquisition.h>
#include <modules/data_delivery.h>
#include <driver/status_configuration.h>
#include <platform/text.h>

#include "support/churn.h"
#include "support/connector_count.h"
#include "support/extra_processes.h"
#include "support/loaded_configuration.h"
#include "support/spawned_child.h"
#include "support/task_cpu.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The lead second of the acquisition thread and one more before the window.
constexpr auto kWarmUp = 2500ms;
constexpr auto kWindow = 8s;
constexpr double kStartsPerModule = 19;
constexpr const char* kChildLifetime = "0.3";  // seconds a churned process lives

// ---- programs under names of their own --------------------------------------------

std::filesystem::path ProgramFolder() {
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("status-churn-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A copy of `original` named `name` (short enough for a process's 15-character comm).
std::string ProgramNamed(const std::string& name, const char* original = "/bin/sleep") {
    const auto path = ProgramFolder() / name;
    if (!std::filesystem::exists(path)) {
        std::filesystem::copy_file(original, path);
    }
    return path.string();
}

std::string WatchedName(int module) {
    return "cw" + std::to_string(::getpid() % 100000) + "-" + std::to_string(module);
}

std::string UnwatchedName(int module) {
    return "cu" + std::to_string(::getpid() % 100000) + "-" + std::to_string(module);
}

// ---- what the data callback receives ----------------------------------------------

constexpr DWORD kFirstCpuChannel = 1;

// Written by the first system's acquisition thread only; read after the run.
struct Arrivals {
    std::atomic<long long> windowStartNs{0};
    std::atomic<long long> windowEndNs{0};
    long long lastNs = 0;
    long long worstGapNs = 0;
    unsigned long long inWindow = 0;
} arrivals;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

LONG Record(DWORD channelId, DWORD, const LONGLONG*, DWORD, const void*) {
    if (channelId != kFirstCpuChannel) {
        return 0;
    }
    const long long now = NowNs();
    const long long start = arrivals.windowStartNs.load(std::memory_order_relaxed);
    const long long end = arrivals.windowEndNs.load(std::memory_order_relaxed);
    if (start != 0 && now >= start && (end == 0 || now < end)) {
        if (arrivals.lastNs >= start) {
            arrivals.worstGapNs = std::max(arrivals.worstGapNs, now - arrivals.lastNs);
        }
        ++arrivals.inWindow;
    }
    arrivals.lastNs = now;
    return 0;
}

// ---- the configuration -------------------------------------------------------------

struct Layout {
    int systems = 1;
    int modulesPerSystem = 1;
    double cpuRate = 10;
    double processRate = 10;
};

std::string ConfigurationXml(const Layout& layout, const std::vector<std::string>& names) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n";
    int module = 0;
    for (int s = 0; s < layout.systems; ++s) {
        out << "<system type=\"1\" active=\"true\"><module type=\"256\" active=\"true\">"
            << "<channel type=\"257\" id=\"" << kFirstCpuChannel + s << "\" sampleRate=\"" << layout.cpuRate
            << "\" active=\"true\"/></module>\n";
        for (int m = 0; m < layout.modulesPerSystem; ++m, ++module) {
            const int id = 1000 + 3 * module;
            out << "<module type=\"512\" active=\"true\" sampleRate=\"" << layout.processRate
                << "\"><parameter name=\"processName\">" << names[static_cast<size_t>(module)]
                << "</parameter>";
            for (int c = 0; c < 3; ++c) {
                out << "<channel type=\"" << 513 + c << "\" id=\"" << id + c << "\" sampleRate=\""
                    << layout.processRate << "\" active=\"true\"/>";
            }
            out << "</module>\n";
        }
        out << "</system>\n";
    }
    out << "</configuration>\n";
    return out.str();
}

// The configuration `xml`, written to the program folder.
std::filesystem::path WrittenConfiguration(const std::string& xml) {
    const auto file = ProgramFolder() / "configuration.xml";
    std::ofstream(file) << xml;
    return file;
}

// ---- one measured run ------------------------------------------------------------

struct Churning {
    // ShortLived: /bin/true at `perModule` a second in all, whatever the modules;
    // Threads: one process that starts `perModule` threads a second that end at once.
    enum Kind { None, Watched, Unwatched, ShortLived, Threads } kind = None;
    double perModule = kStartsPerModule;
    const char* lifetime = kChildLifetime;  // seconds, of the watched and unwatched churn
};

// The programs a churn starts and their rate in all.
std::vector<std::string> ChurnedPrograms(const Churning& churning, int modules) {
    std::vector<std::string> churned;
    if (churning.kind == Churning::ShortLived) {
        churned.push_back("/bin/true");
    }
    for (int m = 0;
         m < modules && (churning.kind == Churning::Watched || churning.kind == Churning::Unwatched); ++m) {
        churned.push_back(
            ProgramNamed(churning.kind == Churning::Watched ? WatchedName(m) : UnwatchedName(m)));
    }
    return churned;
}

double ChurnRate(const Churning& churning, int modules) {
    const bool inAll = churning.kind == Churning::ShortLived || churning.kind == Churning::Threads;
    return inAll ? churning.perModule : churning.perModule * modules;
}

struct Figures {
    double cpuMsPerS = 0;
    double providerMsPerS = 0;
    double pollThreadMsPerS = 0;  // the provider's scans
    double acquisitionMsPerS = 0;
    double taskExitsMsPerS = 0;
    double taskExitsWakesPerS = 0;
    double worstGapMs = 0;
    double cpuHz = 0;
    double startsPerS = 0;
    double eventsPerS = 0;     // process events of the whole machine
    double forksPerS = 0;      // process starts of the whole machine
    double counterMsPerS = 0;  // the benchmark's own event counter
};

double ProcessCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e9 + t.tv_usec * 1e3; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Runs `layout` with the churn and whatever `beside` starts, and measures the window.
template <typename Beside>
Figures MeasureRun(const Layout& layout, const std::vector<std::string>& names, const Churning& churning,
                   Beside beside) {
    bench::LoadedConfiguration configuration(WrittenConfiguration(ConfigurationXml(layout, names)));
    SetDataCallback(&Record);
    arrivals.windowStartNs = 0;
    arrivals.windowEndNs = 0;
    arrivals.worstGapNs = 0;
    arrivals.inWindow = 0;
    arrivals.lastNs = 0;

    const int modules = layout.systems * layout.modulesPerSystem;
    const std::vector<std::string> churned = ChurnedPrograms(churning, modules);

    Figures figures;
    bench::ConnectorCount machineEvents;
    PrepareSystems(configuration.Root());
    StartSystems(configuration.Root());
    {
        [[maybe_unused]] auto besides = beside();
        std::unique_ptr<bench::Churn> churn;
        if (!churned.empty() || churning.kind == Churning::Threads) {
            churn = std::make_unique<bench::Churn>(ChurnRate(churning, modules), churning.lifetime, churned);
        }
        std::this_thread::sleep_for(kWarmUp);
        const auto tasksBefore = bench::TaskTimes(::getpid());
        const double cpuBefore = ProcessCpuNs();
        const unsigned long long eventsBefore = machineEvents.Count();
        const unsigned long long forksBefore = machineEvents.Forks();
        const auto from = Clock::now();
        arrivals.windowStartNs = NowNs();
        std::this_thread::sleep_for(kWindow);
        arrivals.windowEndNs = NowNs();
        const auto to = Clock::now();
        const unsigned long long eventsAfter = machineEvents.Count();
        const unsigned long long forksAfter = machineEvents.Forks();
        const double cpuAfter = ProcessCpuNs();
        const auto tasksAfter = bench::TaskTimes(::getpid());
        const double seconds = std::chrono::duration<double>(to - from).count();
        const auto byName = bench::CpuMsPerSecondByName(tasksBefore, tasksAfter, seconds);
        // The benchmark's own event counter is not part of the plug-in's cost.
        figures.counterMsPerS = bench::SumWithPrefix(byName, bench::ConnectorCount::kThreadName);
        figures.cpuMsPerS = (cpuAfter - cpuBefore) / 1e6 / seconds - figures.counterMsPerS;
        figures.eventsPerS = static_cast<double>(eventsAfter - eventsBefore) / seconds;
        figures.forksPerS = static_cast<double>(forksAfter - forksBefore) / seconds;
        figures.providerMsPerS = bench::SumWithPrefix(byName, "wmi-");
        figures.pollThreadMsPerS = bench::SumWithPrefix(byName, "wmi-poll");
        figures.acquisitionMsPerS = bench::SumWithPrefix(byName, "QNDStatusCalc");
        figures.taskExitsMsPerS = bench::SumWithPrefix(byName, "task-exits");
        figures.taskExitsWakesPerS =
            bench::SumWithPrefix(bench::RunsPerSecondByName(tasksBefore, tasksAfter, seconds), "task-exits");
        if (churn) {
            figures.startsPerS = churn->Stop();
        }
    }
    StopSystems(configuration.Root());
    SetDataCallback(nullptr);
    const double seconds = std::chrono::duration<double>(kWindow).count();
    figures.worstGapMs = static_cast<double>(arrivals.worstGapNs) / 1e6;
    figures.cpuHz = static_cast<double>(arrivals.inWindow) / seconds;
    return figures;
}

void Report(benchmark::State& state, const Figures& figures) {
    state.counters["cpu_ms_per_s"] = figures.cpuMsPerS;
    state.counters["provider_ms_per_s"] = figures.providerMsPerS;
    state.counters["poll_thread_ms_per_s"] = figures.pollThreadMsPerS;
    state.counters["acquisition_ms_per_s"] = figures.acquisitionMsPerS;
    state.counters["task_exits_ms_per_s"] = figures.taskExitsMsPerS;
    state.counters["task_exits_wakes_per_s"] = figures.taskExitsWakesPerS;
    state.counters["worst_gap_ms"] = figures.worstGapMs;
    state.counters["cpu_hz"] = figures.cpuHz;
    if (figures.startsPerS > 0) {
        state.counters["starts_per_s"] = figures.startsPerS;
        // The whole process's CPU per churned start: an upper bound of what one
        // start costs (the idle row gives what is spent without them).
        state.counters["us_per_start"] = figures.cpuMsPerS * 1000 / figures.startsPerS;
    }
    if (figures.eventsPerS > 0) {
        state.counters["machine_forks_per_s"] = figures.forksPerS;
        // Every fork, exec and exit of a process on the machine reaches the provider.
        state.counters["machine_events_per_s"] = figures.eventsPerS;
        state.counters["provider_us_per_event"] = figures.providerMsPerS * 1000 / figures.eventsPerS;
        state.counters["counter_us_per_event"] = figures.counterMsPerS * 1000 / figures.eventsPerS;
    }
}

struct NoBeside {
    int operator()() const { return 0; }
};

std::vector<std::string> WatchedNames(int modules) {
    std::vector<std::string> names;
    for (int m = 0; m < modules; ++m) {
        names.push_back(WatchedName(m));
    }
    return names;
}

void ModulesRow(benchmark::State& state, Layout layout, size_t extra, Churning churning) {
    bench::ExtraProcesses::Ensure(extra);
    Figures figures;
    for (auto _ : state) {
        figures =
            MeasureRun(layout, WatchedNames(layout.systems * layout.modulesPerSystem), churning, NoBeside{});
        state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
    }
    Report(state, figures);
}

// One module watching a shell; `script` says what the shell does.
void ForkExecRow(benchmark::State& state, const std::string& script) {
    bench::ExtraProcesses::Ensure(0);
    const std::string shellName = "cs" + std::to_string(::getpid() % 100000);
    const std::string shell = ProgramNamed(shellName, "/bin/sh");
    Figures figures;
    for (auto _ : state) {
        figures = MeasureRun(Layout{}, {shellName}, Churning{}, [&] {
            return std::make_unique<bench::SpawnedChild>(std::vector<std::string>{shell, "-c", script},
                                                         bench::SpawnedChild::Output::Inherited, SIGKILL);
        });
        state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
    }
    Report(state, figures);
}

// ---- psutil doing the modules' work ------------------------------------------------

void PsutilFollowRow(benchmark::State& state, int modules, size_t extra, Churning churning) {
    bench::ExtraProcesses::Ensure(extra);
    const std::vector<std::string> churned = ChurnedPrograms(churning, modules);
    Figures figures;
    for (auto _ : state) {
        const double total = std::chrono::duration<double>(kWarmUp + kWindow + 2s).count();
        std::vector<std::string> words = {"/usr/bin/python3", STATUS_SOURCE_DIR "/bench/psutil_readings.py",
                                          "follow", std::to_string(total), "10"};
        for (const std::string& name : WatchedNames(modules)) {
            words.push_back(name);
        }
        bench::SpawnedChild loop(words, bench::SpawnedChild::Output::Inherited, SIGKILL);
        std::unique_ptr<bench::Churn> churn;
        if (!churned.empty()) {
            churn = std::make_unique<bench::Churn>(ChurnRate(churning, modules), kChildLifetime, churned);
        }
        std::this_thread::sleep_for(kWarmUp);
        const auto before = bench::TaskTimes(loop.Pid());
        const auto from = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto after = bench::TaskTimes(loop.Pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        figures.cpuMsPerS = bench::SumWithPrefix(bench::CpuMsPerSecondByName(before, after, seconds), "");
        if (churn) {
            figures.startsPerS = churn->Stop();
        }
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_ms_per_s"] = figures.cpuMsPerS;
    if (figures.startsPerS > 0) {
        state.counters["starts_per_s"] = figures.startsPerS;
    }
}

const char* KindName(Churning::Kind kind) {
    switch (kind) {
    case Churning::None: return "none";
    case Churning::Watched: return "watched";
    case Churning::Unwatched: return "unwatched";
    case Churning::ShortLived: return "short";
    case Churning::Threads: return "threads";
    }
    return "";
}

template <typename Function>
void AddRow(const std::string& name, Function function) {
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterRows() {
    for (int modules : {1, 10, 50}) {
        for (size_t extra : {size_t{0}, size_t{2000}}) {
            for (Churning::Kind kind : {Churning::None, Churning::Watched, Churning::Unwatched}) {
                const std::string suffix = "/" + std::to_string(modules) + "/extra:" + std::to_string(extra) +
                                           "/churn:" + KindName(kind);
                AddRow("Modules" + suffix, [=](benchmark::State& state) {
                    ModulesRow(state, Layout{1, modules, 10, 10}, extra, Churning{kind});
                });
            }
        }
    }
    for (Churning::Kind kind : {Churning::None, Churning::Watched}) {
        AddRow(std::string("Systems/50/extra:2000/churn:") + KindName(kind), [=](benchmark::State& state) {
            ModulesRow(state, Layout{50, 1, 10, 10}, 2000, Churning{kind});
        });
    }
    // Unwatched short-lived processes (fork, exec of /bin/true, exit) beside one
    // watched module: what a process that nobody watches costs.
    for (double rate : {0.0, 100.0, 1000.0}) {
        AddRow("ShortLived/" + std::to_string(static_cast<int>(rate)) + "_per_s",
               [=](benchmark::State& state) {
                   ModulesRow(state, Layout{1, 1, 10, 10}, 0,
                              rate > 0 ? Churning{Churning::ShortLived, rate} : Churning{});
               });
    }
    // Threads that start and end at once in another process: exits that no
    // one needs, which the connector's filter keeps from the provider.
    AddRow("ThreadExits/2000_per_s", [](benchmark::State& state) {
        ModulesRow(state, Layout{1, 1, 10, 10}, 0, Churning{Churning::Threads, 2000});
    });
    // Unwatched processes that outlive the gather windows (50 ms each) below
    // and above the rate from which the provider leaves them to a diff scan.
    for (double rate : {1000.0, 3000.0}) {
        AddRow("Crossover/" + std::to_string(static_cast<int>(rate)) + "_per_s",
               [=](benchmark::State& state) {
                   ModulesRow(state, Layout{1, 1, 10, 10}, 0, Churning{Churning::Unwatched, rate, "0.05"});
               });
    }
    AddRow("ForkExec/idle", [](benchmark::State& state) { ForkExecRow(state, "exec /bin/sleep 1000"); });
    AddRow("ForkExec/40_per_s",
           [](benchmark::State& state) { ForkExecRow(state, "while :; do /bin/sleep 0.025; done"); });
    for (double moduleRate : {10.0, 1000.0}) {
        for (Churning::Kind kind : {Churning::None, Churning::Watched}) {
            AddRow("Soak1kHz/module:" + std::to_string(static_cast<int>(moduleRate)) +
                       "Hz/churn:" + KindName(kind),
                   [=](benchmark::State& state) {
                       ModulesRow(state, Layout{1, 1, 1000, moduleRate}, 0, Churning{kind, 41});
                   });
        }
    }
    for (int modules : {1, 50}) {
        for (size_t extra : {size_t{0}, size_t{2000}}) {
            for (Churning::Kind kind : {Churning::None, Churning::Watched}) {
                const std::string name = "Psutil_Follow/" + std::to_string(modules) +
                                         "/extra:" + std::to_string(extra) + "/churn:" + KindName(kind);
                AddRow(name, [=](benchmark::State& state) {
                    PsutilFollowRow(state, modules, extra, Churning{kind});
                });
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::RunChurnIfAsked(argc, argv)) {
        return 0;
    }
    RegisterRows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(ProgramFolder(), ignored);
    return 0;
}
