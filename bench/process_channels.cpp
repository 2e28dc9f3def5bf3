// The process channels, per sample and per watched process, each beside a
// direct procfs read of the same figure and beside psutil making the same
// reading; the thread count at the machine's own process count and with
// 2,000 more; FindProcesses over 2,000 extra processes beside the scan floor
// (list /proc, read each exe link) and beside `pgrep -x`.
//
//   bench_process_channels
//
// The watched process is a copy of /bin/sleep under a name of its own. The
// psutil figures come from bench/psutil_readings.py, run by this binary with
// /usr/bin/python3; each is the mean time of one call.
#include <context/status_context.h>
#include <driver/acquisition.h>
#include <modules/data_delivery.h>
#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_channel.h>
#include <modules/status_module_process.h>
#include <platform/text.h>

#include "support/extra_processes.h"
#include "support/floor_reads.h"
#include "support/loaded_configuration.h"
#include "support/psutil_figures.h"
#include "support/task_cpu.h"
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using bench::ExtraProcesses;
using bench::PsutilFigures;
using bench::ReadFile;
using bench::ThreadCpuSeconds;

constexpr const char16_t* kConfigurationType = u"32514E44-0001-14F7-5354-415455532020";
constexpr DWORD kLoadId = 11;
constexpr DWORD kMemoryId = 12;
constexpr DWORD kThreadsId = 13;

// ---- processes -----------------------------------------------------------------

// Starts `path argv...` as a child that is killed when the benchmark ends.
pid_t StartChild(const std::string& path, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

void EndChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A copy of /bin/sleep under a name that no other process has, running.
class WatchedProcess {
public:
    static WatchedProcess& Instance() {
        static WatchedProcess watched;
        return watched;
    }
    ~WatchedProcess() {
        EndChild(pid_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Name() const { return name_; }
    pid_t Pid() const { return pid_; }

private:
    WatchedProcess() {
        // Short enough for the 15 characters of a process's comm, which pgrep matches.
        name_ = "sbw-" + std::to_string(::getpid());
        folder_ = std::filesystem::temp_directory_path() / name_;
        std::filesystem::create_directories(folder_);
        const auto path = folder_ / name_;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        pid_ = StartChild(path.string(), {"100000"});
        // The exe link shows the copy once exec has happened.
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            const auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            if (!error && link.filename() == name_) {
                return;
            }
            ::usleep(1000);
        }
        throw std::runtime_error("the watched process did not start");
    }
    std::string name_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

size_t ProcessCount() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc");
    while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? 1 : 0;
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return count;
}

// ---- psutil ------------------------------------------------------------------

void ReportPsutil(benchmark::State& state, const std::string& reading) {
    static const auto figures =
        PsutilFigures({"process", "20000", std::to_string(WatchedProcess::Instance().Pid())});
    const double microseconds = figures.at(reading);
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

// A process module over the watched process with its three channels, loaded
// through the host library as the host does it, and prepared.
class WatchingModule {
public:
    explicit WatchingModule(const std::string& name = WatchedProcess::Instance().Name()) {
        folder_ = std::filesystem::temp_directory_path() / ("status-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const auto file = folder_ / "configuration.xml";
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n"
                               "<system type=\"1\"><module type=\"0x0100\"/>"
                               "<module type=\"0x0200\" sampleRate=\"1\">"
                               "<parameter name=\"processName\">"
                            << name
                            << "</parameter>"
                               "<channel type=\"0x0201\" id=\"11\" sampleRate=\"1\"/>"
                               "<channel type=\"0x0202\" id=\"12\" sampleRate=\"1\"/>"
                               "<channel type=\"0x0203\" id=\"13\" sampleRate=\"1\"/>"
                               "</module></system></configuration>\n";
        if (FAILED(root_.Load(platform::WideFromUtf8(file.string()).c_str(), kConfigurationType))) {
            throw std::runtime_error("the benchmark configuration was refused");
        }
        module_ = static_cast<CStatusModuleProcess*>(SystemAt(root_, 0)->ModuleAt(1));
        module_->Prepare(1000);
        SetDataCallback(&CountDelivery);
    }
    ~WatchingModule() {
        SetDataCallback(nullptr);
        root_.Clear();
        CStatusContext::GetInstance()->ClearWatchList();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CStatusModuleProcess& Module() { return *module_; }
    CStatusSystem& System() { return *SystemAt(root_, 0); }
    CStatusChannelProcess& Channel(WORD index) {
        return *static_cast<CStatusChannelProcess*>(module_->GetChildNode(index));
    }

private:
    std::filesystem::path folder_;
    CStatusConfiguration root_;
    CStatusModuleProcess* module_ = nullptr;
};

// One channel's Acquire on the watched process: the measurement and its delivery.
void MeasureChannel(benchmark::State& state, WORD index) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    WatchingModule watching;
    if (watching.Module().processHandles.size() != 1) {
        state.SkipWithError("the watched process was not found");
        return;
    }
    // One second of four processors' time, so the load takes its full path.
    watching.System().cpuTimes = {0, 0, 40000000, 0};
    CStatusChannelProcess& channel = watching.Channel(index);
    deliveries = 0;
    LONGLONG timeStamp = 0;
    for (auto _ : state) {
        channel.Acquire(++timeStamp, &watching.Module());
    }
    if (deliveries != static_cast<unsigned long long>(state.iterations())) {
        state.SkipWithError("a sample was not delivered");
    }
    state.counters["processes"] = static_cast<double>(ProcessCount());
}

void Channel_ProcessCpuLoad(benchmark::State& state) {
    MeasureChannel(state, 0);
}
void Channel_ProcessMemory(benchmark::State& state) {
    MeasureChannel(state, 1);
}
void Channel_ProcessThreadCount(benchmark::State& state) {
    MeasureChannel(state, 2);
}

// ---- direct procfs reads ---------------------------------------------------------

// Field `number` (1-based, as in proc(5)) of a stat line, counted after the
// last ')' so that the name cannot shift it.
unsigned long long StatField(const char* buffer, size_t length, int number) {
    const std::string_view text(buffer, length);
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return 0;
    }
    const char* p = buffer + close + 2;  // field 3
    const char* end = buffer + length;
    for (int field = 3; field < number && p < end; ++field) {
        p = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return 0;
        }
        ++p;
    }
    unsigned long long value = 0;
    std::from_chars(p, end, value);
    return value;
}

std::string PidFile(const char* leaf) {
    return "/proc/" + std::to_string(WatchedProcess::Instance().Pid()) + "/" + leaf;
}

void Floor_PidStatTimes(benchmark::State& state) {
    const std::string path = PidFile("stat");
    char buffer[1024];
    for (auto _ : state) {
        const size_t length = ReadFile(path.c_str(), buffer, sizeof(buffer));
        benchmark::DoNotOptimize(StatField(buffer, length, 14) + StatField(buffer, length, 15));
    }
}

void Floor_PidStatmResident(benchmark::State& state) {
    const std::string path = PidFile("statm");
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    char buffer[256];
    for (auto _ : state) {
        const size_t length = ReadFile(path.c_str(), buffer, sizeof(buffer));
        const char* p = static_cast<const char*>(std::memchr(buffer, ' ', length));
        unsigned long long resident = 0;
        if (p != nullptr) {
            std::from_chars(p + 1, buffer + length, resident);
        }
        benchmark::DoNotOptimize(resident * static_cast<unsigned long long>(pageSize));
    }
}

void Floor_PidStatThreads(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    const std::string path = PidFile("stat");
    char buffer[1024];
    for (auto _ : state) {
        const size_t length = ReadFile(path.c_str(), buffer, sizeof(buffer));
        benchmark::DoNotOptimize(StatField(buffer, length, 20));
    }
}

void Psutil_CpuTimes(benchmark::State& state) {
    ReportPsutil(state, "cpu_times");
}
void Psutil_MemoryInfoRss(benchmark::State& state) {
    ReportPsutil(state, "memory_rss");
}
void Psutil_NumThreads(benchmark::State& state) {
    ReportPsutil(state, "num_threads");
}

// ---- a whole tick over many instances ---------------------------------------------

double MicrosecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

// `count` running copies of /bin/sleep under one name of their own.
class Instances {
public:
    static Instances& Of(size_t count) {
        static std::map<size_t, std::unique_ptr<Instances>> started;
        auto& instances = started[count];
        if (!instances) {
            instances.reset(new Instances(count));
        }
        return *instances;
    }
    ~Instances() {
        for (const pid_t pid : pids_) {
            EndChild(pid);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Name() const { return name_; }
    const std::vector<pid_t>& Pids() const { return pids_; }

private:
    explicit Instances(size_t count) {
        name_ = "sbi-" + std::to_string(::getpid()) + "-" + std::to_string(count);
        folder_ = std::filesystem::temp_directory_path() / name_;
        std::filesystem::create_directories(folder_);
        const auto path = folder_ / name_;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        for (size_t i = 0; i < count; ++i) {
            pids_.push_back(StartChild(path.string(), {"100000"}));
        }
        // Each exe link shows the copy once its exec has happened.
        for (const pid_t pid : pids_) {
            for (int i = 0; i < 1000; ++i) {
                std::error_code error;
                const auto link =
                    std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
                if (!error && link.filename() == name_) {
                    break;
                }
                ::usleep(1000);
            }
        }
    }
    std::string name_;
    std::filesystem::path folder_;
    std::vector<pid_t> pids_;
};

// One tick of a process module sampling its three channels over `range(0)`
// processes of its name, and the Refresh that takes the next window's
// baseline: what the acquisition thread does for the module on each tick.
void ModuleTick(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const Instances& instances = Instances::Of(count);
    WatchingModule watching(instances.Name());
    if (watching.Module().processHandles.size() != count) {
        state.SkipWithError("not every instance was found");
        return;
    }
    watching.System().cpuTimes = {0, 0, 40000000, 0};
    CStatusModuleProcess& module = watching.Module();
    LONGLONG timeStamp = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        module.Acquire(++timeStamp);
        module.Refresh(TRUE);
    }
    state.counters["us_per_process"] =
        MicrosecondsSince(started) / static_cast<double>(state.iterations() * count);
}

// The floor of that tick: for each process one read of stat (utime, stime and
// num_threads) and one of statm (resident).
void Floor_StatAndStatm(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::string> stats;
    std::vector<std::string> statms;
    for (const pid_t pid : Instances::Of(count).Pids()) {
        stats.push_back("/proc/" + std::to_string(pid) + "/stat");
        statms.push_back("/proc/" + std::to_string(pid) + "/statm");
    }
    char buffer[1024];
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        unsigned long long sum = 0;
        for (size_t i = 0; i < count; ++i) {
            size_t length = ReadFile(stats[i].c_str(), buffer, sizeof(buffer));
            sum +=
                StatField(buffer, length, 14) + StatField(buffer, length, 15) + StatField(buffer, length, 20);
            length = ReadFile(statms[i].c_str(), buffer, sizeof(buffer));
            const char* p = static_cast<const char*>(std::memchr(buffer, ' ', length));
            unsigned long long resident = 0;
            if (p != nullptr) {
                std::from_chars(p + 1, buffer + length, resident);
            }
            sum += resident;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["us_per_process"] =
        MicrosecondsSince(started) / static_cast<double>(state.iterations() * count);
}

// ---- a running system over 20 watched processes -------------------------------------

// The CPU-load samples of the running system, counted on its acquisition
// thread, with that thread's CPU time at the first and the last.
struct RunSamples {
    std::atomic<unsigned long long> cpuLoad{0};
    std::atomic<double> firstCpu{0.0};
    std::atomic<double> lastCpu{0.0};
    std::atomic<LONGLONG> firstStamp{0};
    std::atomic<LONGLONG> lastStamp{0};
};
RunSamples runSamples;

LONG CountRunSample(DWORD channelId, DWORD, const LONGLONG* timeStamp, DWORD, const void*) {
    if (channelId == 1) {
        const double cpu = ThreadCpuSeconds();
        if (runSamples.cpuLoad.fetch_add(1) == 0) {
            runSamples.firstCpu = cpu;
            runSamples.firstStamp = *timeStamp;
        }
        runSamples.lastCpu = cpu;
        runSamples.lastStamp = *timeStamp;
    }
    return 0;
}

// One system at 20 Hz: the system's CPU load and a process module over 20
// running copies of one program with its CPU-load and memory channels, and
// with range(0) 1 its thread-count channel too, run for five seconds after the
// lead second. Reports the rate the CPU-load channel reached and the
// acquisition thread's CPU time per second between its first and last sample.
void Run20Hz_WatchedProcesses(benchmark::State& state) {
    constexpr size_t kWatched = 20;
    constexpr auto kRunLength = std::chrono::seconds(5);
    const Instances& instances = Instances::Of(kWatched);
    std::string systems =
        "<system type=\"1\"><module type=\"0x0100\">"
        "<channel type=\"0x0101\" id=\"1\" sampleRate=\"20\"/></module>"
        "<module type=\"0x0200\" sampleRate=\"20\"><parameter name=\"processName\">" +
        instances.Name() +
        "</parameter>"
        "<channel type=\"0x0201\" id=\"11\" sampleRate=\"20\"/>"
        "<channel type=\"0x0202\" id=\"12\" sampleRate=\"20\"/>";
    if (state.range(0) != 0) {
        systems += "<channel type=\"0x0203\" id=\"13\" sampleRate=\"20\"/>";
    }
    systems += "</module></system>\n";
    for (auto _ : state) {
        const bench::ConfigurationFile file(systems);
        bench::LoadedConfiguration configuration(file.Path());
        runSamples.cpuLoad = 0;
        SetDataCallback(&CountRunSample);
        PrepareSystems(configuration.Root());
        StartSystems(configuration.Root());
        std::this_thread::sleep_for(std::chrono::seconds(1) + kRunLength);
        StopSystems(configuration.Root());
        SetDataCallback(nullptr);
        const auto* module =
            static_cast<CStatusModuleProcess*>(SystemAt(configuration.Root(), 0)->ModuleAt(1));
        state.counters["watched"] = static_cast<double>(module->processHandles.size());
        const double seconds = static_cast<double>(runSamples.lastStamp - runSamples.firstStamp) / 1e7;
        const unsigned long long samples = runSamples.cpuLoad;
        state.counters["cpu_hz"] =
            samples > 1 && seconds > 0 ? static_cast<double>(samples - 1) / seconds : 0;
        state.counters["acquisition_ms_per_s"] =
            seconds > 0 ? (runSamples.lastCpu - runSamples.firstCpu) * 1000.0 / seconds : 0;
        state.SetIterationTime(std::chrono::duration<double>(kRunLength).count());
    }
    state.counters["processes"] = static_cast<double>(ProcessCount());
}

// ---- finding the processes ---------------------------------------------------------

void FindProcesses_Module(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    WatchingModule watching;
    for (auto _ : state) {
        watching.Module().FindProcesses();
    }
    if (watching.Module().processHandles.size() != 1) {
        state.SkipWithError("the watched process was not found");
    }
    state.counters["processes"] = static_cast<double>(ProcessCount());
}

// List /proc, read each exe link and compare its base name: the least a scan
// by executable name does.
void FindProcesses_ScanFloor(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    const std::string wanted = WatchedProcess::Instance().Name();
    char link[300];
    char target[4096];
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        DIR* dir = ::opendir("/proc");
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            std::snprintf(link, sizeof(link), "/proc/%s/exe", entry->d_name);
            const ssize_t length = ::readlink(link, target, sizeof(target));
            if (length > 0) {
                const std::string_view path(target, static_cast<size_t>(length));
                found += path.substr(path.rfind('/') + 1) == wanted ? 1 : 0;
            }
        }
        ::closedir(dir);
    }
    if (found != 1) {
        state.SkipWithError("the watched process was not found");
    }
    state.counters["processes"] = static_cast<double>(ProcessCount());
}

// `pgrep -x <name>`, started and waited for, its output discarded.
void FindProcesses_Pgrep(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    std::string program = "/usr/bin/pgrep";
    std::string exact = "-x";
    std::string name = WatchedProcess::Instance().Name();
    char* argv[] = {program.data(), exact.data(), name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    bool matched = true;
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid) {
            state.SkipWithError("pgrep could not be run");
            break;
        }
        matched = matched && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!matched) {
        state.SkipWithError("pgrep did not find the watched process");
    }
    state.counters["processes"] = static_cast<double>(ProcessCount());
}

}  // namespace

// Per sample, one watched process.
// Preparing a run of one system with state.range(0) process modules, each
// watching a name of its own (none running): what passes before the first
// sample. The modules share one reading of the process table.
void PrepareSystems_ProcessModules(benchmark::State& state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("status-bench-prepare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "configuration.xml";
    {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n<system type=\"1\">"
               "<module type=\"0x0100\"/>";
        for (int64_t i = 0; i < state.range(0); ++i) {
            out << "<module type=\"0x0200\" sampleRate=\"1\"><parameter name=\"processName\">bench-absent-"
                << i << "</parameter><channel type=\"0x0203\" id=\"" << 100 + i
                << "\" sampleRate=\"1\"/></module>";
        }
        out << "</system></configuration>\n";
    }
    bench::LoadedConfiguration configuration(file);
    for (auto _ : state) {
        PrepareSystems(configuration.Root());
        state.PauseTiming();
        StopSystemsStillRunning(configuration.Root());
        state.ResumeTiming();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(Channel_ProcessCpuLoad)->Arg(0);
BENCHMARK(Floor_PidStatTimes);
BENCHMARK(Psutil_CpuTimes)->UseManualTime()->Iterations(1);
BENCHMARK(Channel_ProcessMemory)->Arg(0);
BENCHMARK(Floor_PidStatmResident);
BENCHMARK(Psutil_MemoryInfoRss)->UseManualTime()->Iterations(1);
BENCHMARK(Channel_ProcessThreadCount)->Arg(0);
BENCHMARK(Floor_PidStatThreads)->Arg(0);
BENCHMARK(Psutil_NumThreads)->UseManualTime()->Iterations(1);
// The thread count with 2,000 more processes on the machine.
BENCHMARK(Channel_ProcessThreadCount)->Arg(2000);
BENCHMARK(Floor_PidStatThreads)->Arg(2000);
// Finding the watched process among 2,000 others.
// A whole tick of a module over 1 and 1,000 processes of its name, beside one
// stat and one statm read per process.
BENCHMARK(ModuleTick)->Arg(1)->Arg(1000);
BENCHMARK(Floor_StatAndStatm)->Arg(1)->Arg(1000);
// A 20 Hz system over 20 watched processes, without and with a thread-count channel.
BENCHMARK(Run20Hz_WatchedProcesses)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FindProcesses_Module)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(FindProcesses_ScanFloor)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(FindProcesses_Pgrep)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(PrepareSystems_ProcessModules)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
