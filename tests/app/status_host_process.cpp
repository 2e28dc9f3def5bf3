#include "status_host_process.h"

#include <sstream>

namespace status_host_test {

namespace {

test_support::ChildOptions StatusHostOptions(const std::vector<std::string>& arguments,
                                             const std::string& workingFolder,
                                             const std::string& stdoutPath) {
    test_support::ChildOptions options;
    options.arguments = {StatusHostPath()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingFolder = workingFolder;
    options.stdoutPath = stdoutPath.empty() ? workingFolder + "/stdout.txt" : stdoutPath;
    options.stderrPath = workingFolder + "/stderr.txt";
    return options;
}

}  // namespace

std::string StatusHostPath() {
    return std::string(STATUS_BIN_DIR) + "/status-host";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

StatusHostProcess::StatusHostProcess(const std::vector<std::string>& arguments,
                                     const std::string& workingFolder, const std::string& stdoutPath)
    : folder_(workingFolder), child_(StatusHostOptions(arguments, workingFolder, stdoutPath)) {}

int RunStatusHost(const std::vector<std::string>& arguments, const std::string& workingFolder) {
    StatusHostProcess process(arguments, workingFolder);
    return process.Wait();
}

}  // namespace status_host_test
