// A Windows error code in words, for messages that name what failed.
#pragma once

#if defined(_WIN32)

#include <platform/windows_api.h>

#include <string>

namespace platform {

// "<what>: <the system's message> (error <code>)", in UTF-8.
std::string SystemErrorText(const char* what, DWORD error);

}  // namespace platform

#endif
