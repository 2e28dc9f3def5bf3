// The Linux provider's system and process calls, each beside its floor: a
// direct read and parse of the same procfs file in plain C++. The floor is
// mostly the kernel producing the file, so both are measured in one run.
//
//   bench_platform_calls --benchmark_min_time=0.5
//
// The scans and thread counts run at the machine's own process count and again
// with 2,000 extra idle child processes.
#include <platform/process_threads.h>
#include <platform/windows_api.h>

#include "support/extra_processes.h"
#include "support/floor_reads.h"
#include <benchmark/benchmark.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::ExtraProcesses;
using bench::NextNumber;
using bench::ReadFile;

// ---- floors -----------------------------------------------------------------

std::string OwnStatPath(const char* leaf) {
    return "/proc/" + std::to_string(::getpid()) + "/" + leaf;
}

void Floor_ProcStat(benchmark::State& state) {
    static char buffer[1 << 16];
    for (auto _ : state) {
        const size_t length = ReadFile("/proc/stat", buffer, sizeof(buffer));
        const char* p = buffer + 3;  // "cpu"
        unsigned long long fields[8];
        for (auto& field : fields) {
            field = NextNumber(p, buffer + length);
        }
        benchmark::DoNotOptimize(fields);
    }
}

void Floor_Meminfo(benchmark::State& state) {
    static char buffer[1 << 14];
    for (auto _ : state) {
        const size_t length = ReadFile("/proc/meminfo", buffer, sizeof(buffer));
        const std::string_view text(buffer, length);
        const size_t totalAt = text.find("MemTotal:");
        const size_t availableAt = text.find("MemAvailable:");
        if (totalAt == std::string_view::npos || availableAt == std::string_view::npos) {
            state.SkipWithError("/proc/meminfo lacks MemTotal or MemAvailable");
            break;
        }
        const char* total = buffer + totalAt;
        const char* available = buffer + availableAt;
        unsigned long long values[2] = {NextNumber(total, buffer + length),
                                        NextNumber(available, buffer + length)};
        benchmark::DoNotOptimize(values);
    }
}

void Floor_PidStat(benchmark::State& state) {
    static char buffer[4096];
    const std::string path = OwnStatPath("stat");
    for (auto _ : state) {
        const size_t length = ReadFile(path.c_str(), buffer, sizeof(buffer));
        const std::string_view text(buffer, length);
        const char* p = buffer + text.rfind(')') + 2;
        const char* end = buffer + length;
        // Skip state and fields 4 to 13, then utime and stime.
        for (int i = 0; i < 11; ++i) {
            p = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p))) + 1;
        }
        unsigned long long times[2] = {NextNumber(p, end), NextNumber(p, end)};
        benchmark::DoNotOptimize(times);
    }
}

void Floor_PidStatm(benchmark::State& state) {
    static char buffer[512];
    const std::string path = OwnStatPath("statm");
    const long page = ::sysconf(_SC_PAGESIZE);
    for (auto _ : state) {
        const size_t length = ReadFile(path.c_str(), buffer, sizeof(buffer));
        const char* p = buffer;
        NextNumber(p, buffer + length);
        const unsigned long long resident =
            NextNumber(p, buffer + length) * static_cast<unsigned long long>(page);
        benchmark::DoNotOptimize(resident);
    }
}

// Lists /proc and reads each process's exe link, keeping its file name.
void Floor_Scan(benchmark::State& state);

// ---- the provider's calls ---------------------------------------------------

void Call_GetSystemTimes(benchmark::State& state) {
    FILETIME idle{}, kernel{}, user{};
    for (auto _ : state) {
        if (!GetSystemTimes(&idle, &kernel, &user)) {
            state.SkipWithError("GetSystemTimes failed");
            break;
        }
        benchmark::DoNotOptimize(idle);
    }
}

void Call_GlobalMemoryStatusEx(benchmark::State& state) {
    MEMORYSTATUSEX status{};
    for (auto _ : state) {
        status.dwLength = sizeof(status);
        if (!GlobalMemoryStatusEx(&status)) {
            state.SkipWithError("GlobalMemoryStatusEx failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}

constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

void Call_GetProcessTimes(benchmark::State& state) {
    HANDLE process = OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid()));
    FILETIME c{}, e{}, k{}, u{};
    for (auto _ : state) {
        if (!GetProcessTimes(process, &c, &e, &k, &u)) {
            state.SkipWithError("GetProcessTimes failed");
            break;
        }
        benchmark::DoNotOptimize(u);
    }
    CloseHandle(process);
}

void Call_GetProcessMemoryInfo(benchmark::State& state) {
    HANDLE process = OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid()));
    PROCESS_MEMORY_COUNTERS counters{};
    for (auto _ : state) {
        if (!GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
            state.SkipWithError("GetProcessMemoryInfo failed");
            break;
        }
        benchmark::DoNotOptimize(counters);
    }
    CloseHandle(process);
}

// ---- scans over the process table ------------------------------------------

void Floor_Scan(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    char link[300];
    char target[4096];
    size_t processes = 0;
    for (auto _ : state) {
        processes = 0;
        DIR* dir = ::opendir("/proc");
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            std::snprintf(link, sizeof(link), "/proc/%s/exe", entry->d_name);
            const ssize_t length = ::readlink(link, target, sizeof(target));
            if (length > 0) {
                const std::string_view path(target, static_cast<size_t>(length));
                benchmark::DoNotOptimize(path.substr(path.rfind('/') + 1));
            }
            ++processes;
        }
        ::closedir(dir);
    }
    state.counters["processes"] = static_cast<double>(processes);
}

// EnumProcesses with a growing buffer, then open and name every process, as
// the process module's scan does.
void Call_FullScan(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    std::vector<DWORD> ids(1024);
    WCHAR name[MAX_PATH];
    size_t processes = 0;
    for (auto _ : state) {
        DWORD bytes = 0;
        for (;;) {
            EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes);
            if (bytes < ids.size() * sizeof(DWORD)) {
                break;
            }
            ids.resize(ids.size() * 2);
        }
        processes = bytes / sizeof(DWORD);
        for (size_t i = 0; i < processes; ++i) {
            HANDLE process = OpenProcess(kQueryAccess, FALSE, ids[i]);
            if (process == nullptr) {
                continue;
            }
            HMODULE module = nullptr;
            DWORD needed = 0;
            if (EnumProcessModulesEx(process, &module, sizeof(module), &needed, LIST_MODULES_ALL)) {
                benchmark::DoNotOptimize(GetModuleBaseNameW(process, module, name, MAX_PATH));
            }
            CloseHandle(process);
        }
    }
    state.counters["processes"] = static_cast<double>(processes);
}

// Thread count of one process: from its own stat entry, and for contrast by
// the tool-help walk over all processes that the Windows build does.
void Call_PlatformGetProcessThreadCount(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    HANDLE process = OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid()));
    DWORD threads = 0;
    for (auto _ : state) {
        if (!PlatformGetProcessThreadCount(process, &threads)) {
            state.SkipWithError("PlatformGetProcessThreadCount failed");
            break;
        }
        benchmark::DoNotOptimize(threads);
    }
    CloseHandle(process);
}

void Call_SnapshotThreadWalk(benchmark::State& state) {
    ExtraProcesses::Ensure(static_cast<size_t>(state.range(0)));
    const DWORD self = static_cast<DWORD>(::getpid());
    for (auto _ : state) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        DWORD threads = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            threads += entry.th32ProcessID == self ? entry.cntThreads : 0;
        }
        CloseHandle(snapshot);
        benchmark::DoNotOptimize(threads);
    }
}

}  // namespace

BENCHMARK(Floor_ProcStat);
BENCHMARK(Call_GetSystemTimes);
BENCHMARK(Floor_Meminfo);
BENCHMARK(Call_GlobalMemoryStatusEx);
BENCHMARK(Floor_PidStat);
BENCHMARK(Call_GetProcessTimes);
BENCHMARK(Floor_PidStatm);
BENCHMARK(Call_GetProcessMemoryInfo);
BENCHMARK(Floor_Scan)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Call_FullScan)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor_Scan)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(Call_FullScan)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(Call_PlatformGetProcessThreadCount)->Arg(0)->Arg(2000);
BENCHMARK(Call_SnapshotThreadWalk)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
