#include "module_test_support.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace modtest {

namespace {

// Fields after the name of a live stat line, counted from field 3 (state).
std::vector<std::string> StatFieldsAfterName(pid_t pid) {
    const std::string line = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

DWORD ProcfsThreadCount(pid_t pid) {
    const auto fields = StatFieldsAfterName(pid);
    // num_threads is field 20; fields[0] is field 3.
    return fields.size() > 17 ? static_cast<DWORD>(std::stoul(fields[17])) : 0;
}

ULONGLONG ProcfsCpuTicks(pid_t pid) {
    const auto fields = StatFieldsAfterName(pid);
    // utime and stime are fields 14 and 15.
    return fields.size() > 12 ? std::stoull(fields[11]) + std::stoull(fields[12]) : 0;
}

ULONGLONG ProcfsResidentBytes(pid_t pid) {
    std::istringstream statm(test_support::ReadFile("/proc/" + std::to_string(pid) + "/statm"));
    ULONGLONG size = 0;
    ULONGLONG resident = 0;
    statm >> size >> resident;
    return resident * PageSize();
}

size_t ProcfsProcessCount() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        count += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace modtest
