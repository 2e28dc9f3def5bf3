#include <host_test_support/trace_recorder.h>

#include <platform/text.h>

namespace host_test_support {

TraceRecorder::TraceRecorder() {
    CRixConfiguration::SetTraceSink(&TraceRecorder::Sink, this);
}

TraceRecorder::~TraceRecorder() {
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
}

void TraceRecorder::Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text) {
    auto* self = static_cast<TraceRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, platform::Utf8FromWide(source), platform::Utf8FromWide(text)});
}

std::vector<TraceLine> TraceRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string TraceRecorder::Text(rix::TraceLevel level) const {
    std::string out;
    for (const TraceLine& line : Lines()) {
        if (line.level == level) {
            out += line.text + "\n";
        }
    }
    return out;
}

std::vector<std::string> TraceRecorder::Texts(rix::TraceLevel level) const {
    std::vector<std::string> texts;
    for (const TraceLine& line : Lines()) {
        if (line.level == level) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

size_t TraceRecorder::CountOf(rix::TraceLevel level, const std::string& text) const {
    size_t count = 0;
    for (const TraceLine& line : Lines()) {
        count += line.level == level && line.text == text ? 1 : 0;
    }
    return count;
}

}  // namespace host_test_support
