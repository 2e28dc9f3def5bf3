#include "os/tool_os.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace status_host::os {
namespace {

std::string ReadText(const char* path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Field 22 of /proc/self/stat (clock ticks after boot) and the boot time of
// /proc/stat. The name may hold spaces and parentheses: fields are counted
// after the last ')', where field 3 comes first.
std::optional<double> StartTimeSeconds() {
    const std::string stat = ReadText("/proc/self/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && (fields >> field); ++number) {
    }
    unsigned long long ticks = 0;
    if (!fields || std::sscanf(field.c_str(), "%llu", &ticks) != 1) {
        return std::nullopt;
    }
    std::istringstream system(ReadText("/proc/stat"));
    for (std::string line; std::getline(system, line);) {
        unsigned long long boot = 0;
        if (std::sscanf(line.c_str(), "btime %llu", &boot) == 1) {
            return static_cast<double>(boot) +
                   static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return std::nullopt;
}

}  // namespace

OwnProcessFigures ReadOwnProcessFigures() {
    OwnProcessFigures figures;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        figures.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(ReadText("/proc/self/statm").c_str(), "%llu %llu", &size, &resident) == 2) {
        figures.residentBytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    std::error_code error;
    uint64_t open = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++open;
    }
    if (!error && open > 0) {
        figures.openDescriptors = open - 1;  // less the one this listing holds
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        figures.maxDescriptors = static_cast<uint64_t>(limit.rlim_cur);
    }
    figures.startTimeSeconds = StartTimeSeconds();
    return figures;
}

}  // namespace status_host::os
