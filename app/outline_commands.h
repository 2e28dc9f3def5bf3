// `status-host check FILE` and `status-host list FILE`: read-only looks at a
// configuration through the host library's outline.
#pragma once

#include <rix/configuration_outline.h>

#include <cstdio>
#include <string>

namespace status_host {

// "file:line:column: error: message".
std::string FormatProblem(const rix::Problem& problem);

// Prints every problem; exit code 0 when the plug-in would accept the file.
int RunCheck(const std::string& path, std::FILE* out);
// Prints the tree; problems go to standard error; exit code as RunCheck.
int RunList(const std::string& path, std::FILE* out);

}  // namespace status_host
