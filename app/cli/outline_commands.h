// `status-host check FILE` and `status-host list FILE`: read-only looks at a
// configuration through the host library's outline.
#pragma once

#include <rix/configuration_outline.h>

#include <cstdio>
#include <string>
#include <vector>

namespace status_host {

// The fastest rate at which the plug-in still starts a system: above it the
// base period, 1000 ms over the rate truncated, is 0 ms.
constexpr double kHighestStartedRate = 1000.0;

// A warning for every active system that the plug-in never starts because
// its fastest active channel is above kHighestStartedRate.
std::vector<rix::Problem> NeverStartedSystems(const rix::Outline& outline, const std::string& path);

// The fastest rate whose CPU-load window still holds a whole tick of the
// kernel's CPU-time accounting (10 ms).
constexpr double kFinestCpuRate = 100.0;

// A warning for every active CPU-load channel (system or process) whose
// system's base period is below the kernel's 10 ms accounting: its values
// read either no tick or whole ones.
std::vector<rix::Problem> CpuLoadsBelowAccountingResolution(const rix::Outline& outline,
                                                            const std::string& path);

// A warning for every parameter that the plug-in does not read: a process
// module reads "processName" alone, a disk channel "diskPath", nothing else any
// (a misspelt name leaves the default in force).
std::vector<rix::Problem> UnreadParameters(const rix::Outline& outline, const std::string& path);
// A warning for a system whose first module is a process module: the plug-in
// takes the first module for the general one, so its processes that start
// later are never followed.
std::vector<rix::Problem> ProcessModulesFirst(const rix::Outline& outline, const std::string& path);
// A warning for a channel read at another rate than it asks for, and for a
// CPU load whose window is shorter than the interval between its values.
std::vector<rix::Problem> RatesAsRead(const rix::Outline& outline, const std::string& path);
// Every warning above, and those of NeverStartedSystems and
// CpuLoadsBelowAccountingResolution, as check and list give them.
std::vector<rix::Problem> ConfigurationWarnings(const rix::Outline& outline, const std::string& path);

// "file:line:column: error: message".
std::string FormatProblem(const rix::Problem& problem);

// Prints every problem; exit code 0 when the plug-in would accept the file.
int RunCheck(const std::string& path, std::FILE* out);
// Prints the tree; problems go to standard error; exit code as RunCheck.
int RunList(const std::string& path, std::FILE* out);

}  // namespace status_host
