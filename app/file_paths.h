// Small path helpers: the folder and file name parts of a path, and the path
// of the running executable.
#pragma once

#include <string>

namespace status_host {

// "." for a name without a folder, "/" for a file at the root.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// From /proc/self/exe; "" when it cannot be read.
std::string ExecutablePath();

}  // namespace status_host
