#include "host_test_support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace hosttest {

TempFolder::TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               ("rix-test-" + std::to_string(random()) + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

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

}  // namespace hosttest
