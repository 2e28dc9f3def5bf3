// One tick of the three system channels beside its floor (reading /proc/stat,
// /proc/meminfo and statvfs directly) and beside psutil making the same
// readings; then a system that ticks at 1000 Hz for ten seconds through the
// real acquisition thread, beside a thread that only reads /proc/stat 1,000
// times a second.
//
//   bench_system_channels
//
// The psutil figures come from bench/psutil_readings.py, run by this binary
// with /usr/bin/python3; each is the mean time of one call.
#include <context/status_context.h>
#include <driver/acquisition.h>
#include <modules/data_delivery.h>
#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_general.h>
#include <platform/text.h>

#include "support/floor_reads.h"
#include "support/loaded_configuration.h"
#include "support/psutil_figures.h"
#include "support/task_cpu.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using bench::NextNumber;
using bench::PsutilFigures;
using bench::ReadFile;
using bench::ThreadCpuSeconds;

constexpr const char16_t* kConfigurationType = u"32514E44-0001-14F7-5354-415455532020";
constexpr const char* kDiskPath = "/";

// ---- psutil ------------------------------------------------------------------

const std::map<std::string, double>& SystemPsutilFigures() {
    static const auto figures = PsutilFigures({"system", "20000", kDiskPath});
    return figures;
}

void ReportPsutil(benchmark::State& state, const std::string& reading) {
    const double microseconds = SystemPsutilFigures().at(reading);
    for (auto _ : state) {
        state.SetIterationTime(microseconds * 1e-6);
    }
}

// ---- the plug-in -------------------------------------------------------------

std::atomic<unsigned long long> deliveries{0};

LONG CountDelivery(DWORD, DWORD, const LONGLONG*, DWORD, const void*) {
    deliveries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

std::string ThreeChannels(double cpuRate, double otherRate) {
    std::ostringstream out;
    out << "<system type=\"1\"><module type=\"0x0100\">"
        << "<channel type=\"0x0101\" id=\"1\" sampleRate=\"" << cpuRate << "\"/>"
        << "<channel type=\"0x0103\" id=\"2\" sampleRate=\"" << otherRate << "\"/>"
        << "<channel type=\"0x0102\" id=\"3\" sampleRate=\"" << otherRate << "\">"
        << "<parameter name=\"diskPath\">" << kDiskPath << "</parameter></channel>"
        << "</module></system>\n";
    return out.str();
}

// The same channels with memory and disk in a second general module of the
// same system, so that they are sampled at their own rate (decimation) while
// the first module ticks with the CPU load.
std::string CpuModuleAndSlowModule(double cpuRate, double otherRate) {
    std::ostringstream out;
    out << "<system type=\"1\"><module type=\"0x0100\">"
        << "<channel type=\"0x0101\" id=\"1\" sampleRate=\"" << cpuRate << "\"/></module>"
        << "<module type=\"0x0100\">"
        << "<channel type=\"0x0103\" id=\"2\" sampleRate=\"" << otherRate << "\"/>"
        << "<channel type=\"0x0102\" id=\"3\" sampleRate=\"" << otherRate << "\">"
        << "<parameter name=\"diskPath\">" << kDiskPath << "</parameter></channel>"
        << "</module></system>\n";
    return out.str();
}

// One base tick as the acquisition thread makes it: a time stamp, a new CPU
// snapshot and the general module's Acquire, which samples all three.
void Tick_StatusChannels(benchmark::State& state) {
    const bench::ConfigurationFile file(ThreeChannels(1000, 1000));
    bench::LoadedConfiguration configuration(file.Path());
    CStatusSystem& system = *SystemAt(configuration.Root(), 0);
    auto& module = *static_cast<CStatusModuleGeneral*>(system.ModuleAt(0));
    module.Prepare(1);
    SetDataCallback(&CountDelivery);
    deliveries = 0;
    for (auto _ : state) {
        LONGLONG timeStamp = 0;
        CRixNode::GetTimeStamp(&timeStamp);
        system.context->UpdateCpuTimes(system.cpuTimes);
        module.Acquire(timeStamp);
    }
    SetDataCallback(nullptr);
    if (deliveries != 3 * static_cast<unsigned long long>(state.iterations())) {
        state.SkipWithError("a tick did not deliver three values");
    }
}

// ---- the floor ---------------------------------------------------------------

// The aggregate cpu line: idle + iowait, and the sum of the first eight fields.
std::pair<unsigned long long, unsigned long long> ReadProcStat(char* buffer, size_t capacity) {
    const size_t length = ReadFile("/proc/stat", buffer, capacity);
    const char* p = buffer + 3;
    const char* end = buffer + length;
    unsigned long long fields[8] = {};
    for (auto& field : fields) {
        field = NextNumber(p, end);
    }
    unsigned long long total = 0;
    for (auto field : fields) {
        total += field;
    }
    return {fields[3] + fields[4], total};
}

unsigned long long ReadUsedMemory(char* buffer, size_t capacity) {
    const size_t length = ReadFile("/proc/meminfo", buffer, capacity);
    const std::string_view text(buffer, length);
    auto field = [&](std::string_view key) {
        const size_t at = text.find(key);
        const char* p = buffer + (at == std::string_view::npos ? length : at + key.size());
        return NextNumber(p, buffer + length);
    };
    return (field("MemTotal:") - field("MemAvailable:")) * 1024;
}

unsigned long long ReadFreeDisk() {
    struct statvfs figures {};
    ::statvfs(kDiskPath, &figures);
    return static_cast<unsigned long long>(figures.f_bavail) * figures.f_frsize;
}

void Tick_Floor(benchmark::State& state) {
    static char buffer[16384];
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadProcStat(buffer, sizeof(buffer)));
        benchmark::DoNotOptimize(ReadUsedMemory(buffer, sizeof(buffer)));
        benchmark::DoNotOptimize(ReadFreeDisk());
    }
}

void Tick_Psutil(benchmark::State& state) {
    ReportPsutil(state, "tick");
}
void Psutil_CpuTimes(benchmark::State& state) {
    ReportPsutil(state, "cpu_times");
}
void Psutil_VirtualMemory(benchmark::State& state) {
    ReportPsutil(state, "virtual_memory");
}
void Psutil_DiskUsage(benchmark::State& state) {
    ReportPsutil(state, "disk_usage");
}

// ---- ten seconds at 1000 Hz ----------------------------------------------------

constexpr auto kRunLength = std::chrono::seconds(10);

// `cpuSeconds` is the ticking thread's CPU time over the intervals given.
void ReportIntervals(benchmark::State& state, std::vector<double> intervalsUs, double cpuSeconds) {
    std::sort(intervalsUs.begin(), intervalsUs.end());
    const auto at = [&](double fraction) {
        return intervalsUs.empty() ? 0.0
                                   : intervalsUs[static_cast<size_t>(fraction * (intervalsUs.size() - 1))];
    };
    double spanUs = 0;
    for (double interval : intervalsUs) {
        spanUs += interval;
    }
    state.counters["ticks"] = static_cast<double>(intervalsUs.size() + 1);
    state.counters["thread_cpu_ms_per_10s"] = spanUs > 0 ? cpuSeconds * 1e3 * 10e6 / spanUs : 0;
    state.counters["cpu_us_per_tick"] =
        intervalsUs.empty() ? 0 : cpuSeconds * 1e6 / static_cast<double>(intervalsUs.size());
    state.counters["median_interval_us"] = at(0.5);
    state.counters["p99_interval_us"] = at(0.99);
}

// CPU time of the calling thread alone, so that no other thread of the
// benchmark counts.
// Time stamps of the CPU-load samples and the acquisition thread's CPU time
// at each, collected on the acquisition thread.
std::mutex stampMutex;
std::vector<LONGLONG> cpuLoadStamps;
std::vector<double> threadCpuAtSample;
std::atomic<unsigned long long> otherSamples{0};

LONG RecordStamp(DWORD channelId, DWORD, const LONGLONG* timeStamp, DWORD, const void*) {
    if (channelId != 1) {
        otherSamples.fetch_add(1, std::memory_order_relaxed);
    } else {
        const double cpu = ThreadCpuSeconds();
        std::lock_guard<std::mutex> lock(stampMutex);
        cpuLoadStamps.push_back(*timeStamp);
        threadCpuAtSample.push_back(cpu);
    }
    return 0;
}

// The real acquisition: PrepareSystems, StartSystems, ten seconds of ticks
// after the one-second lead, StopSystems. The general module samples all its
// channels at the rate of the fastest, so with the argument 1 the memory and
// disk channels (configured at 1 Hz) are read on every tick too; with 2 they
// stand in a second module of the same system and are read once a second;
// with 0 the CPU load is the only channel.
void Run1000Hz_StatusSystem(benchmark::State& state) {
    const auto layout = state.range(0);
    for (auto _ : state) {
        const bench::ConfigurationFile file(
            layout == 1   ? ThreeChannels(1000, 1)
            : layout == 2 ? CpuModuleAndSlowModule(1000, 1)
                          : "<system type=\"1\"><module type=\"0x0100\">"
                            "<channel type=\"0x0101\" id=\"1\" sampleRate=\"1000\"/></module></system>\n");
        bench::LoadedConfiguration configuration(file.Path());
        otherSamples = 0;
        {
            std::lock_guard<std::mutex> lock(stampMutex);
            cpuLoadStamps.clear();
            cpuLoadStamps.reserve(20000);
            threadCpuAtSample.clear();
            threadCpuAtSample.reserve(20000);
        }
        SetDataCallback(&RecordStamp);
        PrepareSystems(configuration.Root());
        StartSystems(configuration.Root());
        // The thread sleeps through its lead second before the first tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000) + kRunLength);
        StopSystems(configuration.Root());
        SetDataCallback(nullptr);

        std::vector<double> intervals;
        std::lock_guard<std::mutex> lock(stampMutex);
        for (size_t i = 1; i < cpuLoadStamps.size(); ++i) {
            intervals.push_back(static_cast<double>(cpuLoadStamps[i] - cpuLoadStamps[i - 1]) / 10.0);
        }
        const double cpuSeconds =
            threadCpuAtSample.size() > 1 ? threadCpuAtSample.back() - threadCpuAtSample.front() : 0.0;
        state.SetIterationTime(std::chrono::duration<double>(kRunLength).count());
        state.counters["memory_and_disk_samples"] = static_cast<double>(otherSamples.load());
        ReportIntervals(state, std::move(intervals), cpuSeconds);
    }
}

// A thread that reads and parses /proc/stat once a millisecond, on absolute
// deadlines, and does nothing else.
void Run1000Hz_ProcStatFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> intervals;
        intervals.reserve(20000);
        double cpuFirst = 0;
        double cpuLast = 0;
        std::thread reader([&intervals, &cpuFirst, &cpuLast] {
            static char buffer[16384];
            const auto start = std::chrono::steady_clock::now();
            auto deadline = start;
            std::chrono::steady_clock::time_point previous{};
            while (deadline - start < kRunLength) {
                const auto now = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(ReadProcStat(buffer, sizeof(buffer)));
                // Read at the same point of each round as the plug-in's run reads it.
                cpuLast = ThreadCpuSeconds();
                if (previous != std::chrono::steady_clock::time_point{}) {
                    intervals.push_back(std::chrono::duration<double, std::micro>(now - previous).count());
                } else {
                    cpuFirst = cpuLast;
                }
                previous = now;
                deadline += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(deadline);
            }
        });
        reader.join();
        const double cpuSeconds = cpuLast - cpuFirst;
        state.SetIterationTime(std::chrono::duration<double>(kRunLength).count());
        ReportIntervals(state, std::move(intervals), cpuSeconds);
    }
}

}  // namespace

BENCHMARK(Tick_StatusChannels);
BENCHMARK(Tick_Floor);
BENCHMARK(Tick_Psutil)->UseManualTime()->Iterations(1);
BENCHMARK(Psutil_CpuTimes)->UseManualTime()->Iterations(1);
BENCHMARK(Psutil_VirtualMemory)->UseManualTime()->Iterations(1);
BENCHMARK(Psutil_DiskUsage)->UseManualTime()->Iterations(1);
BENCHMARK(Run1000Hz_StatusSystem)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Run1000Hz_ProcStatFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
