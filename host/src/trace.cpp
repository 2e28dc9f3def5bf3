// The trace: one registered sink (or the default one, standard error), called
// under a lock so that lines never interleave and a sink that was replaced is
// never called again once SetTraceSink has returned.
#include "trace_output.h"

#include "os/host_os.h"

#include <platform/text.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace rix {
namespace {

struct TraceRoute {
    std::mutex mutex;
    TraceSink sink = nullptr;
    void* user = nullptr;
};

// Never destroyed: plug-ins may trace from their static destructors, which can
// run after this library's statics are gone.
TraceRoute& Route() {
    static TraceRoute* route = new TraceRoute;
    return *route;
}

// Set while a sink runs on this thread: a sink that traces itself goes to the
// default sink instead of waiting for the lock it holds.
thread_local bool insideSink = false;

const char* LevelName(TraceLevel level) {
    switch (level) {
    case TraceLevel::Information: return "INFO";
    case TraceLevel::Warning: return "WARNING";
    case TraceLevel::Error: return "ERROR";
    }
    return "?";
}

std::string NowIso8601() {
    const auto now = std::chrono::system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    const std::tm utc = os::UtcCalendarTime(whole);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

void DefaultSink(TraceLevel level, LPCWSTR source, LPCWSTR text) {
    const std::string line = NowIso8601() + " " + LevelName(level) + " [" + platform::Utf8FromWide(source) +
                             "] " + platform::Utf8FromWide(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

void Dispatch(TraceLevel level, LPCWSTR source, LPCWSTR text) {
    static constexpr WCHAR kEmpty[] = {0};
    source = source != nullptr ? source : kEmpty;
    text = text != nullptr ? text : kEmpty;
    if (insideSink) {
        DefaultSink(level, source, text);
        return;
    }
    TraceRoute& route = Route();
    std::lock_guard<std::mutex> lock(route.mutex);
    if (route.sink == nullptr) {
        DefaultSink(level, source, text);
        return;
    }
    struct InsideSink {
        InsideSink() { insideSink = true; }
        ~InsideSink() { insideSink = false; }
    } inside;
    route.sink(route.user, level, source, text);
}

}  // namespace

void TraceUtf8(TraceLevel level, std::string_view source, std::string_view text) {
    const platform::WideString wideSource = platform::WideFromUtf8(source);
    const platform::WideString wideText = platform::WideFromUtf8(text);
    Dispatch(level, wideSource.c_str(), wideText.c_str());
}

}  // namespace rix

void CRixConfiguration::TraceInformation(LPCWSTR source, LPCWSTR text) {
    rix::Dispatch(rix::TraceLevel::Information, source, text);
}

void CRixConfiguration::TraceWarning(LPCWSTR source, LPCWSTR text) {
    rix::Dispatch(rix::TraceLevel::Warning, source, text);
}

void CRixConfiguration::TraceError(LPCWSTR source, LPCWSTR text) {
    rix::Dispatch(rix::TraceLevel::Error, source, text);
}

void CRixConfiguration::SetTraceSink(rix::TraceSink sink, void* user) {
    rix::TraceRoute& route = rix::Route();
    if (rix::insideSink) {  // called from a sink: this thread holds the lock already
        route.sink = sink;
        route.user = sink != nullptr ? user : nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(route.mutex);
    route.sink = sink;
    route.user = sink != nullptr ? user : nullptr;
}
