// Debian's promtool, run on files in a test's temporary folder.
#pragma once

#include <test_support/temp_folder.h>

#include <string>
#include <vector>

namespace status_host_test {

// Runs promtool with `arguments` in `folder`, standard input from `stdinPath`
// (none when empty); its exit status, with what it printed in `output`.
int RunPromtool(const test_support::TempFolder& folder, const std::vector<std::string>& arguments,
                std::string& output, const std::string& stdinPath = "");

}  // namespace status_host_test
