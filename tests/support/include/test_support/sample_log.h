// A recorder for the plug-in's data callback, shared by every test of a
// process (the callback carries no context of its own).
#pragma once

#include <test_support/wait.h>

#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace test_support {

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
    bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
        return WaitUntil(predicate, limit);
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
    EXPECT_EQ(sample.value.size(), sizeof(DWORD)) << "channel " << sample.channelId;
    std::memcpy(&value, sample.value.data(), std::min(sample.value.size(), sizeof(DWORD)));
    return value;
}

}  // namespace test_support
