// The soak: a system with its CPU-load, used-memory and free-disk channels at
// 1 kHz and a system with two process modules, run through the entry points
// while a driver starts and ends processes of the two watched names (one at a
// time each, so that every start and end must show in the thread counts) and
// of another name (many, short-lived). It asserts relations only: no growth
// of descriptors, threads and resident memory after the warm-up, every start
// and end seen, the 1 kHz channels ticking together; it reports the rate.
//
// STATUS_SOAK_SECONDS sets the length (default 30).
#include <test_support/child_process.h>
#include <test_support/configuration_xml.h>
#include <test_support/temp_folder.h>

#include <driver/entry_points.h>
#include <platform/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::ProcessName;
using test_support::System;

constexpr DWORD kCpu = 1, kMemory = 2, kDisk = 3;
constexpr DWORD kThreadsA = 13, kThreadsB = 23;
constexpr int kParkedThreads = 2;  // a watched child runs 3 threads

std::chrono::seconds SoakLength() {
    const char* text = std::getenv("STATUS_SOAK_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

// What the data callback saw: counts of the fast channels, and the thread
// counts of the two process modules with their arrival (a few a second).
struct Recorder {
    std::atomic<uint64_t> fast[3] = {0, 0, 0};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, DWORD>> threads[2];
};
Recorder* recorder = nullptr;

LONG OnSample(DWORD channelId, DWORD, const LONGLONG*, DWORD, const void* value) {
    if (channelId >= kCpu && channelId <= kDisk) {
        recorder->fast[channelId - kCpu].fetch_add(1, std::memory_order_relaxed);
    } else if (channelId == kThreadsA || channelId == kThreadsB) {
        DWORD count = 0;
        std::memcpy(&count, value, sizeof(count));
        std::lock_guard lock(recorder->mutex);
        recorder->threads[channelId == kThreadsA ? 0 : 1].emplace_back(Clock::now(), count);
    }
    return 0;
}

struct Resources {
    size_t descriptors = 0;
    size_t threads = 0;
    size_t residentKb = 0;
};

Resources OwnResources() {
    Resources now;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++now.descriptors;
    }
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            status >> now.threads;
        } else if (key == "VmRSS:") {
            status >> now.residentKb;
        }
    }
    return now;
}

struct Life {
    Clock::time_point started, ended;
};

// Starts and ends the children: a watched one of each name lives 3 s, then
// none for 3 s (B half a cycle after A); others come and go all the time.
class ProcessDriver {
public:
    ProcessDriver(const std::string& a, const std::string& b, const std::string& other)
        : paths_{a, b}, other_(other), thread_([this] { Run(); }) {}
    ~ProcessDriver() { Stop(); }

    // Ends the watched children and the driver.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The lives of the watched processes; call after Stop.
    const std::vector<Life>& Lives(int which) const { return lives_[which]; }
    uint64_t OthersStarted() const { return othersStarted_; }

    // Runs `body` while no child is being started or ended.
    template <typename Body>
    auto Paused(Body body) {
        std::lock_guard lock(mutex_);
        return body();
    }

private:
    void Run() {
        constexpr auto kHalfCycle = 3s;
        std::optional<test_support::ChildProcess> watched[2];
        const Clock::time_point begin = Clock::now();
        Clock::time_point next[2] = {begin, begin + kHalfCycle / 2};
        std::unique_lock lock(mutex_);
        while (!stop_) {
            for (int w = 0; w < 2; ++w) {
                if (Clock::now() < next[w]) {
                    continue;
                }
                if (watched[w]) {
                    watched[w]->Stop();
                    watched[w].reset();
                    lives_[w].back().ended = Clock::now();
                } else {
                    watched[w].emplace(test_support::StartTestChild(paths_[w], kParkedThreads, false));
                    lives_[w].push_back({Clock::now(), {}});
                }
                next[w] = Clock::now() + kHalfCycle;
            }
            // Another process, gone again before the next.
            test_support::StartTestChild(other_, 0, false).Stop();
            ++othersStarted_;
            wake_.wait_for(lock, 20ms, [&] { return stop_; });
        }
        for (int w = 0; w < 2; ++w) {
            if (watched[w]) {
                watched[w]->Stop();
                lives_[w].back().ended = Clock::now();
            }
        }
    }

    const std::string paths_[2];
    const std::string other_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<Life> lives_[2];
    uint64_t othersStarted_ = 0;
    std::thread thread_;  // last: starts once the rest is built
};

TEST(Soak, AThousandHertzWithProcessChurnGrowsNothingAndSeesEveryStartAndEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory grows; the soak runs in the default preset";
#endif
    const auto length = SoakLength();
    Recorder record;
    recorder = &record;
    const test_support::ProgramCopy a(test_support::TestChildPath(), "soak-a");
    const test_support::ProgramCopy b(test_support::TestChildPath(), "soak-b");
    const test_support::ProgramCopy other(test_support::TestChildPath(), "soak-other");
    const auto process = [](const std::string& name, DWORD first) {
        return Module(512,
                      Channel(513, first, 10) + Channel(514, first + 1, 10) + Channel(515, first + 2, 10),
                      ModuleOptions().Parameters(ProcessName(name)));
    };
    const test_support::TempFile file(Configuration(
        System(
            Module(256, Channel(257, kCpu, 1000) + Channel(259, kMemory, 1000) +
                            Channel(258, kDisk, 1000, true, test_support::Parameter("diskPath", "/tmp")))) +
        System(Module(256, "") + process(a.Name(), 11) + process(b.Name(), 21))));

    ASSERT_EQ(InitDriver(0, platform::WideFromUtf8(STATUS_BIN_DIR).c_str(), 0), S_OK);
    ASSERT_EQ(SetCallbacks(&OnSample, 0, 0, 0), S_OK);
    ASSERT_EQ(InitHardware(file.Wide().c_str(), 0), S_OK);
    ASSERT_EQ(PrepareAcquisition(0), S_OK);
    Resources warm, end;
    std::vector<Life> lives[2];
    uint64_t fastAtWarm = 0;
    std::chrono::duration<double> measured{};
    {
        ProcessDriver driver(a.Path(), b.Path(), other.Path());
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(StartAcquisition(0), S_OK);
        // The warm-up: the lead second, the first scans, the allocators' pools.
        const auto warmUp = std::max<std::chrono::seconds>(length / 3, 5s);
        std::this_thread::sleep_until(started + warmUp);
        warm = driver.Paused([] { return OwnResources(); });
        fastAtWarm = record.fast[0].load();
        const Clock::time_point warmAt = Clock::now();
        std::this_thread::sleep_until(started + length);
        end = driver.Paused([] { return OwnResources(); });
        measured = Clock::now() - warmAt;
        const uint64_t fastAtEnd = record.fast[0].load();
        ASSERT_EQ(StopAcquisition(0), S_OK);
        const double rate = static_cast<double>(fastAtEnd - fastAtWarm) / measured.count();
        std::printf(
            "soak: %.0f s, 1 kHz channels at %.1f Hz after the warm-up; %llu other processes started\n",
            std::chrono::duration<double>(length).count(), rate,
            static_cast<unsigned long long>(driver.OthersStarted()));
        std::printf("soak: descriptors %zu -> %zu, threads %zu -> %zu, resident %zu kB -> %zu kB\n",
                    warm.descriptors, end.descriptors, warm.threads, end.threads, warm.residentKb,
                    end.residentKb);
        ::testing::Test::RecordProperty("fast_channel_rate_hz", std::to_string(rate));
        driver.Stop();
        for (int w = 0; w < 2; ++w) {
            lives[w] = driver.Lives(w);
        }
    }
    EXPECT_EQ(FinishAcquisition(0), S_OK);
    EXPECT_EQ(ExitDriver(0), S_OK);
    recorder = nullptr;

    // No growth after the warm-up (generous bounds: a child being reaped, a
    // worker thread that comes and goes, the allocator's arenas).
    EXPECT_LE(end.descriptors, warm.descriptors + 4);
    EXPECT_LE(end.threads, warm.threads + 4);
    EXPECT_LE(end.residentKb, warm.residentKb + 16 * 1024);
    // The three fast channels share one module: they tick together.
    EXPECT_GT(record.fast[0].load(), fastAtWarm);
    EXPECT_LE(record.fast[0].load() - std::min(record.fast[1].load(), record.fast[2].load()), 1u);
    EXPECT_LE(std::max(record.fast[1].load(), record.fast[2].load()) - record.fast[0].load(), 1u);

    // Every watched process shows in its module's thread count while it runs
    // (3 s, against a second at most for the news of its start), and its end
    // shows as 0 before the next one starts (3 s later).
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(w == 0 ? "module A" : "module B");
        const auto& samples = record.threads[w];
        ASSERT_GE(lives[w].size(), 2u);
        for (size_t i = 0; i < lives[w].size(); ++i) {
            SCOPED_TRACE("life " + std::to_string(i));
            const Life& life = lives[w][i];
            const bool whole = life.ended - life.started >= 2500ms;
            const bool seen = std::any_of(samples.begin(), samples.end(), [&](const auto& sample) {
                return sample.first >= life.started && sample.first <= life.ended &&
                       sample.second >= kParkedThreads + 1;
            });
            EXPECT_TRUE(seen || !whole) << "a start that never showed";
            if (i + 1 < lives[w].size()) {
                const Clock::time_point next = lives[w][i + 1].started;
                const bool gone = std::any_of(samples.begin(), samples.end(), [&](const auto& sample) {
                    return sample.first > life.ended && sample.first < next && sample.second == 0;
                });
                EXPECT_TRUE(gone) << "an end that never showed";
            }
        }
    }
}

}  // namespace
