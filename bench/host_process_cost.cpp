// What a whole status-host costs while it runs, beside a psutil loop doing the
// same readings: status-host is started as a child (quiet, for a fixed time)
// and the CPU time of each of its threads is read from procfs (schedstat) over
// a window of the run.
//
//   bench_host_process_cost [--benchmark_filter=...]
//
// Rows (one iteration each, the time column is the measured window):
//   StatusHost/default/extra:<n>  the built-in configuration (CPU load at 10 Hz;
//       memory and disk at 1 Hz; status-host's own CPU load, working set and
//       threads at 2 Hz), with n idle extra processes on the machine.
//   StatusHost/cpu1kHz            the same with the CPU load at 1000 Hz.
//   StatusHost/default/short:<r>, Psutil_Host/default/short:<r>   the default
//       configuration and its psutil loop, in turn, while a churn child starts
//       r unwatched short-lived processes a second (/bin/true: fork, exec, exit).
//   Psutil_Host/default, Psutil_Host/cpu1kHz   bench/psutil_readings.py host:
//       the same readings at the same rates by psutil, following the
//       processes of its own name as status-host does (process_iter at each
//       process reading); Psutil_Host/default/own_process reads its own
//       process only.
//
// Counters: cpu_ms_per_s (all threads), provider_ms_per_s (the WMI provider's
// threads, wmi-*), acquisition_ms_per_s (QNDStatusCalc threads),
// task_exits_ms_per_s (the platform's reader of the kernel's task exits, for
// the final times of ended processes), other_ms_per_s (the main thread, the
// sample pump and anything else), and machine_events_per_s (forks, execs and
// exits of processes on the whole machine, which the provider must handle),
// machine_forks_per_s (the machine's process starts, the churn's among them)
// and starts_per_s (the churn's achieved rate).
#include "support/churn.h"
#include "support/connector_count.h"
#include "support/extra_processes.h"
#include "support/spawned_child.h"
#include "support/task_cpu.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;

// A child with its output thrown away; ended and reaped with the object.
using Child = bench::SpawnedChild;
constexpr auto kQuiet = Child::Output::Discarded;

// The built-in configuration of status-host with the CPU load at `cpuRate`.
std::string HostConfiguration(double cpuRate) {
    const std::string name = "status-host";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n"
           "<system type=\"1\" active=\"true\"><module type=\"256\" active=\"true\">"
           "<channel type=\"257\" id=\"1\" sampleRate=\"" +
           std::to_string(cpuRate) +
           "\" active=\"true\"/></module></system>\n"
           "<system type=\"1\" active=\"true\"><module type=\"256\" active=\"true\">"
           "<channel type=\"259\" id=\"2\" sampleRate=\"1\" active=\"true\"/>"
           "<channel type=\"258\" id=\"3\" sampleRate=\"1\" active=\"true\">"
           "<parameter name=\"diskPath\">/</parameter></channel></module>\n"
           "<module type=\"512\" sampleRate=\"2\" active=\"true\"><parameter name=\"processName\">" +
           name +
           "</parameter>"
           "<channel type=\"513\" id=\"4\" sampleRate=\"2\" active=\"true\"/>"
           "<channel type=\"514\" id=\"5\" sampleRate=\"2\" active=\"true\"/>"
           "<channel type=\"515\" id=\"6\" sampleRate=\"2\" active=\"true\"/></module></system>\n"
           "</configuration>\n";
}

std::string TotalSeconds() {
    return std::to_string(std::chrono::duration<double>(kWarmUp + kWindow + 2s).count());
}

// Reads the child's threads over the window and reports them.
// `churnRate`: unwatched short-lived processes started a second beside it.
void MeasureChild(benchmark::State& state, const Child& child, bool plugin, double churnRate = 0) {
    const bench::ConnectorCount machineEvents;
    std::unique_ptr<bench::Churn> churn;
    if (churnRate > 0) {
        churn = std::make_unique<bench::Churn>(churnRate, "-", std::vector<std::string>{"/bin/true"});
    }
    std::this_thread::sleep_for(kWarmUp);
    const auto before = bench::TaskTimes(child.Pid());
    const unsigned long long eventsBefore = machineEvents.Count();
    const unsigned long long forksBefore = machineEvents.Forks();
    const auto from = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const auto after = bench::TaskTimes(child.Pid());
    const unsigned long long eventsAfter = machineEvents.Count();
    const unsigned long long forksAfter = machineEvents.Forks();
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    if (churn) {
        state.counters["starts_per_s"] = churn->Stop();
    }
    state.counters["machine_events_per_s"] = static_cast<double>(eventsAfter - eventsBefore) / seconds;
    state.counters["machine_forks_per_s"] = static_cast<double>(forksAfter - forksBefore) / seconds;
    const auto byName = bench::CpuMsPerSecondByName(before, after, seconds);
    const double total = bench::SumWithPrefix(byName, "");
    state.SetIterationTime(seconds);
    state.counters["cpu_ms_per_s"] = total;
    if (plugin) {
        const double provider = bench::SumWithPrefix(byName, "wmi-");
        const double acquisition = bench::SumWithPrefix(byName, "QNDStatusCalc");
        const double taskExits = bench::SumWithPrefix(byName, "task-exits");
        state.counters["provider_ms_per_s"] = provider;
        state.counters["acquisition_ms_per_s"] = acquisition;
        state.counters["task_exits_ms_per_s"] = taskExits;
        state.counters["other_ms_per_s"] = total - provider - acquisition - taskExits;
    }
}

void StatusHostRow(benchmark::State& state, double cpuRate, size_t extra, double churnRate = 0) {
    bench::ExtraProcesses::Ensure(extra);
    const auto folder =
        std::filesystem::temp_directory_path() / ("status-host-cost-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "configuration.xml";
    std::ofstream(file) << HostConfiguration(cpuRate);
    for (auto _ : state) {
        Child host(
            {STATUS_BIN_DIR "/status-host", "--config", file.string(), "--seconds", TotalSeconds(), "-q"},
            kQuiet, SIGTERM);
        MeasureChild(state, host, true, churnRate);
    }
    std::filesystem::remove_all(folder);
}

// `byName`: the loop follows the processes of its own name (python3.11 here)
// by looking for them at each reading, as status-host follows its name;
// otherwise it reads its own process only.
void PsutilHostRow(benchmark::State& state, double cpuRate, bool byName, double churnRate = 0) {
    bench::ExtraProcesses::Ensure(0);
    for (auto _ : state) {
        std::vector<std::string> words = {"/usr/bin/python3",
                                          STATUS_SOURCE_DIR "/bench/psutil_readings.py",
                                          "host",
                                          TotalSeconds(),
                                          std::to_string(cpuRate),
                                          "1",
                                          "2",
                                          "/"};
        if (byName) {
            words.push_back(std::filesystem::canonical("/usr/bin/python3").filename().string());
        }
        Child loop(words, kQuiet, SIGTERM);
        MeasureChild(state, loop, false, churnRate);
    }
}

template <typename Function>
void AddRow(const std::string& name, Function function) {
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::RunChurnIfAsked(argc, argv)) {
        return 0;
    }
    AddRow("StatusHost/default/extra:0", [](benchmark::State& state) { StatusHostRow(state, 10, 0); });
    AddRow("StatusHost/default/extra:2000", [](benchmark::State& state) { StatusHostRow(state, 10, 2000); });
    AddRow("StatusHost/cpu1kHz", [](benchmark::State& state) { StatusHostRow(state, 1000, 0); });
    AddRow("Psutil_Host/default", [](benchmark::State& state) { PsutilHostRow(state, 10, true); });
    AddRow("Psutil_Host/default/own_process",
           [](benchmark::State& state) { PsutilHostRow(state, 10, false); });
    AddRow("Psutil_Host/cpu1kHz", [](benchmark::State& state) { PsutilHostRow(state, 1000, true); });
    // Each pair in turn, so both of a pair see the same machine.
    for (int rate : {0, 100, 1000}) {
        const std::string suffix = "/default/short:" + std::to_string(rate);
        AddRow("StatusHost" + suffix, [=](benchmark::State& state) { StatusHostRow(state, 10, 0, rate); });
        AddRow("Psutil_Host" + suffix,
               [=](benchmark::State& state) { PsutilHostRow(state, 10, true, rate); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
