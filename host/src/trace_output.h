// The library's own use of the trace, in UTF-8.
#pragma once

#include <rix/configuration.h>

#include <string_view>

namespace rix {

inline constexpr std::string_view kLibrarySource = "RtRixApi";

void TraceUtf8(TraceLevel level, std::string_view source, std::string_view text);
inline void TraceWarningUtf8(std::string_view source, std::string_view text) {
    TraceUtf8(TraceLevel::Warning, source, text);
}
inline void TraceErrorUtf8(std::string_view source, std::string_view text) {
    TraceUtf8(TraceLevel::Error, source, text);
}

}  // namespace rix
