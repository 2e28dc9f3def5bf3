// The path of the running executable. The folder and file name parts of a
// path are the host library's (rix/file_tool.h).
#pragma once

#include <string>

namespace status_host {

// From /proc/self/exe; "" when it cannot be read.
std::string ExecutablePath();

}  // namespace status_host
