#include "metrics/latest_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace status_host {
namespace {

TEST(LatestValues, KeepsTheLatestSampleAndCounts) {
    LatestValues latest(2);
    EXPECT_FALSE(latest.Read(0).present);
    latest.Store(0, Sample{10, 1, 7, false});
    latest.Store(0, Sample{20, 1, 255, true});
    latest.CountDropped(0);
    const LatestReading reading = latest.Read(0);
    EXPECT_TRUE(reading.present);
    EXPECT_TRUE(reading.notRunning);
    EXPECT_EQ(reading.value, 255u);
    EXPECT_EQ(reading.timeStamp, 20);
    EXPECT_EQ(reading.delivered, 2u);
    EXPECT_EQ(reading.dropped, 1u);
    EXPECT_FALSE(latest.Read(1).present);
    EXPECT_EQ(latest.Read(1).delivered, 0u);
}

// Readers on other threads never see a sample half-written: each store
// writes value i, time i and the i-th delivery together.
TEST(LatestValues, ReadersSeeWholeSamples) {
    LatestValues latest(1);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            uint64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const LatestReading reading = latest.Read(0);
                if (reading.present && (reading.timeStamp != reading.value ||
                                        reading.delivered != reading.value + 1 || reading.delivered < last)) {
                    torn.fetch_add(1);
                }
                last = reading.delivered;
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    constexpr uint32_t kStores = 200000;
    for (uint32_t i = 0; i < kStores; ++i) {
        latest.Store(0, Sample{static_cast<int64_t>(i), 1, i, false});
    }
    // Let the readers read the final state too, however slowly they were scheduled.
    const uint64_t before = reads.load();
    while (reads.load() < before + 2) {
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(latest.Read(0).delivered, kStores);
}

}  // namespace
}  // namespace status_host
