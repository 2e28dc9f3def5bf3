// What the driver tests share: configuration documents written to temporary
// files, a recorder for the data callback, and a recorder for the trace.
#pragma once

#include <platform/text.h>
#include <rix/rix_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace test {

// ---- configuration documents -------------------------------------------

inline std::string Channel(unsigned type, unsigned id, double rate, bool active = true) {
    std::ostringstream out;
    out << "      <channel type=\"" << type << "\" id=\"" << id << "\" sampleRate=\"" << rate
        << "\" active=\"" << (active ? "true" : "false") << "\"/>\n";
    return out.str();
}

inline std::string Module(unsigned type, const std::string& channels, bool active = true,
                          const std::string& parameters = "", double rate = 0.0) {
    std::ostringstream out;
    out << "    <module type=\"" << type << "\" name=\"m" << type << "\" active=\""
        << (active ? "true" : "false") << "\"";
    if (rate > 0.0) {
        out << " sampleRate=\"" << rate << "\"";
    }
    out << ">\n" << parameters << channels << "    </module>\n";
    return out.str();
}

inline std::string ProcessName(const std::string& name) {
    return "      <parameter name=\"processName\">" + name + "</parameter>\n";
}

inline std::string System(const std::string& modules, bool active = true) {
    return std::string("  <system type=\"1\" name=\"s\" active=\"") + (active ? "true" : "false") + "\">\n" +
           modules + "  </system>\n";
}

inline std::string Configuration(const std::string& systems) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n" +
           systems + "</configuration>\n";
}

// A file in a folder of its own, removed with the value.
class TempFile {
public:
    explicit TempFile(const std::string& text, const std::string& name = "configuration.xml") {
        static int counter = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("status-driver-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
        path_ = folder_ / name;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::u16string Wide() const { return platform::WideFromUtf8(path_.string()); }
    std::u16string WideFolder() const { return platform::WideFromUtf8(folder_.string()); }
    std::string Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// ---- the data callback ----------------------------------------------------

struct Sample {
    DWORD channelId = 0;
    DWORD sampleCount = 0;
    LONGLONG timeStamp = 0;
    DWORD reserved = 0;
    std::vector<unsigned char> value;
    std::chrono::steady_clock::time_point arrival;
};

// Records every delivered sample; the value is copied with the size that the
// test declared for its channel id (an undeclared id records no bytes).
class SampleLog {
public:
    static SampleLog& Instance() {
        static SampleLog log;
        return log;
    }
    static LONG Callback(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, DWORD reserved,
                         const void* value) {
        return Instance().Record(channelId, sampleCount, timeStamp, reserved, value);
    }

    void Reset(std::map<DWORD, size_t> valueSizes = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.clear();
        sizes_ = std::move(valueSizes);
    }
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    std::vector<Sample> Of(DWORD channelId) {
        std::vector<Sample> result;
        for (const Sample& sample : Samples()) {
            if (sample.channelId == channelId) {
                result.push_back(sample);
            }
        }
        return result;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // Polls until `predicate` holds or `limit` passes.
    template <typename Predicate>
    bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return predicate();
    }

private:
    LONG Record(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, DWORD reserved,
                const void* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        Sample sample;
        sample.channelId = channelId;
        sample.sampleCount = sampleCount;
        sample.timeStamp = timeStamp != nullptr ? *timeStamp : 0;
        sample.reserved = reserved;
        sample.arrival = std::chrono::steady_clock::now();
        const auto size = sizes_.find(channelId);
        if (size != sizes_.end() && value != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(value);
            sample.value.assign(bytes, bytes + size->second);
        }
        samples_.push_back(std::move(sample));
        return 0;
    }

    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::map<DWORD, size_t> sizes_;
};

inline DWORD AsDword(const Sample& sample) {
    DWORD value = 0;
    EXPECT_EQ(sample.value.size(), sizeof(DWORD));
    std::memcpy(&value, sample.value.data(), std::min(sample.value.size(), sizeof(DWORD)));
    return value;
}

// ---- the trace --------------------------------------------------------------

struct TraceLine {
    rix::TraceLevel level;
    std::string source;
    std::string text;
};

// Routes the host's trace into a list for the lifetime of the value.
class TraceCapture {
public:
    TraceCapture() { CRixConfiguration::SetTraceSink(&TraceCapture::Receive, this); }
    ~TraceCapture() { CRixConfiguration::SetTraceSink(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t CountOf(rix::TraceLevel level, const std::string& text) {
        size_t count = 0;
        for (const TraceLine& line : Lines()) {
            count += line.level == level && line.text == text ? 1 : 0;
        }
        return count;
    }

private:
    static void Receive(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text) {
        auto* self = static_cast<TraceCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({level, platform::Utf8FromWide(source), platform::Utf8FromWide(text)});
    }

    std::mutex mutex_;
    std::vector<TraceLine> lines_;
};

}  // namespace test
