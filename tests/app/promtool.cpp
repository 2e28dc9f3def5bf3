#include "promtool.h"

#include <test_support/child_process.h>

namespace status_host_test {

int RunPromtool(const test_support::TempFolder& folder, const std::vector<std::string>& arguments,
                std::string& output, const std::string& stdinPath) {
    test_support::ChildOptions options;
    options.arguments = {"/usr/bin/promtool"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingFolder = folder.Path().string();
    options.stdinPath = stdinPath;
    options.stdoutPath = folder.File("promtool.out");
    options.stderrPath = folder.File("promtool.err");
    test_support::ChildProcess promtool(options);
    const int status = promtool.Wait(std::chrono::seconds(120));
    output = test_support::ReadFile(folder.File("promtool.out")) +
             test_support::ReadFile(folder.File("promtool.err"));
    return status;
}

}  // namespace status_host_test
