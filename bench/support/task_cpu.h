// CPU time of a process's threads, read from /proc/<pid>/task/<tid>/schedstat
// (nanoseconds on the CPU, exact rather than in clock ticks, and the number of
// times the thread was put on a CPU, about its wake-ups) and grouped by thread
// name, so that a benchmark can say which thread spends what.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

namespace bench {

// The calling thread's CPU time, in seconds.
inline double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TaskTime {
    std::string name;
    uint64_t ns = 0;
    uint64_t runs = 0;  // times put on a CPU
};

// tid -> name and CPU time of every thread of `pid` now.
inline std::map<long, TaskTime> TaskTimes(pid_t pid) {
    std::map<long, TaskTime> tasks;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return tasks;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string task = folder + "/" + entry->d_name;
        TaskTime time;
        std::ifstream(task + "/comm") >> time.name;
        uint64_t waitNs = 0;
        std::ifstream(task + "/schedstat") >> time.ns >> waitNs >> time.runs;
        tasks[std::stol(entry->d_name)] = time;
    }
    ::closedir(dir);
    return tasks;
}

// A figure's growth per second between two readings, by thread name (threads
// that started in between count from zero; threads that ended are not seen).
inline std::map<std::string, double> PerSecondByName(const std::map<long, TaskTime>& before,
                                                     const std::map<long, TaskTime>& after, double seconds,
                                                     uint64_t TaskTime::*figure, double scale) {
    std::map<std::string, double> byName;
    for (const auto& [tid, time] : after) {
        const auto earlier = before.find(tid);
        const uint64_t start = earlier != before.end() ? earlier->second.*figure : 0;
        byName[time.name] += static_cast<double>(time.*figure - start) * scale / seconds;
    }
    return byName;
}

// Milliseconds of CPU per second, by thread name.
inline std::map<std::string, double> CpuMsPerSecondByName(const std::map<long, TaskTime>& before,
                                                          const std::map<long, TaskTime>& after,
                                                          double seconds) {
    return PerSecondByName(before, after, seconds, &TaskTime::ns, 1e-6);
}

// Times put on a CPU per second, by thread name.
inline std::map<std::string, double> RunsPerSecondByName(const std::map<long, TaskTime>& before,
                                                         const std::map<long, TaskTime>& after,
                                                         double seconds) {
    return PerSecondByName(before, after, seconds, &TaskTime::runs, 1.0);
}

// The sum over the names that begin with `prefix` ("" for all).
inline double SumWithPrefix(const std::map<std::string, double>& byName, const std::string& prefix) {
    double sum = 0;
    for (const auto& [name, ms] : byName) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            sum += ms;
        }
    }
    return sum;
}

}  // namespace bench
